// The JSON Resume format (version 1.0.0 of the open standard) read into the
// resume record and written from it.
//
// Every field of the standard has its place in the record:
//
//   basics.name/email/phone      contact.name/email/phone
//   basics.label                 contact.headline
//   basics.image                 contact.image when it is a relative path or a
//                                data: URI (a photo on the web is never
//                                fetched: it is listed as not shown and kept
//                                in the extras)
//   basics.url                   the first link, with an empty label
//   basics.profiles[]            contact.links (network is the label) when
//                                the address holds the user name; the others
//                                (no address, another user name) are
//                                contact.profiles
//   basics.summary               summary
//   basics.location              contact.location (region is the state,
//                                countryCode the country, postalCode the
//                                postal code)
//   work[]                       experience positions; description is the
//                                position's summary, summary its notes
//   volunteer[]                  the volunteer section; an entry with an
//                                employmentType is a position of the
//                                experience (that is how volunteer positions
//                                are written)
//   education[]                  institutions: studyType is the degree name,
//                                area the specialisations, courses the
//                                courses, score the GPA
//   awards[]                     the awards of the education whose
//                                institution is the awarder; the others are
//                                the awards section
//   certificates[]               certifications
//   publications[]               publications (name is the title,
//                                releaseDate the date)
//   skills[]                     skill categories (keywords are the items)
//   languages[]                  languages (fluency is the proficiency)
//   interests[], references[]    interests, references
//   projects[]                   projects (keywords are the technologies,
//                                url the link)
//
// Dates keep their precision: "2021", "2021-03" and "2021-03-15" read as
// year, month and full dates and are written back in the same form.
//
// What the record holds beyond the standard (credentials, employment types,
// duties, technologies of a position, a degree's descriptions, education
// locations and theses, a project's own keywords as "tags", a publication's
// authors, a referee's contact) is written under extra keys inside the
// standard's objects, which the standard allows; section titles, the
// layout, the custom sections and, where the document's own order does not
// give it, the section order go under meta.quillet. A document written here
// reads back into the same record. Where one of those extra keys repeats a
// standard string field in exact form (a position's location, a degree's
// specialisations), it is used only while it still agrees with the
// standard field, so that an edit of the standard field wins.
//
// Whatever else a document carries (a theme's own keys, meta, keys of other
// tools inside entries, a value of the wrong type) is kept in the record's
// extras: a sparse copy of the document holding only those members (an
// entry of a list by its place among the list's objects), with object
// members in sorted order. Writing merges them back; where the record has
// since changed a value, the record's wins. So JSON Resume -> record -> JSON
// Resume gives back every value. The extras also remember what the record
// cannot say itself: the order in which a standard list interleaved entries
// of two record lists (links and profiles, education awards and the awards
// section, volunteer positions and the volunteer section), and values
// written in another form than the writer's ("Mar 2018", a number where the
// standard has text), which are written back as they were while the record
// still holds the same value. The extras that the document cannot carry
// back (a list that has become shorter, extras that are not an object) are
// stored whole under meta.quillet.extras, and read from there.
//
// Keys of other tools, a photo on the web and values that cannot be read
// (a wrong type, a date that does not parse) are also listed in the import's
// `unplaced`, one per item, since they are not shown.
#ifndef QUILLET_SRC_RESUME_JSONRESUME_H_
#define QUILLET_SRC_RESUME_JSONRESUME_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/resume/resume.h"

namespace quillet::resume {

// The "$schema" written into exported documents.
inline constexpr std::string_view kJSONResumeSchemaURL =
    "https://raw.githubusercontent.com/jsonresume/resume-schema/v1.0.0/schema.json";

// True when `data` is a JSON object with a "basics" member and no "contact"
// member (a quillet resume has "contact"). A leading byte-order mark is
// skipped. Only the top-level keys are looked at.
bool IsJSONResume(std::string_view data);

struct JSONResumeImport {
  Resume resume;
  // Section keys in the order the document gives them (summary where basics
  // stands; experience for work and volunteer positions; education for
  // education and the awards it gave), each once, with the order stored
  // under meta.quillet taking precedence for the sections it names (custom
  // sections included).
  std::vector<std::string> section_order;
  // One line per piece of input that is not shown, for example:
  //   hobbies[0] "Chess": no place in the resume record
  std::vector<std::string> unplaced;
};

// Reads a JSON Resume document. Fails only when the text is not JSON or not
// an object ("failed to parse JSON Resume: <cause>"); a field of the wrong
// type or a date that does not parse is listed in `unplaced` and skipped.
base::Result<JSONResumeImport> FromJSONResume(std::string_view data);

struct JSONResumeExport {
  // The document, pretty-printed with two blanks per level, with a final
  // line feed.
  std::string json;
  // What could not be written in the standard's terms (a date before the
  // year 1000 or with a time of day) and extras that lost their entry, one
  // line each.
  std::vector<std::string> notes;
};

// Writes the resume as a JSON Resume document: "$schema" (unless the
// document it was read from had none) and basics first, then the sections
// in `section_order` (others after them in the record's order), then meta,
// with the resume's extras merged in.
base::Result<JSONResumeExport> ToJSONResume(const Resume& resume, const std::vector<std::string>& section_order);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_JSONRESUME_H_
