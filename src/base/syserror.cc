#include "src/base/syserror.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace quillet::base {

namespace {

// errno values on Linux stay below this.
constexpr int kErrnoLimit = 256;

// One error value per errno, made when first needed, so that the errno of a
// chain can be recognised by identity (Is) rather than by its text.
struct ErrnoErrors {
  std::mutex mu;
  std::array<std::optional<Error>, kErrnoLimit> errors;
};

ErrnoErrors& errnoErrors() {
  static ErrnoErrors* table = new ErrnoErrors();  // never destroyed: errors may be made until exit
  return *table;
}

Error errnoError(int errnum) {
  ErrnoErrors& table = errnoErrors();
  std::lock_guard lock(table.mu);
  std::optional<Error>& e = table.errors[static_cast<size_t>(errnum)];
  if (!e) e = errnum == ENOENT ? Error::WithCause(ErrnoText(errnum), ErrNotExist) : Error::Sentinel(ErrnoText(errnum));
  return *e;
}

}  // namespace

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  bool acronym = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !acronym) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string message = fmt::format("{} {}: {}", op, path, ErrnoText(errnum));
  if (errnum <= 0 || errnum >= kErrnoLimit) return Error(std::move(message));
  return Error::WithCause(std::move(message), errnoError(errnum));
}

int ErrnoOf(const Error& err) {
  ErrnoErrors& table = errnoErrors();
  std::lock_guard lock(table.mu);
  for (int i = 1; i < kErrnoLimit; ++i) {
    const std::optional<Error>& e = table.errors[static_cast<size_t>(i)];
    if (e && err.Is(*e)) return i;
  }
  return 0;
}

}  // namespace quillet::base
