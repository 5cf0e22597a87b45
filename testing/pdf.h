// Reading finished PDFs in tests through poppler's command-line tools
// (pdfinfo, pdftotext), the way a user would check a document.
#ifndef QUILLET_TESTING_PDF_H_
#define QUILLET_TESTING_PDF_H_

#include <cstddef>
#include <string>
#include <vector>

namespace quillet::testing {

// A one-page PDF written out by hand, with its cross-reference table right,
// for tests that need a real PDF without a browser; its page's content
// stream holds `padding` bytes of comment, to make the file as large as a
// test needs.
std::string HandWrittenPDF(size_t padding = 0);

// What pdfinfo prints of the file; empty when it cannot read it.
std::string PdfInfo(const std::string& pdf);

// One field of PdfInfo ("Pages", "Page size", "Title"): the text after its
// colon, without the padding; empty when absent.
std::string PdfInfoField(const std::string& pdf, const std::string& key);

// The number of pages, or -1 when the file cannot be read.
int PdfPages(const std::string& pdf);

// The text pdftotext reads from the file, run with `options` before the file
// name ("-layout", "-enc" "UTF-8"); empty when it cannot read it.
std::string PdfText(const std::string& pdf, const std::vector<std::string>& options = {});

// The targets of the file's link annotations (https:, mailto:, tel: …), each
// once, sorted, as pdftohtml reads them; empty when it cannot read the file.
std::vector<std::string> PdfLinks(const std::string& pdf);

// The XMP metadata packet, as pdfinfo -meta prints it; empty when there is none.
std::string PdfXMP(const std::string& pdf);

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_PDF_H_
