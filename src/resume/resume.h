// The resume record: the one structured form of a resume that loading,
// rendering, the AI tools and the dry run all share.
//
// Each record's fields are described once in its RecordTraits below (Go-style
// field name, JSON/YAML key, omitted-when-empty); the JSON codec, the YAML
// reader (yaml_codec.h), the JSON Schema (schema.h) and the template
// engine's field access derive from that.
//
// Optional records are std::optional (absent is written as nothing and read
// from a missing key or null). Lists are base::Slice, which tells a missing
// list (written as null) from an empty one.
#ifndef QUILLET_SRC_RESUME_RESUME_H_
#define QUILLET_SRC_RESUME_RESUME_H_

#include <optional>
#include <string>
#include <string_view>

#include "src/base/record.h"
#include "src/base/slice.h"
#include "src/resume/partial_date.h"

namespace quillet::resume {

using base::Slice;

struct Location {
  std::string city;
  std::string state;
  std::string province;
  std::string country;
  bool remote = false;
};

struct Link {
  std::string uri;
  std::string label;
};

struct Contact {
  std::string name;
  std::string email;
  std::string phone;
  std::string credentials;
  std::optional<Location> location;
  Slice<Link> links;
};

struct Certification {
  std::string name;
  std::string issuer;
  std::string notes;
  std::optional<PartialDate> date;
};

struct Certifications {
  std::string title;
  Slice<Certification> items;
};

struct SkillCategory {
  std::string category;
  Slice<std::string> items;
};

struct Skills {
  std::string title;
  Slice<SkillCategory> categories;
};

// An absent end means the engagement is ongoing.
struct DateRange {
  PartialDate start;
  std::optional<PartialDate> end;
};

struct Experience {
  std::string company;
  std::string title;
  std::string employment_type;
  Slice<std::string> highlights;
  Slice<std::string> duties;
  std::string notes;
  DateRange dates;
  std::optional<Location> location;
  Slice<std::string> technologies;
};

struct ExperienceList {
  std::string title;
  Slice<Experience> positions;
};

struct Project {
  std::string name;
  Link link;
  Slice<std::string> highlights;
  std::optional<DateRange> dates;
  Slice<std::string> technologies;
};

struct ProjectList {
  std::string title;
  Slice<Project> projects;
};

struct Degree {
  std::string name;
  Slice<std::string> descriptions;
};

// Both values are text (3.8 and 4.0), never numbers.
struct GPA {
  std::string gpa;
  std::string max_gpa;
};

struct Award {
  std::string name;
  std::optional<PartialDate> date;
  std::string notes;
};

struct Thesis {
  std::string title;
  Slice<std::string> highlights;
  Link link;
  std::string description;
};

struct Education {
  std::string institution;
  Degree degree;
  Slice<std::string> specializations;
  std::optional<GPA> gpa;
  Slice<Award> awards;
  DateRange dates;
  std::optional<Location> location;
  std::optional<Thesis> thesis;
};

struct EducationList {
  std::string title;
  Slice<Education> institutions;
};

struct Language {
  std::string name;
  std::string proficiency;
};

struct LanguageList {
  std::string title;
  Slice<Language> languages;
};

// Presentation hints read by templates; the model gives them no meaning,
// except that validation accepts only the paper sizes below.
struct Layout {
  std::string density;
  std::string typography;
  std::string header;
  int skill_columns = 0;
  bool references = false;
  // kPaperLetter (also when empty) or kPaperA4.
  std::string paper;
};

inline constexpr std::string_view kPaperLetter = "letter";
inline constexpr std::string_view kPaperA4 = "a4";

struct Resume {
  Contact contact;
  std::string summary;
  std::optional<Certifications> certifications;
  Skills skills;
  ExperienceList experience;
  std::optional<ProjectList> projects;
  EducationList education;
  std::optional<LanguageList> languages;
  std::optional<Layout> layout;
};

}  // namespace quillet::resume

