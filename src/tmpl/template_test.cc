/*
 * Checks the template engine end to end: a source text and a data value go in, and the complete
 * output or complete error text is compared with a literal. The table rows go through render(),
 * which parses and executes on a fresh Template named "t", the name the expected errors carry.
 * Later tests build their own Template or function map where they need an error's cause, repeated
 * parses of one set, threads or the HTML variant. Several run the same deep input on the test's
 * own thread and on a thread with a 128 KiB stack.
 */
#include "src/tmpl/template.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/tmpl/html_template.h"

namespace quillet::tmpl {
namespace {

// Numbers in the data are floats, unlike integer constants in a template. So N(1000000) prints as
// 1e+06, the rows that compare list elements write 3.0 rather than 3, and indexing N(1) fails with
// "can't index item of type float64".
Value N(double f) { return Value::Float(f); }
Value S(const char* s) { return Value::String(s); }
Value L(std::vector<Value> v) { return ValueList::Make(std::move(v)); }
// Going through std::map sorts the keys before ValueMap sees them. The row that lists "b" before
// "a" therefore still expects range to give "a=2;b=1;".
Value M(std::map<std::string, Value, std::less<>> m) { return ValueMap::Make(std::move(m)); }

// The two flags tell the stages apart. With parsed false, error is a parse error and out is empty;
// with parsed true and ok false, error comes from execution and out may hold partial output; with
// ok true, error is empty.
struct Rendered {
  bool parsed = false;
  bool ok = false;
  std::string out;
  std::string error;
};

// Runs one text through parse and execute. Functions are added before Parse because names are
// resolved while parsing: without them {{conj 1i}} would fail as an undefined function before
// execution began.
Rendered render(std::string_view text, const Value& data, const FuncMap& funcs = {}) {
  Rendered r;
  Template t("t");
  t.Funcs(funcs);
  auto st = t.Parse(text);
  if (!st) {
    r.error = st.error().message();
    return r;
  }
  r.parsed = true;
  // Execute appends straight to r.out, so whatever was written before an error stays there for the
  // caller to check.
  auto ex = t.Execute(r.out, data);
  r.ok = ex.has_value();
  if (!ex) r.error = ex.error().message();
  return r;
}

// Both strings are NUL-terminated, so a row cannot contain a zero byte; the text would end there.
// A literal such as "\xff" "b" is split on purpose: a C++ hex escape takes in all hex digits that
// follow, and "\xffb" would be read as one overlong escape.
struct OutputCase {
  const char* text;
  Value data;
  const char* want;
};

// Rows come from the Go and Complex instantiations, and gtest numbers them by position, so
// inserting one renumbers those after it. The loop-control rows are best traced by hand: with l =
// [1, 0, 2], the continue in the inner else writes "[" for 1, "[no]" for 0 and "[" for 2, giving
// "[[no][". With break instead, the closing bracket is still written, giving "[1][][2]".
class OutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputTest, MatchesGo) {
  const auto& c = GetParam();
  Rendered r = render(c.text, c.data);
  // Stops here on failure, so the report shows the engine's error message and not just a
  // difference between partial output and the expected text.
  ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
  EXPECT_EQ(r.out, c.want) << c.text;
}

// Expected outputs were produced by Go's text/template on the same input.
INSTANTIATE_TEST_SUITE_P(
    Go, OutputTest,
    ::testing::Values(
        OutputCase{"{{.}}|{{.a}}|{{.b}}|{{print .b}}|{{.n}} {{.m}} {{.f}}",
                   M({{"a", Value::Nil()}, {"n", N(1000000)}, {"m", N(123456)}, {"f", N(0.000012)}}),
                   "map[a:<nil> f:1.2e-05 m:123456 n:1e+06]|<no value>|<no value>|<nil>|1e+06 123456 1.2e-05"},
        OutputCase{"{{.}}", Value(), "<no value>"},
        // A field of a parenthesised nil or missing value is "no value", not
        // an error; the same field reached directly through nil is one.
        OutputCase{"{{(.n).k}}|{{(.missing).k.j}}|{{(index . \"zz\").k}}", M({{"n", Value::Nil()}}),
                   "<no value>|<no value>|<no value>"},
        // A byte that is not UTF-8 inside a quoted string becomes U+FFFD; an
        // escape or a raw string keeps it.
        OutputCase{"{{\"a\xff" "b\"}}|{{\"a\\xffb\"}}|{{`a\xff" "b`}}|{{len \"\xc3\"}}", Value(),
                   "a\xef\xbf\xbd" "b|a\xff" "b|a\xff" "b|3"},
        OutputCase{"{{.x.b}}", M({}), "<no value>"},
        OutputCase{"x{{- /* c */ -}} y {{'a'}} {{0x1F}} {{1_000}} {{0b11}} {{0o17}} {{017}} {{1e3}} {{-0x1p-2}}",
                   Value(), "xy 97 31 1000 3 15 15 1000 -0.25"},
        OutputCase{"a {{- 3 -}} b {{-3}} {{- 4}}", Value(), "a3b -34"},
        OutputCase{"{{template \"x\" .}}{{define \"x\"}}X{{.}}{{end}}", N(3), "X3"},
        OutputCase{"{{define \"x\"}} {{end}}{{define \"x\"}}b{{end}}{{template \"x\"}}", Value(), "b"},
        OutputCase{"{{block \"b\" .}}[{{.}}]{{end}}", S("v"), "[v]"},
        OutputCase{"{{range $i, $e := .}}{{$i}}={{$e}};{{else}}E{{end}}", M({{"b", N(1)}, {"a", N(2)}}), "a=2;b=1;"},
        OutputCase{"{{range .}}x{{else}}E{{end}}", L({}), "E"},
        OutputCase{"{{range .}}{{if eq . 3.0}}{{break}}{{end}}{{if eq . 1.0}}{{continue}}{{end}}{{.}}{{end}}",
                   L({N(1), N(2), N(3), N(4)}), "2"},
        // A continue in the else branch of an inner range goes on with the
        // outer loop; a break there only ends the inner range.
        OutputCase{"{{range .l}}[{{range $.e}}{{else}}{{if .}}{{continue}}{{end}}no{{end}}]{{end}}",
                   M({{"l", L({N(1), N(0), N(2)})}, {"e", L({})}}), "[[no]["},
        OutputCase{"{{range .l}}[{{range $.e}}{{else}}{{if not .}}{{break}}{{end}}{{.}}{{end}}]{{end}}",
                   M({{"l", L({N(1), N(0), N(2)})}, {"e", L({})}}), "[1][][2]"},
        OutputCase{"{{range .}}[{{.}}]{{if .}}t{{end}}{{end}}",
                   L({Value::Nil(), N(0), S(""), L({}), M({}), Value::Bool(false), N(1)}),
                   "[<no value>][0][][[]][map[]][false][1]t"},
        OutputCase{"{{if .a}}A{{else if .b}}B{{else}}C{{end}}", M({{"b", N(1)}}), "B"},
        OutputCase{"{{with .a}}{{.}}{{else}}none{{end}}", M({{"a", S("")}}), "none"},
        OutputCase{"{{$x := 1}}{{$x = \"s\"}}{{$x}} {{$}}", N(7), "s 7"},
        OutputCase{"{{and 1 0 2}} {{or 0 \"\" 3}} {{and 1 2}} {{or 0 \"\"}}|{{or 0 .x}}", M({}), "0 3 2 |<no value>"},
        OutputCase{"{{ \"abc\" | len | printf \"%T %v\" }}{{\"a\"|printf \"%s %s\" \"b\"}}", Value(), "int %!v(MISSING)b a"},
        OutputCase{"{{html .x}} {{html \"<a&\\\"'>\" 1}}", M({}), "&lt;no value&gt; &lt;a&amp;&#34;&#39;&gt;1"},
        OutputCase{"{{js \"a\\\"'<>&=\\n\\t\\u0001\xc3\xa9\\\\\"}} {{urlquery \"a b&c/\xc3\xa9~\"}}", Value(),
                   "a\\\"\\'\\u003C\\u003E\\u0026\\u003D\\u000A\\u0009\\u0001\xc3\xa9\\\\ a+b%26c%2F%C3%A9~"},
        OutputCase{"{{slice \"abcd\" 1 3}} {{slice .l 1}} {{printf \"%T\" (slice .l 1)}} {{slice .l 1 2 2}}",
                   M({{"l", L({N(1), N(2), N(3)})}}), "bc [2 3] []interface {} [2]"},
        OutputCase{"{{index .m \"x\"}} {{index .l 1}} {{index . \"m\" \"k\"}}",
                   M({{"m", M({{"k", S("v")}})}, {"l", L({N(1), N(2)})}}), "<no value> 2 v"},
        OutputCase{"{{eq .x .y}} {{eq .x 1}} {{eq 1 2 3 1}} {{ne \"a\" \"b\"}} {{lt 1 2}} {{le 2 2}} {{gt 1.5 2.5}} "
                   "{{ge \"b\" \"a\"}}",
                   M({}), "true false true true true true false true"},
        OutputCase{"{{not .missing}} {{not 1}} {{len \"h\xc3\xa9\"}}", M({}), "true false 3"},
        OutputCase{"{{(printf \"%s-%s\" \"a\" \"b\")}} {{(.m).k}} {{$.m.k}}", M({{"m", M({{"k", S("v")}})}}),
                   "a-b v v"},
        OutputCase{"{{println 1 \"a\"}}{{print 1 2 \"a\"}}", Value(), "1 a\n1 2a"}));

// One type serves both stages, since render() stores either message in the same field. The wording
// tells which stage failed: a parse error gives only a line, as in "t:1:", while an execution
// error gives line and column, as in "t:1:2:".
struct ErrorCase {
  const char* text;
  Value data;
  const char* want;  // the complete error text
};

class ErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Both checks can run whatever happens: if a row unexpectedly succeeds, r.error is empty and the
// second check reports that too. The whole message is compared, so a change in position, quoting
// or wording fails the row.
TEST_P(ErrorTest, MatchesGo) {
  const auto& c = GetParam();
  Rendered r = render(c.text, c.data);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, c.want) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Parse, ErrorTest,
    ::testing::Values(
        ErrorCase{"{{with $x := 3}}{{$x}}{{end}}{{$x}}", Value(), "template: t:1: undefined variable \"$x\""},
        ErrorCase{"{{if}}", Value(), "template: t:1: missing value for if"},
        ErrorCase{"{{end}}", Value(), "template: t:1: unexpected {{end}}"},
        ErrorCase{"{{else}}", Value(), "template: t:1: unexpected {{else}}"},
        ErrorCase{"{{foo}}", Value(), "template: t:1: function \"foo\" not defined"},
        ErrorCase{"{{.a", Value(), "template: t:1: unclosed action"},
        ErrorCase{"a\n{{if .}}", Value(), "template: t:2: unexpected EOF"},
        ErrorCase{"{{if .}}x{{else}}y{{else}}z{{end}}", Value(), "template: t:1: expected end; found {{else}}"},
        ErrorCase{"{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}", Value(),
                  "template: t:1: template: multiple definition of template \"x\""},
        ErrorCase{"{{range .}}{{break 1}}{{end}}", Value(), "template: t:1: unexpected \"1\" in {{break}}"},
        ErrorCase{"{{continue}}", Value(), "template: t:1: {{continue}} outside {{range}}"},
        ErrorCase{"{{template .x}}", Value(), "template: t:1: unexpected \".x\" in template clause"},
        ErrorCase{"{{(1}}", Value(), "template: t:1: unclosed left paren"},
        ErrorCase{"{{1)}}", Value(), "template: t:1: unexpected \")\" in command"},
        // Items that are keywords print in angle brackets; a lexing error on a
        // later line than its action started says where that was.
        ErrorCase{"{{(1).}}", Value(), "template: t:1: unexpected <.> in operand"},
        ErrorCase{"{{end.", Value(), "template: t:1: unexpected \".\" in end"},  // a '.' at the end is a number
        // A line feed that belongs to a trim marker still counts.
        ErrorCase{"{{-\n", Value(), "template: t:2: unclosed action started at t:1"},
        ErrorCase{"a\n{{1\n-}}\n{{.a 1}}", M({{"a", N(1)}}),
                  "template: t:4:2: executing \"t\" at <.a>: a is not a method but has arguments"},
        ErrorCase{"{{ .", Value(), "template: t:1: illegal number syntax: \".\""},
        ErrorCase{"{{1\n\x01}}", Value(), "template: t:2: unrecognized character in action: U+0001 in action started at t:1"},
        ErrorCase{"{{1\n", Value(), "template: t:2: unclosed action started at t:1"},
        ErrorCase{"{{if 1}}\n{{(2\n}}{{end}}", Value(), "template: t:3: unclosed left paren in action started at t:2"},
        // A stray right paren before a trimming delimiter used to hang the lexer.
        ErrorCase{"{{) -}}", Value(), "template: t:1: unexpected \")\" in command"},
        ErrorCase{"{{((1) -}}", Value(), "template: t:1: unclosed left paren"},
        ErrorCase{"{{.a | 3}}", Value(), "template: t:1: non executable command in pipeline stage 2"},
        ErrorCase{"{{range $x, $y, $z := .}}{{end}}", Value(), "template: t:1: too many declarations in range"},
        ErrorCase{"{{\"x\".y}}", Value(), "template: t:1: unexpected . after term \"\\\"x\\\"\""},
        ErrorCase{"{{\"\\q\"}}", Value(), "template: t:1: invalid syntax"},
        ErrorCase{"{{'ab'}}", Value(), "template: t:1: malformed character constant: 'ab'"},
        ErrorCase{"{{1x}}", Value(), "template: t:1: bad number syntax: \"1x\""},
        ErrorCase{"{{1__0}}", Value(), "template: t:1: illegal number syntax: \"1__0\""},
        ErrorCase{"{{18446744073709551616}}", Value(), "template: t:1: integer overflow: \"18446744073709551616\""},
        ErrorCase{"{{/* x */ }}", Value(), "template: t:1: comment ends before closing delimiter"},
        ErrorCase{"{{/* x", Value(), "template: t:1: unclosed comment"},
        ErrorCase{"{{with .}}{{else if .}}{{end}}", Value(), "template: t:1: unexpected <if> in input"},
        ErrorCase{"{{if 1}}{{define \"a\"}}{{end}}{{end}}", Value(), "template: t:1: unexpected <define> in command"},
        ErrorCase{"{{block \"x\"}}", Value(), "template: t:1: missing value for block clause"}));

