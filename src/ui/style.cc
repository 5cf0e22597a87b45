/*
 * Wraps text in an SGR escape sequence built from weight and palette index, followed by a reset.
 */
#include "src/ui/style.h"

#include <fmt/format.h>

namespace quillet::ui {

std::string Style::Render(std::string_view text, bool color) const {
  if (!color || (foreground < 0 && weight == Weight::kNormal)) return std::string(text);
  std::string sgr;
  if (weight == Weight::kBold) sgr = "1";
  if (weight == Weight::kFaint) sgr = "2";
  if (foreground >= 0) {
    // Palette indices 0-7 are the normal colours (30-37), 8-15 the bright
    // ones (90-97).
    int code = foreground < 8 ? 30 + foreground : 90 + (foreground - 8);
    // For cyanBold, index 14 gives 90 + 6 = 96 and sgr "1;96"; dim has no colour and stays "2".
    if (!sgr.empty()) sgr += ';';
    sgr += std::to_string(code);
  }
  return fmt::format("\x1b[{}m{}\x1b[0m", sgr, text);
}

}  // namespace quillet::ui
