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

#include "src/base/raw_json.h"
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
  // The street line(s) and the postal code of a postal address; most
  // resumes give only the city.
  std::string address;
  std::string postal_code;
};

// The uri key is written even when blank, so a Link that was never filled in shows up in JSON as
// {"uri":""}.
struct Link {
  std::string uri;
  std::string label;
};

// An account on a network: the network's name, the user name on it and the
// address of the profile (any of them may be missing).
struct Profile {
  std::string network;
  std::string username;
  std::string url;
};

struct Contact {
  std::string name;
  std::string email;
  std::string phone;
  std::string credentials;
  std::optional<Location> location;
  Slice<Link> links;
  // One line shown under the name ("Staff Engineer, distributed systems").
  std::string headline;
  // A photo: a path relative to the resume file, or a data: URI. Never
  // fetched from the network.
  std::string image;
  Slice<Profile> profiles;
};

struct Certification {
  std::string name;
  std::string issuer;
  std::string notes;
  std::optional<PartialDate> date;
  std::string url;
};

// A section as a whole is optional in Resume, but once present it writes its items key, as null
// when the list is missing.
struct Certifications {
  std::string title;
  Slice<Certification> items;
};

struct SkillCategory {
  std::string category;
  Slice<std::string> items;
  // How well ("Advanced", "Expert"), in the person's own words.
  std::string level;
};

// The title is an optional heading. Resume holds this record directly, so an empty one still
// writes {"categories":null}.
struct Skills {
  std::string title;
  Slice<SkillCategory> categories;
};

// An absent end means the engagement is ongoing.
struct DateRange {
  // Not optional, unlike end: a missing key leaves the zero date, while an explicit null goes to
  // the date parser and fails with: cannot parse date "null".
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
  // The employer's address, and one line about the employer or the role,
  // shown before the bullets.
  std::string url;
  std::string summary;
};

// Always present in a Resume; with no jobs listed it writes {"positions":null}.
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
  // What the project is, in a sentence or two.
  std::string description;
  // The person's roles in it, the organisation it was done for or with, its
  // kind ("application", "talk", ...) and free keywords.
  Slice<std::string> roles;
  std::string entity;
  std::string type;
  Slice<std::string> keywords;
};

// Resume holds this as optional, so a resume that never mentions projects writes no projects key.
struct ProjectList {
  std::string title;
  Slice<Project> projects;
};

// The name is written even when blank; descriptions are left out when empty.
struct Degree {
  std::string name;
  Slice<std::string> descriptions;
};

// Both values are text (3.8 and 4.0), never numbers.
struct GPA {
  // Either value may be given without the other, since both keys are flagged to drop out when
  // empty.
  std::string gpa;
  std::string max_gpa;
};

// Belongs to one Education entry. The date is optional for the same reason as a certification's.
struct Award {
  std::string name;
  std::optional<PartialDate> date;
  std::string notes;
};

struct Thesis {
  std::string title;
  Slice<std::string> highlights;
  // Written even when blank, as {"uri":""}, because its trait entry has no omit flag.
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
  std::string url;
  Slice<std::string> courses;
};

// Always present in a Resume; with no schools listed it writes {"institutions":null}.
struct EducationList {
  std::string title;
  Slice<Education> institutions;
};

// The proficiency is free text such as "native"; no set of levels is enforced by the type.
struct Language {
  std::string name;
  std::string proficiency;
};

struct LanguageList {
  std::string title;
  Slice<Language> languages;
};

struct Publication {
  std::string title;
  std::string publisher;
  std::optional<PartialDate> date;
  std::string url;
  Slice<std::string> authors;
  std::string summary;
};

struct PublicationList {
  std::string title;
  Slice<Publication> items;
};

// An award, honour or prize of the resume's own section (an award that came
// with a degree belongs to its Education).
struct AwardEntry {
  std::string title;
  std::string awarder;
  std::optional<PartialDate> date;
  std::string summary;
};

struct AwardList {
  std::string title;
  Slice<AwardEntry> items;
};

// Unpaid work shown in its own section. (A position whose employment type is
// "Volunteer" stays a position of the experience.)
struct Volunteering {
  std::string organization;
  std::string role;
  std::optional<DateRange> dates;
  std::optional<Location> location;
  std::string url;
  std::string summary;
  Slice<std::string> highlights;
};

