// Go-style formatting helpers: strconv's quoting (%q, %+q, %#q and %q of a
// rune) and %v of lists. The engine's printf and every message that quotes a
// name use these, so a quoted text reads the same wherever it is printed.
#ifndef QUILLET_SRC_BASE_GOFMT_H_
#define QUILLET_SRC_BASE_GOFMT_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillet::base {

// Go's strconv.Quote: a double-quoted literal with \a \b \f \n \r \t \v \\ \"
// escapes, \xNN for bytes of malformed UTF-8, \uNNNN / \UNNNNNNNN for runes
// that are not printable, and printable runes as they are. With ascii_only,
// strconv.QuoteToASCII: every rune above U+007F is escaped as well.
std::string GoQuote(std::string_view s);
void AppendGoQuote(std::string& out, std::string_view s, bool ascii_only = false);

// Go's strconv.QuoteRune (QuoteRuneToASCII with ascii_only): a single-quoted
// character literal; a value that is not a rune (a surrogate, or above
// U+10FFFF) is quoted as U+FFFD.
void AppendGoQuoteRune(std::string& out, char32_t r, bool ascii_only = false);

// Go's strconv.CanBackquote: s can be written as a `raw` literal (valid
// UTF-8 without a backquote, a byte-order mark or a control character other
// than tab).
bool GoCanBackquote(std::string_view s);

// True for the runes Go's unicode.IsPrint accepts (letters, marks, numbers,
// punctuation, symbols and the ASCII space).
bool GoIsPrint(char32_t r);

// %v of a list of strings: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_GOFMT_H_
