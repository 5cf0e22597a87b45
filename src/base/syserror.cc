#include "src/base/syserror.h"

#include <cstring>

#include <fmt/format.h>

namespace quillet::base {

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  bool acronym = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !acronym) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error SysError(std::string_view op, std::string_view path, int errnum) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(errnum)));
}

}  // namespace quillet::base
