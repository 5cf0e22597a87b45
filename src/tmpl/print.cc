/*
 * Turns template values into text by the formatting rules of Go's fmt package and appends it to a
 * string the caller owns. The Append functions at the end build a short-lived Printer around that
 * string; its Printf form reads each directive into flag, width and precision members, then hands
 * the operand to printArg. That deals with nil operands, type names, addresses and error or string
 * methods before printValue switches on the kind and recurses into containers. Leaf formatters
 * read the shared flags, so code that changes a flag for one step puts it back, or the next list
 * element would print differently.
 */
#include "src/tmpl/print.h"

#include "src/base/gofmt.h"
#include "src/base/utf8.h"
#include "src/tmpl/stack.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <utility>
#include <vector>

namespace quillet::tmpl {

// ---- UTF-8 -----------------------------------------------------------------

char32_t DecodeRune(std::string_view s, size_t* width) {
  // A decoder that consumed nothing still reports a width of one, so a loop that advances by the
  // width cannot stall.
  auto [r, n] = base::DecodeRune(s);
  *width = n == 0 ? 1 : n;
  return r;
}

void AppendRune(std::string& out, char32_t r) { base::AppendRune(out, r); }

bool IsPrintRune(char32_t r) { return base::GoIsPrint(r); }

// Widths count runes, not bytes, so a two-byte letter takes up one column of the requested width.
static size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    DecodeRune(s.substr(i), &w);
    i += w;
    ++n;
  }
  return n;
}

static const char kHexLower[] = "0123456789abcdef";
static const char kHexUpper[] = "0123456789ABCDEF";

// ---- floats ----------------------------------------------------------------

namespace {

// Decimal digits of a float with the decimal point after `dp` digits.
struct Digits {
  std::string d;  // no leading or trailing zeros; empty for zero
  // The value is 0.d times ten to the power dp: 12.5 is "125" with dp 2, and 0.05 is "5" with dp
  // -1.
  int dp = 0;
};

// Lets to_chars do the rounding in scientific form, then splits its text into digits and exponent.
// For 1250 the shortest text is "1.25e+03", which gives "125" and dp 4. A non-negative sig counts
// significant digits, and a sig of 0 yields one digit just as 1 does.
Digits toDigits(double v, int bits, int sig /* <0: shortest */) {
  // Room for every requested digit (precision goes up to a million), the
  // point and the exponent.
  std::string buf(static_cast<size_t>(std::max(sig, 0)) + 32, '\0');
  char* first = buf.data();
  char* last = first + buf.size();
  std::to_chars_result r;
  if (sig < 0) {
    // The narrowing matters: the shortest digits that identify the float nearest 0.1 are "0.1",
    // while the same value held as a double needs many more.
    r = bits == 32 ? std::to_chars(first, last, static_cast<float>(v), std::chars_format::scientific)
                   : std::to_chars(first, last, v, std::chars_format::scientific);
  } else {
    // The precision given to to_chars counts digits after the point, and scientific form has one
    // digit before it, hence one less than sig.
    r = std::to_chars(first, last, v, std::chars_format::scientific, std::max(sig - 1, 0));
  }
  std::string_view s(first, r.ptr - first);
  Digits out;
  size_t e = s.find('e');
  int exp = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  for (size_t i = 0; i < e; ++i) {
    if (s[i] >= '0' && s[i] <= '9') out.d.push_back(s[i]);
  }
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  // Zero has lost all its digits by now. It goes back with dp 0, and callers must handle the empty
  // digit string.
  if (out.d.empty()) return Digits{};
  out.dp = exp + 1;
  return out;
}

// Writes d.ddde±xx with prec digits after the point and at least two exponent digits. Missing
// digits become zeros, but surplus ones are cut without rounding, so the caller must have rounded
// to the right count first. Digits "125" with dp 4 and prec 4 give "1.2500e+03".
void fmtE(std::string& out, const Digits& dg, int prec, char e) {
  out.push_back(dg.d.empty() ? '0' : dg.d[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) out.push_back(i < static_cast<int>(dg.d.size()) ? dg.d[i] : '0');
  }
  out.push_back(e);
  int exp = dg.d.empty() ? 0 : dg.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
}

// Writes plain decimal notation. When dp exceeds the digit count, zeros fill up the integer part:
// "125" with dp 4 gives "1250". Like fmtE, it cuts surplus digits without rounding.
void fmtF(std::string& out, const Digits& dg, int prec) {
  int nd = static_cast<int>(dg.d.size());
  if (dg.dp > 0) {
    for (int i = 0; i < dg.dp; ++i) out.push_back(i < nd ? dg.d[i] : '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      // With a dp below zero the first indexes are negative and print as zeros: "5" with dp -1 and
      // prec 2 gives j = -1 and then 0, so "0.05".
      int j = dg.dp + i;
      out.push_back(j >= 0 && j < nd ? dg.d[j] : '0');
    }
  }
}

}  // namespace

