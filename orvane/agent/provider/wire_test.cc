/*
 * Checks the wire helpers with fixed inputs and exact outputs, then the layout of a log line and
 * the replaceable standard logger. The logger test swaps a shared object and has to put it back
 * before it ends; the other tests use only local values.
 */
#include "orvane/agent/provider/wire.h"
#include "orvane/agent/provider/line_logger.h"

#include <gtest/gtest.h>

namespace orvane::agent::provider {
namespace {

using types::JSON;

TEST(WireTest, Base64) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64("foobar"), "Zm9vYmFy");
  // The explicit length keeps the leading zero byte, where a plain C string would end. The bits
  // split into 0, 15, 63 and 62, which reaches both ends of the alphabet.
  EXPECT_EQ(Base64(std::string("\x00\xff\xfe", 3)), "AP/+");
}

TEST(WireTest, SchemaMembersOnlyWhenSet) {
  types::PropertyDef tag{.Type = "string"};
  // Used as the items of "list", so the expected output needs recursion through items and then
  // through nested properties.
  types::PropertyDef item{.Type = "object", .Properties = {{"name", {.Type = "string"}}},
                          .Required = {"name"}};
  types::ParameterSchema s{
      .Type = "object",
      .Required = {"q"},
      .Properties = {
          {"q", {.Type = "string", .Description = "query", .Enum = {"a", "b"}, .Default = JSON("a")}},
          {"list", {.Type = "array", .Items = std::make_shared<types::PropertyDef>(item)}},
          {"bare", {}},
          {"tag", tag},
      }};
  JSON got = ParameterSchemaToMap(s);
  JSON want = JSON::parse(R"({
    "type": "object",
    "required": ["q"],
    "properties": {
      "q": {"type": "string", "description": "query", "enum": ["a", "b"], "default": "a"},
      "list": {"type": "array", "items": {"type": "object", "properties": {"name": {"type": "string"}}, "required": ["name"]}},
      "bare": {"type": ""},
      "tag": {"type": "string"}
    }})");
  EXPECT_EQ(got, want) << got.dump(2);
  EXPECT_EQ(ParameterSchemaToMap({.Type = "object"}), JSON::parse(R"({"type":"object"})"));
}

TEST(WireTest, ParsingNeverThrows) {
  EXPECT_FALSE(ParseJSON("{"));
  EXPECT_FALSE(ParseObject(""));
  EXPECT_FALSE(ParseObject("[1]"));
  EXPECT_FALSE(ParseObject("{\"a\":"));
  auto o = ParseObject(R"({"a": 1})");
  ASSERT_TRUE(o);
  EXPECT_EQ(JSON(*o), JSON::parse(R"({"a":1})"));
  // 0xFF can't occur in UTF-8; it is written as U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(Dump(JSON("\xff")), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(JoinURL("http://h/v1//", "/x"), "http://h/v1/x");
}

TEST(LineLoggerTest, StandardLineFormat) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 4 prints as 05.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(FormatStandardLine(t, "[ollama] embed text_len=5"), "2024/05/01 09:05:07 [ollama] embed text_len=5\n");
  // Text that already ends in a newline gets no second one.
  EXPECT_EQ(FormatStandardLine(t, "ends\n"), "2024/05/01 09:05:07 ends\n");

  auto rec = std::make_shared<RecordingLineLogger>();
  auto before = StandardLogger();
  SetStandardLogger(rec);
  StandardLogger()->Printf("n={}", 3);
  // Passing null brings back the logger that was there before, so later tests don't write into
  // rec.
  SetStandardLogger(nullptr);
  EXPECT_EQ(StandardLogger(), before);
  EXPECT_EQ(rec->Lines(), (std::vector<std::string>{"n=3"}));
}

}  // namespace
}  // namespace orvane::agent::provider
