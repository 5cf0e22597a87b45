// Go's fmt printing over the engine's value model: the output of
// fmt.Sprint, fmt.Sprintln and fmt.Sprintf for the same values, byte for
// byte, including the "%!verb(type=value)" texts for bad verbs and missing
// or extra operands. Operands are seen as Go's empty-interface arguments: an
// invalid Value or a nil interface prints as <nil>.
//
// Every function appends to `out` and never fails; widths and precisions are
// honoured as Go honours them (up to about ten million), so a caller that
// takes formats from untrusted text should bound the output it accepts.
#ifndef QUILLET_SRC_TMPL_PRINT_H_
#define QUILLET_SRC_TMPL_PRINT_H_

#include <span>
#include <string>
#include <string_view>

#include "src/tmpl/value.h"

namespace quillet::tmpl {

// fmt.Sprint: operands with %v, a space between two operands when neither
// is a string.
void AppendPrint(std::string& out, std::span<const Value> args);
// fmt.Sprintln: operands with %v separated by spaces, then a newline.
void AppendPrintln(std::string& out, std::span<const Value> args);
// fmt.Sprintf.
void AppendPrintf(std::string& out, std::string_view format, std::span<const Value> args);
// fmt.Sprint of one operand.
void AppendValue(std::string& out, const Value& v);

// strconv.FormatFloat(f, fmt, prec, bits), exposed for the escapers and the
// built-in functions. (Go's quoting is base::AppendGoQuote in gofmt.h.)
std::string FormatFloat(double f, char fmt, int prec, int bits);

// Go's unicode.IsPrint.
bool IsPrintRune(char32_t r);
// Decodes one UTF-8 sequence at the start of s (which must not be empty);
// invalid input yields U+FFFD with width 1, as Go's utf8.DecodeRuneInString.
char32_t DecodeRune(std::string_view s, size_t* width);
void AppendRune(std::string& out, char32_t r);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_PRINT_H_