// A negative prec asks for the shortest digits that read back as the same value, and bits (32 or
// 64) says for which float size. The sign is written first and the rest works on the magnitude.
// Formats other than the hex, binary, e and f forms fall through to the g rules.
std::string FormatFloat(double v, char fmt, int prec, int bits) {
  std::string out;
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // signbit is used rather than a comparison with zero so that negative zero keeps its minus sign.
  if (std::signbit(v)) out.push_back('-');
  double a = std::fabs(v);
  if (fmt == 'x' || fmt == 'X') {
    // Subnormals are written normalised (0x1p-1074), as Go does: scale into
    // the normal range, which leaves the hex digits alone, and take the
    // scale back out of the exponent.
    int scale = 0;
    if (a != 0 && a < std::numeric_limits<double>::min()) {
      a = std::ldexp(a, 64);
      scale = 64;
    }
    std::string buf(static_cast<size_t>(std::max(prec, 0)) + 32, '\0');
    char* first = buf.data();
    auto r = prec < 0 ? std::to_chars(first, first + buf.size(), a, std::chars_format::hex)
                      : std::to_chars(first, first + buf.size(), a, std::chars_format::hex, prec);
    std::string_view s(first, r.ptr - first);
    size_t p = s.find('p');
    std::string mant(s.substr(0, p));
    int carry = 0;
    if (!mant.empty() && mant[0] == '2') {
      // Rounding carried into the leading digit (1.f became 2.0…): written
      // with a leading 1 and the exponent one higher, as Go does.
      mant[0] = '1';
      carry = 1;
    }
    if (a == 0) mant = prec > 0 ? "0." + std::string(prec, '0') : "0";
    int exp = 0;
    std::from_chars(s.data() + p + 1 + (s[p + 1] == '+'), s.data() + s.size(), exp);
    exp += carry - scale;
    if (a == 0) exp = 0;
    out += "0x";
    out += mant;
    out.push_back('p');
    out.push_back(exp < 0 ? '-' : '+');
    // Go pads this exponent to two digits as well, so 1.0 becomes "0x1p+00".
    if (exp < 0) exp = -exp;
    if (exp < 10) out.push_back('0');
    out += std::to_string(exp);
    // The loop runs over the whole output, which also turns the "0x" prefix and the "p" into
    // capitals.
    if (fmt == 'X') {
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  }
  if (fmt == 'b') {
    // The significand as a decimal integer and the power of two, as Go's
    // strconv writes it ("5066549580791808p-46"); a precision is ignored.
    uint64_t b;
    int mant_bits, bias;
    if (bits == 32) {
      float x = static_cast<float>(a);
      uint32_t b32;
      std::memcpy(&b32, &x, sizeof b32);
      b = b32;
      mant_bits = 23;
      bias = 127;
    } else {
      std::memcpy(&b, &a, sizeof b);
      mant_bits = 52;
      bias = 1023;
    }
    // The low mant_bits hold the fraction and the bits between it and the sign hold the exponent:
    // 11 of them for a double, 8 for a float.
    uint64_t mant = b & ((uint64_t{1} << mant_bits) - 1);
    int e = static_cast<int>((b >> mant_bits) & ((uint64_t{1} << (bits - 1 - mant_bits)) - 1));
    if (e == 0) {
      e = 1;  // subnormal: no implicit leading bit
    } else {
      mant |= uint64_t{1} << mant_bits;
    }
    // Subtracting mant_bits makes up for reading the fraction as an integer: 1.0 has e = 1023, so
    // the exponent is -52 and the result "4503599627370496p-52".
    int exp = e - bias - mant_bits;
    out += std::to_string(mant);
    out.push_back('p');
    // to_string already supplies the sign of a negative exponent, so just the plus is added by
    // hand.
    if (exp >= 0) out.push_back('+');
    out += std::to_string(exp);
    return out;
  }
  bool shortest = prec < 0;
  Digits dg;
  char e = (fmt == 'E' || fmt == 'G') ? 'E' : 'e';
  switch (fmt) {
    case 'e':
    case 'E':
      // prec counts digits after the point here, so one more significant digit is requested for
      // the place before it.
      dg = toDigits(a, bits, shortest ? -1 : prec + 1);
      if (shortest) prec = std::max(static_cast<int>(dg.d.size()) - 1, 0);
      fmtE(out, dg, prec, e);
      return out;
    case 'f':
    case 'F':
      if (shortest) {
        dg = toDigits(a, bits, -1);
        // Keeps just the digits to the right of the point: "125" with dp 1 needs two, and with dp
        // 4 none.
        prec = std::max(static_cast<int>(dg.d.size()) - dg.dp, 0);
      } else {
        // The largest double has 309 integer digits, so this buffer serves any value at modest
        // precisions. When the text does not fit, to_chars reports an error and the work is
        // repeated below in a string sized from prec.
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, prec);
        if (r.ec == std::errc()) {
          out.append(buf, r.ptr);
          return out;
        }
        std::string big(static_cast<size_t>(prec) + 400, '\0');
        r = std::to_chars(big.data(), big.data() + big.size(), a, std::chars_format::fixed, prec);
        out.append(big.data(), r.ptr);
        return out;
      }
      fmtF(out, dg, prec);
      return out;
    default: {  // 'g', 'G'
      if (prec == 0) prec = 1;
      dg = toDigits(a, bits, shortest ? -1 : prec);
      int nd = static_cast<int>(dg.d.size());
      if (dg.d.empty()) {
        // With dp left at 0 the exponent would come out as -1; a dp of 1 makes it 0 and lets fmtF
        // print one integer digit.
        dg.dp = 1;  // zero formats as "0"
      }
      if (shortest) prec = std::max(nd, 1);
      int eprec = prec;
      if (eprec > nd && nd >= dg.dp) eprec = nd;
      // For shortest output the switch to an exponent comes at 1e6 whatever the digit count:
      // 100000 has exponent 5 and prints in full, while 1000000 has exponent 6 and prints as
      // "1e+06". At the small end, 0.0001 is plain and 0.00001 is "1e-05".
      if (shortest) eprec = 6;
      int exp = dg.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        fmtE(out, dg, std::max(prec - 1, 0), e);
        return out;
      }
      // The g form does not pad with zeros, so the precision falls back to the digits that exist:
      // 2.5 at precision 4 has nd 2 and dp 1, leaving one digit after the point.
      if (prec > dg.dp) prec = nd;
      fmtF(out, dg, std::max(prec - dg.dp, 0));
      return out;
    }
  }
}

// ---- the printer -----------------------------------------------------------

