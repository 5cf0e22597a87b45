// What the text of a resume's PDF must hold of the fields beyond the
// classic sections (headline, profiles, employer and school addresses,
// summaries, project details, skill levels, courses, and the publications,
// awards, volunteering, interests, references and custom sections), in the
// order a template prints them, and which addresses must be links. Derived
// from the record, so that it holds for any resume, not one fixture.
#ifndef QUILLET_SRC_GENERATORS_BUNDLED_SECTIONS_TESTING_H_
#define QUILLET_SRC_GENERATORS_BUNDLED_SECTIONS_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/generators/formatter_base.h"
#include "src/generators/formatters.h"
#include "src/resume/loader.h"
#include "src/resume/resume.h"

namespace quillet::generators::bundled {

namespace sections_internal {

inline void add(std::vector<std::string>& out, std::string_view s) {
  std::string t = TrimSpace(s);
  if (!t.empty()) out.push_back(std::move(t));
}

inline void addAll(std::vector<std::string>& out, const std::vector<std::string>& items) {
  for (const auto& s : items) add(out, s);
}

inline void addDate(std::vector<std::string>& out, const std::optional<resume::PartialDate>& d) {
  if (d) add(out, FormatDateShort(*d));
}

}  // namespace sections_internal

// The text of every new field, section by section in `order` (the resume's
// section order), entries as the templates sort them. Each phrase is a
// field's whole text, which a template prints as one piece.
inline std::vector<std::string> NewFieldPhrases(const resume::Resume& r, const std::vector<std::string>& order) {
  using namespace sections_internal;
  std::vector<std::string> out;
  add(out, r.contact.name);
  add(out, r.contact.headline);
  for (const auto& p : r.contact.profiles) add(out, p.username.empty() ? p.network : p.username);
  for (const std::string& key : order) {
    if (key == "experience") {
      for (const auto& e : baseFormatter::SortExperienceByDate(r.experience.positions)) {
        add(out, e.company);
        add(out, e.summary);
        if (!e.summary.empty()) addAll(out, e.highlights);
      }
    } else if (key == "education") {
      for (const auto& e : baseFormatter::SortEducationByDate(r.education.institutions)) {
        add(out, e.institution);
        addAll(out, e.courses);
      }
    } else if (key == "skills") {
      // Levels only: a template may set the categories in a column of their
      // own, which text extraction reads before the rows.
      for (const auto& c : r.skills.categories) add(out, c.level);
    } else if (key == "projects" && r.projects) {
      for (const auto& p : baseFormatter::SortProjectsByDate(r.projects->projects)) {
        add(out, p.name);
        add(out, p.entity);
        add(out, p.type);
        add(out, p.description);
        addAll(out, p.roles);
        addAll(out, p.highlights);
        addAll(out, p.keywords);
      }
    } else if (key == "certifications" && r.certifications) {
      for (const auto& c : r.certifications->items) add(out, c.name);
    } else if (key == "publications" && r.publications && !r.publications->items.empty()) {
      add(out, r.publications->title.empty() ? "Publications" : r.publications->title);
      for (const auto& p : r.publications->items) {
        add(out, p.title);
        add(out, p.publisher);
        addDate(out, p.date);
        addAll(out, p.authors);
        add(out, p.summary);
      }
    } else if (key == "awards" && r.awards && !r.awards->items.empty()) {
      add(out, r.awards->title.empty() ? "Awards" : r.awards->title);
      for (const auto& a : r.awards->items) {
        add(out, a.title);
        add(out, a.awarder);
        addDate(out, a.date);
        add(out, a.summary);
      }
    } else if (key == "volunteer" && r.volunteer && !r.volunteer->items.empty()) {
      add(out, r.volunteer->title.empty() ? "Volunteering" : r.volunteer->title);
      for (const auto& v : r.volunteer->items) {
        add(out, v.role);
        add(out, v.organization);
        add(out, baseFormatter::FormatOptionalDateRange(v.dates));
        add(out, v.summary);
        addAll(out, v.highlights);
      }
    } else if (key == "interests" && r.interests && !r.interests->items.empty()) {
      add(out, r.interests->title.empty() ? "Interests" : r.interests->title);
      for (const auto& i : r.interests->items) {
        add(out, i.name);
        addAll(out, i.keywords);
      }
    } else if (key == "references" && r.references && !r.references->items.empty()) {
      add(out, r.references->title.empty() ? "References" : r.references->title);
      for (const auto& ref : r.references->items) {
        add(out, ref.name);
        add(out, ref.reference);
        add(out, ref.contact);
      }
    } else if (const resume::CustomSection* s = resume::FindCustomSection(r, key); s && !s->items.empty()) {
      add(out, s->title.empty() ? s->key : s->title);
      for (const auto& e : s->items) {
        add(out, e.title);
        add(out, e.subtitle);
        if (e.date) {
          addDate(out, e.date);
        } else {
          add(out, baseFormatter::FormatOptionalDateRange(e.dates));
        }
        add(out, e.summary);
        addAll(out, e.highlights);
      }
    }
  }
  return out;
}

// The addresses of the new fields that must be links in the document.
inline std::vector<std::string> NewFieldLinks(const resume::Resume& r) {
  using namespace sections_internal;
  std::vector<std::string> out;
  for (const auto& p : r.contact.profiles) add(out, p.url);
  for (const auto& e : r.experience.positions) add(out, e.url);
  for (const auto& e : r.education.institutions) add(out, e.url);
  if (r.certifications) {
    for (const auto& c : r.certifications->items) add(out, c.url);
  }
  if (r.publications) {
    for (const auto& p : r.publications->items) add(out, p.url);
  }
  if (r.volunteer) {
    for (const auto& v : r.volunteer->items) add(out, v.url);
  }
  for (const auto& s : r.custom_sections) {
    for (const auto& e : s.items) add(out, e.url);
  }
  return out;
}

}  // namespace quillet::generators::bundled

#endif  // QUILLET_SRC_GENERATORS_BUNDLED_SECTIONS_TESTING_H_
