// Unicode text helpers with Go's semantics: white space as unicode.IsSpace,
// trimming and splitting as the strings package does, and full case mapping.
#ifndef QUILLET_SRC_BASE_UNICODE_H_
#define QUILLET_SRC_BASE_UNICODE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillet::base {

// Go's unicode.IsSpace.
bool IsSpace(char32_t r);

// Go's strings.TrimSpace: drops leading and trailing white space (malformed
// bytes are not space).
std::string TrimSpace(std::string_view s);
// The same, as a view into `s`.
std::string_view TrimSpaceView(std::string_view s);

// Go's strings.Fields: the words between runs of white space.
std::vector<std::string> Fields(std::string_view s);

// Full Unicode case mapping (ß becomes SS in upper case).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// Title case by English word boundaries: the first letter of each word in
// title case, the rest in lower case ("o'neil" becomes "O'neil").
std::string ToTitle(std::string_view s);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_UNICODE_H_