namespace {

// Bound on widths and precisions. An operand taken by '*' must lie within plus or minus this
// value, while parseNum tests a literal number against it before taking each further digit.
constexpr int kMaxNum = 1000000;

// Holds the state of one print call. The flag, width and precision members describe the directive
// being printed and are reset by clearFlags; the output string is held by reference and must
// outlive the printer.
class Printer {
 public:
  explicit Printer(std::string& out) : buf_(out) {}

  void doPrint(std::span<const Value> args);
  void doPrintln(std::span<const Value> args);
  void doPrintf(std::string_view format, std::span<const Value> args);
  void printArg(const Value& arg, char verb);

 private:
  // The members left out here have other lifetimes: erroring_ and wide_verb_ are set around a
  // single nested call, reordered_ lasts for a whole format string, and good_arg_num_ is reset by
  // doPrintf.
  void clearFlags() {
    plus_ = minus_ = sharp_ = space_ = zero_ = plus_v_ = sharp_v_ = false;
    wid_ = prec_ = 0;
    wid_present_ = prec_present_ = false;
  }

  void writePadding(int n) {
    if (n <= 0) return;
    // The fill follows zero_, which is why callers that need spaces switch that flag off around
    // the call.
    buf_.append(static_cast<size_t>(n), zero_ ? '0' : ' ');
  }
  // Puts s into the field width without ever shortening it. Width 5 and "abé" give two fill
  // characters, since é counts as one column although it has two bytes.
  void pad(std::string_view s) {
    if (!wid_present_ || wid_ == 0) {
      buf_ += s;
      return;
    }
    int width = wid_ - static_cast<int>(runeCount(s));
    if (!minus_) {
      writePadding(width);
      buf_ += s;
    } else {
      buf_ += s;
      bool z = zero_;
      // Zeros to the right of a number would change its value, so a left-justified field is filled
      // with spaces.
      zero_ = false;
      writePadding(width);
      zero_ = z;
    }
  }

  // Nil pointers, lists and maps do not count as nil here: they still have a type to report and
  // are dealt with in printValue and fmtPointer.
  bool isNilArg(const Value& v) const { return !v.valid() || (v.kind() == Kind::kInterface && v.IsNil()); }

  void badVerb(char verb, const Value& v);
  bool handleMethods(const Value& v, char verb);
  void printValue(const Value& v, char verb, int depth);

  void fmtBool(bool b, char verb, const Value& v);
  void fmtInteger(uint64_t u, int base, bool is_signed, char verb, const char* digits);
  void fmtIntVerb(const Value& v, uint64_t u, bool is_signed, char verb);
  void fmtFloat(double f, int bits, char verb, int prec);
  void fmtFloatVerb(const Value& v, char verb);
  void fmtComplex(const Value& v, char verb);
  void fmtString(std::string_view s, char verb, const Value& v);
  void fmtS(std::string_view s);
  void fmtSbx(std::string_view s, const char* digits);
  void fmtQ(std::string_view s);
  void fmtC(uint64_t c);
  void fmtQc(uint64_t c);
  void fmtUnicode(uint64_t u);
  void fmtPointer(const Value& v, char verb);

  bool argNumber(std::string_view format, size_t* i, int* arg_num, size_t nargs);

