#include "src/base/syserror.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace quillet::base {

namespace {

// errno values on Linux stay below this.
constexpr int kErrnoLimit = 256;

// One error value per errno, made once, so that the errno of a chain can be
// recognised by identity (Is) rather than by its text.
const std::vector<Error>& errnoErrors() {
  static const std::vector<Error> errors = [] {
    std::vector<Error> out;
    out.reserve(kErrnoLimit);
    for (int i = 0; i < kErrnoLimit; ++i) {
      out.push_back(i == ENOENT ? Error::WithCause(ErrnoText(i), ErrNotExist) : Error::Sentinel(ErrnoText(i)));
    }
    return out;
  }();
  return errors;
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
  return Error::WithCause(std::move(message), errnoErrors()[static_cast<size_t>(errnum)]);
}

int ErrnoOf(const Error& err) {
  const auto& errors = errnoErrors();
  for (int i = 1; i < kErrnoLimit; ++i) {
    if (err.Is(errors[static_cast<size_t>(i)])) return i;
  }
  return 0;
}

}  // namespace quillet::base
