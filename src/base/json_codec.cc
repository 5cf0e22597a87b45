/*
 * Reduces a key to a form that is equal for keys differing only in letter case, in one pass over
 * its UTF-8 bytes.
 */
#include "src/base/json_codec.h"

namespace quillet::base::json_internal {

std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (c == 0xE2 && i + 2 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x84 &&
               static_cast<unsigned char>(key[i + 2]) == 0xAA) {
      out.push_back('k');  // U+212A KELVIN SIGN
      // The loop's own step skips the third byte.
      i += 2;
    } else if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
      out.push_back('s');  // U+017F LATIN SMALL LETTER LONG S
      i += 1;
    } else {
      // Other bytes, cut-off sequences included, pass unchanged.
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace quillet::base::json_internal
