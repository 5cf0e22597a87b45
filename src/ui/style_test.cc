/*
 * Pins the escape sequence of each named style and the UTF-8 bytes of each glyph.
 */
#include "src/ui/style.h"

#include <gtest/gtest.h>

namespace quillet::ui {
namespace {

TEST(StyleTest, RendersPaletteIndexAndWeight) {
  struct Case {
    Style style;
    std::string want;
  };
  // Index 3 covers the normal range, 30 + 3 = 33; the named colours are all bright. The default
  // style must add no escapes.
  const Case cases[] = {
      {cyanBold, "\x1b[1;96mx\x1b[0m"},   {greenBold, "\x1b[1;92mx\x1b[0m"},
      {yellowBold, "\x1b[1;93mx\x1b[0m"}, {redBold, "\x1b[1;91mx\x1b[0m"},
      {dim, "\x1b[2mx\x1b[0m"},           {cyanPlain, "\x1b[96mx\x1b[0m"},
      {Style{3, Weight::kNormal}, "\x1b[33mx\x1b[0m"},
      {Style{}, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.style.Render("x", /*color=*/true), c.want) << c.want;
    EXPECT_EQ(c.style.Render("x", /*color=*/false), "x");
  }
}

// A variation selector would append further bytes and break these comparisons.
TEST(StyleTest, GlyphsAreSingleCharactersWithoutVariationSelectors) {
  EXPECT_EQ(kCheck, "\xE2\x9C\x93");
  EXPECT_EQ(kWarning, "\xE2\x9A\xA0");
  EXPECT_EQ(kInfo, "\xE2\x84\xB9");
  EXPECT_EQ(kCross, "\xE2\x9C\x97");
  EXPECT_EQ(kRule, "\xE2\x94\x80");
}

}  // namespace
}  // namespace quillet::ui
