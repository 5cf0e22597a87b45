// Counting the pages of a produced PDF.
#ifndef QUILLET_SRC_COMPILERS_PDF_PAGES_H_
#define QUILLET_SRC_COMPILERS_PDF_PAGES_H_

#include <string_view>

namespace quillet::compilers {

// The number of page objects in a PDF, found by searching the bytes for
// "/Type /Page" not followed by "s". Page objects written without the blank,
// or inside compressed object streams, are not seen; no match gives 0.
int CountPDFPages(std::string_view pdf);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_PDF_PAGES_H_
