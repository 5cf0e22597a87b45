/*
 * Pins the JSON writer and reader, Go-style quoting and the time type to literal expected results,
 * nearly all of them what Go itself prints. Writer tests compare whole output strings, so one
 * changed blank or escape fails them. Reader tests check kinds, order and byte spans on good input
 * and mostly the full error text on bad input. The tests share no state, and those with many
 * inputs walk a local table, streaming the input so that a failure names its row.
 */
#include "src/base/json.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/base/gofmt.h"
#include "src/base/json_codec.h"
#include "src/base/time.h"

namespace quillet::base {
namespace {

// The rows sit on both sides of the switch to exponent form: 1e20 is still written out in digits
// and 1e21 is not, 1e-6 gives 0.000001 while 1.5e-7 keeps its exponent. Negative zero keeps its
// sign.
TEST(JSONWriterTest, FloatsPrintAsGo) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{0, "0"},          {1, "1"},          {-0.0, "-0"},    {0.5, "0.5"},      {100, "100"},
               {1e20, "100000000000000000000"},      {1e21, "1e+21"}, {1.5e-7, "1.5e-7"}, {1e-6, "0.000001"},
               {123456789.125, "123456789.125"},     {3.14159, "3.14159"}, {1e-10, "1e-10"}};
  for (const auto& c : cases) EXPECT_EQ(*FormatJSONFloat(c.v), c.want) << c.v;
  auto nan = FormatJSONFloat(std::nan(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(FormatJSONFloat(-INFINITY).error().message(), "json: unsupported value: -Inf");
}

TEST(JSONWriterTest, IndentationMatchesMarshalIndent) {
  JSONWriter w("  ");
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("b");
  // The blanks inside the raw text are dropped and the nesting continues from the writer's depth:
  // "x" is at level two, so four spaces, and its elements at level three, so six.
  w.Raw(R"({ "x" : [1, 2], "y": {} })");
  w.Key("c");
  w.Null();
  w.EndObject();
  EXPECT_EQ(w.str(),
            "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"x\": [\n      1,\n      2\n    ],\n"
            "    \"y\": {}\n  },\n  \"c\": null\n}");
  JSONWriter compact;
  compact.BeginArray();
  // Raw text is not copied verbatim even in compact output: < and > inside its strings are escaped
  // too.
  compact.Raw(R"({ "k" : "<v>" })");
  compact.Bool(false);
  compact.EndArray();
  EXPECT_EQ(compact.str(), R"([{"k":"\u003cv\u003e"},false])");
}

TEST(JSONReaderTest, ValuesAndRawSpans) {
  // The leading blank matters: spans count from the start of the input, not from the start of the
  // document.
  std::string in = R"( {"a": [1, -2.5e3, true, null], "b": "x\/y", "a": {}} )";
  auto v = ParseJSON(in);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->object().size(), 3u);  // duplicates are kept in order
  const auto& arr = v->object()[0].second.array();
  EXPECT_EQ(arr[1].text(), "-2.5e3");
  EXPECT_EQ(in.substr(arr[1].raw_begin(), arr[1].raw_end() - arr[1].raw_begin()), "-2.5e3");
  EXPECT_EQ(v->object()[1].second.text(), "x/y");
  EXPECT_EQ(v->object()[2].second.TypeName(), "object");
  for (const char* bad : {"-", "1e", "1.", "[1,]", "\"\\u12\"", "nul", "{\"a\"", "tr"}) {
    EXPECT_FALSE(ParseJSON(bad)) << bad;
  }
  // The first byte that is not a hex digit is the one reported, so the 4 after it plays no part.
  EXPECT_EQ(ParseJSON("\"\\u12g4\"").error().message(), "invalid character 'g' in \\u hexadecimal character escape");
  EXPECT_EQ(ParseJSON("-x").error().message(), "invalid character 'x' in numeric literal");
  EXPECT_EQ(ParseJSON("1ex").error().message(), "invalid character 'x' in exponent of numeric literal");
}

// Input that ends inside a token where a blank cannot stand is reported as
// Go's decoder reports it: the end reads as a blank there. Elsewhere (inside
// a string, between values) it is the end of the input.
TEST(JSONReaderTest, InputCutShortReadsAsGoReadsIt) {
  const std::string end = "unexpected end of JSON input";
  struct Case {
    const char* input;
    std::string message;
  } cases[] = {
      {"-", "invalid character ' ' in numeric literal"},
      {"[-", "invalid character ' ' in numeric literal"},
      {"{\"gpa\": 3.", "invalid character ' ' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"\"\\", "invalid character ' ' in string escape code"},
      {"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape"},
      {"\"\\ud800\\u", "invalid character ' ' in \\u hexadecimal character escape"},
      {"t", "invalid character ' ' in literal true (expecting 'r')"},
      {"[tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"{\"a\": nu", "invalid character ' ' in literal null (expecting 'l')"},
      {"", end},
      {"  ", end},
      {"\"abc", end},
      {"\"\\ud800", end},
      {"[1,", end},
      {"[1", end},
      {"{", end},
      {"{\"a\"", end},
      {"{\"a\":", end},
  };
  for (const auto& c : cases) {
    auto got = ParseJSON(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().message(), c.message) << c.input;
  }
}

// The offending byte is quoted as Go's scanner quotes it: as a Latin-1 rune,
// escaped where strconv.Quote would escape it.
TEST(JSONReaderTest, OffendingByteIsQuotedAsGoQuotesIt) {
  struct Case {
    std::string input;
    const char* quoted;
  } cases[] = {
      {"[\\", "'\\\\'"}, {"['", "'\\''"},       {"[\x01", "'\\x01'"},   {"[\x7f", "'\\x7f'"},
      {"[\t}", "'}'"},    {"[\x85", "'\\u0085'"}, {"[\xa0", "'\\u00a0'"}, {"[\xad", "'\\u00ad'"},
      {"[\xe9", "'\u00e9'"},
  };
  for (const auto& c : cases) {
    auto got = ParseJSON(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().message(), fmt::format("invalid character {} looking for beginning of value", c.quoted))
        << c.input;
  }
}

TEST(JSONReaderTest, TopLevelKeyScanStopsAtBreaks) {
  std::vector<std::string> keys;
  auto collect = [&](std::string_view k) { keys.emplace_back(k); };
  // Neither the nested "b" and "c" nor the brace inside the string "}" may disturb the scan.
  EXPECT_TRUE(ScanTopLevelKeys(R"({"a":{"b":[1,{"c":2}]},"d":"}","e":null})", collect));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "d", "e"}));
  keys.clear();
  std::string deep = "{\"x\":" + std::string(100000, '[') + "]";
  EXPECT_FALSE(ScanTopLevelKeys(deep, collect));  // breaks off without overflowing the stack
  // A key is visited before its value is skipped, so "x" is collected although its value is
  // broken.
  EXPECT_EQ(keys, (std::vector<std::string>{"x"}));
}

