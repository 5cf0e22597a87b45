// Go's strings.TrimSpace and strings.ToLower, which the registry and the
// template metadata rely on for their Unicode behaviour.
#ifndef QUILLET_SRC_STORE_TEXT_H_
#define QUILLET_SRC_STORE_TEXT_H_

#include <string>
#include <string_view>

namespace quillet::store {

// `s` without leading and trailing Unicode white space (Go's unicode.IsSpace).
std::string TrimSpace(std::string_view s);

// `s` with every rune mapped to lower case (simple case mapping); malformed
// bytes are kept as they are.
std::string ToLower(std::string_view s);

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_TEXT_H_
