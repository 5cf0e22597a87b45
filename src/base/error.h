// Error values in the style of Go's errors package.
//
// An Error carries a message, an optional cause and an optional sentinel
// identity. Each layer puts its context in front of the cause's text:
//
//   return std::unexpected(Wrap(err, "failed to parse config"));
//   // message(): "failed to parse config: <cause's message>"
//
// Sentinels are errors with a fixed text that callers test for with Is():
//
//   inline const Error ErrNotFound = Error::Sentinel("not found");
//   ...
//   if (Is(err, ErrNotFound)) ...
//
// Errors are cheap to copy (one shared, immutable node).
#ifndef QUILLET_SRC_BASE_ERROR_H_
#define QUILLET_SRC_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quillet::base {

class Error {
 public:
  // A plain error with the given message and no cause.
  explicit Error(std::string message);

  // A new sentinel: an error whose identity is unique to this call.
  static Error Sentinel(std::string message);

  // The full text: for a wrapped error, the context followed by ": " and the
  // cause's text (unless the error was built with an explicit full message).
  const std::string& message() const { return node_->message; }

  // The wrapped cause, or nullptr when there is none.
  const Error* cause() const { return node_->cause.get(); }

  // True when this error or any error in its cause chain is `target`
  // (same sentinel identity, or the very same error value).
  bool Is(const Error& target) const;

  // Builds an error with a full message and an explicit cause; used by
  // Wrap and by Errorf with %w.
  static Error WithCause(std::string message, Error cause);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    const void* identity = nullptr;  // set for sentinels
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause".
Error Wrap(const Error& cause, std::string_view context);

// An error whose message is formatted with fmt syntax.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// An error whose message is formatted with fmt syntax and that keeps `cause`
// inspectable (Go's %w). The format is responsible for including the cause's
// message where it belongs.
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::WithCause(fmt::format(format, std::forward<Args>(args)...), cause);
}

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// The direct cause of err, or nullptr.
inline const Error* Unwrap(const Error& err) { return err.cause(); }

// Shorthand for results.
template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace quillet::base

template <>
struct fmt::formatter<quillet::base::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const quillet::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // QUILLET_SRC_BASE_ERROR_H_
