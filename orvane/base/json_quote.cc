/*
 * Writes a string as a JSON literal in one pass, copying unescaped bytes in runs instead of one by
 * one. ASCII bytes are judged directly, while anything from 0x80 up goes through DecodeRune.
 */
#include "orvane/base/json_quote.h"

#include "orvane/base/utf8.h"

namespace orvane::base {

void AppendJSONString(std::string& out, std::string_view s, bool escape_html) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  size_t start = 0;  // start of the pending run of bytes copied as they are
  // Whoever flushes must then move start past the input it replaced, or those bytes would be
  // copied again.
  auto flush = [&](size_t end) { out.append(s.data() + start, end - start); };
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool plain = b >= 0x20 && b != '"' && b != '\\' &&
                   !(escape_html && (b == '<' || b == '>' || b == '&'));
      if (plain) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      start = i;
      continue;
    }
    auto [rune, size] = DecodeRune(s.substr(i));
    // The size test matters: a properly encoded U+FFFD takes three bytes and is copied as text,
    // while a bad byte advances by one and gets its own escape.
    if (rune == kRuneError && size == 1) {
      flush(i);
      out.append("\\ufffd");
      i += size;
      start = i;
      continue;
    }
    if (rune == 0x2028 || rune == 0x2029) {
      flush(i);
      out.append(rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += size;
      start = i;
      continue;
    }
    i += size;
  }
  flush(i);
  out.push_back('"');
}

}  // namespace orvane::base