struct VolunteerList {
  std::string title;
  Slice<Volunteering> items;
};

struct Interest {
  std::string name;
  Slice<std::string> keywords;
};

struct InterestList {
  std::string title;
  Slice<Interest> items;
};

struct Reference {
  std::string name;
  // What the referee says, or their role ("Engineering manager at Acme").
  std::string reference;
  // How to reach them: an e-mail address, a phone number or both.
  std::string contact;
};

struct ReferenceList {
  std::string title;
  Slice<Reference> items;
};

// One entry of a section of the person's own (a talk, a patent, a course
// taught): a title and whatever of the rest applies.
struct CustomEntry {
  std::string title;
  std::string subtitle;
  // A span, or a single date (a talk's day).
  std::optional<DateRange> dates;
  std::optional<PartialDate> date;
  std::optional<Location> location;
  std::string url;
  std::string summary;
  Slice<std::string> highlights;
};

// A section of the person's own. Its key names it in the section order (and
// must differ from the built-in section keys and from the other custom
// sections' keys); its title is the heading printed.
struct CustomSection {
  std::string key;
  std::string title;
  Slice<CustomEntry> items;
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
  // The language of every word a template prints that the person did not
  // write (month names, "Present", section titles, page footers), as a
  // BCP 47 tag: "fr", "de-CH", "pt-BR", "zh-Hans". English when empty.
  std::string locale;
  // Those words by key ("present" → "bis heute"), in place of the locale's own.
  base::StringMap labels;
  // The most pages each printed resume may take; 0 sets no limit. A
  // template that runs over tightens its layout, within its floors, until
  // it fits (see services/fit.h).
  int max_pages = 0;
  // kTightenAuto (also when empty): a short last page is pulled back when
  // the template can tighten enough; kTightenOff leaves every page as laid
  // out unless max_pages asks for fewer.
  std::string tighten;
};

inline constexpr std::string_view kTightenAuto = "auto";
inline constexpr std::string_view kTightenOff = "off";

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
  std::optional<PublicationList> publications;
  std::optional<AwardList> awards;
  std::optional<VolunteerList> volunteer;
  std::optional<InterestList> interests;
  std::optional<ReferenceList> references;
  Slice<CustomSection> custom_sections;
  std::optional<Layout> layout;
  // What a document of another format held that the record has no field for
  // (a JSON Resume theme's own keys, its meta, keys of other tools inside its
  // entries), kept so that writing the document back gives every value again.
  base::RawJSON extras;
};

}  // namespace quillet::resume

