/*
 * Prepares what a run adds around its rendered documents, and stamps the finished PDFs.
 * `ApplyPaper` has to come before `MarkdownPageOf`, which reads the paper back from the resume.
 * `StampPDFs` needs the PDFs at their final paths, since it opens them by `output_path`.
 */
#include "src/services/documents.h"

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/generators/document_properties.h"
#include "src/resume/loader.h"
#include "src/services/generate.h"

namespace quillet::services {

base::Status ApplyPaper(resume::Resume& r, std::string_view paper) {
  if (paper.empty()) return {};
  // Checked before the layout is touched, so a rejected size leaves the resume as it was.
  if (paper != resume::kPaperLetter && paper != resume::kPaperA4) {
    return base::Fail(base::Errorf("invalid paper size {}: use \"{}\" or \"{}\"", base::GoQuote(paper),
                                   resume::kPaperLetter, resume::kPaperA4));
  }
  // An existing layout is kept, so its other settings survive.
  if (!r.layout) r.layout.emplace();
  r.layout->paper = std::string(paper);
  return {};
}

compilers::MarkdownPage MarkdownPageOf(const resume::Resume& r) {
  generators::DocumentProperties p = generators::DocumentPropertiesOf(r);
  return {.title = p.title, .footer = p.author, .a4 = resume::PaperOf(r) == resume::kPaperA4};
}

compilers::PDFMetadata PDFMetadataOf(const resume::Resume& r, std::string_view version) {
  generators::DocumentProperties p = generators::DocumentPropertiesOf(r);
  // An empty version gives the creator "quillet dev"; "1.4" would give "quillet 1.4".
  return {.title = std::move(p.title),
          .author = std::move(p.author),
          .subject = std::move(p.subject),
          .keywords = std::move(p.keywords),
          .creator = fmt::format("quillet {}", version.empty() ? "dev" : version)};
}

void StampPDFs(const base::Logger& logger, const std::vector<GenerationResult>& results,
               const compilers::PDFMetadata& meta) {
  for (const GenerationResult& r : results) {
    if (r.output_format != OutputFormat::kPDF) continue;
    // A failure is only logged, so the remaining PDFs still get their metadata.
    if (auto st = compilers::SetPDFMetadata(r.output_path, meta); !st) {
      logger.Warn(fmt::format("Could not set the metadata of {}: {}", r.output_path, st.error().message()));
    }
  }
}

}  // namespace quillet::services
