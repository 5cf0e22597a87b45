#include "src/tmpl/print.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillet::tmpl {
namespace {

struct PrintfCase {
  const char* format;
  std::vector<Value> args;
  const char* want;  // Go's fmt.Sprintf output
};

class PrintfTest : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfTest, MatchesGo) {
  const PrintfCase& c = GetParam();
  std::string out;
  AppendPrintf(out, c.format, c.args);
  EXPECT_EQ(out, c.want) << "format " << c.format;
}

Value I(int64_t i) { return Value::Int(i); }
Value F(double f) { return Value::Float(f); }
Value S(const char* s) { return Value::String(s); }
Value C(double re, double im) { return Value::Complex(re, im); }
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Verbs, PrintfTest,
    ::testing::Values(
        PrintfCase{"%d %s %x %5.2f %q %v", {F(3.5), I(1), S("hi"), I(2), S("a\"b"), Value()},
                   "%!d(float64=3.5) %!s(int=1) 6869 %!f(int=   02) \"a\\\"b\" <nil>"},
        PrintfCase{"%d", {}, "%!d(MISSING)"},
        PrintfCase{"%d", {I(1), I(2)}, "1%!(EXTRA int=2)"},
        PrintfCase{"%!", {}, "%!!(MISSING)"},
        PrintfCase{"abc%", {}, "abc%!(NOVERB)"},
        PrintfCase{"%[2]d %[1]d %d %*d %[5]d", {I(1), I(2), I(3), I(4)}, "2 1 2   4 %!d(BADINDEX)"},
        PrintfCase{"%-08d|%+d|% d|%x|%#x", {I(5), I(5), I(5), I(-255), I(255)}, "5       |+5| 5|-ff|0xff"},
        PrintfCase{"%o|%#o|%b|%c|%U|%#U", {I(8), I(8), I(5), I(65), I(65), I(65)}, "10|010|101|A|U+0041|U+0041 'A'"},
        PrintfCase{"%08.3f|%+.3e|%6.2s|%t", {F(-3.14159), F(1234.5), S("h\xc3\xa9llo"), Value::Bool(true)},
                   "-003.142|+1.234e+03|    h\xc3\xa9|true"},
        PrintfCase{"%.0f %.1f %g %g %g %v %v", {F(2.5), F(0.05), F(100000), F(1e20), F(1e-5), F(3), F(-0.0)},
                   "2 0.1 100000 1e+20 1e-05 3 -0"},
        PrintfCase{"%v %v %v %v", {F(1e6), F(123456), F(0.000012), F(123456789)}, "1e+06 123456 1.2e-05 1.23456789e+08"},
        PrintfCase{"%x %X %e %G", {F(3.5), F(-1.5), F(0), F(1e-7)}, "0x1.cp+01 -0X1.8P+00 0.000000e+00 1E-07"},
        // Subnormals in hex are normalised; precisions beyond a small buffer
        // keep every digit (outputs from Go 1.19).
        PrintfCase{"%x|%X|%.3x|%x", {F(5e-324), F(5e-324), F(5e-324), F(1e-310)},
                   "0x1p-1074|0X1P-1074|0x1.000p-1074|0x1.2688b70e62bp-1030"},
        PrintfCase{"%.60e|%.70g",
                   {F(0.1), F(0.1)},
                   "1.000000000000000055511151231257827021181583404541015625000000e-01|"
                   "0.1000000000000000055511151231257827021181583404541015625"},
        PrintfCase{"%.60x", {F(0.1)}, "0x1.999999999999a00000000000000000000000000000000000000000000000p-04"},
        // %p needs something held by reference; a '.' ending the format is the
        // verb; a nil inside a list is written without the width (Go 1.19).
        PrintfCase{"%p|%6p", {I(1), S("ab")}, "%!p(int=1)|%!p(string=    ab)"},
        PrintfCase{"%9.", {F(1.5)}, "%!.(float64=      1.5)"},
        // %#g counts significant digits from the first non-zero one; %#x pads
        // to six; %b writes the significand and power of two; a hex mantissa
        // that rounds up to 2 is written 1 with the exponent raised.
        PrintfCase{"%#g|%#.3g|%#x|%#.0x", {F(0.1), F(0.1), F(1.5), F(1.5)}, "0.100000|0.100|0x1.8000p+00|0x1.p+01"},
        PrintfCase{"%b|%b|%+b|%b", {F(72), F(0), F(72), F(5e-324)},
                   "5066549580791808p-46|0p-1074|+5066549580791808p-46|1p-1074"},
        PrintfCase{"%.0x|%.1x|%.0X", {F(1.9), F(0.999), F(1.9)}, "0x1p+01|0x1.0p+00|0X1P+01"},
        // An index without its closing bracket skips only the '['; a verb
        // that is not ASCII is reported element by element.
        PrintfCase{"%[3x|%[]|%[2x|%d", {I(1), I(2)}, "%!|(BADINDEX)%!x(BADINDEX)|1"},
        PrintfCase{"%[3x|%[2x|%d", {I(1), I(2)}, "%!x(BADINDEX)|%!x(BADINDEX)|1"},
        PrintfCase{"%[]", {I(1)}, "%!](BADINDEX)"},
        PrintfCase{"%\xc3\xa9|%9\xc3\xa9", {ValueList::Make({F(1), S("x")}), S("s")},
                   "[%!\xc3\xa9(float64=1) %!\xc3\xa9(string=x)]|%!\xc3\xa9(string=        s)"},
        PrintfCase{"%9v|%-6d|", {ValueList::Make({F(1), Value::Nil()}), ValueList::Make({S("x"), Value::Nil()})},
                   "[        1 <nil>]|[%!d(string=x     ) <nil>]|"},
        PrintfCase{"%+q|%#q|%x|% x|%.2x", {S("\xc3\xa9"), S("a"), S("hi"), S("hi"), S("abc")},
                   "\"\\u00e9\"|`a`|6869|68 69|6162"},
        PrintfCase{"%q", {S("a\n\x01\xff\xe2\x98\xba")}, "\"a\\n\\x01\\xff\xe2\x98\xba\""},
        PrintfCase{"%5t|%-6v|%06v|%6.1v", {Value::Bool(true), F(1.5), S("ab"), F(3.14159)}, " true|1.5   |0000ab|     3"},
        PrintfCase{"%s|%d", {Value::Nil(), Value::Nil()}, "%!s(<nil>)|%!d(<nil>)"},
        PrintfCase{"%T %T %T", {Value::Nil(), I(1), ValueList::Make({})}, "<nil> int []interface {}"},
        PrintfCase{"%6.2f%%", {F(99.5)}, " 99.50%"},
        PrintfCase{"%z", {I(1)}, "%!z(int=1)"},
        // Complex values a function may return, beyond what constants can
        // spell: parts that are not numbers or are infinite, and complex
        // values inside lists and maps.
        PrintfCase{"%v %v %+v % v %8.2f %x",
                   {C(1, kNaN), C(kInf, -kInf), C(kNaN, 0), C(-kInf, kNaN), C(kInf, kNaN), C(kInf, 1)},
                   "(1+NaNi) (+Inf-Infi) (NaN+0i) (-Inf+NaNi) (    +Inf    +NaNi) (+Inf+0x1p+00i)"},
        PrintfCase{"%v %v", {ValueList::Make({C(1, 2), I(3)}), ValueMap::Make({{"a", C(0, -1)}})},
                   "[(1+2i) 3] map[a:(0-1i)]"}));

