// Go-style formatting helpers for messages: %q quoting and %v of lists.
#ifndef QUILLET_SRC_BASE_GOFMT_H_
#define QUILLET_SRC_BASE_GOFMT_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillet::base {

// Go's strconv.Quote: a double-quoted literal with \a \b \f \n \r \t \v \\ \"
// escapes, \xNN for bytes of malformed UTF-8, \uNNNN / \UNNNNNNNN for runes
// that are not printable, and printable runes as they are.
std::string GoQuote(std::string_view s);

// True for the runes Go's unicode.IsPrint accepts (letters, marks, numbers,
// punctuation, symbols and the ASCII space).
bool GoIsPrint(char32_t r);

// %v of a list of strings: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_GOFMT_H_
