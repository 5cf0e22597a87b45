// The JSON Resume format (version 1.0.0 of the open standard) read into the
// resume record and written from it.
//
// Every standard field that has a place in the record is mapped onto it:
//
//   basics.name/email/phone      contact.name/email/phone
//   basics.url                   the first link, with an empty label
//   basics.profiles[]            contact.links (network is the label)
//   basics.summary               summary
//   basics.location              contact.location (region is the state,
//                                countryCode the country)
//   work[], volunteer[]          experience positions (volunteer ones have
//                                the employment type "Volunteer"); summary
//                                is the position's notes
//   education[]                  institutions: studyType is the degree name,
//                                area the specialisations, courses the
//                                degree's descriptions, score the GPA
//   awards[]                     the awards of the education whose
//                                institution is the awarder
//   certificates[]               certifications
//   skills[]                     skill categories (keywords are the items)
//   languages[]                  languages (fluency is the proficiency)
//   projects[]                   projects (keywords are the technologies,
//                                url the link)
//
// Dates keep their precision: "2021", "2021-03" and "2021-03-15" read as
// year, month and full dates and are written back in the same form.
//
// What the record holds beyond the standard (credentials, employment types,
// duties, technologies of a position, education locations and theses,
// section titles, layout hints) is written under extra keys inside the
// standard's objects, which the standard allows, so that a document written
// here reads back into the same record. Where one of those extra keys
// repeats a standard string field in exact form (a position's location, a
// degree's specialisations), it is used only while it still agrees with the
// standard field, so that an edit of the standard field wins.
//
// Whatever has no place in the record (interests, references, publications,
// an image, a headline, ...) is not lost silently: reading lists it in the
// import's `unplaced`, one per item.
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
  // stands; experience for work and volunteer; education for education and
  // awards), each once.
  std::vector<std::string> section_order;
  // One line per piece of input that has no place in the record, for
  // example: interests[0] "Chess": no place in the resume record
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
  // year 1000 or with a time of day), one line each.
  std::vector<std::string> notes;
};

// Writes the resume as a JSON Resume document: basics first, then the
// sections in `section_order` (others after them in the record's order),
// then meta.
base::Result<JSONResumeExport> ToJSONResume(const Resume& resume, const std::vector<std::string>& section_order);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_JSONRESUME_H_