// Columns are byte offsets counted from zero, so {{nil}} fails at 1:2, just past the braces. A
// field chain is placed at its second field, which puts .a.b at 1:4. In the {{define "x"}} row,
// the define action takes 14 bytes, the next braces 2 and .a another 2, which gives 1:18. A
// {{template}} error points at the name, at offset 11, though it quotes the whole action.
INSTANTIATE_TEST_SUITE_P(
    Exec, ErrorTest,
    ::testing::Values(
        ErrorCase{"{{not .missing}} {{len .missing}}", M({}),
                  "template: t:1:19: executing \"t\" at <len .missing>: error calling len: reflect: call of "
                  "reflect.Value.Type on zero Value"},
        ErrorCase{"{{.a.b}}", M({{"a", Value::Nil()}}),
                  "template: t:1:4: executing \"t\" at <.a.b>: nil pointer evaluating interface {}.b"},
        ErrorCase{"{{.a.b}}", M({{"a", N(1)}}),
                  "template: t:1:4: executing \"t\" at <.a.b>: can't evaluate field b in type interface {}"},
        ErrorCase{"a\n{{.x 1}}", M({}), "template: t:2:2: executing \"t\" at <.x>: x is not a method but has arguments"},
        // A position inside a {{define}} names the template the text was parsed as.
        ErrorCase{"{{define \"x\"}}{{.a.b}}{{end}}{{template \"x\" .}}", M({{"a", N(1)}}),
                  "template: t:1:18: executing \"x\" at <.a.b>: can't evaluate field b in type interface {}"},
        ErrorCase{"{{template \"nope\"}}", Value(),
                  "template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not defined"},
        ErrorCase{"{{$x := 1 2}}", Value(), "template: t:1:8: executing \"t\" at <1>: can't give argument to non-function 1"},
        ErrorCase{"{{nil}}", Value(), "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
        ErrorCase{"{{9223372036854775808}}", Value(),
                  "template: t:1:2: executing \"t\" at <9223372036854775808>: 9223372036854775808 overflows int"},
        ErrorCase{"{{$x = 3}}", Value(), "template: t:1:7: executing \"t\" at <3>: undefined variable: $x"},
        ErrorCase{"{{and}}", Value(),
                  "template: t:1:2: executing \"t\" at <and>: wrong number of args for and: want at least 1 got 0"},
        ErrorCase{"{{eq 1 \"a\"}}", Value(),
                  "template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison"},
        ErrorCase{"{{lt .x 1}}", M({}),
                  "template: t:1:2: executing \"t\" at <lt .x 1>: error calling lt: invalid type for comparison"},
        ErrorCase{"{{eq .l .l}}", M({{"l", L({N(1)})}}),
                  "template: t:1:2: executing \"t\" at <eq .l .l>: error calling eq: non-comparable type "
                  "[%!s(float64=1)]: []interface {}"},
        ErrorCase{"{{index . 5}}", L({N(1)}),
                  "template: t:1:2: executing \"t\" at <index . 5>: error calling index: index out of range: 5"},
        ErrorCase{"{{index .m 1}}", M({{"m", M({})}}),
                  "template: t:1:2: executing \"t\" at <index .m 1>: error calling index: value has type int; should be "
                  "string"},
        ErrorCase{"{{range 3}}x{{end}}", Value(), "template: t:1:8: executing \"t\" at <3>: range can't iterate over 3"},
        ErrorCase{"{{printf \"%s\" \"abcdefghijklmnopqrstuvwxyz\" | len | printf 3}}", Value(),
                  "template: t:1:58: executing \"t\" at <3>: expected string; found 3"},
        // A null is a nil inside an interface, which len takes for a nil
        // pointer; a missing key is no value at all.
        ErrorCase{"{{len .x}}", M({{"x", Value::Nil()}}),
                  "template: t:1:2: executing \"t\" at <len .x>: error calling len: len of nil pointer"},
        ErrorCase{"{{range .}}{{len .}}{{end}}", L({S("ab"), Value::Nil()}),
                  "template: t:1:13: executing \"t\" at <len .>: error calling len: len of nil pointer"},
        ErrorCase{"{{len nil}}", M({}),
                  "template: t:1:2: executing \"t\" at <len nil>: error calling len: reflect: call of "
                  "reflect.Value.Type on zero Value"},
        ErrorCase{"{{len (.x)}}", M({{"x", Value::Nil()}}),
                  "template: t:1:2: executing \"t\" at <len (.x)>: error calling len: reflect: call of "
                  "reflect.Value.Type on zero Value"},
        // A template name is quoted as %q quotes it.
        ErrorCase{"{{template \"a\\tb\\x01\\u05cd\\U0010b69a\xff\" .}}", Value(),
                  "template: t:1:11: executing \"t\" at <{{template \"a\\tb\\x01\\u05cd\\U0010b69a\xef\xbf\xbd\" .}}>: "
                  "template \"a\\tb\\x01\\u05cd\\U0010b69a\xef\xbf\xbd\" not defined"},
        // Long actions are quoted whole.
        ErrorCase{"{{index .l 0 1 2 3 4 5 6 7 8 9 10 11 12}}", M({{"l", L({N(1)})}}),
                  "template: t:1:2: executing \"t\" at <index .l 0 1 2 3 4 5 6 7 8 9 10 11 12>: error calling index: "
                  "can't index item of type float64"},
        ErrorCase{"{{.a.b.c.d.e.f.g.h.i.j.k.l.m.n}}", M({{"a", N(1)}}),
                  "template: t:1:4: executing \"t\" at <.a.b.c.d.e.f.g.h.i.j.k.l.m.n>: can't evaluate field b in type "
                  "interface {}"},
        ErrorCase{"{{template \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\" .}}", Value(),
                  "template: t:1:11: executing \"t\" at <{{template \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                  "\u00e9\u00e9\u00e9\" .}}>: template \"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\" not "
                  "defined"}));

// Complex constants: how they are read, their truth, printing with every
// float verb and flag (each part formatted on its own, the imaginary one
// always signed), equality, and the errors of comparing or indexing with
// them. Data: {"x": 1, "l": [1, 2]}. Expected texts are Go's.
Value complexData() { return M({{"x", N(1)}, {"l", L({N(1), N(2)})}}); }

// A sign between the parts splits a constant, but one after an exponent does not: 1e+2i is 100i.
// 08i is decimal although 017 alone is octal. Zero signs are kept in print, so -0i gives (0-0i),
// yet it is still false and equal to 0i. Width applies to each part: %8.2f of 1+2i pads "1.00" and
// "+2.00" to eight characters each. In the %.*f output, 1.25 lies exactly between 1.2 and 1.3 and
// rounds to the even digit, 1.2.
INSTANTIATE_TEST_SUITE_P(
    Complex, OutputTest,
    ::testing::Values(
        OutputCase{"{{1+2i}} {{4i}} {{13+0i}} {{0i}} {{-0i}} {{-0+0i}} {{1-0i}} {{+1-2i}}", complexData(), "(1+2i) (0+4i) (13+0i) (0+0i) (0-0i) (-0+0i) (1-0i) (1-2i)"},
        OutputCase{"{{0x1p-2+3i}} {{1_0+2_0i}} {{1e3+2e-3i}} {{1.+.5i}} {{.5+.5i}} {{07+1i}} {{08i}} {{1e+2i}} {{0x1p4i}} {{1_000i}}", complexData(), "(0.25+3i) (10+20i) (1000+0.002i) (1+0.5i) (0.5+0.5i) (7+1i) (0+8i) (0+100i) (0+16i) (0+1000i)"},
        OutputCase{"{{9223372036854775808+0i}} {{printf \"%T %T %T\" 1+2i 13+0i 4i}}", complexData(), "(9.223372036854776e+18+0i) complex128 complex128 complex128"},
        OutputCase{"{{printf \"%v|%+v|%#v|% v|%g|%G|%e|%E|%f|%F\" -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i -1.5-2.25i}}", complexData(), "(-1.5-2.25i)|(-1.5-2.25i)|(-1.5-2.25i)|(-1.5-2.25i)|(-1.5-2.25i)|(-1.5-2.25i)|(-1.500000e+00-2.250000e+00i)|(-1.500000E+00-2.250000E+00i)|(-1.500000-2.250000i)|(-1.500000-2.250000i)"},
        OutputCase{"{{printf \"%x|%X|%b|%#g|%#.3x|%.0f|%#.0f|%.20g\" 0.1+0.2i 0.1+0.2i 0.1+0.2i 0.1+0.2i 0.1+0.2i 0.1+0.2i 0.1+0.2i 0.1+0.2i}}", complexData(), "(0x1.999999999999ap-04+0x1.999999999999ap-03i)|(0X1.999999999999AP-04+0X1.999999999999AP-03i)|(7205759403792794p-56+7205759403792794p-55i)|(0.100000+0.200000i)|(0x1.99ap-04+0x1.99ap-03i)|(0+0i)|(0.+0.i)|(0.10000000000000000555+0.2000000000000000111i)"},
        OutputCase{"{{printf \"%8.2f|%-8.2f|%08.3f|%+.3e|% .2g|%10v|%-10v|%010v|%+10.3G|% +f\" 1+2i 1+2i 1+2i 1+2i 1+2i 1+2i 1+2i 1+2i 1+2i 1+2i}}", complexData(), "(    1.00   +2.00i)|(1.00    +2.00   i)|(0001.000+002.000i)|(+1.000e+00+2.000e+00i)|( 1+2i)|(         1        +2i)|(1         +2        i)|(0000000001+000000002i)|(        +1        +2i)|(+1.000000+2.000000i)"},
        OutputCase{"{{printf \"%*v|%.*f|%[2]v %[1]v\" 5 1i 1 1.25+1.25i 1i 2i}}", complexData(), "(    0   +1i)|(1.2+1.2i)|(0+1i) 5"},
        OutputCase{"{{printf \"%d|%s|%q|%c|%t|%o|%U\" 1i 1i 1i 1i 1i 1i 1i}}", complexData(), "%!d(complex128=(0+1i))|%!s(complex128=(0+1i))|%!q(complex128=(0+1i))|%!c(complex128=(0+1i))|%!t(complex128=(0+1i))|%!o(complex128=(0+1i))|%!U(complex128=(0+1i))"},
        OutputCase{"{{printf \"%v %v\" 1e20+1e-20i 1.5e308+1.5e308i}}", complexData(), "(1e+20+1e-20i) (1.5e+308+1.5e+308i)"},
        OutputCase{"{{if 1.5i}}a{{end}}{{if 0i}}b{{end}}{{if -0i}}c{{end}}{{if 1+0i}}d{{end}}{{with 2i}}{{.}}{{end}}{{$x := 3i}}{{$x}}", complexData(), "ad(0+2i)(0+3i)"},
        OutputCase{"{{and 1i 0i}} {{or 0i 2i}} {{not 0i}} {{not 1i}}", complexData(), "(0+0i) (0+2i) true false"},
        OutputCase{"{{eq 1+2i 1+2i}} {{eq 1+2i 1+3i}} {{ne 1+2i 2i}} {{eq 2i 1i 2i}} {{eq -0i 0i}} {{eq 1i .missing}}", complexData(), "true false true true true false"},
        OutputCase{"{{print 1i 2i}} {{print \"a\" 1i \"b\"}} {{println 1i 2}}{{html 1i}} {{js 1i}} {{urlquery 1i}} {{len (print 1i)}}", complexData(), "(0+1i) (0+2i) a(0+1i)b (0+1i) 2\n(0+1i) (0+1i) %280%2B1i%29 6"}));

// Complex values can be tested for equality but not ordered, and they do not mix with other kinds:
// lt on two complex values is an "invalid type", while eq 1+0i 1 has "incompatible types" despite
// the zero imaginary part. Each part of a two-part constant is read as a float, so 0x10+1i fails
// because a hexadecimal float needs a p exponent, while 0x1p-2+3i among the output rows is
// accepted. An out-of-range part is named in a two-part constant, but 1e309i alone is reported as
// illegal number syntax.
INSTANTIATE_TEST_SUITE_P(
    Complex, ErrorTest,
    ::testing::Values(
        ErrorCase{"{{lt 1+0i 1+0i}}", complexData(), "template: t:1:2: executing \"t\" at <lt 1+0i 1+0i>: error calling lt: invalid type for comparison"},
        ErrorCase{"{{le 1i 1i}}", complexData(), "template: t:1:2: executing \"t\" at <le 1i 1i>: error calling le: invalid type for comparison"},
        ErrorCase{"{{gt 1i 2i}}", complexData(), "template: t:1:2: executing \"t\" at <gt 1i 2i>: error calling gt: invalid type for comparison"},
        ErrorCase{"{{lt 1+0i 1}}", complexData(), "template: t:1:2: executing \"t\" at <lt 1+0i 1>: error calling lt: incompatible types for comparison"},
        ErrorCase{"{{eq 1+0i 1}}", complexData(), "template: t:1:2: executing \"t\" at <eq 1+0i 1>: error calling eq: incompatible types for comparison"},
        ErrorCase{"{{eq 1i 1.0}}", complexData(), "template: t:1:2: executing \"t\" at <eq 1i 1.0>: error calling eq: incompatible types for comparison"},
        ErrorCase{"{{eq 1i \"a\"}}", complexData(), "template: t:1:2: executing \"t\" at <eq 1i \"a\">: error calling eq: incompatible types for comparison"},
        ErrorCase{"{{eq .x 1i}}", complexData(), "template: t:1:2: executing \"t\" at <eq .x 1i>: error calling eq: incompatible types for comparison"},
        ErrorCase{"{{lt 1i .x}}", complexData(), "template: t:1:2: executing \"t\" at <lt 1i .x>: error calling lt: incompatible types for comparison"},
        ErrorCase{"{{len 1i}}", complexData(), "template: t:1:2: executing \"t\" at <len 1i>: error calling len: len of type complex128"},
        ErrorCase{"{{index 1i 0}}", complexData(), "template: t:1:2: executing \"t\" at <index 1i 0>: error calling index: can't index item of type complex128"},
        ErrorCase{"{{index .l 0i}}", complexData(), "template: t:1:2: executing \"t\" at <index .l 0i>: error calling index: cannot index slice/array with type complex128"},
        ErrorCase{"{{slice \"abc\" 1+0i}}", complexData(), "template: t:1:2: executing \"t\" at <slice \"abc\" 1+0i>: error calling slice: cannot index slice/array with type complex128"},
        ErrorCase{"{{range 1i}}{{end}}", complexData(), "template: t:1:8: executing \"t\" at <1i>: range can't iterate over (0+1i)"},
        ErrorCase{"{{(1i).x}}", complexData(), "template: t:1:3: executing \"t\" at <1i>: can't evaluate field x in type complex128"},
        ErrorCase{"{{1i 2}}", complexData(), "template: t:1:2: executing \"t\" at <1i>: can't give argument to non-function 1i"},
        ErrorCase{"{{1i+2i}}", complexData(), "template: t:1: syntax error scanning complex number"},
        ErrorCase{"{{0b11+1i}}", complexData(), "template: t:1: syntax error scanning complex number"},
        ErrorCase{"{{0xe+2i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"0xe\": invalid syntax"},
        ErrorCase{"{{0x10+1i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"0x10\": invalid syntax"},
        ErrorCase{"{{1e400+1i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"1e400\": value out of range"},
        ErrorCase{"{{1+1e400i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"+1e400\": value out of range"},
        ErrorCase{"{{1__0+1i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"1__0\": invalid syntax"},
        ErrorCase{"{{1+.i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"+.\": invalid syntax"},
        ErrorCase{"{{1+_2i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"+_2\": invalid syntax"},
        ErrorCase{"{{+i+1i}}", complexData(), "template: t:1: strconv.ParseFloat: parsing \"+i\": invalid syntax"},
        ErrorCase{"{{1+i}}", complexData(), "template: t:1: syntax error scanning complex number"},
        ErrorCase{"{{0x1i}}", complexData(), "template: t:1: illegal number syntax: \"0x1i\""},
        ErrorCase{"{{1e309i}}", complexData(), "template: t:1: illegal number syntax: \"1e309i\""}));

// A function may take and return complex128: a complex value, or a complex
// constant (a real one, even 1.0, is not accepted, as in Go).
TEST(TemplateTest, ComplexParametersAndResults) {
  FuncMap funcs;
  // The last Signature field is true for the functions in these tests that return an error, and
  // false for those, like this one, that do not.
  funcs["conj"] = MakeFunction("conj", Signature{{Type::Complex128()}, false, Type::Complex128(), false},
                               [](std::span<const Value> a) -> base::Result<Value> {
                                 return Value::Complex(a[0].AsReal(), -a[0].AsImag());
                               });
  // Each result shows the sign change: 1+2i becomes 1-2i, and 3i reaches printf as its last
  // argument, giving (0.0-3.0i). For 2+0i the imaginary zero is negated to minus zero, which
  // prints as (2-0i).
  Rendered r = render("{{conj 1+2i}} {{conj 3i | printf \"%.1f\"}} {{eq (conj 1i) -1i}} {{conj 2+0i}}", Value(), funcs);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "(1-2i) (0.0-3.0i) true (2-0i)");
  // The error points at the argument, offset 7 after "{{conj ", and repeats the constant as it was
  // written, 1.0 rather than 1.
  EXPECT_EQ(render("{{conj 1.0}}", Value(), funcs).error,
            "template: t:1:7: executing \"t\" at <1.0>: expected complex; found 1.0");
  // Passes the complex number in as data, so the argument is checked as a runtime value and not as
  // a constant in the text.
  EXPECT_EQ(render("{{conj .}}", Value::Complex(1, 1), funcs).out, "(1-1i)");
}

