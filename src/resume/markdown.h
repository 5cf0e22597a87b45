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
//   ## Publications       (Papers, Veröffentlichungen, 论文, ...)
//   - **Title**, *Venue*, 2021. [PDF](https://example.com/p.pdf)
//
//   ## Awards             (Honors, Auszeichnungen, Premios, 受賞歴, ...)
//   - **Best Paper** – SIGMOD, 2021
//
//   ## Volunteering       (Volunteer Experience, Ehrenamt, ...; read as
//   ### Mentor — Code Club          positions are, the title as the role)
//
//   ## Interests          (Hobbies, Interessen, 趣味, ...)
//   - **Music:** jazz, piano
//
//   ## References         (Referenzen, Références, 推荐人, ...)
//   - **Jane Doe**, Engineering Manager at Acme — jane@example.com
//
//   ## Talks              (any heading it does not know: a custom section)
//   ### Title | Venue | City
//   May 2022
//   - A highlight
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
// In the sections that list things (publications, awards, interests,
// references and custom sections) an entry heading or a bold line of its
// own heads an entry and the lines under it are its details; without one,
// every list item (numbered ones too) or line is an entry, and an indented
// line adds to the one above it.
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
  // The section key of every section heading, in document order, repeats
  // included (a custom section by its key); empty when the document has
  // none.
  std::vector<std::string> section_order;
  // One line per piece of text that found no place in the record (a line
  // outside any rule), for example:
  // line 12 "CKA without a bullet": not a list item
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
  sectionPublications = 9,
  sectionAwards = 10,
  sectionVolunteer = 11,
  sectionInterests = 12,
  sectionReferences = 13,
  // A section of the person's own (a heading the classifier does not know),
  // kept in the record's custom_sections. classifySection never returns it.
  sectionCustom = 14,
};

// The section key used in the section order ("summary", "skills", ...);
// empty for sectionNone.
std::string_view sectionKey(section s);

// The line parsers parseMarkdown is built from. Each takes one line (or the
// text of a heading or bullet) and fills the record passed to it; text that
// fits none of its rules leaves the record as it was.

// Classifies a heading by its lower-cased text: equal to summary, profile or
// about; else containing skill; else volunteering when a volunteer word
// (volunteer, Ehrenamt, ...) comes no later than any experience word
// ("Volunteer Experience", not "Work Experience & Volunteering"); else
// containing experience (or equal to work history or employment),
// education, project, certif, language, in that order; else, on the text
// folded to lower case without accents, the synonyms and other languages'
// words of contact, summary, education, certifications, projects,
// languages, skills, volunteering, publications, awards, interests,
// references and experience, in that order, each at the start of a word.
// sectionNone for any other heading (the parser makes it a custom
// section). Every section but the summary and contact stores `title` as
// its title; the optional ones create their list when it is absent.
section classifySection(std::string_view title, Resume& resume);

// Whether every word of a heading is a section word (of any section) or a
// joining word ("and", "&", "selected"): "Honors & Awards" is, "Paper Mill
// Co" is not. Plain-text lines in mixed case head a publications, awards,
// volunteering, interests or references section only when this holds.
bool onlySectionWords(std::string_view title);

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

// The entries of the listing sections. Each reads one head (a list item's
// text, a line, or an entry heading) into the entry passed to it and fills a
// field only where the text plainly is that thing; what it cannot tell
// apart stays in the title (or, for a sentence, the summary).
//
// A publication: a title in bold or quotes (else the text before a dash or
// bar, else all of it), the authors before it when they read as a list of
// names ("Lovelace, A., Babbage, C. (1843). Title. *Venue*." too), the venue
// after it (in italics where set off so), a date or year at either end of
// those parts, and the address of its first link (a link labelled only
// "PDF", "DOI", ... leaves no text) or bare address or "doi:".
void parsePublicationLine(std::string_view text, Publication& pub);
// An award: "**Title** – Awarder, 2021", "Title, Awarder (2021)", "2019:
// Title"; a longer text after the title is its summary.
void parseAwardLine(std::string_view text, AwardEntry& award);
// An interest: "**Name:** a, b", "Name: a, b" or just "Name".
void parseInterestLine(std::string_view text, Interest& interest);
// A referee: e-mail addresses and phone numbers (also mailto: and tel:
// links) go to the contact; "**Name**, rest" or "Name – rest" (where Name
// reads as a person's name) give the name; the rest is the reference.
void parseReferenceLine(std::string_view text, Reference& ref);
// An entry of a section of the person's own: a date range anywhere (else a
// date at either end), a link's address, "**Title** rest" or "Title | rest"
// (also dashes between blanks and " · "), the rest as the subtitle, and a
// last piece that reads as a place as the location.
void parseCustomEntryHead(std::string_view text, CustomEntry& entry);

// The key of a custom section titled `title`: the title folded to lower case
// without accents, runs of other characters as one "-", starting with a
// letter ("2024 Talks & Panels" is "talks-panels"); "section-N" (N the
// section's number among `taken` plus one) where no ASCII letter is left or
// the word is a built-in key; "-2", "-3", ... appended until no section in
// `taken` has it. Always satisfies IsCustomSectionKey.
std::string customSectionKey(std::string_view title, const Slice<CustomSection>& taken);

// A month-year date ("January 2020", "Jan 2020", "Jan. 2020", "1/2020",
// "01/2020"; month names in any letter case) as the first day of that month,
// 00:00 UTC, with month precision. The zero date when the text is none of
// these.
PartialDate parseDate(std::string_view text);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_MARKDOWN_H_