  std::string& buf_;
  bool plus_ = false, minus_ = false, sharp_ = false, space_ = false, zero_ = false;
  // For the v verb, doPrintf moves '+' and '#' into these members and clears the plain flags. Thus
  // "%+v" adds field names to a record without also putting plus signs on the numbers inside it.
  bool plus_v_ = false, sharp_v_ = false;
  int wid_ = 0, prec_ = 0;
  bool wid_present_ = false, prec_present_ = false;
  // Set while badVerb prints its operand; it keeps handleMethods from running user methods during
  // an error report.
  bool erroring_ = false;
  // reordered_ records that an explicit "[n]" was seen anywhere in the format, and good_arg_num_
  // whether the indexes of the current directive were usable.
  bool reordered_ = false, good_arg_num_ = true;
  char32_t wide_verb_ = 0;  // the verb when it is not ASCII (passed on as NUL)
};

// Writes "%!VERB(TYPE=VALUE)", or "%!VERB(<nil>)" for a nil operand. The value is printed with
// 'v', which every kind accepts, so the nested call does not end up here again.
void Printer::badVerb(char verb, const Value& v) {
  erroring_ = true;
  buf_ += "%!";
  AppendRune(buf_, wide_verb_ != 0 ? wide_verb_ : static_cast<unsigned char>(verb));
  buf_.push_back('(');
  if (!isNilArg(v)) {
    buf_ += v.type()->name();
    buf_.push_back('=');
    printArg(v, 'v');
  } else {
    buf_ += "<nil>";
  }
  buf_.push_back(')');
  erroring_ = false;
}

// Returns true when it has written the output, in which case the caller must not print the value
// again. An error method takes precedence over a string method, and just the verbs that make sense
// for text are considered.
bool Printer::handleMethods(const Value& v, char verb) {
  // "%#v" shows the structure of a value, so its methods are passed over.
  if (erroring_ || sharp_v_) return false;
  if (verb != 'v' && verb != 's' && verb != 'x' && verb != 'X' && verb != 'q') return false;
  const Type* t = v.type();
  if (!t) return false;
  const Function* m = t->error_method() ? t->error_method() : t->string_method();
  if (!m) return false;
  if (t->kind() == Kind::kPointer && v.IsNil()) {
    // Go would call the method on a nil receiver and report its panic.
    pad("<nil>");
    return true;
  }
  Value recv = v.Deref();
  auto r = m->Call(std::span<const Value>(&recv, 1));
  // A failing method does not stop the printing: its message goes into the output as
  // "%!v(PANIC=NAME method: MESSAGE)" and the remaining operands still follow.
  if (!r) {
    buf_ += "%!";
    buf_.push_back(verb);
    buf_ += "(PANIC=";
    buf_ += m->name();
    buf_ += " method: ";
    buf_ += r.error().message();
    buf_.push_back(')');
    return true;
  }
  // The method's text is formatted under the original verb, so 'q' quotes it, 'x' turns it into
  // hex, and width and precision apply to it.
  fmtString(r->AsString(), verb, *r);
  return true;
}

void Printer::fmtBool(bool b, char verb, const Value& v) {
  if (verb == 't' || verb == 'v') {
    pad(b ? "true" : "false");
  } else {
    badVerb(verb, v);
  }
}

// Formats a 64-bit integer, whose bits are taken as two's complement when is_signed is set.
// Digits, zero fill, base prefix and sign are all appended back to front, and a single reverse
// puts them in reading order, so the order of these steps matters.
void Printer::fmtInteger(uint64_t u, int base, bool is_signed, char verb, const char* digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64, where a
  // signed negation would overflow.
  if (negative) u = -u;
  int prec = 0;
  if (prec_present_) {
    prec = prec_;
    // An explicit precision of zero prints the value zero as no digits at all, leaving just the
    // width in spaces.
    if (prec == 0 && u == 0) {
      bool z = zero_;
      zero_ = false;
      writePadding(wid_);
      zero_ = z;
      return;
    }
  } else if (zero_ && wid_present_) {
    // Zero padding is turned into a minimum digit count so that the zeros land between sign and
    // digits. For "%06d" and -42 the count is 6 less 1 for the sign, giving "-00042". An explicit
    // precision takes the other branch, so '0' then has no effect.
    prec = wid_;
    if (negative || plus_ || space_) --prec;
  }
  std::string tmp;
  tmp.reserve(static_cast<size_t>(std::max(prec, 0)) + 70);
  // Digits are produced least significant first and reversed at the end.
  if (base == 10) {
    while (u >= 10) {
      tmp.push_back(static_cast<char>('0' + u % 10));
      u /= 10;
    }
  } else {
    while (u >= static_cast<uint64_t>(base)) {
      tmp.push_back(digits[u % base]);
      u /= base;
    }
  }
  tmp.push_back(digits[u]);
  while (static_cast<int>(tmp.size()) < prec) tmp.push_back('0');
  if (sharp_) {
    switch (base) {
      case 2:
        // Stored backwards, like the digits, so it reads "0b" after the reverse.
        tmp += "b0";
        break;
      case 8:
        // A leading zero from the value itself or from the precision already marks the number as
        // octal, so no second one is added.
        if (tmp.back() != '0') tmp.push_back('0');
        break;
      case 16:
        tmp.push_back(digits[16]);
        tmp.push_back('0');
        break;
    }
  }
  if (verb == 'O') tmp += "o0";
  if (negative) {
    tmp.push_back('-');
  } else if (plus_) {
    tmp.push_back('+');
  } else if (space_) {
    tmp.push_back(' ');
  }
  std::reverse(tmp.begin(), tmp.end());
  bool z = zero_;
  // Wanted zeros are already part of the digits; what remains of the width is filled with spaces.
  zero_ = false;
  pad(tmp);
  zero_ = z;
}

void Printer::fmtC(uint64_t c) {
  // A negative operand arrives as a huge unsigned number, so it becomes U+FFFD here along with
  // everything beyond the Unicode range.
  char32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  pad(s);
}

void Printer::fmtQc(uint64_t c) {
  char32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(c);
  std::string s;
  base::AppendGoQuoteRune(s, r, plus_);
  pad(s);
}

// Writes at least four hex digits, and a precision can raise that minimum but not lower it. With
// '#' a printable rune follows in quotes: 65 gives "U+0041 'A'".
void Printer::fmtUnicode(uint64_t u) {
  std::string s = "U+";
  std::string hex;
  uint64_t x = u;
  do {
    hex.push_back(kHexUpper[x & 15]);
    x >>= 4;
  } while (x);
  int prec = 4;
  if (prec_present_ && prec_ > 4) prec = prec_;
  while (static_cast<int>(hex.size()) < prec) hex.push_back('0');
  std::reverse(hex.begin(), hex.end());
  s += hex;
  // The range test comes before the cast, which would otherwise cut a large number down to some
  // unrelated rune.
  if (sharp_ && u <= 0x10FFFF && IsPrintRune(static_cast<char32_t>(u))) {
    s += " '";
    AppendRune(s, static_cast<char32_t>(u));
    s += "'";
  }
  bool z = zero_;
  zero_ = false;
  pad(s);
  zero_ = z;
}

// u is the number to print; v serves only for the error report. fmtPointer relies on this split to
// print an address while still naming the pointer's own type.
void Printer::fmtIntVerb(const Value& v, uint64_t u, bool is_signed, char verb) {
  switch (verb) {
    case 'v':
      if (sharp_v_ && !is_signed) {
        bool s = sharp_;
        sharp_ = true;
        fmtInteger(u, 16, false, verb, kHexLower);
        sharp_ = s;
      } else {
        fmtInteger(u, 10, is_signed, verb, kHexLower);
      }
      break;
    case 'd':
      fmtInteger(u, 10, is_signed, verb, kHexLower);
      break;
    case 'b':
      fmtInteger(u, 2, is_signed, verb, kHexLower);
      break;
    case 'o':
    case 'O':
      fmtInteger(u, 8, is_signed, verb, kHexLower);
      break;
    case 'x':
      fmtInteger(u, 16, is_signed, verb, "0123456789abcdefx");
      break;
    case 'X':
      fmtInteger(u, 16, is_signed, verb, "0123456789ABCDEFX");
      break;
    case 'c':
      fmtC(u);
      break;
    case 'q':
      fmtQc(u);
      break;
    case 'U':
      fmtUnicode(u);
      break;
    default:
      badVerb(verb, v);
  }
}

// prec is the default of the verb and gives way to an explicit precision. From here on num starts
// with a sign character, so the steps below can rely on the digits starting at index 1.
void Printer::fmtFloat(double f, int bits, char verb, int prec) {
  if (prec_present_) prec = prec_;
  std::string num = FormatFloat(f, verb, prec, bits);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
  // Infinity and NaN are filled with spaces even under the '0' flag. NaN loses the plus added
  // above unless a sign was requested, while positive infinity keeps it.
  if (num[1] == 'I' || num[1] == 'N') {
    bool z = zero_;
    zero_ = false;
    if (num[1] == 'N' && !space_ && !plus_) num.erase(num.begin());
    pad(num);
    zero_ = z;
    return;
  }
  if (sharp_ && verb != 'b') {
    // %# keeps the decimal point, and for %g, %v and %x pads with zeros to the
    // precision (6 when none is given), counting significant digits from the
    // first non-zero one; the exponent is set aside meanwhile.
    int digits = 0;
    // digits is the number of significant digits still owed. For "%#g" of 2.5 it starts at 6, the
    // two digits present bring it to 4, and four zeros make "2.50000".
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec == -1 ? 6 : prec;
    const bool hex = verb == 'x' || verb == 'X';
    std::string tail;
    bool saw_point = false, saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        // In hex notation 'e' is an ordinary digit, so there the exponent can start at 'p' alone.
        saw_point = true;
      } else if (c == 'p' || c == 'P' || (!hex && (c == 'e' || c == 'E'))) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!saw_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num.push_back('.');
    }
    while (digits-- > 0) num.push_back('0');
    num += tail;
  }
  if (plus_ || num[0] != '+') {
    if (zero_ && wid_present_ && wid_ > static_cast<int>(num.size())) {
      // The sign goes out before the fill so that zeros follow it: "%08.2f" of -3.14159 has num
      // "-3.14", takes three zeros and gives "-0003.14".
      buf_.push_back(num[0]);
      writePadding(wid_ - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  // No sign was asked for, so the plus that served as a placeholder is dropped; with nothing in
  // front of the digits, pad can fill with zeros directly.
  pad(std::string_view(num).substr(1));
}

// Chooses the default precision: -1, the shortest exact form, for most verbs, and 6 for the f and
// e forms. The size in bits keeps a 32-bit value from showing the extra digits of its 64-bit form.
void Printer::fmtFloatVerb(const Value& v, char verb) {
  int bits = v.kind() == Kind::kFloat32 ? 32 : 64;
  double f = v.AsFloat();
  switch (verb) {
    case 'v':
      fmtFloat(f, bits, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      fmtFloat(f, bits, verb, -1);
      break;
    case 'f':
    case 'e':
    case 'E':
      fmtFloat(f, bits, verb, 6);
      break;
    case 'F':
      fmtFloat(f, bits, 'f', 6);
      break;
    default:
      badVerb(verb, v);
  }
}

// "(re+imi)": each part formatted as a float64 with the verb, width and
// precision given, the imaginary part always with its sign.
void Printer::fmtComplex(const Value& v, char verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      bool plus = plus_;
      buf_.push_back('(');
      fmtFloatVerb(Value::Float(v.AsReal()), verb);
      plus_ = true;
      fmtFloatVerb(Value::Float(v.AsImag()), verb);
      buf_ += "i)";
      plus_ = plus;
      break;
    }
    default:
      badVerb(verb, v);
  }
}

// The precision is a maximum number of runes, and the cut falls between runes: "%.2s" of "héllo"
// gives "hé".
void Printer::fmtS(std::string_view s) {
  if (prec_present_) {
    size_t i = 0;
    for (int n = 0; i < s.size() && n < prec_; ++n) {
      size_t w;
      DecodeRune(s.substr(i), &w);
      i += w;
    }
    s = s.substr(0, i);
  }
  pad(s);
}

// Here the precision counts bytes, not runes. digits holds the sixteen hex digits followed by the
// prefix letter at index 16. For "hi", "%x" gives "6869", "% x" gives "68 69", "%#x" gives
// "0x6869" and "%# x" gives "0x68 0x69".
void Printer::fmtSbx(std::string_view s, const char* digits) {
  size_t length = s.size();
  if (prec_present_ && static_cast<size_t>(std::max(prec_, 0)) < length) length = static_cast<size_t>(prec_);
  std::string out;
  if (length == 0) {
    // An empty operand still pads to the width.
    if (wid_present_) {
      bool z = zero_;
      zero_ = false;
      writePadding(wid_);
      zero_ = z;
    }
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    if (space_ && i > 0) out.push_back(' ');
    if (sharp_ && (space_ || i == 0)) {
      out.push_back('0');
      out.push_back(digits[16]);
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  bool z = zero_;
  zero_ = false;
  pad(out);
  zero_ = z;
}

// The precision shortens the text before it is quoted, so the quotes and escapes come on top of
// it. With '#' a raw backquoted string is used if the text can be written that way.
void Printer::fmtQ(std::string_view s) {
  if (prec_present_) {
    size_t i = 0;
    for (int n = 0; i < s.size() && n < prec_; ++n) {
      size_t w;
      DecodeRune(s.substr(i), &w);
      i += w;
    }
    s = s.substr(0, i);
  }
  std::string q;
  if (sharp_ && base::GoCanBackquote(s)) {
    q.push_back('`');
    q += s;
    q.push_back('`');
  } else {
    base::AppendGoQuote(q, s, plus_);
  }
  pad(q);
}

// v is needed only for the error report, where it supplies the type name; after a method call it
// is the method's result rather than the original operand.
void Printer::fmtString(std::string_view s, char verb, const Value& v) {
  switch (verb) {
    case 'v':
      if (sharp_v_) {
        fmtQ(s);
      } else {
        fmtS(s);
      }
      break;
    case 's':
      fmtS(s);
      break;
    case 'x':
      fmtSbx(s, "0123456789abcdefx");
      break;
    case 'X':
      fmtSbx(s, "0123456789ABCDEFX");
      break;
    case 'q':
      fmtQ(s);
      break;
    default:
      badVerb(verb, v);
  }
}

void Printer::fmtPointer(const Value& v, char verb) {
  // Only what Go holds by reference has an address to print.
  switch (v.kind()) {
    case Kind::kList:
    case Kind::kMap:
    case Kind::kPointer:
    case Kind::kFunc:
      break;
    default:
      badVerb(verb, v);
      return;
  }
  uintptr_t u = reinterpret_cast<uintptr_t>(v.object());
  switch (verb) {
    case 'v':
      if (sharp_v_) {
        buf_.push_back('(');
        buf_ += v.type()->name();
        buf_ += ")(";
        if (u == 0) {
          buf_ += "nil";
        } else {
          fmtInteger(u, 16, false, 'v', "0123456789abcdefx");
        }
        buf_.push_back(')');
      } else if (u == 0) {
        pad("<nil>");
      } else {
        bool s = sharp_;
        sharp_ = true;
        fmtInteger(u, 16, false, 'v', "0123456789abcdefx");
        sharp_ = s;
      }
      break;
    case 'p': {
      bool s = sharp_;
      // The meaning of '#' is turned round for this verb: plain "%p" has the "0x" prefix and "%#p"
      // leaves it out.
      sharp_ = !sharp_;
      fmtInteger(u, 16, false, 'v', "0123456789abcdefx");
      sharp_ = s;
      break;
    }
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X':
      fmtIntVerb(v, u, false, verb);
      break;
    default:
      badVerb(verb, v);
  }
}

// depth is 0 for the operand itself, whose methods printArg has already dealt with, and greater
// for anything nested, whose methods are tried here. Verb and flags pass unchanged to the
// elements, so a width applies to each element and not to the container: "%3d" of a list of 1 and
// 2 gives "[  1   2]".
void Printer::printValue(const Value& v, char verb, int depth) {
  // Nested data as deep as the caller built it.
  if (depth > 0 && StackLow()) return Deeper([&] { printValue(v, verb, depth); });
  if (depth > 0 && v.valid() && handleMethods(v, verb)) return;
  switch (v.kind()) {
    case Kind::kInvalid:
      if (depth == 0) {
        buf_ += "<invalid reflect.Value>";
      } else if (verb == 'v') {
        buf_ += "<nil>";
      } else {
        badVerb(verb, v);
      }
      return;
    case Kind::kBool:
      fmtBool(v.AsBool(), verb, v);
      return;
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
      fmtIntVerb(v, static_cast<uint64_t>(v.AsInt()), true, verb);
      return;
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kUintptr:
      fmtIntVerb(v, v.AsUint(), false, verb);
      return;
    case Kind::kFloat32:
    case Kind::kFloat64:
      fmtFloatVerb(v, verb);
      return;
    case Kind::kComplex128:
      fmtComplex(v, verb);
      return;
    case Kind::kString:
      fmtString(v.AsString(), verb, v);
      return;
    case Kind::kMap: {
      if (sharp_v_) {
        buf_ += v.type()->name();
        if (v.IsNil()) {
          buf_ += "(nil)";
          return;
        }
        buf_.push_back('{');
      } else {
        buf_ += "map[";
      }
      std::vector<std::pair<Value, Value>> entries;
      if (!v.IsNil()) {
        v.type()->map_ops().each(v.object(), [&](const Value& k, const Value& e) { entries.emplace_back(k, e); });
        // Entries are sorted by key to make the output repeatable, unless the map type says that
        // it already delivers them in order.
        if (!v.type()->map_ops().sorted) {
          std::stable_sort(entries.begin(), entries.end(),
                           [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
        }
      }
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) buf_ += sharp_v_ ? ", " : " ";
        printValue(entries[i].first, verb, depth + 1);
        buf_.push_back(':');
        printValue(entries[i].second, verb, depth + 1);
      }
      buf_.push_back(sharp_v_ ? '}' : ']');
      return;
    }
    case Kind::kRecord: {
      if (sharp_v_) buf_ += v.type()->name();
      buf_.push_back('{');
      const auto& fields = v.type()->fields();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) buf_ += sharp_v_ ? ", " : " ";
        if (plus_v_ || sharp_v_) {
          buf_ += fields[i].name;
          buf_.push_back(':');
        }
        printValue(v.FieldAt(i), verb, depth + 1);
      }
      buf_.push_back('}');
      return;
    }
    case Kind::kInterface:
      // Only a nil interface reaches here: a non-nil one is its dynamic value.
      // Go writes it without the width or precision of the verb.
      if (sharp_v_) {
        buf_ += v.type()->name();
        buf_ += "(nil)";
      } else {
        buf_ += "<nil>";
      }
      return;
    case Kind::kList: {
      if (sharp_v_) {
        buf_ += v.type()->name();
        if (v.IsNil()) {
          buf_ += "(nil)";
          return;
        }
        buf_.push_back('{');
        size_t n = v.Len();
        for (size_t i = 0; i < n; ++i) {
          if (i > 0) buf_ += ", ";
          printValue(v.Index(i), verb, depth + 1);
        }
        buf_.push_back('}');
        return;
      }
      buf_.push_back('[');
      size_t n = v.Len();
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) buf_.push_back(' ');
        printValue(v.Index(i), verb, depth + 1);
      }
      buf_.push_back(']');
      return;
    }
    case Kind::kPointer:
      // Just a pointer given directly as the operand is followed, and printed as '&' plus its
      // contents. Pointers further down print as addresses, which also ends a cycle that runs
      // through them.
      if (depth == 0 && !v.IsNil()) {
        Kind ek = v.type()->elem()->kind();
        if (ek == Kind::kRecord || ek == Kind::kList || ek == Kind::kMap) {
          buf_.push_back('&');
          printValue(v.Deref(), verb, depth + 1);
          return;
        }
      }
      fmtPointer(v, verb);
      return;
    case Kind::kFunc:
      fmtPointer(v, verb);
      return;
  }
}

