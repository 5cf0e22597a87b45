// JSON string literals with Go's encoding/json escaping, the one quoting
// every JSON writer of the program uses.
//
// '"' and '\\' are escaped, as are control characters (\b \f \n \r \t, the
// rest as \u00XX); '<', '>' and '&' become \u003c, \u003e and \u0026 unless
// escape_html is false (Go's SetEscapeHTML(false)); U+2028 and U+2029 become
// \u2028 and \u2029, so the text may be embedded in HTML or JavaScript as it
// is; each byte of invalid UTF-8 becomes \ufffd. Everything else is copied
// as it is. Linear in the input; appends only.
#ifndef ORVANE_BASE_JSON_QUOTE_H_
#define ORVANE_BASE_JSON_QUOTE_H_

#include <string>
#include <string_view>

namespace orvane::base {

// Appends `s` as a JSON string literal, quotes included.
void AppendJSONString(std::string& out, std::string_view s, bool escape_html = true);

}  // namespace orvane::base

#endif  // ORVANE_BASE_JSON_QUOTE_H_
