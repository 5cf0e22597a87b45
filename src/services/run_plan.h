// What the front ends (generate, watch, preview, batch) share before a
// run: the Plan, settled once from the options, and the Document, made once
// per resume. A run is then RunPlan (generate.h) of one Plan and one
// Document into one run folder.
//
//   auto doc = Document::Load("resume.json", opts.paper, opts.version);
//   auto plan = SettlePlan(opts);            // registry, templates, engine
//   auto out = prepareOutputDir(plan->options.output_dir, ...);
//   auto results = RunPlan(*plan, **doc, *out, logger, browser, parallelism);
#ifndef QUILLET_SRC_SERVICES_RUN_PLAN_H_
#define QUILLET_SRC_SERVICES_RUN_PLAN_H_

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/compilers/pdf_metadata.h"
#include "src/generators/template.h"
#include "src/generators/template_data.h"
#include "src/services/generate.h"
#include "src/services/resume_service.h"

namespace quillet::services {

// The template whose HTML prints the PDF of a Word template that has no
// print page of its own (generators::kWordPrintPage).
inline constexpr std::string_view kWordPDFTemplate = "modern-html";

// The choices of a run that do not depend on the resume.
struct Plan {
  // The options with the registry's defaults filled in (input_file is the
  // caller's business).
  GenerateOptions options;
  // The selected templates, loaded, in run order.
  std::vector<generators::Template> templates;
  // kWordPDFTemplate, loaded; absent when it cannot be, and then a Word
  // template's PDF is not made.
  std::optional<generators::Template> word_pdf;
};

// Settles `opts`: the registry's defaults (an unreadable registry changes
// nothing), the named templates cleaned and loaded (every available one when
// none is named), the TeX engine checked when a LaTeX template is among
// them, and the Word PDF template. Errors: "failed to resolve templates: …",
// "no templates available for generation", CheckLaTeXEngine's.
base::Result<Plan> SettlePlan(GenerateOptions opts);

// kWordPDFTemplate as it is now on disk; nullopt when it cannot be loaded.
std::optional<generators::Template> LoadWordPDFTemplate();

// One resume as every template of a run sees it: the loaded record with the
// paper applied, the template data built from it, and the PDFs' metadata.
// The template data points into the document, which therefore never moves.
class Document {
 public:
  // LoadResume (logging to `logger`, by default standard error), then
  // ApplyPaper with `paper` ("" keeps the resume's), then the template data
  // (the default section order when the file yields none) and the PDF
  // metadata naming `version`.
  static base::Result<std::unique_ptr<const Document>> Load(std::string_view input_file, std::string_view paper,
                                                            std::string_view locale, std::string_view version,
                                                            const base::Logger& logger = base::Logger());

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const ResumeData& loaded() const { return loaded_; }
  const resume::Resume& resume() const { return loaded_.resume; }
  const generators::TemplateData& data() const { return data_; }
  const compilers::PDFMetadata& pdf_metadata() const { return pdf_metadata_; }

 private:
  explicit Document(ResumeData loaded) : loaded_(std::move(loaded)) {}

  ResumeData loaded_;
  generators::TemplateData data_;
  compilers::PDFMetadata pdf_metadata_;
};

// The rest of a run: every template of the plan rendered and named in order
// into `out`, the PDFs made side by side (at most `parallelism` at once) on
// `browser` and the TeX engine, and stamped with the document's metadata.
// Results and errors are those of Generate (generate.h).
base::Result<std::vector<GenerationResult>> RunPlan(const Plan& plan, const Document& doc, const OutputDir& out,
                                                    const base::Logger& logger, compilers::SharedBrowser& browser,
                                                    int parallelism);

// One resume of many made with one plan (the batch command): the document
// loaded, a run folder made for it, and RunPlan on the caller's browser.
base::Result<std::vector<GenerationResult>> GenerateWithPlan(const Plan& plan, const std::string& input_file,
                                                             compilers::SharedBrowser& browser,
                                                             const base::Logger& logger, int parallelism);

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_RUN_PLAN_H_