// The order of the tests decides the outcome: nil operands first, then 'T' and 'p', which describe
// the value itself and must not reach its methods, then methods, and last the plain value.
void Printer::printArg(const Value& arg, char verb) {
  if (isNilArg(arg)) {
    if (verb == 'T' || verb == 'v') {
      pad("<nil>");
    } else {
      badVerb(verb, arg);
    }
    return;
  }
  if (verb == 'T') {
    fmtS(arg.type()->name());
    return;
  }
  if (verb == 'p') {
    fmtPointer(arg, 'p');
    return;
  }
  switch (arg.kind()) {
    case Kind::kBool:
    case Kind::kFloat32:
    case Kind::kFloat64:
    case Kind::kComplex128:
    case Kind::kString:
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kUintptr:
      // A scalar type without methods goes straight to printing, sparing the method lookup.
      if (arg.type()->methods().empty()) {
        printValue(arg, verb, 0);
        return;
      }
      break;
    default:
      break;
  }
  if (!handleMethods(arg, verb)) printValue(arg, verb, 0);
}

void Printer::doPrint(std::span<const Value> args) {
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].kind() == Kind::kString;
    // A space goes between two operands only when neither is a string: "a", 1, 2, "b" print as "a1
    // 2b".
    if (i > 0 && !is_string && !prev_string) buf_.push_back(' ');
    clearFlags();
    printArg(args[i], 'v');
    prev_string = is_string;
  }
}

