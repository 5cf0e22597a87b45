/*
 * Gathers a resume's name, title, skills and language into one plain record, and writes such a
 * record as the XML of a Word core-properties part. The gathering step settles trimming, order and
 * repeats, so the XML step has only to escape values and leave out empty ones.
 */
#include "src/generators/document_properties.h"

#include <algorithm>

#include "src/base/unicode.h"
#include "src/generators/formatter_base.h"
#include "src/generators/locale.h"

namespace quillet::generators {

DocumentProperties DocumentPropertiesOf(const resume::Resume& r) {
  DocumentProperties p;
  p.author = base::TrimSpace(r.contact.name);
  auto loc = LocaleOf(r);
  p.title = loc->DocumentTitle(p.author);
  p.language = loc->tag();
  auto positions = baseFormatter::SortExperienceByDate(r.experience.positions);
  // Goes from the latest start backwards and stops at the first title that isn't blank, so an
  // untitled newest job gives way to the one before it.
  for (const auto& position : positions) {
    std::string title = base::TrimSpace(position.title);
    if (!title.empty()) {
      p.subject = std::move(title);
      break;
    }
  }
  for (const auto& category : r.skills.categories) {
    for (const auto& item : category.items) {
      std::string k = base::TrimSpace(item);
      // Compares exact text after trimming and keeps first-seen order: "Go", " Go " and "go" give
      // "Go" and "go".
      if (!k.empty() && std::find(p.keywords.begin(), p.keywords.end(), k) == p.keywords.end()) {
        p.keywords.push_back(std::move(k));
      }
    }
  }
  return p;
}

std::string JoinKeywords(const std::vector<std::string>& keywords) { return baseFormatter::Join(", ", keywords); }

std::string CorePropertiesXML(const DocumentProperties& p) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  // An empty value writes no element at all. Only the value is escaped, so the name must already
  // be valid XML.
  auto element = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    xml += "  <" + std::string(name) + ">" + xmlEscape(value) + "</" + std::string(name) + ">\n";
  };
  element("dc:title", p.title);
  element("dc:subject", p.subject);
  element("dc:creator", p.author);
  element("cp:keywords", JoinKeywords(p.keywords));
  element("cp:lastModifiedBy", p.author);
  element("dc:language", p.language);
  xml += "  <cp:revision>1</cp:revision>\n</cp:coreProperties>\n";
  return xml;
}

}  // namespace quillet::generators
