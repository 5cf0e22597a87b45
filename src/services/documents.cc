/*
 * Carries a run's choices into its documents. ApplyPaper and ApplyLocale edit the resume's layout,
 * so they have to run before anything is derived from it. MarkdownPageOf and PDFMetadataOf then
 * read the resume to build the page frame and the metadata, both starting from the same document
 * properties. StampPDFs comes last, because it changes PDFs that already exist at their output
 * paths.
 */
#include "src/services/documents.h"

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/base/utf8.h"
#include "src/generators/document_properties.h"
#include "src/generators/locale.h"
#include "src/resume/loader.h"
#include "src/services/generate.h"

namespace quillet::services {

base::Status ApplyPaper(resume::Resume& r, std::string_view paper) {
  if (paper.empty()) return {};
  // Checked before the layout is touched, so a rejected paper leaves the resume as it was and does
  // not create an empty layout.
  if (paper != resume::kPaperLetter && paper != resume::kPaperA4) {
    return base::Fail(base::Errorf("invalid paper size {}: use \"{}\" or \"{}\"", base::GoQuote(paper),
                                   resume::kPaperLetter, resume::kPaperA4));
  }
  if (!r.layout) r.layout.emplace();
  r.layout->paper = std::string(paper);
  return {};
}

base::Status ApplyLocale(resume::Resume& r, std::string_view locale) { return resume::SetLayoutLocale(r, locale); }

void WarnMissingWords(const base::Logger& logger, const resume::Resume& r) {
  auto loc = generators::LocaleOf(r);
  std::vector<std::string> missing = loc->MissingWords();
  if (missing.empty()) return;
  std::string words;
  // Joins with a comma before each word but the first, as in "a, b".
  for (const std::string& w : missing) words += (words.empty() ? "" : ", ") + w;
  logger.Warn(fmt::format("No built-in words for locale {}; these print in English (set them in layout.labels)",
                          loc->tag()),
              {{"words", words}});
}

compilers::MarkdownPage MarkdownPageOf(const resume::Resume& r) {
  generators::DocumentProperties p = generators::DocumentPropertiesOf(r);
  compilers::MarkdownPage page{.title = p.title, .footer = p.author, .a4 = resume::PaperOf(r) == resume::kPaperA4};
  auto loc = generators::LocaleOf(r);
  page.lang = loc->tag();
  page.rtl = loc->RightToLeft();
  // PageParts must give at least three strings, in the order before, between and after, since they
  // are taken by position.
  std::vector<std::string> parts = loc->PageParts();
  page.page_before = parts[0];
  page.page_between = parts[1];
  page.page_after = parts[2];
  return page;
}

namespace {

// One line of text as a PDF's information dictionary and XMP packet hold
// it: every control character (C0 including NUL and the vertical tab of a
// pasted soft line break, DEL, C1) becomes a blank, runs of blanks become
// one, and the ends are trimmed. A NUL would otherwise end the text where
// it stands, and the other controls would reach readers and indexers raw.
std::string pdfText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A blank is remembered here and written only when a kept character follows. That folds a run
  // into one and drops trailing blanks; "Jane \t\r\n Doe\x7f" becomes "Jane Doe".
  bool blank = false;
  for (size_t i = 0; i < s.size();) {
    // Goes by code point, not by byte: the second byte of "É" (C3 89) lies in the C1 range and
    // would be lost in a byte test.
    auto [r, n] = base::DecodeRune(s.substr(i));
    std::string_view bytes = s.substr(i, n);
    i += n;
    // A byte that does not decode is no blank; it is copied through as it stands.
    const bool invalid = r == base::kRuneError && n == 1;
    const bool space = !invalid && (r < 0x20 || r == ' ' || r == 0x7F || (r >= 0x80 && r <= 0x9F));
    if (space) {
      // Stays false while nothing has been written, which trims the start.
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.append(bytes);
  }
  return out;
}

}  // namespace

compilers::PDFMetadata PDFMetadataOf(const resume::Resume& r, std::string_view version) {
  generators::DocumentProperties p = generators::DocumentPropertiesOf(r);
  std::vector<std::string> keywords;
  for (const std::string& k : p.keywords) {
    // A keyword made of nothing but blanks and control characters cleans to empty and is left out.
    if (std::string clean = pdfText(k); !clean.empty()) keywords.push_back(std::move(clean));
  }
  // An empty version gives the creator "quillet dev". The language is passed on as it is, without
  // pdfText.
  return {.title = pdfText(p.title),
          .author = pdfText(p.author),
          .subject = pdfText(p.subject),
          .keywords = std::move(keywords),
          .creator = fmt::format("quillet {}", version.empty() ? "dev" : version),
          .language = p.language};
}

base::Status StampPDFs(const base::Logger& logger, const std::vector<GenerationResult>& results,
                       const compilers::PDFMetadata& meta) {
  // Starts as success and keeps the first write failure. The loop goes on after it, so the
  // remaining PDFs still get their metadata.
  base::Status first;
  for (const GenerationResult& r : results) {
    if (r.output_format != OutputFormat::kPDF) continue;
    auto st = compilers::SetPDFMetadata(r.output_path, meta);
    if (st) continue;
    // Separates a stamped copy that could not be written, which fails the run, from a PDF that
    // cannot take metadata, which gets a warning.
    if (base::Is(st.error(), compilers::ErrPDFNotStamped)) {
      if (first) first = base::Fail(base::Wrap(st.error(), "failed to set the metadata of {}", r.output_path));
      continue;
    }
    logger.Warn(fmt::format("Could not set the metadata of {}: {}", r.output_path, st.error().message()));
  }
  return first;
}

}  // namespace quillet::services
