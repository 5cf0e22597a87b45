// Small text helpers with the behaviour of Go's strconv and strings
// packages, used for the parser's messages.
#ifndef QUILLET_SRC_CLI_STRCONV_H_
#define QUILLET_SRC_CLI_STRCONV_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// Go's strconv.Quote (%q): double quotes, backslash escapes for quotes,
// backslashes and control characters, \x escapes for bytes that are not
// UTF-8, \u escapes for U+2028, U+2029 and other invisible characters.
std::string GoQuote(std::string_view s);

// Go's %#q of a list of strings: [`a` `b`], each element in backquotes when
// it can be, otherwise as GoQuote.
std::string GoQuoteListBackquoted(const std::vector<std::string>& items);

// Edit distance counted in bytes, optionally ignoring ASCII case.
size_t Levenshtein(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_STRCONV_H_
