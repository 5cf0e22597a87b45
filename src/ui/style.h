// Console styles and glyphs.
//
// A Style is a foreground colour from the 16-colour ANSI palette plus a
// weight. Styles are plain constant values; whether they produce escape
// sequences is decided when a line is written (see console.h), so that the
// same text degrades to plain characters on a terminal without colours.
#ifndef QUILLET_SRC_UI_STYLE_H_
#define QUILLET_SRC_UI_STYLE_H_

#include <string>
#include <string_view>

namespace quillet::ui {

enum class Weight { kNormal, kBold, kFaint };

struct Style {
  int foreground = -1;  // palette index 0..15, or -1 for the terminal's default
  Weight weight = Weight::kNormal;

  // `text` wrapped in the style's SGR escape sequence and a reset, or `text`
  // unchanged when `color` is false or the style changes nothing.
  std::string Render(std::string_view text, bool color) const;
};

inline constexpr Style cyanBold{14, Weight::kBold};
inline constexpr Style greenBold{10, Weight::kBold};
inline constexpr Style yellowBold{11, Weight::kBold};
inline constexpr Style redBold{9, Weight::kBold};
inline constexpr Style dim{-1, Weight::kFaint};
inline constexpr Style cyanPlain{14, Weight::kNormal};

// One character each, UTF-8, without variation selectors.
inline constexpr std::string_view kCheck = "\u2713";    // ✓
inline constexpr std::string_view kWarning = "\u26A0";  // ⚠
inline constexpr std::string_view kInfo = "\u2139";     // ℹ
inline constexpr std::string_view kCross = "\u2717";    // ✗
inline constexpr std::string_view kRule = "\u2500";     // ─

}  // namespace quillet::ui

#endif  // QUILLET_SRC_UI_STYLE_H_
