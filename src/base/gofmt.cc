/*
 * Turns UTF-8 text into Go-style quoted literals. The string path copies plain ASCII directly and
 * decodes the rest rune by rune, passing each rune with its input bytes to one shared helper that
 * picks the escape. The single-rune path encodes its rune first and uses the same helper with a
 * different delimiter.
 */
#include "src/base/gofmt.h"

#include <unicode/uchar.h>

#include "src/base/utf8.h"

namespace quillet::base {

bool GoIsPrint(char32_t r) {
  // ICU classes the space as a separator, which the switch rejects, so it is accepted here; U+00A0
  // gets no such exception.
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7f) return false;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends one rune of a quoted literal delimited by `quote`. `raw` holds the
// rune's bytes as they stand in the input (one byte for malformed UTF-8),
// so that a printable rune is copied rather than encoded again.
void appendQuotedRune(std::string& out, char32_t r, std::string_view raw, char quote, bool ascii_only) {
  // Tested before printability, because the delimiter and the backslash are printable and would
  // otherwise be copied bare.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  // A genuine U+FFFD occupies three bytes, so the length tells it from a malformed byte: 0xff
  // gives \xff.
  if (r == kRuneError && raw.size() == 1) {
    unsigned char b = static_cast<unsigned char>(raw[0]);
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
    return;
  }
  if (ascii_only ? (r < 0x80 && GoIsPrint(r)) : GoIsPrint(r)) {
    out.append(raw);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out.push_back(kHex[(r >> 4) & 0xF]);
    out.push_back(kHex[r & 0xF]);
  } else if (r < 0x10000) {
    // Highest digit first: U+2028 yields 2, 0, 2, 8.
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
  } else {
    out += "\\U";
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(r >> shift) & 0xF]);
  }
}

}  // namespace

void AppendGoQuote(std::string& out, std::string_view s, bool ascii_only) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than the delimiter and backslash, the common
    // case, is copied without decoding.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    auto [r, n] = DecodeRune(s.substr(i));
    appendQuotedRune(out, r, s.substr(i, n), '"', ascii_only);
    i += n;
  }
  out.push_back('"');
}

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendGoQuote(out, s);
  return out;
}

void AppendGoQuoteRune(std::string& out, char32_t r, bool ascii_only) {
  // Replaced before encoding, so raw holds three bytes and the helper sees a real U+FFFD instead
  // of a malformed byte.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string raw;
  AppendRune(raw, r);
  out.push_back('\'');
  appendQuotedRune(out, r, raw, '\'', ascii_only);
  out.push_back('\'');
}

bool GoCanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = DecodeRune(s.substr(i));
    // The length check lets a correctly encoded U+FFFD pass.
    if (r == kRuneError && n == 1) return false;
    if (r == '`' || r == 0xFEFF || (r < ' ' && r != '\t') || r == 0x7f) return false;
    i += n;
  }
  return true;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  // An empty list gives "[]"; items are not quoted, so one containing a space looks like two.
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += items[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace quillet::base
