/*
 * Checks the quoting functions against fixed expected literals, for strings and single runes, in
 * both the normal and the ASCII-only form.
 */
#include "src/base/gofmt.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

// Expected texts from Go's strconv.
TEST(GoQuoteTest, QuotesStringsAndRunesAsStrconvDoes) {
  // One rune for each main path: plain ASCII, printable two-byte and four-byte runes, a control
  // character, a malformed byte and an unprintable format character.
  const std::string s = "a\u00e9\U0001F600\x01\xff\u00ad";
  EXPECT_EQ(GoQuote(s), "\"a\u00e9\U0001F600\\x01\\xff\\u00ad\"");
  std::string ascii;
  AppendGoQuote(ascii, s, /*ascii_only=*/true);
  EXPECT_EQ(ascii, "\"a\\u00e9\\U0001f600\\x01\\xff\\u00ad\"");
  EXPECT_EQ(GoQuote("\u2028\"\\\a\b\f\n\r\t\v\x7f"), "\"\\u2028\\\"\\\\\\a\\b\\f\\n\\r\\t\\v\\x7f\"");

  struct RuneCase {
    char32_t r;
    const char* quoted;
    const char* ascii;
  } runes[] = {
      {U'a', "'a'", "'a'"},
      {U'\'', "'\\''", "'\\''"},
      {U'"', "'\"'", "'\"'"},
      {0xE9, "'\u00e9'", "'\\u00e9'"},
      {0xD800, "'\uFFFD'", "'\\ufffd'"},
      {0x110000, "'\uFFFD'", "'\\ufffd'"},
      {0x7F, "'\\x7f'", "'\\x7f'"},
      {0x1F600, "'\U0001F600'", "'\\U0001f600'"},
  };
  for (const RuneCase& c : runes) {
    std::string q, a;
    AppendGoQuoteRune(q, c.r);
    AppendGoQuoteRune(a, c.r, /*ascii_only=*/true);
    // The code point is streamed as a number, so a failure names its row.
    EXPECT_EQ(q, c.quoted) << static_cast<uint32_t>(c.r);
    EXPECT_EQ(a, c.ascii) << static_cast<uint32_t>(c.r);
  }
}

TEST(GoQuoteTest, CanBackquote) {
  EXPECT_TRUE(GoCanBackquote("a\tb"));
  // U+2028 is not printable, yet it may stand in a backquoted literal.
  EXPECT_TRUE(GoCanBackquote("\u2028"));
  EXPECT_FALSE(GoCanBackquote("a`b"));
  EXPECT_FALSE(GoCanBackquote("\uFEFF"));
  EXPECT_FALSE(GoCanBackquote("a\x7f"));
  EXPECT_FALSE(GoCanBackquote("\xff"));
  EXPECT_FALSE(GoCanBackquote("a\nb"));
}

}  // namespace
}  // namespace quillet::base
