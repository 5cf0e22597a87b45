/*
 * Checks white space, trimming, splitting and case mapping against literal results, with
 * multi-byte spaces, a malformed byte and letters whose case forms differ in length.
 */
#include "src/base/unicode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(UnicodeTest, WhiteSpaceIsGos) {
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<unsigned>(r);
  }
  // U+200B, U+FEFF and U+180E show as blank or nothing but lack the White_Space property, so they
  // must not split or trim text.
  for (char32_t r : {U'a', U'\0', U'\u200B', U'\uFEFF', U'\u180E', U'_'}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<unsigned>(r);
  }
}

TEST(UnicodeTest, TrimmingAndSplitting) {
  EXPECT_EQ(TrimSpace("\u00A0 a  b \u3000\n"), "a  b");
  EXPECT_EQ(TrimSpace("\xFF "), "\xFF");  // a malformed byte is not space
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpaceView("  x "), "x");
  // U+2003 takes three bytes, so this fails if the scan steps by bytes instead of runes.
  EXPECT_EQ(Fields("  a \t b\u2003c  "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(Fields(" \u00A0 ").empty());
}

TEST(UnicodeTest, CaseMapping) {
  struct Case {
    std::string in, lower, upper, title;
  } cases[] = {
      {"", "", "", ""},
      {"machine LEARNING", "machine learning", "MACHINE LEARNING", "Machine Learning"},
      {"ÉMILE zola", "émile zola", "ÉMILE ZOLA", "Émile Zola"},
      {"straße", "straße", "STRASSE", "Straße"},
      {"o'neil and co-op", "o'neil and co-op", "O'NEIL AND CO-OP", "O'neil And Co-Op"},
      {"ǆemal", "ǆemal", "ǄEMAL", "ǅemal"},  // a digraph takes its own title form
      {"3d printing", "3d printing", "3D PRINTING", "3d Printing"},
  };
  // Each input goes through all three mappings. "3d" stays lower in title case because the word
  // begins with the digit.
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << c.in;
    EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
    EXPECT_EQ(ToTitle(c.in), c.title) << c.in;
  }
}

}  // namespace
}  // namespace quillet::base