namespace quillet::base {

// Turns the type's name into two constants: for Contact, kName is "Contact" and kGoType is
// "resume.Contact", joined from adjacent literals. Decoding errors carry such names ("of type
// resume.Contact"), so renaming a struct changes messages that tests compare word for word. The
// macro is undefined after the last trait to keep it out of files that include this header.
#define QUILLET_RECORD_NAMES(T) \
  static constexpr std::string_view kName = #T; \
  static constexpr std::string_view kGoType = "resume." #T;

template <>
struct RecordTraits<resume::Location> {
  using R = resume::Location;
  QUILLET_RECORD_NAMES(Location)
  static constexpr auto kFields = std::make_tuple(
      Field("Address", "address", &R::address, kOmitEmpty),
      Field("PostalCode", "postal_code", &R::postal_code, kOmitEmpty), Field("City", "city", &R::city),
      Field("State", "state", &R::state, kOmitEmpty),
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
struct RecordTraits<resume::Profile> {
  using R = resume::Profile;
  QUILLET_RECORD_NAMES(Profile)
  static constexpr auto kFields = std::make_tuple(Field("Network", "network", &R::network, kOmitEmpty),
                                                  Field("Username", "username", &R::username, kOmitEmpty),
                                                  Field("URL", "url", &R::url, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Contact> {
  using R = resume::Contact;
  QUILLET_RECORD_NAMES(Contact)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Headline", "headline", &R::headline, kOmitEmpty),
      Field("Email", "email", &R::email), Field("Phone", "phone", &R::phone, kOmitEmpty),
      Field("Credentials", "credentials", &R::credentials, kOmitEmpty),
      Field("Image", "image", &R::image, kOmitEmpty), Field("Location", "location", &R::location, kOmitEmpty),
      Field("Links", "links", &R::links, kOmitEmpty), Field("Profiles", "profiles", &R::profiles, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Certification> {
  using R = resume::Certification;
  QUILLET_RECORD_NAMES(Certification)
  static constexpr auto kFields = std::make_tuple(
      Field("Name", "name", &R::name), Field("Issuer", "issuer", &R::issuer, kOmitEmpty),
      Field("Notes", "notes", &R::notes, kOmitEmpty), Field("Date", "date", &R::date, kOmitEmpty),
      Field("URL", "url", &R::url, kOmitEmpty));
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
      std::make_tuple(Field("Category", "category", &R::category), Field("Items", "items", &R::items),
                      Field("Level", "level", &R::level, kOmitEmpty));
};

template <>
struct RecordTraits<resume::Skills> {
  using R = resume::Skills;
  QUILLET_RECORD_NAMES(Skills)
  static constexpr auto kFields = std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty),
                                                  Field("Categories", "categories", &R::categories));
};

// End drops out when absent, which is how an ongoing engagement is written. Start has no flag, so
// the zero date would be written in full.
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
      Field("URL", "url", &R::url, kOmitEmpty), Field("Summary", "summary", &R::summary, kOmitEmpty),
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
      Field("Name", "name", &R::name), Field("Description", "description", &R::description, kOmitEmpty),
      Field("Link", "link", &R::link, kOmitEmptyYAML),
      Field("Highlights", "highlights", &R::highlights, kOmitEmpty),
      Field("Dates", "dates", &R::dates, kOmitEmpty),
      Field("Technologies", "technologies", &R::technologies, kOmitEmpty),
      Field("Roles", "roles", &R::roles, kOmitEmpty), Field("Entity", "entity", &R::entity, kOmitEmpty),
      Field("Type", "type", &R::type, kOmitEmpty), Field("Keywords", "keywords", &R::keywords, kOmitEmpty));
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

// The Go-style names keep their capitals, GPA and MaxGPA, while the keys are gpa and max_gpa.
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

// Link has no flag here, unlike the link of a Project, so the two records differ in how a blank
// link is treated.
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
      Field("Institution", "institution", &R::institution), Field("URL", "url", &R::url, kOmitEmpty),
      Field("Degree", "degree", &R::degree),
      Field("Specializations", "specializations", &R::specializations, kOmitEmpty),
      Field("GPA", "gpa", &R::gpa, kOmitEmpty), Field("Awards", "awards", &R::awards, kOmitEmpty),
      Field("Dates", "dates", &R::dates), Field("Location", "location", &R::location, kOmitEmpty),
      Field("Thesis", "thesis", &R::thesis, kOmitEmpty), Field("Courses", "courses", &R::courses, kOmitEmpty));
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
struct RecordTraits<resume::Publication> {
  using R = resume::Publication;
  QUILLET_RECORD_NAMES(Publication)
  static constexpr auto kFields = std::make_tuple(
      Field("Title", "title", &R::title), Field("Publisher", "publisher", &R::publisher, kOmitEmpty),
      Field("Date", "date", &R::date, kOmitEmpty), Field("URL", "url", &R::url, kOmitEmpty),
      Field("Authors", "authors", &R::authors, kOmitEmpty), Field("Summary", "summary", &R::summary, kOmitEmpty));
};

template <>
struct RecordTraits<resume::PublicationList> {
  using R = resume::PublicationList;
  QUILLET_RECORD_NAMES(PublicationList)
  static constexpr auto kFields =
      std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::AwardEntry> {
  using R = resume::AwardEntry;
  QUILLET_RECORD_NAMES(AwardEntry)
  static constexpr auto kFields = std::make_tuple(
      Field("Title", "title", &R::title), Field("Awarder", "awarder", &R::awarder, kOmitEmpty),
      Field("Date", "date", &R::date, kOmitEmpty), Field("Summary", "summary", &R::summary, kOmitEmpty));
};

template <>
struct RecordTraits<resume::AwardList> {
  using R = resume::AwardList;
  QUILLET_RECORD_NAMES(AwardList)
  static constexpr auto kFields =
      std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::Volunteering> {
  using R = resume::Volunteering;
  QUILLET_RECORD_NAMES(Volunteering)
  static constexpr auto kFields = std::make_tuple(
      Field("Organization", "organization", &R::organization), Field("Role", "role", &R::role, kOmitEmpty),
      Field("Dates", "dates", &R::dates, kOmitEmpty), Field("Location", "location", &R::location, kOmitEmpty),
      Field("URL", "url", &R::url, kOmitEmpty), Field("Summary", "summary", &R::summary, kOmitEmpty),
      Field("Highlights", "highlights", &R::highlights, kOmitEmpty));
};

template <>
struct RecordTraits<resume::VolunteerList> {
  using R = resume::VolunteerList;
  QUILLET_RECORD_NAMES(VolunteerList)
  static constexpr auto kFields =
      std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::Interest> {
  using R = resume::Interest;
  QUILLET_RECORD_NAMES(Interest)
  static constexpr auto kFields = std::make_tuple(Field("Name", "name", &R::name),
                                                  Field("Keywords", "keywords", &R::keywords, kOmitEmpty));
};

template <>
struct RecordTraits<resume::InterestList> {
  using R = resume::InterestList;
  QUILLET_RECORD_NAMES(InterestList)
  static constexpr auto kFields =
      std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::Reference> {
  using R = resume::Reference;
  QUILLET_RECORD_NAMES(Reference)
  static constexpr auto kFields = std::make_tuple(Field("Name", "name", &R::name),
                                                  Field("Reference", "reference", &R::reference, kOmitEmpty),
                                                  Field("Contact", "contact", &R::contact, kOmitEmpty));
};

template <>
struct RecordTraits<resume::ReferenceList> {
  using R = resume::ReferenceList;
  QUILLET_RECORD_NAMES(ReferenceList)
  static constexpr auto kFields =
      std::make_tuple(Field("Title", "title", &R::title, kOmitEmpty), Field("Items", "items", &R::items));
};

template <>
struct RecordTraits<resume::CustomEntry> {
  using R = resume::CustomEntry;
  QUILLET_RECORD_NAMES(CustomEntry)
  static constexpr auto kFields = std::make_tuple(
      Field("Title", "title", &R::title), Field("Subtitle", "subtitle", &R::subtitle, kOmitEmpty),
      Field("Dates", "dates", &R::dates, kOmitEmpty), Field("Date", "date", &R::date, kOmitEmpty),
      Field("Location", "location", &R::location, kOmitEmpty), Field("URL", "url", &R::url, kOmitEmpty),
      Field("Summary", "summary", &R::summary, kOmitEmpty),
      Field("Highlights", "highlights", &R::highlights, kOmitEmpty));
};

template <>
struct RecordTraits<resume::CustomSection> {
  using R = resume::CustomSection;
  QUILLET_RECORD_NAMES(CustomSection)
  static constexpr auto kFields = std::make_tuple(Field("Key", "key", &R::key), Field("Title", "title", &R::title),
                                                  Field("Items", "items", &R::items));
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
      Field("Paper", "paper", &R::paper, kOmitEmpty), Field("Locale", "locale", &R::locale, kOmitEmpty),
      Field("Labels", "labels", &R::labels, kOmitEmpty), Field("MaxPages", "max_pages", &R::max_pages, kOmitEmpty),
      Field("Tighten", "tighten", &R::tighten, kOmitEmpty));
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
      Field("Publications", "publications", &R::publications, kOmitEmpty),
      Field("Awards", "awards", &R::awards, kOmitEmpty), Field("Volunteer", "volunteer", &R::volunteer, kOmitEmpty),
      Field("Interests", "interests", &R::interests, kOmitEmpty),
      Field("References", "references", &R::references, kOmitEmpty),
      Field("CustomSections", "custom_sections", &R::custom_sections, kOmitEmpty),
      Field("Layout", "layout", &R::layout, kOmitEmpty), Field("Extras", "extras", &R::extras, kOmitEmpty));
};

#undef QUILLET_RECORD_NAMES

}  // namespace quillet::base

#endif  // QUILLET_SRC_RESUME_RESUME_H_
