/*
 * Checks the quoting choice and the edit distance against fixed expected values.
 */
#include "src/cli/strconv.h"

#include <gtest/gtest.h>

namespace quillet::cli {
namespace {

TEST(StrconvTest, BackquotedListUsesDoubleQuotesWhenBackquotesCannotHoldTheText) {
  EXPECT_EQ(GoQuoteListBackquoted({"foo"}), "[`foo`]");
  EXPECT_EQ(GoQuoteListBackquoted({"a", "b c"}), "[`a` `b c`]");
  // Backquoted text has no escapes, so an inner backquote forces double quotes.
  EXPECT_EQ(GoQuoteListBackquoted({"a`b"}), "[\"a`b\"]");
  EXPECT_EQ(GoQuoteListBackquoted({"x\ny"}), "[\"x\\ny\"]");
  // Tab is the one control character below 0x20 that stays raw.
  EXPECT_EQ(GoQuoteListBackquoted({"tab\there"}), "[`tab\there`]");
  EXPECT_EQ(GoQuoteListBackquoted({"\xff"}), "[\"\\xff\"]");
  EXPECT_EQ(GoQuoteListBackquoted({}), "[]");
}

TEST(StrconvTest, LevenshteinDistance) {
  struct Case {
    const char* a;
    const char* b;
    bool ignore_case;
    size_t want;
  };
  // Swapped neighbours cost two edits, as in confgi; without ignore_case, GENERATE differs from
  // generate in all 8 positions.
  const Case cases[] = {
      {"", "", false, 0},          {"generate", "generate", false, 0},
      {"genrate", "generate", false, 1}, {"gnerate", "generate", false, 1},
      {"GENERATE", "generate", true, 0}, {"GENERATE", "generate", false, 8},
      {"confgi", "config", false, 2},    {"", "ai", false, 2},
      {"kitten", "sitting", false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Levenshtein(c.a, c.b, c.ignore_case), c.want) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace quillet::cli