// Text is written as execution reaches it: "before " is already in the output when .b is looked up
// on a number, and " after" is never reached.
TEST(TemplateTest, ExecutionErrorKeepsWhatWasRendered) {
  Rendered r = render("before {{.a.b}} after", M({{"a", N(1)}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.out, "before ");
}

// An error returned by a function keeps its identity through the execution
// error, however the function was reached, as errors.Is finds it in Go;
// the texts are Go's.
TEST(TemplateTest, ExecutionErrorKeepsTheFunctionsErrorAsItsCause) {
  // Static, so that the lambdas below can use it without capturing it. base::Is looks for this
  // sentinel, so the functions and the check at the end of the loop must share the one object.
  static const base::Error kBoom = base::Error::Sentinel("boom");
  FuncMap funcs;
  funcs["fail"] = MakeFunction("fail", Signature{{}, false, Type::String(), true},
                               [](std::span<const Value>) -> base::Result<Value> { return base::Fail(kBoom); });
  // Adds a layer around the sentinel. The message becomes "reading the data: boom", and base::Is
  // has to look through one more level to find kBoom.
  funcs["wrapped"] = MakeFunction("wrapped", Signature{{}, false, Type::String(), true},
                                  [](std::span<const Value>) -> base::Result<Value> {
                                    return base::Fail(base::Wrap(kBoom, "reading the data"));
                                  });
  // Returns a function instead of failing itself. {{call getfail}} first evaluates getfail to get
  // that function, then call runs it, so the failure is reported as "error calling call" and not
  // under the name fail. The capture copies the shared_ptr, so it needs funcs["fail"] to be filled
  // in already.
  funcs["getfail"] = MakeFunction("getfail", Signature{{}, false, Type::Any(), false},
                                  [fail = funcs["fail"]](std::span<const Value>) -> base::Result<Value> {
                                    return Value::Func(fail);
                                  });
  // The rows reach the failure directly, through a wrapped error, inside an invoked template and
  // through call. In the define row, column 17 is the 14 bytes of {{define "x"}}, the letter a and
  // two braces.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{{fail}}", "template: t:1:2: executing \"t\" at <fail>: error calling fail: boom"},
      {"{{wrapped}}", "template: t:1:2: executing \"t\" at <wrapped>: error calling wrapped: reading the data: boom"},
      {"{{define \"x\"}}a{{fail}}{{end}}{{template \"x\"}}",
       "template: t:1:17: executing \"x\" at <fail>: error calling fail: boom"},
      {"{{call getfail}}", "template: t:1:2: executing \"t\" at <call getfail>: error calling call: boom"},
  };
  for (const Case& c : cases) {
    Template t("t");
    t.Funcs(funcs);
    ASSERT_TRUE(t.Parse(c.text)) << c.text;
    std::string out;
    auto st = t.Execute(out, Value());
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_TRUE(base::Is(st.error(), kBoom)) << c.text;
    // Checked apart from base::Is above: the execution error must expose the function's error
    // through cause(), not merely match the sentinel.
    ASSERT_NE(st.error().cause(), nullptr) << c.text;
  }
  // An error of the engine's own has no cause.
  Template t("t");
  // Here .b is looked up on a number, so no function has failed and there is no error to pass on
  // as the cause.
  ASSERT_TRUE(t.Parse("{{.a.b}}"));
  std::string out;
  auto st = t.Execute(out, M({{"a", N(1)}}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().cause(), nullptr);
}

// Runs `fn` on a thread whose stack is `stack_size` bytes, as callers with
// small thread stacks do.
void onThreadWithStack(size_t stack_size, const std::function<void()>& fn) {
  // The ASSERT macros return from this helper only, not from the test that called it. If the
  // thread cannot be set up, fn does not run, a failure is recorded, and the caller carries on
  // with whatever results it had before.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, and a lambda converts to one only when it
  // captures nothing. The callable therefore travels through the void* argument.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Only the address of fn is handed over, and the const_cast is there because the parameter is a
  // plain void*; run() casts it back to const. The address stays valid because this function joins
  // the thread before it returns.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  // The attributes are used only at creation, so destroying them now does not affect the running
  // thread.
  pthread_attr_destroy(&attr);
  // Joining also makes what fn wrote visible to the caller, so tests can read variables captured
  // by reference as soon as this returns.
  pthread_join(thread, nullptr);
}

// Go's limit of 100,000 nested {{template}} calls is the only one, whatever
// stack the calling thread has: the same output and the same error at the
// same place on the main thread and on a thread with a small stack.
TEST(TemplateTest, RecursionStopsAtGosLimit) {
  // Each run of r writes one x before invoking itself. The main text makes the first call, so
  // 100,000 calls write 100,000 x's and the next one is refused. It is refused inside r, at the
  // name in its template action: 14 bytes of define, one x and 11 bytes of "{{template " give
  // column 26.
  const char* text = "{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}";
  const std::string want_error =
      "template: t:1:26: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template depth (100000)";
  Rendered here = render(text, Value());
  EXPECT_FALSE(here.ok);
  EXPECT_EQ(here.error, want_error);
  EXPECT_EQ(here.out, std::string(100000, 'x'));
  Rendered small;
  // Runs the same text with 128 KiB of stack. Capturing small by reference works because the
  // helper waits for its thread.
  onThreadWithStack(128 * 1024, [&] { small = render(text, Value()); });
  EXPECT_EQ(small.error, want_error);
  EXPECT_EQ(small.out, here.out);
}

// Recursion that ends just inside the limit, through with, if and range on
// every level, in both variants.
TEST(TemplateTest, RecursionJustInsideTheLimitCompletes) {
  // inc counts the level that each invocation passes down. once gives range a single element, so
  // each level makes one further call; two elements would double the calls at each level.
  FuncMap funcs;
  funcs["inc"] = MakeFunction("inc", Signature{{Type::Int()}, false, Type::Int(), false},
                              [](std::span<const Value> a) -> base::Result<Value> { return Value::Int(a[0].AsInt() + 1); });
  funcs["once"] = MakeFunction("once", Signature{{}, false, Type::Any(), false},
                               [](std::span<const Value>) -> base::Result<Value> { return L({N(1)}); });
  // Starts at 1 because with skips its body for zero. Each level passes its own argument plus one,
  // so the argument equals the call depth, and the 99,999th call, one short of the limit, prints
  // it. The call uses $ because range has set dot to the element from once, while $ is still the
  // argument r was invoked with. No other level writes anything, so the output is just "99999".
  const std::string text =
      "{{define \"r\"}}{{with .}}{{if lt . 99999}}{{range $i, $e := once}}{{template \"r\" inc $}}{{end}}"
      "{{else}}{{.}}{{end}}{{end}}{{end}}{{template \"r\" 1}}";
  Rendered r = render(text, Value(), funcs);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "99999");
  // render() builds only the plain variant, so the HTML one is set up by hand with the same
  // functions and text, and must give the same output.
  HTMLTemplate h("t");
  h.Funcs(funcs);
  ASSERT_TRUE(h.Parse(text));
  std::string out;
  auto st = h.Execute(out, Value());
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(out, "99999");
}

// Several threads with small stacks execute one parsed template at once,
// each going on on helper stacks.
TEST(TemplateTest, ConcurrentDeepExecutionsOnSmallStacks) {
  // One Template is shared by reference among the threads. Funcs and Parse finish before the first
  // thread starts, and afterwards only the const Execute is called.
  Template t("t");
  FuncMap funcs;
  funcs["inc"] = MakeFunction("inc", Signature{{Type::Int()}, false, Type::Int(), false},
                              [](std::span<const Value> a) -> base::Result<Value> { return Value::Int(a[0].AsInt() + 1); });
  t.Funcs(funcs);
  // Counts from 0 to 3000, one nested call per step, and only the deepest call prints. if lt is
  // false only at 3000, so starting at 0 is fine here, unlike a body guarded by with.
  ASSERT_TRUE(t.Parse("{{define \"r\"}}{{if lt . 3000}}{{template \"r\" inc .}}{{else}}{{.}}{{end}}{{end}}"
                      "{{template \"r\" 0}}"));
  // Sized up front because each thread keeps a reference to its own element; growing the vector
  // later could move the strings while they are being written.
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (auto& out : outs) {
    // std::thread offers no way to choose a stack size, so each one only starts a small-stack
    // pthread and waits for it. The four outer threads are what make the executions overlap.
    threads.emplace_back([&t, &out] {
      onThreadWithStack(128 * 1024, [&t, &out] { EXPECT_TRUE(t.Execute(out, Value())); });
    });
  }
  // The outputs may be read only after these joins; before them the threads may still be
  // appending.
  for (auto& th : threads) th.join();
  for (const auto& out : outs) EXPECT_EQ(out, "3000");
}

// Parentheses only group, so 500 pairs around 1 must still print 1.
TEST(TemplateTest, DeepNestingParsesLikeGo) {
  std::string text = "{{" + std::string(500, '(') + "1" + std::string(500, ')') + "}}";
  Rendered r = render(text, Value());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out, "1");
}

