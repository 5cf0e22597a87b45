// The rendering front: reads a template file and renders it with the
// renderer of the template's type, or packs a Word document.
#ifndef QUILLET_SRC_GENERATORS_GENERATOR_H_
#define QUILLET_SRC_GENERATORS_GENERATOR_H_

#include <optional>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/generators/template.h"
#include "src/generators/template_data.h"

namespace quillet::generators {

// The file beside a docx template's template file that its PDF is printed
// from, when it has one.
inline constexpr std::string_view kWordPrintPage = "print.html";

class Generator {
 public:
  explicit Generator(const base::Logger& logger) : logger_(logger) {}

  // The rendered document text of an html, latex or markdown template.
  base::Result<std::string> GenerateWithTemplate(const Template& tmpl, const TemplateData& data) const;

  // The bytes of a Word package for a docx template: the document XML
  // rendered from the template file, packed with every file under the
  // docx_scaffold folder beside it (depth first, names in byte order) and
  // then word/document.xml.
  //
  // Two kinds of entries are written instead of the scaffold's file of the
  // same name, or, when the scaffold has none, after its files:
  //   - every template the source defines whose name is a part of the
  //     package (a relative path with a folder, ending in .xml or .rels,
  //     such as {{define "word/footer1.xml"}}), executed with the same data;
  //   - docProps/core.xml, unless the template defines it: the resume's
  //     document properties (title, author, subject, keywords); only when
  //     the scaffold holds that part.
  base::Result<std::string> GenerateDOCXWithTemplate(const Template& tmpl, const TemplateData& data) const;

  // The HTML page a docx template's PDF is printed from: kWordPrintPage
  // beside its template file, rendered with the Word document's functions
  // (escape included, which suits HTML as it does XML). nullopt when the
  // template has no such page.
  base::Result<std::optional<std::string>> GenerateWordPrintPage(const Template& tmpl, const TemplateData& data) const;

 private:
  base::Result<std::string> renderHTML(std::string_view source, const TemplateData& data) const;
  base::Result<std::string> renderLaTeX(std::string_view source, const TemplateData& data) const;
  base::Result<std::string> renderMarkdown(std::string_view source, const TemplateData& data) const;

  const base::Logger& logger_;
};

inline Generator NewGenerator(const base::Logger& logger) { return Generator(logger); }

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_GENERATOR_H_
