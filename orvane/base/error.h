// Error values in the style of Go's errors package, for the agent library.
//
// An Error carries a message, an optional cause, an optional sentinel
// identity it answers to, and an optional typed detail. Each layer puts its
// context in front of the cause's text:
//
//   return base::Fail(base::Wrap(err, "counting tokens"));
//   // message(): "counting tokens: <cause's message>"
//   return base::Fail(base::Wrap(err, "reading {}", path));
//   // message(): "reading <path>: <cause's message>"
//
// Sentinels are errors with a fixed text that callers test for with Is():
//
//   inline const Error ErrNotFound = Error::Sentinel("not found");
//   if (base::Is(err, ErrNotFound)) ...
//
// A detail is a record a caller can reach with As<T>() (Go's errors.As):
//
//   if (const auto* pe = err.As<ProviderError>()) use(pe->Code);
//
// Errors are immutable and cheap to copy (one shared node), so they may be
// passed between threads freely.
#ifndef ORVANE_BASE_ERROR_H_
#define ORVANE_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvane::base {

// Base of typed error details. Derive a record from it and attach it with
// Error::Make to let callers reach the record through Error::As.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with the given message and no cause.
  explicit Error(std::string message);

  // A new sentinel: an error whose identity is unique to this call.
  static Error Sentinel(std::string message);

  // An error with a full message and an explicit cause (Go's %w).
  static Error WithCause(std::string message, Error cause);

  // The general form. `cause` may be null; when `matches` is given the new
  // error tests as that sentinel (in addition to its cause chain); `detail`
  // is reachable through As().
  static Error Make(std::string message, const Error* cause, const Error* matches,
                    std::shared_ptr<const ErrorDetail> detail);

  // The full text, cause included where the builder put it.
  const std::string& message() const { return node_->message; }

  // The wrapped cause, or nullptr when there is none.
  const Error* cause() const { return node_->cause.get(); }

  // True when this error or any error in its cause chain is `target` (the
  // very same value, or one carrying or matching the same sentinel identity).
  bool Is(const Error& target) const;

  // The first detail of type T in the cause chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const auto* d = dynamic_cast<const T*>(e->node_->detail.get())) return d;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    const void* identity = nullptr;  // the sentinel this error is or matches
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause", keeping the cause inspectable.
Error Wrap(const Error& cause, std::string_view context);

// The context formatted with fmt syntax, then ": " and the cause's text,
// keeping the cause inspectable: Wrap(err, "reading {}", path) reads
// "reading <path>: <cause>".
template <typename... Args>
  requires(sizeof...(Args) > 0)
Error Wrap(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(cause, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// An error whose message is formatted with fmt syntax.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// An error formatted with fmt syntax that keeps `cause` inspectable. The
// format decides where the cause's text goes.
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> format, Args&&... args) {
  return Error::WithCause(fmt::format(format, std::forward<Args>(args)...), cause);
}

// Go's fmt.Errorf("%w: %s", sentinel, detail): "sentinel text: detail",
// testing as the sentinel.
Error WrapDetail(const Error& sentinel, std::string_view detail);

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// The direct cause of err, or nullptr.
inline const Error* Unwrap(const Error& err) { return err.cause(); }

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace orvane::base

template <>
struct fmt::formatter<orvane::base::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const orvane::base::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // ORVANE_BASE_ERROR_H_