// Later Go releases allow 10,000 nested parentheses (1.19 had no limit and
// overflowed its stack); we keep the later limit.
TEST(TemplateTest, ParenthesesNestAtMostTenThousandDeep) {
  // Tests both sides of the limit: 10,000 pairs render and one more is refused. The 2 after the
  // closing parentheses shows that parsing carries on correctly once the nesting ends; print puts
  // a space between two numbers, hence "1 2".
  for (size_t n : {10000, 10001}) {
    std::string text = "{{print " + std::string(n, '(') + "1" + std::string(n, ')') + " 2}}";
    Rendered r = render(text, Value());
    if (n == 10000) {
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.out, "1 2");
    } else {
      EXPECT_EQ(r.error, "template: t:1: max expression depth exceeded");
    }
  }
}

// Ten million parentheses must end in the ordinary depth error, the same one that 10,001 pairs
// give, without using up the stack. Checking parsed makes sure it was the parser that refused the
// text.
TEST(TemplateTest, HostileNestingIsAnErrorNotACrash) {
  std::string text = "{{" + std::string(5000000, '(') + "1" + std::string(5000000, ')') + "}}";
  Rendered r = render(text, Value());
  EXPECT_FALSE(r.parsed);
  EXPECT_EQ(r.error, "template: t:1: max expression depth exceeded");
}

