// What every template receives as its root: the resume (embedded, so its
// fields are reachable from the root and through .Resume) and the order in
// which sections should be emitted.
#ifndef QUILLET_SRC_GENERATORS_TEMPLATE_DATA_H_
#define QUILLET_SRC_GENERATORS_TEMPLATE_DATA_H_

#include <optional>
#include <string>
#include <vector>

#include "src/resume/resume.h"
#include "src/tmpl/value.h"

namespace quillet::generators {

struct TemplateData {
  const resume::Resume* resume = nullptr;  // not owned
  std::vector<std::string> section_order;
  // The photo (contact.image) as a data: URI, or empty; templates see it as
  // .Photo, a URL the HTML escaper lets through.
  std::string photo;
  // How far the run asks the template to tighten its layout so that the
  // resume takes fewer pages: 0 lays it out as designed, and each step up
  // to kMaxFit is tighter than the one before (spacing first, then
  // margins, then type size, never below the template's floors). Templates
  // see it as .Fit.
  int fit = 0;
};

inline constexpr int kMaxFit = 5;

// Every built-in section key (resume::DefaultSectionOrder).
const std::vector<std::string>& DefaultSectionOrder();

// The default order stands in for an absent one; a present, empty list stays empty.
TemplateData NewTemplateData(const resume::Resume& r, std::optional<std::vector<std::string>> section_order);

// The root value for the engine; borrows `data` (and the resume it points at).
tmpl::Value TemplateDataValue(const TemplateData& data);

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_TEMPLATE_DATA_H_
