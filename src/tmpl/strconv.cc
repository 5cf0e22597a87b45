/*
 * Decodes the text of Go literals: quoted strings and characters into bytes, and floating-point
 * numbers into doubles. Unquote strips the quotes and walks the body, handing the rest to
 * UnquoteChar and advancing by the width it reports, then decides whether the result goes out as a
 * raw byte or as UTF-8. ParseGoFloat checks the grammar itself while building a copy without
 * underscores, and leaves only the conversion to strtod. Malformed input is reported through an
 * empty optional or false.
 */
#include "src/tmpl/strconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "src/base/strconv.h"
#include "src/tmpl/print.h"

namespace quillet::tmpl {
namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Setting bit 0x20 also alters characters that are not letters, but only 'X' and 'x' give 'x', and
// likewise for 'e' and 'p', so the comparisons below are exact.
char lower(char c) { return static_cast<char>(c | 0x20); }

}  // namespace

std::optional<char32_t> UnquoteChar(std::string_view s, char quote, size_t* used) {
  if (s.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return std::nullopt;
  if (c >= 0x80) {
    size_t w;
    char32_t r = DecodeRune(s, &w);
    *used = w;
    return r;
  }
  if (c != '\\') {
    *used = 1;
    return c;
  }
  if (s.size() <= 1) return std::nullopt;
  char e = s[1];
  *used = 2;
  switch (e) {
    case 'a': return U'\a';
    case 'b': return U'\b';
    case 'f': return U'\f';
    case 'n': return U'\n';
    case 'r': return U'\r';
    case 't': return U'\t';
    case 'v': return U'\v';
    case '\\': return U'\\';
    case '\'':
    case '"':
      if (e != quote) return std::nullopt;
      return static_cast<char32_t>(e);
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return std::nullopt;
      char32_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        int h = hexVal(s[2 + i]);
        if (h < 0) return std::nullopt;
        // Eight digits fill the 32 bits exactly, so nothing is shifted out before the range check.
        v = (v << 4) | static_cast<char32_t>(h);
      }
      *used = 2 + n;
      if (e == 'x') return v;  // a byte value; the caller writes it raw
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
      return v;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      if (s.size() < 4) return std::nullopt;
      char32_t v = 0;
      for (size_t i = 1; i < 4; ++i) {
        char d = s[i];
        if (d < '0' || d > '7') return std::nullopt;
        v = v * 8 + static_cast<char32_t>(d - '0');
      }
      // Three octal digits reach 511, but the value must fit a byte: \377 passes, \400 does not.
      if (v > 255) return std::nullopt;
      *used = 4;
      return v;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Unquote(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  char q = s[0];
  if (q != s.back()) return std::nullopt;
  std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(body.size());
    for (char c : body) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (q != '"' && q != '\'') return std::nullopt;
  std::string out;
  out.reserve(body.size());
  size_t count = 0;
  while (!body.empty()) {
    if (body[0] == '\n') return std::nullopt;
    size_t used;
    bool is_byte = body.size() >= 2 && body[0] == '\\' && (body[1] == 'x' || (body[1] >= '0' && body[1] <= '7'));
    auto r = UnquoteChar(body, q, &used);
    if (!r) return std::nullopt;
    if (is_byte) {
      out.push_back(static_cast<char>(*r));
    } else if (static_cast<unsigned char>(body[0]) >= 0x80) {
      // A byte that does not start a valid sequence becomes U+FFFD, as Go's
      // strconv.Unquote writes it; raw strings keep their bytes.
      if (used == 1) {
        AppendRune(out, 0xFFFD);
      } else {
        out.append(body.substr(0, used));
      }
    } else {
      AppendRune(out, *r);
    }
    body = body.substr(used);
    ++count;
    if (q == '\'' && count > 1) return std::nullopt;
  }
  // A second character has already returned above, so this catches the empty ''.
  if (q == '\'' && count != 1) return std::nullopt;
  return out;
}

// `*out` is written only on success. `out_of_range` may be null; it becomes true only for
// well-formed text whose value overflows.
bool ParseGoFloat(std::string_view s, double* out, bool* out_of_range) {
  if (out_of_range) *out_of_range = false;
  if (s.empty()) return false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') body = body.substr(1);
  bool hex = body.size() >= 2 && body[0] == '0' && lower(body[1]) == 'x';
  // Validate the shape ourselves; strtod accepts more than Go does.
  std::string clean;
  bool underscores = false;
  bool digits = false, point = false, exp = false;
  size_t i = hex ? 2 : 0;
  for (; i < body.size(); ++i) {
    char c = body[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    // In hex, 'e' is a mantissa digit and 'p' starts the exponent: 0x1ep2 is 30 * 4 = 120.
    if (!exp && ((c >= '0' && c <= '9') || (hex && hexVal(c) >= 0))) {
      digits = true;
      clean.push_back(c);
      continue;
    }
    if (c == '.' && !point && !exp) {
      point = true;
      clean.push_back(c);
      continue;
    }
    if (!exp && ((!hex && lower(c) == 'e') || (hex && lower(c) == 'p'))) {
      if (!digits) return false;
      exp = true;
      clean.push_back(c);
      size_t j = i + 1;
      if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
        clean.push_back(body[j]);
        ++j;
      }
      bool ed = false;
      for (; j < body.size(); ++j) {
        if (body[j] == '_') {
          underscores = true;
          continue;
        }
        if (body[j] < '0' || body[j] > '9') return false;
        clean.push_back(body[j]);
        ed = true;
      }
      if (!ed) return false;
      i = j;
      break;
    }
    return false;
  }
  if (!digits) return false;
  if (hex && !exp) return false;
  // Placement is judged on the original text, as `clean` has lost the underscores.
  if (underscores && !base::GoUnderscoresOK(s)) return false;
  std::string full = (s[0] == '-' ? "-" : "") + std::string(hex ? "0x" : "") + clean;
  // strtod leaves errno alone on success, so an old ERANGE would otherwise be taken for its own.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(full.c_str(), &end);
  if (end != full.c_str() + full.size()) return false;
  // ERANGE can also mean underflow, which is accepted: 1e-400 gives 0, while 1e400 fails.
  if (errno == ERANGE && std::isinf(v)) {
    if (out_of_range) *out_of_range = true;
    return false;
  }
  *out = v;
  return true;
}

}  // namespace quillet::tmpl
