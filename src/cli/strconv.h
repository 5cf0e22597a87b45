// Text helpers for the parser's messages and suggestions.
#ifndef QUILLET_SRC_CLI_STRCONV_H_
#define QUILLET_SRC_CLI_STRCONV_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::cli {

// Go's %#q of a list of strings: [`a` `b`], each element in backquotes when
// it can be, otherwise double-quoted as %q.
std::string GoQuoteListBackquoted(const std::vector<std::string>& items);

// Edit distance counted in bytes, optionally ignoring ASCII case.
size_t Levenshtein(std::string_view a, std::string_view b, bool ignore_case);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_STRCONV_H_
