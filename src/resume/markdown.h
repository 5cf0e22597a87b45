// The resume written in Markdown: a line-by-line recogniser that builds the
// record and the section order from a document of a fixed shape.
//
//   # Ada Lovelace
//   [ada@example.com](mailto:ada@example.com) | +44 20 7946 0000 | London, UK
//
//   ## Summary            (also Profile, About)
//   Free text, joined with line feeds.
//
//   ## Skills             (any heading containing "skill")
//   - **Languages:** C++, Go
//
//   ## Experience         (containing "experience"; Work History, Employment)
//   ### Senior Engineer
//   **Acme Corp** | Jan 2020 – Present | Berlin, Germany
//   *C++, Bazel*
//   - A highlight
//
//   ## Education          (containing "education")
//   ### MIT — B.S. Computer Science
//   Cambridge, MA | GPA: 3.8/4.0 | Sep 2012 – May 2016
//   - **Thesis:** Title — [PDF](https://example.com/thesis.pdf)
//   - A description
//
//   ## Projects           (containing "project")
//   ### quillet — [GitHub](https://github.com/example/quillet)
//   Jan 2021 – Present
//   *C++*
//   - A highlight
//
//   ## Certifications     (containing "certif")
//   - **CKA** – CNCF (expires 2026)
//
//   ## Languages          (containing "language")
//   - **German** – Native
//
// Beside that shape it reads the shapes people write:
//   - the name from the first H1, else from YAML front matter ("name:"),
//     else from the first heading of any level, a bold line or (plain text)
//     a first line that reads as a name; "Resume" or "CV" over it is a
//     title, not the name; setext headings and "#Name" count as headings;
//     markup, emoji, a closing "#" and a final ":" are no part of a heading;
//   - the contact block: every line from the name to the first heading
//     (and a "Contact" or personal-details section, and table cells), with
//     e-mail addresses, phone numbers and links found by pattern anywhere
//     and a location only where a piece reads as one;
//   - section words after folding case and accents, with synonyms (work,
//     career, employment, professional, objective, ...) and the words of
//     German, French, Spanish, Portuguese, Italian, Dutch, Chinese and
//     Japanese; H1s after the name and lines in capitals in plain text are
//     sections;
//   - an entry's head: a date range anywhere in the heading or the next two
//     lines (month names in those languages, MM/YYYY, YYYY-MM, YYYY年M月,
//     years; "present" and its translations in any letter case; dashes,
//     "to", "bis", ...), the rest split into title and company at "|",
//     " at ", "@", dashes between blanks (and their translations), told
//     apart by the words of job titles; bold or plain lines head entries in
//     sections without entry headings;
//   - skills as plain lists or comma lines, with or without categories.
//
// It is not a general Markdown parser. What fits no rule is listed in the
// result's `unplaced`, one line each; nothing is dropped silently. Every
// step is linear in the size of the input. The only failure is a document
// where no name is found.
#ifndef QUILLET_SRC_RESUME_MARKDOWN_H_
#define QUILLET_SRC_RESUME_MARKDOWN_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/resume/partial_date.h"
#include "src/resume/resume.h"

namespace quillet::resume {

struct MarkdownResume {
  Resume resume;
  // The section key of every recognised "## " heading, in document order,
  // repeats included; empty when the document has none.
  std::vector<std::string> section_order;
  // One line per piece of text that found no place in the record (a
  // section it did not recognise, a line outside any rule), for example:
  // line 12 "## Hobbies": section not recognised
  std::vector<std::string> unplaced;
};

// Parses a Markdown resume. Fails only, when no name is found anywhere, with
// "markdown parse error: no H1 heading found for contact name" (the text
// callers and users have long seen).
base::Result<MarkdownResume> parseMarkdown(std::string_view data);

// The section a "## " heading opens.
enum section : int {
  sectionNone = 0,
  sectionSummary = 1,
  sectionSkills = 2,
  sectionExperience = 3,
  sectionEducation = 4,
  sectionProjects = 5,
  sectionCertifications = 6,
  sectionLanguages = 7,
  // A "Contact" or personal-details section: read like the lines under the
  // name; not a section of the record.
  sectionContact = 8,
};

// The section key used in the section order ("summary", "skills", ...);
// empty for sectionNone.
std::string_view sectionKey(section s);

// The line parsers parseMarkdown is built from. Each takes one line (or the
// text of a heading or bullet) and fills the record passed to it; text that
// fits none of its rules leaves the record as it was.

// Classifies a heading by its lower-cased text: equal to summary, profile or
// about; else containing skill, experience (or equal to work history or
// employment), education, project, certif, language, in that order; else,
// on the text folded to lower case without accents, the synonyms and other
// languages' words of contact, summary, education, certifications,
// projects, languages, skills and experience, in that order, each at the
// start of a word. Every section but the summary and contact stores `title`
// as its title; projects, certifications and languages create their list
// when it is absent.
section classifySection(std::string_view title, Resume& resume);

// The line under the name: "|"-separated parts, each a mailto link or a bare
// address (the e-mail address), another link (appended to the links), a
// phone number (digits, blanks, ()+.- and more than six characters without
// blanks) or else the location.
void parseContactLine(std::string_view line, Contact& contact);

// The contact details of one line of the contact block, found by pattern
// anywhere in it: e-mail addresses, phone numbers, links (Markdown links
// and bare addresses), and a location where a piece reads as a place (or
// is labelled as one). Returns what is left that is none of these
// ("Senior Engineer"), "|"-joined, or "".
std::string parseContactDetails(std::string_view line, Contact& contact);

// "City", "City, State" or "City, State, Country" (further pieces are
// dropped); replaces any earlier location.
void parseLocation(std::string_view text, Contact& contact);
void parseExpLocation(std::string_view text, Experience& exp);

// A skills bullet's text: "**Category:** a, b" or "**Category**: a, b".
void parseSkillLine(std::string_view text, Skills& skills);

// A line under an experience heading: "**Company** | dates | location",
// "*technologies, ...*" or a "- highlight".
void parseExperienceLine(std::string_view line, Experience& exp);

// An education heading: "Institution — Degree" (the dash may also be an en
// dash or a hyphen between blanks).
void parseEducationH3(std::string_view text, Education& edu);
// The first line under an education heading: "|"-separated parts, each a
// GPA ("GPA: 3.8/4.0"), a date range, a single month-year date or a
// location.
void parseEducationMeta(std::string_view line, Education& edu);
// The other education lines: a "- **Thesis:** Title — [label](url)" bullet
// or a description bullet.
void parseEducationLine(std::string_view line, Education& edu);

// A project heading: "Name" or "Name — [label](url)".
void parseProjectH3(std::string_view text, Project& project);
// A line under a project heading: a date range (anywhere in a plain line; a
// bullet must be the range alone), "*technologies*" or a "- highlight".
void parseProjectLine(std::string_view line, Project& project);

// A certifications bullet's text: "**Name** – Issuer (notes)" or plain
// "Name". The issuer and notes are read from the text after the bold part
// (text before it is not kept). Appends to the list, creating it if absent.
void parseCertificationLine(std::string_view text, Resume& resume);
// A languages bullet's text: "**Name** – Proficiency" or plain "Name".
void parseLanguageLine(std::string_view text, Resume& resume);

// A month-year date ("January 2020", "Jan 2020", "Jan. 2020", "1/2020",
// "01/2020"; month names in any letter case) as the first day of that month,
// 00:00 UTC, with month precision. The zero date when the text is none of
// these.
PartialDate parseDate(std::string_view text);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_MARKDOWN_H_
