// The Word half of Generator (generator.h), for generator.cc: renders a
// Word template from its source and a scaffold folder.
#ifndef QUILLET_SRC_GENERATORS_GENERATOR_INTERNAL_H_
#define QUILLET_SRC_GENERATORS_GENERATOR_INTERNAL_H_

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/generators/locale.h"
#include "src/generators/template_data.h"

namespace quillet::generators {

// A Word package's styles part with its default language set to `loc`'s
// (the tag as w:val, and as w:eastAsia for Chinese, Japanese and Korean, as
// w:bidi for a right-to-left language) and, for a right-to-left language,
// its paragraphs set right to left by default. The built-in English leaves
// the part as it is; a part without document defaults is kept unchanged.
std::string LocalizeWordStyles(std::string xml, const Locale& loc);

// Renders a Word template: the document XML from `source`, packed as
// Generator::GenerateDOCXWithTemplate describes, with the scaffold
// root/scaffold_name.
class DOCXGenerator {
 public:
  explicit DOCXGenerator(const base::Logger& logger) : logger_(logger) {}
  // `root` is the folder of the template file; the scaffold is root/scaffold_name.
  base::Result<std::string> Generate(std::string_view source, const TemplateData& data, const std::string& root,
                                     std::string_view scaffold_name) const;

 private:
  const base::Logger& logger_;
};

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_GENERATOR_INTERNAL_H_