TEST(GoFormatTest, QuoteMatchesStrconv) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x7f", 2), R"("\x00\x7f")"},
      {"\xff", R"("\xff")"},
      {"é 日本", "\"é 日本\""},
      {"\u00a0\u200b", R"("\u00a0\u200b")"},
      {"\U000e0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
  EXPECT_EQ(FormatList({"a", "b c"}), "[a b c]");
  EXPECT_EQ(FormatList({}), "[]");
}

TEST(TimeTest, CivilConversionsAndFormatting) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  Time t = Time::Date(2024, 2, 29, 23, 59, 58, 0, -5 * 3600);
  EXPECT_EQ(t.FormatRFC3339(), "2024-02-29T23:59:58-05:00");
  // Five hours are added to reach UTC, which crosses midnight from the leap day into March.
  EXPECT_EQ(t.In(0).FormatRFC3339(), "2024-03-01T04:59:58Z");
  EXPECT_EQ(t.Civil().weekday, 4);  // a Thursday
  // Days of the year count from 1: 31 in January plus 29.
  EXPECT_EQ(t.Civil().yday, 60);
  // Month 13 is carried over into January of the next year.
  EXPECT_EQ(Time::Date(2021, 13, 1, 0, 0, 0, 0).FormatRFC3339(), "2022-01-01T00:00:00Z");
  EXPECT_EQ(Time::Date(1969, 12, 31, 23, 59, 59, 0).Unix(), -1);
  // Parsing is lenient about a one-digit hour and a comma before the fraction; formatting pads the
  // hour and leaves the fraction out.
  auto p = Time::ParseRFC3339("2019-07-04T9:30:00,5+05:30");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Nanosecond(), 500000000);
  EXPECT_EQ(p->FormatRFC3339(), "2019-07-04T09:30:00+05:30");
  EXPECT_FALSE(Time::ParseRFC3339("2019-07-04t09:30:00Z"));
  EXPECT_FALSE(Time::ParseRFC3339("2019-07-04T09:30:00Zjunk"));
  EXPECT_FALSE(Time::ParseDate("2021-02-29"));
  // 2000 is a leap year because it divides by 400.
  EXPECT_TRUE(Time::ParseDate("2000-02-29"));
}

}  // namespace
}  // namespace quillet::base
