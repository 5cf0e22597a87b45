// UTF-8 decoding and encoding with Go's rules: a malformed sequence decodes
// as (U+FFFD, 1), surrogates and overlong forms are malformed.
#ifndef ORVANE_BASE_UTF8_H_
#define ORVANE_BASE_UTF8_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::base {

inline constexpr char32_t kRuneError = 0xFFFD;

// The first rune of s and its length in bytes; (kRuneError, 1) for a
// malformed sequence and (kRuneError, 0) for an empty string.
std::pair<char32_t, size_t> DecodeRune(std::string_view s);

// Appends the UTF-8 form of r (U+FFFD for values that are not runes).
void AppendRune(std::string& out, char32_t r);

// True when s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

}  // namespace orvane::base

#endif  // ORVANE_BASE_UTF8_H_