// Control structures nested far deeper than a thread's stack would allow
// natively parse, escape, execute, print their errors and are destroyed.
// (The HTML variant gets no nested ranges: like Go's, its escaper goes
// through a range's body twice, so their cost doubles with each level.)
TEST(TemplateTest, DeeplyNestedControlStructures) {
  // 30,000 levels, far beyond the 10,000 allowed for parentheses, which shows that the expression
  // limit does not apply to control structures.
  const int n = 30000;
  std::string text, html;
  for (int i = 0; i < n; ++i) {
    // The plain text cycles through if, with and range. The ranges use $ because after the first
    // one dot is the string "x y", which could not be iterated; $ is still the one-element list,
    // so each body runs once. The last level, i = 29999, is a range, so the innermost {{.}} prints
    // the string.
    text += i % 3 == 0 ? "{{if .}}" : i % 3 == 1 ? "{{with .}}" : "{{range $}}";
    html += i % 2 == 0 ? "{{if .}}" : "{{with .}}";
  }
  text += "{{.}}";
  // With no range in the HTML text, dot is still the whole list here, so it prints as [x y].
  // Inside an href the space is escaped, giving [x%20y].
  html += "<a href=\"{{.}}\">";
  for (int i = 0; i < n; ++i) {
    text += "{{end}}";
    html += "{{end}}";
  }
  Value data = L({S("x y")});
  // Zero is not a stack size but a marker for running on the test's own thread.
  for (size_t stack : {size_t{0}, size_t{128 * 1024}}) {
    // The ASSERT inside leaves only this lambda, so a failure in the first pass does not stop the
    // second.
    auto run = [&] {
      Rendered r = render(text, data);
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.out, "x y");
      HTMLTemplate h("t");
      ASSERT_TRUE(h.Parse(html));
      std::string out;
      EXPECT_TRUE(h.Execute(out, data));
      EXPECT_EQ(out, "<a href=\"[x%20y]\">");
      // An error inside quotes the whole action, not the nesting.
      std::string parens = std::string(3000, '(') + "1" + std::string(3000, ')');
      // The action is appended after the nested blocks, which therefore run first. The text has no
      // line feed, so the column is a plain offset: the length of text plus 2 for the opening
      // braces. The 3,000 pairs stay under the parenthesis limit, so the text parses and the error
      // comes from index being given the number 1.
      Rendered e = render(text + "{{index 1 " + parens + "}}", data);
      EXPECT_EQ(e.error, "template: t:1:" + std::to_string(text.size() + 2) + ": executing \"t\" at <index 1 " + parens +
                             ">: error calling index: can't index item of type int");
    };
    if (stack == 0) {
      run();
    } else {
      onThreadWithStack(stack, run);
    }
  }
}