// Unlike doPrint, this separates all operands with a space, strings included, and ends with a
// newline.
void Printer::doPrintln(std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) buf_.push_back(' ');
    clearFlags();
    printArg(args[i], 'v');
  }
  buf_.push_back('\n');
}

// Parses a decimal number; a number that grows past the limit consumes the
// rest of the format, as Go's fmt does.
static bool parseNum(std::string_view s, size_t start, size_t end, int* num, size_t* next) {
  *num = 0;
  // Without a digit at start this stays false and the position does not move, which lets the
  // caller treat the number as absent.
  bool isnum = false;
  size_t i = start;
  while (i < end && s[i] >= '0' && s[i] <= '9') {
    // The limit is tested before the next digit is added, so num stays at or below 10000009 and
    // the multiplication cannot overflow an int.
    if (*num > kMaxNum || *num < -kMaxNum) {
      *num = 0;
      *next = end;
      return false;
    }
    *num = *num * 10 + (s[i] - '0');
    isnum = true;
    ++i;
  }
  *next = i;
  return isnum;
}

// Reads an explicit operand index such as "[2]" at position i. It returns false, with nothing
// moved, when there is no bracket; it returns true once a bracket was seen, even a bad one. Errors
// are only noted in good_arg_num_, and doPrintf reports them when it reaches the verb.
bool Printer::argNumber(std::string_view format, size_t* i, int* arg_num, size_t nargs) {
  if (*i >= format.size() || format[*i] != '[') return false;
  reordered_ = true;
  // Without room for "[n]" or without a closing bracket only the '[' is
  // skipped, and what follows is read as width and verb.
  if (format.size() - *i < 3) {
    *i += 1;
    good_arg_num_ = false;
    return true;
  }
  for (size_t j = *i + 1; j < format.size(); ++j) {
    if (format[j] == ']') {
      int width;
      size_t next;
      bool ok = parseNum(format, *i + 1, j, &width, &next);
      // Anything but digits between the brackets, as in "[2x]", stops parseNum before j; the whole
      // bracket is then skipped and marked bad.
      if (!ok || next != j) {
        *i = j + 1;
        good_arg_num_ = false;
        return true;
      }
      // Indexes in the format count from one, operands from zero: "[2]" selects a[1].
      int index = width - 1;
      *i = j + 1;
      if (index >= 0 && static_cast<size_t>(index) < nargs) {
        *arg_num = index;
        return true;
      }
      good_arg_num_ = false;
      return true;
    }
  }
  good_arg_num_ = false;
  *i += 1;
  return true;
}

