// Counting the pages of a produced PDF.
#ifndef QUILLET_SRC_COMPILERS_PDF_PAGES_H_
#define QUILLET_SRC_COMPILERS_PDF_PAGES_H_

#include <string_view>

namespace quillet::compilers {

// The number of page objects in a PDF, found by searching the bytes for
// "/Type /Page" not followed by "s". When the plain bytes hold none, the
// same search runs inside the file's Flate-compressed streams, where PDF 1.5
// writers keep their objects (there "/Type/Page" counts too). In the plain
// bytes, page objects written without the blank are not seen; no match
// gives 0.
int CountPDFPages(std::string_view pdf);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_PDF_PAGES_H_
