/*
 * Reads integer literals by Go's rules and checks where their underscores stand. Signed parsing
 * strips the sign and hands the rest to the unsigned parser, which takes the base from the prefix,
 * builds the value digit by digit and skips underscores. Their placement is checked on the literal
 * once the digits have passed.
 */
#include "src/base/strconv.h"

namespace quillet::base {
namespace {

// Sets the ASCII case bit, so 'X' becomes 'x'. Only letters land in 'a' to 'z', so the range tests
// on the result take nothing else for a letter.
char lower(char c) { return static_cast<char>(c | 0x20); }

}  // namespace

bool GoUnderscoresOK(std::string_view s) {
  // saw is '^' at the start, '0' after a digit or prefix, '_' after an
  // underscore and '!' after anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

NumError ParseGoUint(std::string_view s, int bits, uint64_t* out) {
  if (s.empty()) return NumError::kSyntax;
  const std::string_view literal = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    // A bare prefix such as 0x is too short to count as one: it is read as octal and fails on its
    // letter.
    char p = s.size() >= 3 ? lower(s[1]) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  // The first value that multiplying by the base would overflow (constants,
  // so that no division is made per call).
  const uint64_t cutoff = base == 10 ? UINT64_MAX / 10 + 1
                          : base == 16 ? UINT64_MAX / 16 + 1
                          : base == 8  ? UINT64_MAX / 8 + 1
                                       : UINT64_MAX / 2 + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    uint64_t d = c >= '0' && c <= '9'                  ? static_cast<uint64_t>(c - '0')
                 : lower(c) >= 'a' && lower(c) <= 'z' ? static_cast<uint64_t>(lower(c) - 'a' + 10)
                                                      : 99;
    if (d >= base) return NumError::kSyntax;
    // In base 10 the cutoff is 1844674407370955162. One less, times 10, still fits, and the wrap
    // test below catches a last digit above 5.
    if (n >= cutoff) return NumError::kRange;
    n *= base;
    uint64_t next = n + d;
    if (next < n || next > max) return NumError::kRange;
    n = next;
  }
  // Checked last, so an overflow is reported before a misplaced underscore. The literal still has
  // its prefix, which makes 0x_1 valid.
  if (underscores && !GoUnderscoresOK(literal)) return NumError::kSyntax;
  *out = n;
  return NumError::kNone;
}

NumError ParseGoInt(std::string_view s, int bits, int64_t* out) {
  if (s.empty()) return NumError::kSyntax;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  NumError err = ParseGoUint(s, bits, &u);
  if (err != NumError::kNone) return err;
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  // With 8 bits the cutoff is 128, so -128 passes and 128 is a range error.
  if (negative ? u > cutoff : u >= cutoff) return NumError::kRange;
  *out = negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return NumError::kNone;
}

}  // namespace quillet::base