// Copies literal text and handles one directive per round, in the fixed order flags, index, width,
// precision, index, verb. arg_num is the next operand to use; each '*' and each printed verb moves
// it on by one, and an explicit index sets it.
void Printer::doPrintf(std::string_view format, std::span<const Value> a) {
  size_t end = format.size();
  int arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  size_t i = 0;
  // Fetches the operand of a '*'. The operand is used up even when it is no integer or is out of
  // range, so the verb that follows still gets the one after it.
  auto intFromArg = [&](int* num) -> bool {
    bool ok = false;
    *num = 0;
    if (static_cast<size_t>(arg_num) < a.size()) {
      const Value& v = a[static_cast<size_t>(arg_num)];
      Kind k = v.kind();
      if (IsIntKind(k)) {
        int64_t n = v.AsInt();
        ok = n >= -kMaxNum && n <= kMaxNum;
        *num = ok ? static_cast<int>(n) : 0;
      } else if (IsUintKind(k)) {
        uint64_t n = v.AsUint();
        ok = n <= static_cast<uint64_t>(kMaxNum);
        *num = ok ? static_cast<int>(n) : 0;
      }
      ++arg_num;
    }
    return ok;
  };
  while (i < end) {
    good_arg_num_ = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // skip %
    clearFlags();
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        sharp_ = true;
      } else if (c == '0') {
        // '-' wins over '0' whichever comes first: this line ignores a '0' after a '-', and the
        // branch below clears an earlier one.
        zero_ = !minus_;
      } else if (c == '+') {
        plus_ = true;
      } else if (c == '-') {
        minus_ = true;
        zero_ = false;
      } else if (c == ' ') {
        space_ = true;
      } else {
        // Fast path for a simple verb.
        if ('a' <= c && c <= 'z' && static_cast<size_t>(arg_num) < a.size()) {
          if (c == 'v') {
            sharp_v_ = sharp_;
            sharp_ = false;
            plus_v_ = plus_;
            plus_ = false;
          }
          printArg(a[static_cast<size_t>(arg_num)], c);
          ++arg_num;
          ++i;
          goto next_verb;
        }
        break;
      }
    }
    after_index = argNumber(format, &i, &arg_num, a.size());
    if (i < end && format[i] == '*') {
      ++i;
      wid_present_ = intFromArg(&wid_);
      if (!wid_present_) buf_ += "%!(BADWIDTH)";
      // A negative width from an operand means left-justified: -5 with 42 prints "42" and three
      // spaces.
      if (wid_ < 0) {
        wid_ = -wid_;
        minus_ = true;
        zero_ = false;
      }
      // The index has been used up by the '*', so another may follow for the precision or the
      // verb, as in "%[3]*.[2]*[1]f".
      after_index = false;
    } else {
      size_t next;
      wid_present_ = parseNum(format, i, end, &wid_, &next);
      i = next;
      // An index must stand directly before a '*' or the verb, so "%[2]5d" counts as a bad index.
      if (after_index && wid_present_) good_arg_num_ = false;
    }
    // A '.' that ends the format is the verb, not a precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;
      after_index = argNumber(format, &i, &arg_num, a.size());
      if (i < end && format[i] == '*') {
        ++i;
        prec_present_ = intFromArg(&prec_);
        // A negative precision from an operand is treated as not given, and is reported like one
        // of the wrong type.
        if (prec_ < 0) {
          prec_ = 0;
          prec_present_ = false;
        }
        if (!prec_present_) buf_ += "%!(BADPREC)";
        after_index = false;
      } else {
        size_t next;
        prec_present_ = parseNum(format, i, end, &prec_, &next);
        i = next;
        // A point without digits means precision zero, so "%.f" prints no decimals.
        if (!prec_present_) {
          prec_ = 0;
          prec_present_ = true;
        }
      }
    }
    if (!after_index) after_index = argNumber(format, &i, &arg_num, a.size());
    if (i >= end) {
      buf_ += "%!(NOVERB)";
      // Leaving the loop here still runs the check for unused operands after it.
      break;
    }
    {
      size_t w = 1;
      char32_t verb = static_cast<unsigned char>(format[i]);
      if (verb >= 0x80) verb = DecodeRune(format.substr(i), &w);
      i += w;
      if (verb == '%') {
        // Uses up no operand and ignores flags and width.
        buf_.push_back('%');
      } else if (!good_arg_num_) {
        buf_ += "%!";
        AppendRune(buf_, verb);
        buf_ += "(BADINDEX)";
      } else if (static_cast<size_t>(arg_num) >= a.size()) {
        buf_ += "%!";
        AppendRune(buf_, verb);
        buf_ += "(MISSING)";
      } else {
        if (verb == 'v') {
          sharp_v_ = sharp_;
          sharp_ = false;
          plus_v_ = plus_;
          plus_ = false;
        }
        if (verb < 0x80) {
          printArg(a[static_cast<size_t>(arg_num)], static_cast<char>(verb));
        } else {
          // A non-ASCII verb is never valid; it travels as NUL (no verb's
          // letter either) and badVerb writes the rune itself, so lists and
          // maps report it element by element as Go does.
          wide_verb_ = verb;
          printArg(a[static_cast<size_t>(arg_num)], '\0');
          wide_verb_ = 0;
        }
        ++arg_num;
      }
    }
  next_verb:;
  }
  // Once an explicit index was used, arg_num no longer tells which operands were left out, so the
  // report is made only for formats without one.
  if (!reordered_ && static_cast<size_t>(arg_num) < a.size()) {
    // The flags of the last directive must not shape the operands listed here.
    clearFlags();
    buf_ += "%!(EXTRA ";
    for (size_t k = static_cast<size_t>(arg_num); k < a.size(); ++k) {
      if (k > static_cast<size_t>(arg_num)) buf_ += ", ";
      if (isNilArg(a[k])) {
        buf_ += "<nil>";
      } else {
        buf_ += a[k].type()->name();
        buf_.push_back('=');
        printArg(a[k], 'v');
      }
    }
    buf_.push_back(')');
  }
}

}  // namespace

void AppendPrint(std::string& out, std::span<const Value> args) { Printer(out).doPrint(args); }
void AppendPrintln(std::string& out, std::span<const Value> args) { Printer(out).doPrintln(args); }
void AppendPrintf(std::string& out, std::string_view format, std::span<const Value> args) {
  Printer(out).doPrintf(format, args);
}

// Gives the same text as "%v". The shortcuts compare the type itself and not the kind, so other
// string or integer types go through the Printer, where their methods are honoured.
void AppendValue(std::string& out, const Value& v) {
  // Fast paths for the values templates print most.
  if (v.type() == Type::String()) {
    out += v.AsString();
    return;
  }
  if (v.type() == Type::Int()) {
    // The longest int64 takes 20 characters with its sign, so the conversion always fits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
    out.append(buf, r.ptr);
    return;
  }
  Printer(out).printArg(v, 'v');
}

}  // namespace quillet::tmpl