namespace quillet::base {

#define QUILLET_RECORD_NAMES(T) \
  static constexpr std::string_view kName = #T; \
  static constexpr std::string_view kGoType = "resume." #T;

template <>
struct RecordTraits<resume::Location> {
  using R = resume::Location;
  QUILLET_RECORD_NAMES(Location)
  static constexpr auto kFields = std::make_tuple(
      Field("City", "city", &R::city), Field("State", "state", &R::state, kOmitEmpty),
      Field("Province", "province", &R::province, kOmitEmpty),
      Field("Country", "country", &R::country, kOmitEmpty), Field("Remote", "remote", &R::remote, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Link> {
  using R = resume::Link;
  QUILLET_RECORD_NAMES(Link)
  static constexpr auto kFields =
      std::make_tuple(Field("URI", "uri", &R::uri), Field("Label", "label", &R::label, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Contact> {
  using R = resume::Contact;
  QUILLET_RECORD_NAMES(Contact)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Email", "email", &R::email),
      Field("Phone", "phone", &R::phone, kOmitEmpty),
      Field("Credentials", "credentials", &R::credentials, kOmitEmpty),
      Field("Location", "location", &R::location, kOmitEmpty), Field("Links", "links", &R::links, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Certification> {
  using R = resume::Certification;
  QUILLET_RECORD_NAMES(Certification)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Issuer", "issuer", &R::issuer, kOmitEmpty),
      Field("Notes", "notes", &R::notes, kOmitEmpty), Field("Date", "date", &R::date, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Certifications> {
  using R = resume::Certifications;
  QUILLET_RECORD_NAMES(Certifications)
  static constexpr auto kFields =
      std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::SkillCategory> {
  using R = resume::SkillCategory;
  QUILLET_RECORD_NAMES(SkillCategory)
  static constexpr auto kFields =
      std::make_tuple(Field("Category", "category", &R::category), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::Skills> {
  using R = resume::Skills;
  QUILLET_RECORD_NAMES(Skills)
  static constexpr auto kFields = std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty),
                                                  Field("Categories", "categories", &R::categories));
};

template <>
struct RecordTraits<resume::DateRange> {
  using R = resume::DateRange;
  QUILLET_RECORD_NAMES(DateRange)
  static constexpr auto kFields =
      std::make_tuple(Field("Start", "start", &R::start), Field("End", "end", &R::end, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Experience> {
  using R = resume::Experience;
  QUILLET_RECORD_NAMES(Experience)
  static constexpr auto kFields = std::make_tuple(
      Field("Company", "company", &R::company), Field("Title", "title", &R::title),
      Field("EmploymentType", "employment_type", &R::employment_type, kOmitEmpty),
      Field("Highlights", "highlights", &R::highlights, kOmitEmpty),
      Field("Duties", "duties", &R::duties, kOmitEmpty), Field("Notes", "notes", &R::notes, kOmitEmpty),
      Field("Dates", "dates", &R::dates), Field("Location", "location", &R::location, kOmitEmpty),
      Field("Technologies", "technologies", &R::technologies, kOmitEmpty));
};

template <>
struct RecordTraits<resume::ExperienceList> {
  using R = resume::ExperienceList;
  QUILLET_RECORD_NAMES(ExperienceList)
  static constexpr auto kFields = std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty),
                                                  Field("Positions", "positions", &R::positions));
};

template <>
struct RecordTraits<resume::Project> {
  using R = resume::Project;
  QUILLET_RECORD_NAMES(Project)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Link", "link", &R::link, kOmitEmptyYAML),
      Field("Highlights", "highlights", &R::highlights, kOmitEmpty),
      Field("Dates", "dates", &R::dates, kOmitEmpty),
      Field("Technologies", "technologies", &R::technologies, kOmitEmpty));
};

template <>
struct RecordTraits<resume::ProjectList> {
  using R = resume::ProjectList;
  QUILLET_RECORD_NAMES(ProjectList)
  static constexpr auto kFields = std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty),
                                                  Field("Projects", "projects", &R::projects));
};

template <>
struct RecordTraits<resume::Degree> {
  using R = resume::Degree;
  QUILLET_RECORD_NAMES(Degree)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Descriptions", "descriptions", &R::descriptions, kOmitEmpty));
};

template <>
struct RecordTraits<resume::GPA> {
  using R = resume::GPA;
  QUILLET_RECORD_NAMES(GPA)
  static constexpr auto kFields = std::make_tuple(Field("GPA", "gpa", &R::gpa, kOmitEmpty),
                                                  Field("MaxGPA", "max_gpa", &R::max_gpa, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Award> {
  using R = resume::Award;
  QUILLET_RECORD_NAMES(Award)
  static constexpr auto kFields =
      std::make_tuple(Field("Name", "name", &R::name), Field("Date", "date", &R::date, kOmitEmpty),
                      Field("Notes", "notes", &R::notes, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Thesis> {
  using R = resume::Thesis;
  QUILLET_RECORD_NAMES(Thesis)
  static constexpr auto kFields = std::make_tuple(
      Field("Title", "title", &R::title), Field("Highlights", "highlights", &R::highlights, kOmitEmpty),
      Field("Link", "link", &R::link), Field("Description", "description", &R::description, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Education> {
  using R = resume::Education;
  QUILLET_RECORD_NAMES(Education)
  static constexpr auto kFields = std::make_tuple(
      Field("Institution", "institution", &R::institution), Field("Degree", "degree", &R::degree),
      Field("Specializations", "specializations", &R::specializations, kOmitEmpty),
      Field("GPA", "gpa", &R::gpa, kOmitEmpty), Field("Awards", "awards", &R::awards, kOmitEmpty),
      Field("Dates", "dates", &R::dates), Field("Location", "location", &R::location, kOmitEmpty),
      Field("Thesis", "thesis", &R::thesis, kOmitEmpty));
};

template <>
struct RecordTraits<resume::EducationList> {
  using R = resume::EducationList;
  QUILLET_RECORD_NAMES(EducationList)
  static constexpr auto kFields = std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty),
                                                  Field("Institutions", "institutions", &R::institutions));
};

template <>
struct RecordTraits<resume::Language> {
  using R = resume::Language;
  QUILLET_RECORD_NAMES(Language)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Proficiency", "proficiency", &R::proficiency, kOmitEmpty));
};

template <>
struct RecordTraits<resume::LanguageList> {
  using R = resume::LanguageList;
  QUILLET_RECORD_NAMES(LanguageList)
  static constexpr auto kFields = std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty),
                                                  Field("Languages", "languages", &R::languages));
};

template <>
struct RecordTraits<resume::Layout> {
  using R = resume::Layout;
  QUILLET_RECORD_NAMES(Layout)
  static constexpr auto kFields = std::make_tuple(
      Field("Density", "density", &R::density, kOmitEmpty),
      Field("Typography", "typography", &R::typography, kOmitEmpty),
      Field("Header", "header", &R::header, kOmitEmpty),
      Field("SkillColumns", "skill_columns", &R::skill_columns, kOmitEmpty),
      Field("References", "references", &R::references, kOmitEmpty),
      Field("Paper", "paper", &R::paper, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Resume> {
  using R = resume::Resume;
  QUILLET_RECORD_NAMES(Resume)
  static constexpr auto kFields = std::make_tuple(
      Field("Contact", "contact", &R::contact), Field("Summary", "summary", &R::summary, kOmitEmpty),
      Field("Certifications", "certifications", &R::certifications, kOmitEmpty),
      Field("Skills", "skills", &R::skills), Field("Experience", "experience", &R::experience),
      Field("Projects", "projects", &R::projects, kOmitEmpty), Field("Education", "education", &R::education),
      Field("Languages", "languages", &R::languages, kOmitEmpty),
      Field("Layout", "layout", &R::layout, kOmitEmpty));
};

#undef QUILLET_RECORD_NAMES

}  // namespace quillet::base

#endif  // QUILLET_SRC_RESUME_RESUME_H_
