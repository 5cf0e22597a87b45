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
// step is linear in the size of the input. It fails on a document where no
// name is found and on data that is no text.
//
// The reader lives in markdown.cc (the document walk), markdown_dates.cc,
// markdown_contact.cc, markdown_vocabulary.cc (the words it knows),
// markdown_entries.cc (the line parsers of entries) and markdown_text.cc;
// markdown_internal.h declares the parts they share and their tests reach.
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

// Parses a Markdown resume. Fails when the data is no text, saying what it
// looks like ("not a text file: it looks like a PNG image"; also PDF, JPEG,
// Word and other documents, archives, programs, UTF-16 text, data with NUL
// bytes or mostly malformed UTF-8), and when no name is found anywhere, with
// "markdown parse error: no H1 heading found for contact name" (the text
// callers and users have long seen).
base::Result<MarkdownResume> parseMarkdown(std::string_view data);

// A month-year date ("January 2020", "Jan 2020", "Jan. 2020", "1/2020",
// "01/2020"; month names in any letter case) as the first day of that month,
// 00:00 UTC, with month precision. The zero date when the text is none of
// these.
PartialDate parseDate(std::string_view text);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_MARKDOWN_H_
