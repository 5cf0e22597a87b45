/*
 * Prepares a generation run in two independent halves. SettlePlan turns options into a Plan,
 * stopping at the first error, and Document::Load turns one resume file into a read-only Document
 * holding the record, its template data and its PDF metadata. The two share no state, so one Plan
 * can serve many Documents.
 */
#include "src/services/run_plan.h"

#include <algorithm>

#include "src/generators/catalogue.h"
#include "src/services/documents.h"
#include "src/services/naming.h"

namespace quillet::services {

base::Result<Plan> SettlePlan(GenerateOptions opts) {
  applyConfigDefaults(opts);
  auto templates = LoadSelectedTemplates(sanitizeTemplateNames(opts.template_names));
  if (!templates) return base::Fail(base::Wrap(templates.error(), "failed to resolve templates"));
  if (templates->empty()) return base::Fail(base::Error("no templates available for generation"));
  // The engine matters only to LaTeX templates: a selection of HTML alone passes without this
  // check.
  if (std::any_of(templates->begin(), templates->end(),
                  [](const generators::Template& t) { return t.type == generators::TemplateType::kLaTeX; })) {
    if (auto st = CheckLaTeXEngine(opts.latex_engine); !st) return base::Fail(st.error());
  }
  Plan plan;
  plan.options = std::move(opts);
  plan.templates = std::move(*templates);
  plan.word_pdf = LoadWordPDFTemplate();
  return plan;
}

std::optional<generators::Template> LoadWordPDFTemplate() {
  if (auto t = generators::LoadTemplate(std::string(kWordPDFTemplate))) return std::move(*t);
  return std::nullopt;
}

base::Result<std::unique_ptr<const Document>> Document::Load(std::string_view input_file, std::string_view paper,
                                                             std::string_view locale, std::string_view version,
                                                             const base::Logger& logger) {
  auto loaded = LoadResume(input_file, logger);
  if (!loaded) return base::Fail(loaded.error());
  // Paper and locale are applied to the record itself, so both must come before the metadata and
  // template data derived from it.
  if (auto st = ApplyPaper(loaded->resume, paper); !st) return base::Fail(st.error());
  if (auto st = ApplyLocale(loaded->resume, locale); !st) return base::Fail(st.error());
  WarnMissingWords(logger, loaded->resume);
  std::unique_ptr<Document> doc(new Document(std::move(*loaded)));
  // The local record is moved from by now, and the template data points into the document, so
  // everything below reads doc->loaded_ at its final address.
  doc->pdf_metadata_ = PDFMetadataOf(doc->loaded_.resume, version);
  // A resume without any section key gets the default order rather than none.
  std::optional<std::vector<std::string>> order;
  if (!doc->loaded_.section_order.empty()) order = doc->loaded_.section_order;
  doc->data_ = generators::NewTemplateData(doc->loaded_.resume, std::move(order));
  doc->data_.photo = doc->loaded_.photo;
  return std::unique_ptr<const Document>(std::move(doc));
}

}  // namespace quillet::services
