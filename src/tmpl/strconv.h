// Go literal syntax for the parser: quoted strings, character constants and
// floating-point numbers, with the acceptance rules of Go's strconv (base prefixes,
// underscores between digits, hexadecimal floats).
#ifndef QUILLET_SRC_TMPL_STRCONV_H_
#define QUILLET_SRC_TMPL_STRCONV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::tmpl {

// strconv.Unquote of a "double-quoted", `raw` or 'c' literal.
std::optional<std::string> Unquote(std::string_view s);
// strconv.UnquoteChar: decodes the first character or escape of s, within a
// literal delimited by `quote`; *used receives the bytes consumed.
std::optional<char32_t> UnquoteChar(std::string_view s, char quote, size_t* used);

// strconv.ParseFloat(s, 64); false on a syntax or range error
// (*out_of_range tells which, when given). Integers are read by
// base::ParseGoInt and base::ParseGoUint (src/base/strconv.h).
bool ParseGoFloat(std::string_view s, double* out, bool* out_of_range = nullptr);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_STRCONV_H_
