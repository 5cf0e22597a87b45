// Standard Base64 (RFC 4648 alphabet, with padding).
#ifndef ORVANE_BASE_BASE64_H_
#define ORVANE_BASE_BASE64_H_

#include <string>
#include <string_view>

namespace orvane::base {

// The Base64 text of `bytes`.
std::string Base64(std::string_view bytes);

}  // namespace orvane::base

#endif  // ORVANE_BASE_BASE64_H_
