// How far down each page of a produced PDF its text reaches: what the run
// reads back to decide whether a resume needs tightening.
#ifndef QUILLET_SRC_COMPILERS_PDF_FILL_H_
#define QUILLET_SRC_COMPILERS_PDF_FILL_H_

#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace quillet::compilers {

// One page, in PDF points (1/72 in).
struct PageFill {
  double height = 0;  // of the page's media box
  // The height above the page's bottom edge of the lowest line of text,
  // text in the footer band left out; the page's height when the page holds
  // no text above the band.
  double lowest_text = 0;

  // The share of the page's height from its top edge down to its lowest
  // line of text: 0 for a page without text, close to 1 for a full page.
  double Reach() const { return height > 0 ? (height - lowest_text) / height : 0; }
};

// Text whose baseline is closer than this to the bottom edge is taken for a
// running footer (page numbers, the name), not for the page's content. Every
// bundled template keeps its content at least 0.45 in above the edge and
// sets its footer below that.
inline constexpr double kFooterBand = 0.4 * 72;

// The fill of every page of `pdf`, in page order. The text positions come
// from each page's content streams: the text and graphics matrices are
// followed through q/Q, cm, BT, Tm, Td, TD, T* and TL, and the origin of
// every string shown (Tj, TJ, ', ") counts; text drawn inside form
// XObjects is not seen (neither Chromium nor the TeX engines put a page's
// text there). Safe to call from several threads (the calls take turns).
// Errors: "failed to read PDF for page fill: <cause>".
base::Result<std::vector<PageFill>> MeasurePageFill(std::string_view pdf, double footer_band = kFooterBand);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_PDF_FILL_H_
