/*
 * Trims and lower-cases UTF-8 text one rune at a time, so multi-byte spaces and letters are
 * handled whole and malformed bytes are kept.
 */
#include "src/store/text.h"

#include <unicode/uchar.h>

#include "src/base/utf8.h"

namespace quillet::store {

namespace {

// Go's unicode.IsSpace.
bool isSpaceRune(char32_t r) {
  // Compares code points, not bytes: 0x85 here is U+0085, which takes two bytes in UTF-8.
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, w] = base::DecodeRune(s);
    if (!isSpaceRune(r)) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    // The last rune starts at most three continuation bytes back; a malformed
    // tail is not white space.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // For a tail of E2 80 83 (U+2003), start steps back two bytes and w is 3, so the whole rune is
    // removed. A rune that ends before the end of s means a malformed tail.
    auto [r, w] = base::DecodeRune(s.substr(start));
    if (start + w != s.size() || !isSpaceRune(r)) break;
    s.remove_suffix(w);
  }
  return std::string(s);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, w] = base::DecodeRune(s);
    // The width tells a malformed byte from a genuine U+FFFD in the text, which is three bytes
    // long.
    if (r == base::kRuneError && w == 1) {
      out.push_back(s[0]);
    } else {
      base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    }
    s.remove_prefix(w);
  }
  return out;
}

}  // namespace quillet::store
