// Go's strconv rules for integer literals, for the command-line flags and
// the template parser: strconv.ParseInt(s, 0, bits) and ParseUint(s, 0,
// bits), with the base taken from the prefix (0b, 0o, 0x, or a leading 0 for
// octal) and underscores allowed only between digits.
#ifndef QUILLET_SRC_BASE_STRCONV_H_
#define QUILLET_SRC_BASE_STRCONV_H_

#include <cstdint>
#include <string_view>

namespace quillet::base {

// Why a number did not parse, as Go's strconv.ErrSyntax and ErrRange.
enum class NumError { kNone, kSyntax, kRange };

// strconv.ParseUint(s, 0, bits) for bits in [1, 64]. *out is set only on
// success. A value that overflows is a range error even when characters
// that are not digits follow it, as in Go.
NumError ParseGoUint(std::string_view s, int bits, uint64_t* out);

// strconv.ParseInt(s, 0, bits) for bits in [1, 64]: an optional sign, then
// what ParseGoUint accepts, within [-2^(bits-1), 2^(bits-1)-1].
NumError ParseGoInt(std::string_view s, int bits, int64_t* out);

// Go's rule for underscores in a number literal written with base prefix 0
// (s as written, sign included): only between digits, or between a base
// prefix and a digit. Floats follow it too.
bool GoUnderscoresOK(std::string_view s);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_STRCONV_H_
