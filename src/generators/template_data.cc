/*
 * Builds the root value that templates run against and describes its struct to the template
 * engine. NewTemplateData points at the caller's resume and settles the section order;
 * TemplateDataValue then pairs the struct's address with a record type whose accessors read the
 * fields on demand. Both steps borrow, so the resume and the struct must outlive the returned
 * value.
 */
#include "src/generators/template_data.h"

#include "src/generators/record_values.h"
#include "src/resume/loader.h"
#include "src/tmpl/html_escape.h"

namespace quillet::generators {

const std::vector<std::string>& DefaultSectionOrder() { return resume::DefaultSectionOrder(); }

TemplateData NewTemplateData(const resume::Resume& r, std::optional<std::vector<std::string>> section_order) {
  TemplateData d;
  d.resume = &r;
  d.section_order = section_order ? std::move(*section_order) : DefaultSectionOrder();
  return d;
}

namespace {

const tmpl::Type* templateDataType() {
  // Built on the first call and reused afterwards; the accessors capture nothing, so one type
  // serves every TemplateData.
  static const tmpl::Type* t = [] {
    std::vector<tmpl::Field> fields;
    fields.emplace_back(
        "Resume", tmpl::Type::PointerTo(TypeOf<resume::Resume>()),
        [](const void* obj) {
          // The cast relies on TemplateDataValue pairing this type only with a TemplateData
          // address.
          return tmpl::Value::Borrow(tmpl::Type::PointerTo(TypeOf<resume::Resume>()),
                                     static_cast<const TemplateData*>(obj)->resume);
        },
        /*embedded=*/true);
    fields.emplace_back("SectionOrder", TypeOf<std::vector<std::string>>(), [](const void* obj) {
      return ValueOf(static_cast<const TemplateData*>(obj)->section_order);
    });
    fields.emplace_back("Photo", tmpl::URLType(), [](const void* obj) {
      return tmpl::Value::String(tmpl::URLType(), static_cast<const TemplateData*>(obj)->photo);
    });
    fields.emplace_back("Fit", TypeOf<int>(), [](const void* obj) {
      return ValueOf(static_cast<const TemplateData*>(obj)->fit);
    });
    return tmpl::Type::Record("generators.TemplateData", std::move(fields));
  }();
  return t;
}

}  // namespace

tmpl::Value TemplateDataValue(const TemplateData& data) { return tmpl::Value::Borrow(templateDataType(), &data); }

}  // namespace quillet::generators