TEST(TemplateTest, ParseFailureLeavesTheSetUnchanged) {
  Template t("t");
  ASSERT_TRUE(t.Parse("{{define \"a\"}}A{{end}}ok").has_value());
  // The definition of "a" is valid by itself and the failure comes after it. If definitions were
  // stored as they were read, "a" would already be B, and the check below that it still renders
  // "A" would fail.
  EXPECT_FALSE(t.Parse("{{define \"a\"}}B{{end}}{{if}}").has_value());
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()).has_value());
  EXPECT_EQ(out, "ok");
  // Both execute calls append, so without this the next output would be "okA".
  out.clear();
  ASSERT_TRUE(t.ExecuteTemplate(out, "a", Value()).has_value());
  EXPECT_EQ(out, "A");
  // A name that is not in the set has to be an error, not an empty rendering.
  EXPECT_FALSE(t.ExecuteTemplate(out, "missing", Value()).has_value());
}

// The second text holds nothing but a definition, so its own body is empty and does not replace
// the body of "t". That earlier body then finds the new "a" because names are looked up during
// execution, which gives "[B]" and not "[A]" or an empty string.
TEST(TemplateTest, LaterParseRedefinesTemplates) {
  Template t("t");
  ASSERT_TRUE(t.Parse("{{define \"a\"}}A{{end}}[{{template \"a\"}}]").has_value());
  ASSERT_TRUE(t.Parse("{{define \"a\"}}B{{end}}").has_value());
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value()).has_value());
  EXPECT_EQ(out, "[B]");
}

}  // namespace
}  // namespace quillet::tmpl