TEST(PrintTest, ContainersAndNilElements) {
  Value list = ValueList::Make({F(1), S("x"), Value::Nil(), ValueMap::Make({{"k", ValueList::Make({})}})});
  std::string out;
  AppendPrintf(out, "%v|%+v|%#v|%d", std::vector<Value>{list, list, list, list});
  EXPECT_EQ(out,
            "[1 x <nil> map[k:[]]]|[1 x <nil> map[k:[]]]|"
            "[]interface {}{1, \"x\", interface {}(nil), map[string]interface {}{\"k\":[]interface {}{}}}|"
            "[%!d(float64=1) %!d(string=x) <nil> map[%!d(string=k):[]]]");
}

TEST(PrintTest, SprintSpacesOnlyBetweenNonStrings) {
  std::string out;
  AppendPrint(out, std::vector<Value>{I(1), I(2), S("a"), I(3), S("b"), S("c"), Value::Nil(), Value::Nil()});
  EXPECT_EQ(out, "1 2a3bc<nil> <nil>");
  out.clear();
  AppendPrintln(out, std::vector<Value>{I(1), S("a"), S("b")});
  EXPECT_EQ(out, "1 a b\n");
}

TEST(PrintTest, HugeWidthIsRefusedLikeGo) {
  std::string out;
  AppendPrintf(out, "%99999999d|", std::vector<Value>{I(1)});
  EXPECT_EQ(out, "%!(NOVERB)%!(EXTRA int=1)");
}

TEST(PrintTest, FormatFloatShortestAndFixed) {
  EXPECT_EQ(FormatFloat(0.1 + 0.2, 'g', -1, 64), "0.30000000000000004");
  EXPECT_EQ(FormatFloat(1e21, 'g', -1, 64), "1e+21");
  EXPECT_EQ(FormatFloat(1234.5678, 'g', 3, 64), "1.23e+03");
  EXPECT_EQ(FormatFloat(2.5, 'f', 0, 64), "2");
  EXPECT_EQ(FormatFloat(1.5, 'g', -1, 32), "1.5");
}

}  // namespace
}  // namespace quillet::tmpl
