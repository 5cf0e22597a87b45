// What a generation run tells its documents beyond the template data: the
// paper chosen on the command line, the frame of the Markdown page, and
// the metadata every PDF of the run carries.
#ifndef QUILLET_SRC_SERVICES_DOCUMENTS_H_
#define QUILLET_SRC_SERVICES_DOCUMENTS_H_

#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/compilers/markdown.h"
#include "src/compilers/pdf_metadata.h"
#include "src/resume/resume.h"

namespace quillet::services {

struct GenerationResult;

// Puts `paper` ("letter" or "a4") in the resume's layout, so that every
// template sees it as layout.paper; an empty `paper` changes nothing.
// Error: "invalid paper size \"legal\": use \"letter\" or \"a4\"".
base::Status ApplyPaper(resume::Resume& r, std::string_view paper);

// Puts `locale` (a BCP 47 tag: "fr", "de-CH", "zh-Hans") in the resume's
// layout (resume::SetLayoutLocale), so that every template prints in that
// language; an empty `locale` changes nothing.
// Error: "invalid locale \"de_DE\": use a BCP 47 language tag such as \"de\", \"fr-CA\" or \"zh-Hans\"".
base::Status ApplyLocale(resume::Resume& r, std::string_view locale);

// Warns once when the resume's locale is a language without built-in words,
// naming the words that print in English (those layout.labels does not give).
void WarnMissingWords(const base::Logger& logger, const resume::Resume& r);

// The Markdown page of `r`: its title, the name for the footer and its paper.
compilers::MarkdownPage MarkdownPageOf(const resume::Resume& r);

// The PDF metadata of `r`'s documents, made by quillet `version`. Each text
// is one clean line: control characters (a NUL, a vertical tab, DEL, C1)
// become blanks, runs of blanks one, the ends trimmed.
compilers::PDFMetadata PDFMetadataOf(const resume::Resume& r, std::string_view version);

// Writes `meta` into every PDF among `results`. A PDF that cannot take it
// (the PDF library is missing, cannot read it, or it is encrypted) is kept
// as it is, with a warning: the document is still whole and readable. A PDF
// whose stamped copy cannot be written (a full disk) is also left as it was,
// whole, and the first such error is returned, "failed to set the metadata
// of <path>: failed to write PDF: <cause>" (compilers::ErrPDFNotStamped in
// its chain), so that the run fails rather than report a document it could
// not finish.
base::Status StampPDFs(const base::Logger& logger, const std::vector<GenerationResult>& results,
               const compilers::PDFMetadata& meta);

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_DOCUMENTS_H_
