/*
 * Checks how Markdown and plain-text resumes turn into a Resume record, and fixes the exact result
 * for many ways of writing the same thing. Whole documents go through parseMarkdown, which also
 * returns the section order and the lines it could not place; single lines go straight to the line
 * parsers, which write into a record the caller passes in; a few documents go through the loader,
 * to check format choice, default order and validation. Most tests are tables of input and
 * expected text, with small helpers that flatten dates, locations and lists into strings so that a
 * failure prints readably. Size and presence are asserted with ASSERT before elements are indexed
 * or optionals dereferenced, because an EXPECT would carry on into a missing value.
 */
#include "src/resume/markdown_internal.h"

#include <gtest/gtest.h>

#include "src/base/json_codec.h"
#include "src/resume/loader.h"
#include "testing/temp_dir.h"

namespace quillet::resume {
namespace {

using Order = std::vector<std::string>;
using Strings = std::vector<std::string>;

// Gives back just the record, so tests that look at section_order or unplaced call parseMarkdown
// themselves. A parse failure is reported but does not stop the test: the caller goes on with an
// empty Resume, and its later checks fail as well.
Resume parse(std::string_view doc) {
  // The result is a non-const local so that the record can be moved out of it below.
  auto r = parseMarkdown(doc);
  // EXPECT is needed here, since ASSERT returns from the function without a value and would not
  // compile in one that returns a Resume.
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? std::move(r->resume) : Resume{};
}

// Copies a Slice into a vector, so that it can be compared with a plain braced list and printed
// element by element on failure.
Strings strs(const Slice<std::string>& s) { return Strings(s.begin(), s.end()); }

// The zero date becomes an empty string, so a table can write "no date found" as "".
std::string text(const PartialDate& d) { return d.IsZero() ? "" : d.CanonicalText(); }
// An absent optional reads "none", which keeps it apart from a date that is present but zero,
// shown as "". A start date is a plain PartialDate and so gives "" when missing, while an end date
// is optional and gives "none".
std::string text(const std::optional<PartialDate>& d) { return d ? text(*d) : "none"; }

// Joins the three parts with bars and keeps empty ones, so the result shows which part a word
// landed in: "London||UK" has a country and no state, "Austin|TX|" a state and no country.
std::string where(const std::optional<Location>& loc) {
  if (!loc) return "none";
  // Both bars are printed even when state and country are empty, so a lone city reads "London||"
  // and cannot be mistaken for a missing location, which is "none".
  return loc->city + "|" + loc->state + "|" + loc->country;
}

// Pins down parseDate on its own, which is stricter than the entry parsers: it wants a month and a
// four-digit year and rejects a year alone or "Sept.". The tests further down expect "2018" and
// "Sept. 2019" to be dates in experience and project lines, so those lines cannot depend on this
// function alone. Widening it here would change these rows.
TEST(MarkdownDateTest, MonthYearLayouts) {
  // Holds the raw input and the expected canonical text. In "M.a.y 2020" the dots go first,
  // leaving "May 2020" and so "2020-05"; "Jan 20201" and "Jan 202" fail because the year must have
  // exactly four digits.
  struct Case {
    std::string in;
    std::string want;  // "" for the zero date
  } cases[] = {
      {"January 2020", "2020-01"},
      {"september 2019", "2019-09"},
      {"Jan 2020", "2020-01"},
      {"DEC 2021", "2021-12"},
      {"Jan. 2020", "2020-01"},
      {"Sep. 2019", "2019-09"},
      {"  May 2021 ", "2021-05"},
      {"Jan   2020", "2020-01"},  // runs of blanks are one blank
      {"M.a.y 2020", "2020-05"},  // every dot is dropped first
      {"1/2020", "2020-01"},
      {"12/2020", "2020-12"},
      {"01/2020", "2020-01"},
      {"Sept. 2019", ""},  // not an abbreviation the layouts know
      {"Sept 2019", ""},
      {"Janu 2020", ""},
      {"Jan\t2020", ""},
      {"Jan2020", ""},
      {"Jan 20201", ""},
      {"Jan 202", ""},
      {"Jan 2O20", ""},
      {"13/2020", ""},
      {"0/2020", ""},
      {"2020", ""},
      {"Present", ""},
      {"", ""},
  };
  // The input is streamed into every check, since the line number of a failure is the same for the
  // whole table.
  for (const auto& c : cases) {
    PartialDate d = parseDate(c.in);
    EXPECT_EQ(text(d), c.want) << c.in;
    // Precision is checked only for rows that expect a date. It matters because the date is stored
    // as a full point in time, and precision is what says that the day was not in the input.
    if (!c.want.empty()) {
      EXPECT_EQ(d.precision, PrecisionMonth) << c.in;
    }
  }
  // A month without a day is stored as the first of that month at midnight, so "Mar 2021" compares
  // equal to 1 March 2021.
  EXPECT_EQ(parseDate("Mar 2021").time, base::Time::Date(2021, 3, 1, 0, 0, 0, 0, 0));
  // The text helper asks IsZero; here the stricter-sounding IsZeroValue is asked directly, on
  // input that matches no layout.
  EXPECT_TRUE(parseDate("nonsense").IsZeroValue());
}

// A contact name is the one thing a document must supply: without it parsing fails, however
// complete the rest is. The rows cover empty input, section headings that must not be taken for a
// name, a heading with nothing but blanks, a sentence ending in a full stop, and front matter with
// a title but no name.
TEST(MarkdownTest, MissingNameFails) {
  const char* docs[] = {
      "",
      // Every section, but nothing before the first that names anyone.
      "## Summary\nS\n## Skills\n- **Go:** x\n## Experience\n### Eng\n**Co** | Jan 2020 – Present\n"
      "## Education\n### MIT — BS\n## Projects\n### P\n## Certifications\n- C\n## Languages\n- L\n",
      "#   \n",
      "just a sentence that names nobody at all, ending with a full stop.\n",
      "---\ntitle: CV\n---\n## Skills\n- Go\n",
  };
  for (const char* doc : docs) {
    auto r = parseMarkdown(doc);
    // Stops the test if a document parses after all, because the next line reads the error, which
    // a successful result does not hold.
    ASSERT_FALSE(r) << doc;
    // The message is the same for every cause, and it speaks of an H1 even though other shapes are
    // accepted as names too. Callers may compare it as text, so rewording it is a visible change.
    EXPECT_EQ(r.error().message(), "markdown parse error: no H1 heading found for contact name");
  }
  // The loader passes the parser's message on behind a prefix of its own rather than replacing it.
  auto loaded = LoadResumeFromBytes("## Summary\nS\n", "markdown");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "failed to parse Markdown: markdown parse error: no H1 heading found for contact name");
}

// Lists the places a name may come from when the H1 is missing or untidy: an underlined heading,
// front matter, a lower heading above the first section, a bold line, or a plain first line.
// Decoration is stripped on the way: bold markers, closing hashes, a leading emoji, a trailing
// colon and the target of a link. The last row fixes the priority, since an H1 is preferred even
// to a heading that comes before it.
TEST(MarkdownTest, NameShapes) {
  struct Case {
    std::string doc;
    std::string name;
  } cases[] = {
      {"#Ada Lovelace\n", "Ada Lovelace"},
      {"# **Ada Lovelace** #\n", "Ada Lovelace"},
      {"# \xF0\x9F\x91\x8B Ada Lovelace:\n", "Ada Lovelace"},
      {"Ada Lovelace\n============\n\nLondon\n", "Ada Lovelace"},
      {"---\nname: \"Ada Lovelace\"\nemail: ada@example.com\n---\n## Skills\n- Go\n", "Ada Lovelace"},
      {"## Ada Lovelace\nada@example.com\n## Skills\n- Go\n", "Ada Lovelace"},
      {"### [Ada Lovelace](https://ada.dev)\n", "Ada Lovelace"},
      {"**Ada Lovelace**\nada@example.com\n", "Ada Lovelace"},
      {"Ada Lovelace\nada@example.com | London\n\nEXPERIENCE\n", "Ada Lovelace"},
      // An H1 wins over an earlier H2.
      {"## Grace\n# Ada\n", "Ada"},
  };
  // Only the name is compared; what the remaining lines of these documents yield is covered by the
  // contact tests.
  for (const auto& c : cases) EXPECT_EQ(parse(c.doc).contact.name, c.name) << c.doc;
  // Front matter gives the other contact details too.
  Resume fm = parse("---\nname: Ada\nemail: ada@example.com\nphone: +44 20 7946 0000\ngithub: ada\n---\n");
  // This document consists of nothing but front matter, so every value below must come from its
  // keys.
  EXPECT_EQ(fm.contact.email, "ada@example.com");
  EXPECT_EQ(fm.contact.phone, "+44 20 7946 0000");
  ASSERT_EQ(fm.contact.links.size(), 1u);
  EXPECT_EQ(fm.contact.links[0].uri, "https://github.com/ada");
  // H1s after the name are sections.
  auto later = parseMarkdown("# Ada\n# Experience\n## Engineer at Acme\n- Built it\n# Skills\n- Go\n");
  // Once the first H1 has been used as the name, the document's levels shift: further H1s open
  // sections and the H2s below them are entries instead of sections.
  ASSERT_TRUE(later);
  // Both H1 sections are present and the H2 "Engineer at Acme" is not among them, which shows that
  // it was read as an entry.
  EXPECT_EQ(later->section_order, (Order{"experience", "skills"}));
  ASSERT_EQ(later->resume.experience.positions.size(), 1u);
  // The entry head "Engineer at Acme" is split at "at", and the second half is the employer.
  EXPECT_EQ(later->resume.experience.positions[0].company, "Acme");
}

// Guards the boundary between the name and what comes below it, where a break, a heading or
// ordinary text may follow directly. Reading one as the other would either invent contact details
// or lose a section.
TEST(MarkdownTest, WhatFollowsTheName) {
  // A thematic break right under the name: no contact details, and the break
  // is not read as anything else.
  for (const char* doc : {"# Ada Lovelace\n\n---\n## Summary\nHi\n", "#  Ada Lovelace  \n***\n"}) {
    // Both spellings of a break are tried, "---" after a blank line and "***" directly under the
    // heading; dashes also delimit front matter and underline headings, so they are easy to
    // misread.
    Resume r = parse(doc);
    EXPECT_EQ(r.contact.name, "Ada Lovelace") << doc;
    // The location must be absent, not present with three empty parts.
    EXPECT_FALSE(r.contact.location) << doc;
    EXPECT_TRUE(r.contact.links.empty()) << doc;
    EXPECT_EQ(r.contact.email, "") << doc;
    EXPECT_EQ(r.contact.phone, "") << doc;
  }

  // A heading right under the name is not a contact line: its section is read.
  auto r = parseMarkdown("# Ada\n\n## Summary\nAnalytical engine.\n");
  ASSERT_TRUE(r);
  // Had the heading been consumed as contact text, it would show up here as a place, and the
  // summary checked next would be missing.
  EXPECT_FALSE(r->resume.contact.location);
  EXPECT_EQ(r->resume.summary, "Analytical engine.");
  EXPECT_EQ(r->section_order, Order{"summary"});

  // Only the first non-blank line is the contact line; a later "# " is skipped.
  Resume two = parse("# Ada\n\n\nLondon\nParis\n# Grace\n");
  EXPECT_EQ(two.contact.name, "Ada");
  // The first place stays when a later line holds another one. Within a single line it is the
  // other way round: the ContactLine test expects "Berlin | Munich, Bavaria" to give Munich.
  EXPECT_EQ(where(two.contact.location), "London||");

  // The name is the last line.
  EXPECT_EQ(parse("# Ada").contact.name, "Ada");
}

// Covers parseContactLine, which splits a line at bars and sorts the pieces by their form, not by
// their position, into e-mail, phone, location and links. It fills the Contact it is given.
TEST(MarkdownTest, ContactLine) {
  Contact c;
  parseContactLine(
      "[ada@example.com](mailto: ada@example.com ) | +44 (20) 7946-0000 |  London, England, UK, Earth | "
      "[ GitHub ]( https://github.com/ada ) || [](https://ada.dev)",
      c);
  // A mailto link supplies the e-mail address and is not kept as a link; the blanks around the
  // address inside the parentheses are dropped.
  EXPECT_EQ(c.email, "ada@example.com");
  EXPECT_EQ(c.phone, "+44 (20) 7946-0000");
  // A location takes at most three comma-separated parts as city, state and country, so the
  // fourth, "Earth", is dropped. With two parts the second goes to country for "Germany" or "UK",
  // but to state for "Bavaria", "TX" or "PT".
  EXPECT_EQ(where(c.location), "London|England|UK");
  // Two links remain out of three bracketed pieces, because the mailto one became the e-mail. The
  // empty piece between the doubled bars adds nothing.
  ASSERT_EQ(c.links.size(), 2u);
  EXPECT_EQ(c.links[0].uri, "https://github.com/ada");
  EXPECT_EQ(c.links[0].label, "GitHub");
  EXPECT_EQ(c.links[1].uri, "https://ada.dev");
  // A link with an empty label is still kept, since its address is worth having.
  EXPECT_EQ(c.links[1].label, "");

  // The location column uses the output of the where helper, so "none" means that the piece was
  // rejected as a place. "Senior Software Engineer" is such a case: text left over is not turned
  // into a city just because nothing else claims it.
  struct Case {
    std::string line;
    std::string email;
    std::string phone;
    std::string location;
  } cases[] = {
      {"ada@example.com", "ada@example.com", "", "none"},  // a bare address is the e-mail too
      // Addresses and numbers are found anywhere; what is left beside them
      // is their label, and a location only where it reads as a place.
      {"mail ada@example.com", "ada@example.com", "", "none"},
      {"ada@localhost", "", "", "none"},
      {"555 12 34", "", "555 12 34", "none"},  // seven characters without blanks
      {"555 123", "", "", "none"},             // six are too few, and no place
      {"+1.555.123.4567", "", "+1.555.123.4567", "none"},
      {"Call 5551234", "", "5551234", "none"},
      {"\xF0\x9F\x93\xA7 Email: ada@example.com", "ada@example.com", "", "none"},
      {"Tel.: +49 30 1234567 \xE2\x80\xA2 Berlin, Germany", "", "+49 30 1234567", "Berlin||Germany"},
      {"Location: remote", "", "", "remote||"},
      {"Senior Software Engineer", "", "", "none"},
      {"Berlin | Munich, Bavaria", "", "", "Munich|Bavaria|"},  // the later location replaces
      {"Berlin,", "", "", "Berlin||"},
  };
  // A fresh Contact per row matters because the parser adds to what is already there, and details
  // from one row would hide a miss in the next.
  for (const auto& cs : cases) {
    Contact k;
    parseContactLine(cs.line, k);
    EXPECT_EQ(k.email, cs.email) << cs.line;
    EXPECT_EQ(k.phone, cs.phone) << cs.line;
    EXPECT_EQ(where(k.location), cs.location) << cs.line;
    // None of the rows contains a web address, so a link here would mean that an e-mail address or
    // a label was mistaken for one.
    EXPECT_TRUE(k.links.empty()) << cs.line;
  }
}

// Covers how a heading is matched to a section by the words in it, in several languages and
// regardless of case. When a title holds words of more than one section, a fixed preference
// decides: "Programming Languages and Skills" is skills, "Projects and Experience" is experience,
// and "Professional Summary" is a summary although "Professional Activity" counts as experience.
// Adding a word to one section can therefore take headings away from another, and these rows are
// there to show it.
TEST(MarkdownTest, ClassifySection) {
  struct Case {
    std::string title;
    section want;
  } cases[] = {
      {"Summary", sectionSummary},
      {"PROFILE", sectionSummary},
      {"about", sectionSummary},
      {"About Me", sectionSummary},
      {"Technical Skills", sectionSkills},
      {"Programming Languages and Skills", sectionSkills},
      {"Projects and Experience", sectionExperience},
      {"Work History", sectionExperience},
      {"Employment", sectionExperience},
      {"Employment History", sectionExperience},
      {"Career History", sectionExperience},
      {"Professional Activity", sectionExperience},
      {"Professional Summary", sectionSummary},
      {"Education History", sectionEducation},
      {"Networking Events", sectionNone},  // "work" must start a word
      {"Berufserfahrung", sectionExperience},
      {"Expérience professionnelle", sectionExperience},
      {"EXPERIENCIA LABORAL", sectionExperience},
      {"Experiência Profissional", sectionExperience},
      {"Esperienze lavorative", sectionExperience},
      {"Werkervaring", sectionExperience},
      {"\xE5\xB7\xA5\xE4\xBD\x9C\xE7\xBB\x8F\xE5\x8E\x86", sectionExperience},  // 工作经历
      {"\xE8\x81\xB7\xE5\x8B\x99\xE7\xB5\x8C\xE6\xAD\xB4", sectionExperience},  // 職務経歴
      {"Ausbildung", sectionEducation},
      {"Formación académica", sectionEducation},
      {"\xE6\x95\x99\xE8\x82\xB2\xE8\x83\x8C\xE6\x99\xAF", sectionEducation},  // 教育背景
      {"\xE5\xAD\xA6\xE6\xAD\xB4", sectionEducation},  // 学歴
      {"Kenntnisse", sectionSkills},
      {"Compétences", sectionSkills},
      {"\xE3\x82\xB9\xE3\x82\xAD\xE3\x83\xAB", sectionSkills},  // スキル
      {"Sprachen", sectionLanguages},
      {"Idiomas", sectionLanguages},
      {"Projekte", sectionProjects},
      {"Zertifikate", sectionCertifications},
      {"Licenses & Certifications", sectionCertifications},
      {"Kontakt", sectionContact},
      {"Personal Details", sectionContact},
      {"Objective", sectionSummary},
      {"Über mich", sectionSummary},
      {"Education & Training", sectionEducation},
      {"Side Projects", sectionProjects},
      {"Certificates", sectionCertifications},
      {"Spoken Languages", sectionLanguages},
      {"Hobbies", sectionInterests},
      {"SK\u0130LLS", sectionSkills},  // U+0130 lower-cases to i
  };
  for (const auto& c : cases) {
    // classifySection also writes titles into the record and creates sections, so each row gets
    // its own record.
    Resume r;
    EXPECT_EQ(classifySection(c.title, r), c.want) << c.title;
  }

  // From here on the side effects are checked. One record receives several headings in turn, as it
  // would while a document is read, and each heading's wording must be kept as the title of its
  // section.
  Resume r;
  classifySection("Summary", r);
  classifySection("Skills", r);
  classifySection("Work Experience", r);
  classifySection("Education", r);
  EXPECT_EQ(r.skills.title, "Skills");
  EXPECT_EQ(r.experience.title, "Work Experience");
  EXPECT_EQ(r.education.title, "Education");
  // Projects, certifications and languages are optional members that come into being when their
  // heading is met. Skills, experience and education are plain members and exist from the start.
  EXPECT_FALSE(r.projects);
  EXPECT_FALSE(r.certifications);
  EXPECT_FALSE(r.languages);
  classifySection("Open Source Projects", r);
  classifySection("Certifications", r);
  classifySection("Languages", r);
  // Checks the three together before the titles are read through the pointers below.
  ASSERT_TRUE(r.projects && r.certifications && r.languages);
  EXPECT_EQ(r.projects->title, "Open Source Projects");
  EXPECT_EQ(r.certifications->title, "Certifications");
  EXPECT_EQ(r.languages->title, "Languages");
  // Created but empty: the lists are missing, not empty.
  EXPECT_TRUE(r.projects->projects.IsNil());
  classifySection("Honours", r);
  // "Honours" is stored under awards with the title as written, so the person's own wording
  // survives the mapping to a known section.
  ASSERT_TRUE(r.awards);
  EXPECT_EQ(r.awards->title, "Honours");
  EXPECT_TRUE(r.awards->items.IsNil());
  // Creating one optional section must not bring the others along, otherwise empty sections would
  // appear in the output.
  EXPECT_FALSE(r.publications || r.volunteer || r.interests || r.references);

  // sectionKey gives the name used in the section order. A section that was not recognised and a
  // custom one both give an empty string; a custom section gets its key from its title, through
  // customSectionKey.
  EXPECT_EQ(sectionKey(sectionCertifications), "certifications");
  EXPECT_EQ(sectionKey(sectionNone), "");
  EXPECT_EQ(sectionKey(sectionVolunteer), "volunteer");
  EXPECT_EQ(sectionKey(sectionCustom), "");
}

// A section may come up more than once. The order then lists its key once per heading, the entries
// of later headings are appended to the earlier ones, and both the title and the summary text are
// those of the last heading. Here seven headings give seven keys, with "skills", "experience" and
// "summary" each appearing twice.
TEST(MarkdownTest, SectionOrderAndRepeatedSections) {
  auto r = parseMarkdown(
      "# Ada\n"
      "## Summary\nFirst summary.\n"
      "## Skills\n- **Go:** x\n"
      "## Hobbies\n- Chess\n### Poetry\n"
      "## Experience\n### Engineer\n**A**\n"
      "## Skills\n- **C++:** y\n"
      "## Experience History\n### Lead\n**B**\n"
      "## About\nLater\nsummary.\n");
  ASSERT_TRUE(r);
  // The keys follow the meaning of the heading rather than its text: "Hobbies" is listed as
  // "interests" and "About" as "summary".
  EXPECT_EQ(r->section_order,
            (Order{"summary", "skills", "interests", "experience", "skills", "experience", "summary"}));
  ASSERT_TRUE(r->resume.interests);
  // The bullet and the H3 below it both count as items, although one is a list entry and the other
  // a heading.
  ASSERT_EQ(r->resume.interests->items.size(), 2u);
  EXPECT_EQ(r->resume.interests->items[1].name, "Poetry");
  // The earlier summary is gone and not joined to the new one, while the line break inside the new
  // one is kept.
  EXPECT_EQ(r->resume.summary, "Later\nsummary.");
  ASSERT_EQ(r->resume.skills.categories.size(), 2u);
  // The second Skills heading adds a category after the one already read.
  EXPECT_EQ(r->resume.skills.categories[1].category, "C++");
  ASSERT_EQ(r->resume.experience.positions.size(), 2u);
  EXPECT_EQ(r->resume.experience.positions[1].company, "B");
  // The positions of both headings are kept, but the title was overwritten when the second heading
  // was classified.
  EXPECT_EQ(r->resume.experience.title, "Experience History");

  auto none = parseMarkdown("# Ada\nLondon\nada@example.com\n");
  ASSERT_TRUE(none);
  // A document with nothing but contact details has no sections, and the parser reports that
  // truthfully with an empty list.
  EXPECT_TRUE(none->section_order.empty());
  auto loaded = LoadResumeFromBytes("# Ada\nLondon\nada@example.com\n", "MD");
  ASSERT_TRUE(loaded);
  // The loader turns that empty list into the default order. The format name is given as "MD"
  // here, so it is matched without regard to case.
  EXPECT_EQ((*loaded)->GetSectionOrder(), DefaultSectionOrder());
}

// Summary text is cleaned line by line: blanks at both ends go, single line breaks stay, and
// paragraphs are parted by exactly one blank line.
TEST(MarkdownTest, Summary) {
  Resume r = parse(
      "# Ada\n---\n"
      "## Summary\n\n"
      "  First line  \n"
      "second line\n"
      "\n"
      "### Not an entry\n"
      "---\n"
      "Second paragraph.\n\n");
  // Between the two paragraphs the input has a blank line, a heading and a break. The last two are
  // dropped without leaving extra blank lines behind.
  EXPECT_EQ(r.summary, "First line\nsecond line\n\nSecond paragraph.");

  // Two summary sections: the later one wins.
  EXPECT_EQ(parse("# Ada\n## Summary\nOld.\n## Skills\n## Profile\nNew.\n").summary, "New.");
}

// A bold start names the category and the comma-separated rest gives the items. Each such line
// makes a category of its own, even when the name was used before, so the two "Databases" lines
// are not merged.
TEST(MarkdownTest, SkillLines) {
  Resume r = parse(
      "# Ada\n## Skills\n"
      "- **Databases:** PostgreSQL, Redis\n"
      "- **Databases**: PostgreSQL, Redis\n"
      "* **Tools** : make, , ninja ,\n"
      "- **Empty:**\n"
      "- Go, Rust\n"
      "**Languages:** C++\n");
  // Plain lists and lines with a category of their own count too.
  ASSERT_EQ(r.skills.categories.size(), 6u);
  // A bullet without a bold start has no category name, and its items are stored under an empty
  // one.
  EXPECT_EQ(r.skills.categories[4].category, "");
  EXPECT_EQ(strs(r.skills.categories[4].items), (Strings{"Go", "Rust"}));
  EXPECT_EQ(r.skills.categories[5].category, "Languages");
  EXPECT_EQ(strs(r.skills.categories[5].items), (Strings{"C++"}));
  // The first two lines differ just in whether the colon stands inside or outside the bold
  // markers, and must come out the same.
  for (int i : {0, 1}) {
    EXPECT_EQ(r.skills.categories[i].category, "Databases");
    EXPECT_EQ(strs(r.skills.categories[i].items), (Strings{"PostgreSQL", "Redis"}));
  }
  EXPECT_EQ(r.skills.categories[2].category, "Tools");
  // Empty pieces are skipped: "make, , ninja ," has four pieces after splitting, of which two are
  // blank, leaving "make" and "ninja".
  EXPECT_EQ(strs(r.skills.categories[2].items), (Strings{"make", "ninja"}));
  EXPECT_EQ(r.skills.categories[3].category, "Empty");
  // A category that lists nothing is still kept, so its name is not lost.
  EXPECT_TRUE(r.skills.categories[3].items.empty());
}

// Follows a whole section: an H3 starts a position, the line with bars below it gives employer,
// dates and place, an italic line the technologies, and bullets the highlights. Text before the
// first H3 belongs to no position and changes nothing in the record.
TEST(MarkdownTest, ExperienceEntry) {
  auto r = parseMarkdown(
      "# Ada\n"
      "## Professional Experience\n"
      "Text before any entry is ignored.\n"
      "- So is this bullet.\n"
      "### Senior Engineer\n"
      "**Acme Corp** | Jan 2020 – Present | Berlin, Germany\n"
      "*C++, Bazel, , gRPC*\n"
      "- Led the build migration.\n"
      "* Cut CI time in half.\n"
      "Plain text is ignored.\n"
      "### Engineer\n"
      "**Initech** | Paris | Mar 2016—Dec 2019 |\n"
      "### Intern\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->section_order, Order{"experience"});
  EXPECT_EQ(r->resume.experience.title, "Professional Experience");
  // Positions stay in the order of the document, so the checks below can go by index.
  const auto& p = r->resume.experience.positions;
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].title, "Senior Engineer");
  EXPECT_EQ(p[0].company, "Acme Corp");
  EXPECT_EQ(p[0].dates.start.CanonicalText(), "2020-01");
  EXPECT_EQ(p[0].dates.start.precision, PrecisionMonth);
  // "Present" leaves the end unset; a missing end is how the record says that the job goes on.
  EXPECT_FALSE(p[0].dates.end);
  EXPECT_EQ(where(p[0].location), "Berlin||Germany");
  // The italic line is split at commas like a skill list, and the blank piece between "Bazel" and
  // "gRPC" is dropped.
  EXPECT_EQ(strs(p[0].technologies), (Strings{"C++", "Bazel", "gRPC"}));
  // Both bullet markers, "-" and "*", are accepted, and the plain line after them is not added as
  // a highlight.
  EXPECT_EQ(strs(p[0].highlights), (Strings{"Led the build migration.", "Cut CI time in half."}));

  EXPECT_EQ(p[1].company, "Initech");
  EXPECT_EQ(text(p[1].dates.start), "2016-03");
  // The em dash here has no blanks around it, "Mar 2016—Dec 2019", and still separates the two
  // dates. The place also comes before the dates in this line, so the pieces are told apart by
  // content.
  EXPECT_EQ(text(p[1].dates.end), "2019-12");
  // The trailing "|" does not wipe out the location.
  EXPECT_EQ(where(p[1].location), "Paris||");

  EXPECT_EQ(p[2].title, "Intern");
  // A head with nothing under it still makes a position, with its title set and everything else
  // left at zero.
  EXPECT_TRUE(p[2].dates.start.IsZeroValue());
}

// Covers the line below a position's head on its own. The end column holds "none" both for an open
// range and for a line without dates, so the start column is what tells the two apart: "2019-06"
// and "none" is an ongoing job, "" and "none" has no dates at all.
TEST(MarkdownTest, ExperienceLines) {
  // In the row with "Remote | Lisbon, PT" the later place replaces the earlier one. In "**Acme |
  // Mar 2018" the bold is never closed, so no employer is read, but the date in the next piece
  // still is. The "(contract)" after a closed bold does not become part of the company.
  struct Case {
    std::string line;
    std::string company, start, end, location;
  } cases[] = {
      {"**Acme** | Sept. 2019 – May 2021", "Acme", "2019-09", "2021-05", "none"},
      {"**Acme** | Sep. 2019 – May 2021", "Acme", "2019-09", "2021-05", "none"},
      // "present", "current" and "now" open a range in any letter case.
      {"**Acme** | June 2019 - present", "Acme", "2019-06", "none", "none"},
      {"**Acme** | 06/2019 to Now", "Acme", "2019-06", "none", "none"},
      {"**Acme** | 2017 — 2019", "Acme", "2017", "2019", "none"},
      {"**Acme** | März 2017 bis heute", "Acme", "2017-03", "none", "none"},
      {"**Acme** | 2019年3月 - 2021年5月", "Acme", "2019-03", "2021-05", "none"},
      // One date is a point in time: it ends where it starts, so that no
      // "Present" the input never said is printed after it.
      {"**Acme** | Mar 2018", "Acme", "2018-03", "2018-03", "none"},
      {"**Acme** | 2018", "Acme", "2018", "2018", "none"},
      {"**Acme** | Remote | Lisbon, PT", "Acme", "", "none", "Lisbon|PT|"},
      {"**Acme | Mar 2018", "", "2018-03", "2018-03", "none"},
      {"**Acme** (contract) | Jan 2020 – Jan 2021", "Acme", "2020-01", "2021-01", "none"},
  };
  for (const auto& c : cases) {
    // A new Experience for each row, since the parser leaves fields alone that the line does not
    // mention.
    Experience e;
    parseExperienceLine(c.line, e);
    EXPECT_EQ(e.company, c.company) << c.line;
    EXPECT_EQ(text(e.dates.start), c.start) << c.line;
    EXPECT_EQ(text(e.dates.end), c.end) << c.line;
    EXPECT_EQ(where(e.location), c.location) << c.line;
  }

  // An open range keeps an end read before; a later range replaces the start.
  Experience e;
  // The same record is passed twice on purpose, to show how a second line changes what the first
  // one set.
  parseExperienceLine("**Acme** | Jan 2019 – Feb 2020", e);
  parseExperienceLine("**Acme** | Mar 2019 – Present", e);
  EXPECT_EQ(text(e.dates.start), "2019-03");
  // "Present" sets no end, and it does not clear one either: after "Jan 2019 – Feb 2020" and then
  // "Mar 2019 – Present" the record holds 2019-03 to 2020-02.
  EXPECT_EQ(text(e.dates.end), "2020-02");
}

// An H3 holds institution and degree, parted by a dash with blanks around it. Below it come one
// line of details with bars and any number of bullets, in either order. A bullet that starts with
// a bold "Thesis:" is stored as the thesis, the rest as descriptions of the degree.
TEST(MarkdownTest, EducationEntry) {
  auto r = parseMarkdown(
      "# Ada\n"
      "## Education\n"
      "### Georgia Institute of Technology — B.S. Computer Science\n"
      "Georgia Tech | GPA: 3.8/4.0 | Aug 2015 - May 2019\n"
      "- **Thesis:** Fast Parsers – [PDF](https://example.com/t.pdf)\n"
      "- Minor in Mathematics\n"
      "Not a bullet.\n"
      "### Wilkes-Barre College\n"
      "- Dean's list\n"
      "Cambridge, MA | gpa:3.9 / 4.0 | Sep 2012\n"
      "- **thesis:** Untitled work\n"
      "- **Thesis:** Final Title - no link here\n"
      "### MIT - M.S.\n"
      "2019 | Boston\n");
  ASSERT_TRUE(r);
  // The three entries differ in what they leave out: the second has no degree, the third neither
  // bullets nor a grade.
  const auto& in = r->resume.education.institutions;
  ASSERT_EQ(in.size(), 3u);

  EXPECT_EQ(in[0].institution, "Georgia Institute of Technology");
  EXPECT_EQ(in[0].degree.name, "B.S. Computer Science");
  // A piece of the detail line that is neither a grade nor a date is taken as the location, so
  // "Georgia Tech" ends up as a city.
  EXPECT_EQ(where(in[0].location), "Georgia Tech||");
  // The grade is split at the slash and both halves stay text, so "4.0" does not turn into "4".
  // The label is matched in any letter case, and blanks around the slash are allowed, as in
  // "gpa:3.9 / 4.0" of the next entry.
  ASSERT_TRUE(in[0].gpa);
  EXPECT_EQ(in[0].gpa->gpa, "3.8");
  EXPECT_EQ(in[0].gpa->max_gpa, "4.0");
  EXPECT_EQ(text(in[0].dates.start), "2015-08");
  EXPECT_EQ(text(in[0].dates.end), "2019-05");
  ASSERT_TRUE(in[0].thesis);
  // The dash and the link behind it are cut from the title, and the link is stored separately with
  // its label.
  EXPECT_EQ(in[0].thesis->title, "Fast Parsers");
  EXPECT_EQ(in[0].thesis->link.uri, "https://example.com/t.pdf");
  EXPECT_EQ(in[0].thesis->link.label, "PDF");
  // A plain line under the degree is a line of it too, not dropped.
  EXPECT_EQ(strs(in[0].degree.descriptions), (Strings{"Minor in Mathematics", "Not a bullet."}));

  // A hyphen without blanks does not split; a bullet does not take the meta
  // line's place, so the meta line may follow it.
  EXPECT_EQ(in[1].institution, "Wilkes-Barre College");
  EXPECT_EQ(in[1].degree.name, "");
  // The thesis bullets are not repeated among the descriptions, which leaves a single line here.
  EXPECT_EQ(strs(in[1].degree.descriptions), Strings{"Dean's list"});
  EXPECT_EQ(where(in[1].location), "Cambridge|MA|");
  ASSERT_TRUE(in[1].gpa);
  EXPECT_EQ(in[1].gpa->gpa, "3.9");
  EXPECT_EQ(text(in[1].dates.start), "2012-09");
  // One date alone sets both ends, so a single month does not look like a course that is still
  // running.
  EXPECT_EQ(text(in[1].dates.end), "2012-09");
  ASSERT_TRUE(in[1].thesis);  // the later thesis replaces the earlier
  // Without a link after the dash, the dash is part of the title.
  EXPECT_EQ(in[1].thesis->title, "Final Title - no link here");
  // Nothing followed the dash as a link, and no address is left over from the thesis that was
  // replaced.
  EXPECT_EQ(in[1].thesis->link.uri, "");

  EXPECT_EQ(in[2].institution, "MIT");
  EXPECT_EQ(in[2].degree.name, "M.S.");
  EXPECT_EQ(where(in[2].location), "Boston||");
  // The detail line "2019 | Boston" gives a date although parseDate on its own would reject a bare
  // year.
  EXPECT_EQ(text(in[2].dates.start), "2019");  // a year alone is a date
}

// A project head holds a name and possibly a link after a dash; below it dates, an italic line of
// technologies and bullets. The difficult part is a bullet that contains a range: it sets the
// dates only when the range is the whole bullet.
TEST(MarkdownTest, ProjectEntry) {
  auto r = parseMarkdown(
      "# Ada\n"
      "## Projects\n"
      "### quillet — [GitHub](https://github.com/example/quillet)\n"
      "Jan 2021 – Present\n"
      "*C++, RE2*\n"
      "- Parses resumes.\n"
      "### Engine — a calculating machine\n"
      "Sept. 2019 – May 2021\n"
      "- Grew from Jan 2020 - Mar 2021 in scope\n"
      "### Loom\n"
      "Sep. 2019 – May 2021\n"
      "### Jacquard\n"
      "- Mar 2022 – Present\n");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->resume.projects);
  const auto& p = r->resume.projects->projects;
  ASSERT_EQ(p.size(), 4u);
  // The name ends at the dash, and the link behind it goes into its own field with its label.
  EXPECT_EQ(p[0].name, "quillet");
  EXPECT_EQ(p[0].link.uri, "https://github.com/example/quillet");
  EXPECT_EQ(p[0].link.label, "GitHub");
  // Dates are optional on a project, unlike on a position, so their presence is asserted before
  // they are read.
  ASSERT_TRUE(p[0].dates);
  EXPECT_EQ(text(p[0].dates->start), "2021-01");
  EXPECT_FALSE(p[0].dates->end);
  EXPECT_EQ(strs(p[0].technologies), (Strings{"C++", "RE2"}));
  EXPECT_EQ(strs(p[0].highlights), Strings{"Parses resumes."});

  // A bullet that only mentions a range stays a highlight.
  EXPECT_EQ(p[1].name, "Engine");
  // The text after the dash in this head is no link, so the address stays empty.
  EXPECT_EQ(p[1].link.uri, "");
  ASSERT_TRUE(p[1].dates);
  EXPECT_EQ(text(p[1].dates->start), "2019-09");
  // The bullet stays as written, and the dates still show the plain line above it: the start
  // remains 2019-09 and does not become 2020-01.
  EXPECT_EQ(strs(p[1].highlights), Strings{"Grew from Jan 2020 - Mar 2021 in scope"});

  ASSERT_TRUE(p[2].dates);
  EXPECT_EQ(text(p[2].dates->start), "2019-09");
  // "Sept." in the entry before and "Sep." here lead to the same dates.
  EXPECT_EQ(text(p[2].dates->end), "2021-05");

  // A bullet that is nothing but the range gives the dates.
  ASSERT_TRUE(p[3].dates);
  EXPECT_EQ(text(p[3].dates->start), "2022-03");
  EXPECT_FALSE(p[3].dates->end);
  // The bullet was used up as the dates and must not be shown a second time as a highlight.
  EXPECT_TRUE(p[3].highlights.empty());

  // Anywhere in a plain line, the range replaces earlier dates.
  Project later;
  parseProjectLine("Jan 2020 – Feb 2020", later);
  // The words around the range do not stop it from being read, since this is a plain line and not
  // a bullet. The earlier January to February 2020 range is replaced as a whole.
  parseProjectLine("Released Mar 2021 - Apr 2021 (beta)", later);
  ASSERT_TRUE(later.dates);
  EXPECT_EQ(text(later.dates->start), "2021-03");
  EXPECT_EQ(text(later.dates->end), "2021-04");

  Project only;
  parseProjectLine("Sept. 2019 – May 2021", only);
  ASSERT_TRUE(only.dates);
  EXPECT_EQ(text(only.dates->end), "2021-05");
  // A plain line that gives the dates leaves no text behind as a highlight.
  EXPECT_TRUE(only.highlights.empty());
}

// Certification and language lines are short and come in many forms, so both are tested line by
// line. The parser appends to the record it is given, and the number of entries must match the
// number of lines, which shows that no line is split or lost.
TEST(MarkdownTest, CertificationAndLanguageLines) {
  struct Cert {
    std::string line, name, issuer, notes;
  } certs[] = {
      {"**CKA** – CNCF (expires 2026)", "CKA", "CNCF", "expires 2026"},
      {"**AWS SAA** —  Amazon Web Services", "AWS SAA", "Amazon Web Services", ""},
      {"**PMP** -- PMI (2019) (renewed)", "PMP", "PMI (2019)", "renewed"},
      {"**OSCP** (in progress)", "OSCP", "", "in progress"},
      {"**CISSP**", "CISSP", "", ""},
      {"Scrum Master (PSM I)", "Scrum Master (PSM I)", "", ""},
      // The rest is what follows the bold part, wherever it stands.
      {"Certified **Kubernetes** Administrator – CNCF", "Kubernetes", "Administrator – CNCF", ""},
  };
  Resume r;
  // All rows go into one record, which also shows that the parser creates the optional section
  // itself when no heading has done so.
  for (const auto& c : certs) parseCertificationLine(c.line, r);
  ASSERT_TRUE(r.certifications);
  ASSERT_EQ(r.certifications->items.size(), std::size(certs));
  // Entries are matched to rows by index, so the order of appending is checked as well.
  for (size_t i = 0; i < std::size(certs); ++i) {
    const auto& got = r.certifications->items[i];
    EXPECT_EQ(got.name, certs[i].name) << certs[i].line;
    EXPECT_EQ(got.issuer, certs[i].issuer) << certs[i].line;
    // Just the last pair of parentheses is the note: "PMI (2019) (renewed)" gives the issuer "PMI
    // (2019)" and the note "renewed". Without a bold name or a dash the parentheses stay in the
    // name, as in "Scrum Master (PSM I)".
    EXPECT_EQ(got.notes, certs[i].notes) << certs[i].line;
    // Two rows contain a year and still have no date. "expires 2026" is more than a date and
    // remains a note, and "(2019)" is not at the end of its line.
    EXPECT_FALSE(got.date) << certs[i].line;
  }

  // A year or month in parentheses, after a dash or a comma is the date,
  // not a part of the name.
  struct Dated {
    std::string line, name, issuer, date;
  } dated[] = {
      {"AWS Certified Developer (2021)", "AWS Certified Developer", "", "2021"},
      {"Certified Supply Chain Professional – APICS (2020)", "Certified Supply Chain Professional", "APICS", "2020"},
      {"CKA, 2023", "CKA", "", "2023"},
      {"Forklift Operator – 2016", "Forklift Operator", "", "2016"},
      {"**CKAD** – CNCF (Mar 2022)", "CKAD", "CNCF", "2022-03"},
      {"**ITIL** – Axelos, 2019", "ITIL", "Axelos", "2019"},
  };
  for (const auto& c : dated) {
    // One line per record here, so the size check in the next statement is about this line alone.
    Resume dr;
    parseCertificationLine(c.line, dr);
    // The section is tested before its size, so a missing section ends the test instead of being
    // dereferenced.
    ASSERT_TRUE(dr.certifications && dr.certifications->items.size() == 1) << c.line;
    const auto& got = dr.certifications->items[0];
    EXPECT_EQ(got.name, c.name) << c.line;
    EXPECT_EQ(got.issuer, c.issuer) << c.line;
    // The text shows the precision too: "(2021)" stays a bare year, while "(Mar 2022)" becomes
    // "2022-03".
    EXPECT_EQ(text(got.date), c.date) << c.line;
    // A date in parentheses must not be stored a second time as a note.
    EXPECT_EQ(got.notes, "") << c.line;
  }

  // The level may follow a dash of any length, a colon or stand in parentheses. After a dash the
  // rest is taken whole, so "Fluent (C1)" keeps its parentheses, while in "Deutsch
  // (Muttersprache)" they are removed.
  struct Lang {
    std::string line, name, proficiency;
  } langs[] = {
      {"**German** – Native", "German", "Native"},
      {"**French** – Fluent (C1)", "French", "Fluent (C1)"},
      {"**Spanish**", "Spanish", ""},
      {"Italian — basic", "Italian", "basic"},
      {"Deutsch (Muttersprache)", "Deutsch", "Muttersprache"},
      {"English - fluent", "English", "fluent"},
      {"Polish: native", "Polish", "native"},
      {"**Dutch** (basic)", "Dutch", "basic"},
      {"Norwegian", "Norwegian", ""},
  };
  // As above, a single record collects the rows and the section is created by the first line.
  Resume lr;
  for (const auto& l : langs) parseLanguageLine(l.line, lr);
  ASSERT_TRUE(lr.languages);
  ASSERT_EQ(lr.languages->languages.size(), std::size(langs));
  for (size_t i = 0; i < std::size(langs); ++i) {
    EXPECT_EQ(lr.languages->languages[i].name, langs[i].name) << langs[i].line;
    EXPECT_EQ(lr.languages->languages[i].proficiency, langs[i].proficiency) << langs[i].line;
  }

  // In a document only bullets count.
  Resume d = parse("# Ada\n## Certifications\n**CKA** – CNCF\n- **CKS**\n## Languages\nGerman\n");
  ASSERT_TRUE(d.certifications && d.languages);
  // The bold line without a bullet is passed over, so the one entry comes from the bullet. The
  // line parsers themselves accept such text; it is the reader of the document that asks for list
  // items.
  ASSERT_EQ(d.certifications->items.size(), 1u);
  EXPECT_EQ(d.certifications->items[0].name, "CKS");
  // The heading created the section, but the plain line "German" added no language, so the list is
  // still unset.
  EXPECT_TRUE(d.languages->languages.IsNil());
}

// Looks at raw bytes: carriage returns, bytes that are not valid UTF-8, and blanks outside ASCII.
TEST(MarkdownTest, LineEndingsAndBytes) {
  // Windows line endings, and a name that is not valid UTF-8 (kept as it is).
  Resume r = parse("# Jos\xE9 Garc\xED" "a\r\n[GH](https://gh.io/j) | Sevilla\r\n\r\n## Skills\r\n- **Go:** a, b\r\n");
  // The literal is split before the final "a" because a hexadecimal escape takes in all hex digits
  // that follow; written together, "\xEDa" would be one escape.
  EXPECT_EQ(r.contact.name, "Jos\xE9 Garc\xED" "a");
  // The place is the last piece of its line, so a carriage return that was not removed would show
  // up at its end.
  EXPECT_EQ(where(r.contact.location), "Sevilla||");
  ASSERT_EQ(r.skills.categories.size(), 1u);
  EXPECT_EQ(strs(r.skills.categories[0].items), (Strings{"a", "b"}));

  // Unicode blanks around a line are trimmed like ASCII ones.
  EXPECT_EQ(parse("\u00a0# Ada\u3000\n").contact.name, "Ada");
}

// A complete resume, loaded from files of every non-JSON extension.
constexpr std::string_view kResume = R"(# Ada Lovelace

[ada@example.com](mailto:ada@example.com) | +44 20 7946 0000 | London, England, UK | [GitHub](https://github.com/ada) | [Site](https://ada.dev)

---

## Summary

Mathematician and writer.
Wrote the first published program.

## Experience

### Collaborator
**Analytical Engine Project** | Jan 1842 – Sep. 1843 | London, UK
*Bernoulli numbers, Punched cards*
- Translated and annotated Menabrea's paper.
- Described a loop for computing Bernoulli numbers.

### Correspondent
**Royal Society** | Mar 1840 – Present

## Technical Skills

- **Mathematics:** Analysis, Probability
- **Machines**: Difference Engine, Analytical Engine

## Education

### University of London — Private tutoring
London | GPA: 4.0/4.0 | Jan 1829 – Dec 1835
- **Thesis:** Notes on the Engine — [Notes](https://example.com/notes)
- Studied under Augustus De Morgan

## Projects

### Note G — [Scan](https://example.com/note-g)
Jul 1843 – Sep 1843
*Tables*
- The first algorithm intended for a machine.

## Certifications

- **Fellowship** – Royal Society (honorary)

## Languages

- **English** – Native
- French
)";

// The expected output for the resume above, compared as text, so the order of the fields counts.
// That order belongs to the record and not to the document: certifications come before skills
// here, though they stand near the end of the input. Fields without a value are left out, as with
// the missing end of the position that runs to "Present" and the missing level of "French".
constexpr std::string_view kResumeJSON =
    R"({"contact":{"name":"Ada Lovelace","email":"ada@example.com","phone":"+44 20 7946 0000",)"
    R"("location":{"city":"London","state":"England","country":"UK"},)"
    R"("links":[{"uri":"https://github.com/ada","label":"GitHub"},{"uri":"https://ada.dev","label":"Site"}]},)"
    R"("summary":"Mathematician and writer.\nWrote the first published program.",)"
    R"("certifications":{"title":"Certifications","items":[)"
    R"({"name":"Fellowship","issuer":"Royal Society","notes":"honorary"}]},)"
    R"("skills":{"title":"Technical Skills","categories":[)"
    R"({"category":"Mathematics","items":["Analysis","Probability"]},)"
    R"({"category":"Machines","items":["Difference Engine","Analytical Engine"]}]},)"
    R"("experience":{"title":"Experience","positions":[)"
    R"({"company":"Analytical Engine Project","title":"Collaborator",)"
    R"("highlights":["Translated and annotated Menabrea's paper.","Described a loop for computing Bernoulli numbers."],)"
    R"("dates":{"start":"1842-01","end":"1843-09"},"location":{"city":"London","country":"UK"},)"
    R"("technologies":["Bernoulli numbers","Punched cards"]},)"
    R"({"company":"Royal Society","title":"Correspondent","dates":{"start":"1840-03"}}]},)"
    R"("projects":{"title":"Projects","projects":[{"name":"Note G",)"
    R"("link":{"uri":"https://example.com/note-g","label":"Scan"},)"
    R"("highlights":["The first algorithm intended for a machine."],)"
    R"("dates":{"start":"1843-07","end":"1843-09"},"technologies":["Tables"]}]},)"
    R"("education":{"title":"Education","institutions":[{"institution":"University of London",)"
    R"("degree":{"name":"Private tutoring","descriptions":["Studied under Augustus De Morgan"]},)"
    R"("gpa":{"gpa":"4.0","max_gpa":"4.0"},"dates":{"start":"1829-01","end":"1835-12"},)"
    R"("location":{"city":"London"},)"
    R"("thesis":{"title":"Notes on the Engine","link":{"uri":"https://example.com/notes","label":"Notes"}}}]},)"
    R"("languages":{"title":"Languages","languages":[{"name":"English","proficiency":"Native"},{"name":"French"}]}})";

// Runs a complete resume from a file through the loader, validation and JSON output, with the same
// content under different file names.
TEST(MarkdownTest, RealisticResumeLoadsFromFile) {
  testing::TempDir dir;
  // The result must not depend on the name: upper case, a foreign extension such as "yaml" and no
  // extension at all lead to Markdown. In "cv.d/resume" the dot belongs to the directory, so it
  // must not be taken for the start of an extension.
  for (const char* name : {"resume.md", "resume.MARKDOWN", "resume.txt", "resume.yaml", "resume", "cv.d/resume"}) {
    auto loaded = LoadResumeFromFile(dir.WriteFile(name, kResume));
    ASSERT_TRUE(loaded) << name << ": " << loaded.error().message();
    // The reported format is the short name "md" for every one of the file names, "resume.txt" and
    // "resume.yaml" included.
    EXPECT_EQ((*loaded)->GetFormat(), "md") << name;
    // The order follows the headings in the text, with "Technical Skills" listed under its key
    // "skills".
    EXPECT_EQ((*loaded)->GetSectionOrder(),
              (Order{"summary", "experience", "skills", "education", "projects", "certifications", "languages"}))
        << name;
    EXPECT_TRUE((*loaded)->Validate()) << name;
    // Goes through ToResume and the encoder, so this checks what a user would get out and not just
    // the parser's own record.
    auto json = base::MarshalJSON((*loaded)->ToResume());
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, kResumeJSON) << name;
  }

  // Without an e-mail address the resume loads but does not validate.
  auto no_email = LoadResumeFromFile(dir.WriteFile("plain.md", "# Ada\nLondon | +44 20 7946 0000\n"));
  ASSERT_TRUE(no_email);
  // A phone number does not make up for the missing address. Loading and validating are separate
  // steps, and an incomplete resume can still be loaded and looked at.
  auto st = (*no_email)->Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validation failed with 1 errors: Email is required");
}

}  // namespace
}  // namespace quillet::resume

namespace quillet::resume {
namespace {

// Contact details may be spread over several lines, bullets, table cells or a section of their
// own, and be separated by bars, dots or "<br>". The rows show that each form fills the same
// fields. Where a label such as "Email:" or "Wohnort:" precedes a value, it is dropped.
TEST(MarkdownShapesTest, ContactBlock) {
  struct Case {
    std::string doc;
    std::string email, phone, location;
    std::vector<std::string> links;  // uri|label
  } cases[] = {
      // Every line from the name to the first section, details anywhere.
      {"# Ada\nSoftware Engineer\nLondon, UK\nada@example.com\n+44 20 7946 0000\n## Skills\n", "ada@example.com",
       "+44 20 7946 0000", "London||UK", {}},
      {"# Ada\n- Email: ada@example.com\n- Phone: 020 7946 0000\n- Web: https://ada.dev\n", "ada@example.com",
       "020 7946 0000", "none", {"https://ada.dev|"}},
      {"# Ada\n📧 ada@example.com · 📱 +1 512 555 0188 · 📍 Austin, TX\n", "ada@example.com", "+1 512 555 0188",
       "Austin|TX|", {}},
      {"# Ada\ngithub.com/ada • linkedin.com/in/ada<br>ada@example.com\n", "ada@example.com", "", "none",
       {"https://github.com/ada|GitHub", "https://linkedin.com/in/ada|LinkedIn"}},
      {"# Ada\n| Email | Phone |\n|---|---|\n| ada@example.com | 555 123 4567 |\n", "ada@example.com", "555 123 4567",
       "none", {}},
      // A contact section is read the same way, and is no section of the record.
      {"# Ada\n## Skills\n- Go\n## Contact\nada@example.com | Berlin\n", "ada@example.com", "", "Berlin||", {}},
      {"# Ada\n## Persönliche Daten\nE-Mail: ada@example.de\nTelefon: 030 1234567\nWohnort: Berlin\n",
       "ada@example.de", "030 1234567", "Berlin||", {}},
      // A date range is not a phone number.
      {"# Ada\n2019 - 2021 | ada@example.com\n", "ada@example.com", "", "none", {}},
  };
  // In the table row the header cells "Email" and "Phone" and the line of dashes must not end up
  // as details. In the row with "2019 - 2021" there are eight digits, enough for a phone number by
  // length, but the text reads as a range of years.
  for (const auto& c : cases) {
    Resume r = parse(c.doc);
    EXPECT_EQ(r.contact.email, c.email) << c.doc;
    EXPECT_EQ(r.contact.phone, c.phone) << c.doc;
    EXPECT_EQ(where(r.contact.location), c.location) << c.doc;
    std::vector<std::string> links;
    for (const auto& l : r.contact.links) links.push_back(l.uri + "|" + l.label);
    EXPECT_EQ(links, c.links) << c.doc;
  }
  auto contact = parseMarkdown("# Ada\n## Contact\nada@example.com\n## Skills\n- Go\n");
  ASSERT_TRUE(contact);
  // The contact section is read into the contact record and leaves no key behind, so the order
  // starts with "skills".
  EXPECT_EQ(contact->section_order, Order{"skills"});
}

// Title, employer and dates may share one line or be spread over several, in either order. What a
// part says decides its role where the position cannot: "Acme – Senior Engineer" and "Engineer -
// Acme" have the parts swapped, and both must put the job in the title and the firm in the
// company.
TEST(MarkdownShapesTest, EntryHeads) {
  // In "### Engineer - Acme" followed by a bold "Berlin", the employer is already known from the
  // head, so the bold line must not replace it. Bold lines without any heading open an entry as
  // well. A single date after "seit" is an open range and not a point in time, so its end is
  // "none".
  struct Case {
    std::string entry;  // under "## Experience"
    std::string title, company, start, end;
  } cases[] = {
      {"### Engineer | Acme | Jan 2020 – Present", "Engineer", "Acme", "2020-01", "none"},
      {"### Engineer at Acme (2019 – 2021)", "Engineer", "Acme", "2019", "2021"},
      {"### Engineer @ Acme\nMar 2018 - Jun 2019", "Engineer", "Acme", "2018-03", "2019-06"},
      {"### Acme – Senior Engineer\n\n*2017 to 2019*", "Senior Engineer", "Acme", "2017", "2019"},
      {"### Engineer - Acme\n**Berlin**\n01/2015 – 12/2016", "Engineer", "Acme", "2015-01", "2016-12"},
      {"### Acme\n*Product Manager*\n2016 – current", "Product Manager", "Acme", "2016", "none"},
      {"**Staff Engineer**, Acme Inc — Jan 2019 to NOW\n- Led it", "Staff Engineer", "Acme Inc", "2019-01", "none"},
      {"**Acme** (2016 - 2020) — Analyst\n- Models", "Analyst", "Acme", "2016", "2020"},
      {"### 2021 – present: Software Engineer, Hubtel", "Software Engineer", "Hubtel", "2021", "none"},
      {"### Entwickler bei Beispiel GmbH\nseit 2019", "Entwickler", "Beispiel GmbH", "2019", "none"},
      {"### Développeur — Société X\nsept. 2016 – déc. 2019", "Développeur", "Société X", "2016-09", "2019-12"},
      {"### 工程师 | 公司\n2019年3月 - 至今", "工程师", "公司", "2019-03", "none"},
      {"### Engineer\n**Acme** | Remote | Jul. 2012 — Aug. 2014", "Engineer", "Acme", "2012-07", "2014-08"},
  };
  // Every entry is wrapped in the same small document, so the full reader is tested and not just a
  // line parser.
  for (const auto& c : cases) {
    auto r = parseMarkdown("# Ada\n## Experience\n" + c.entry + "\n");
    ASSERT_TRUE(r) << c.entry;
    // Exactly one position is expected: the lines below a head have to join it and not start
    // another.
    ASSERT_EQ(r->resume.experience.positions.size(), 1u) << c.entry;
    const Experience& e = r->resume.experience.positions[0];
    EXPECT_EQ(e.title, c.title) << c.entry;
    EXPECT_EQ(e.company, c.company) << c.entry;
    EXPECT_EQ(text(e.dates.start), c.start) << c.entry;
    EXPECT_EQ(text(e.dates.end), c.end) << c.entry;
  }
}

// Skills come as bullets, as comma lists, under headings of their own or after a label. The rows
// fix how they are grouped.
TEST(MarkdownShapesTest, SkillLists) {
  struct Case {
    std::string body;  // under "## Skills"
    std::vector<std::string> want;  // "category: a, b"
  } cases[] = {
      {"- Go\n- Rust\n- SQL", {": Go, Rust, SQL"}},
      {"Go, Rust, SQL", {": Go, Rust, SQL"}},
      {"Languages: Go, Rust\nTools: git; make", {"Languages: Go, Rust", "Tools: git, make"}},
      {"### Languages\n- Go\n- Rust\n### Tools\nmake, ninja", {"Languages: Go, Rust", "Tools: make, ninja"}},
      {"**Languages**\n- Go\n- Rust", {"Languages: Go, Rust"}},
      {"- **Cloud:** AWS, GCP\n- Java、Python", {"Cloud: AWS, GCP", ": Java, Python"}},
  };
  // Bullets with one skill each are gathered into one unnamed category, so three bullets give ":
  // Go, Rust, SQL" and not three categories. After a labelled bullet, as with "Cloud", an
  // unlabelled one opens a new unnamed category and does not join the labelled one.
  for (const auto& c : cases) {
    Resume r = parse("# Ada\n## Skills\n" + c.body + "\n");
    std::vector<std::string> got;
    for (const auto& cat : r.skills.categories) {
      std::string line = cat.category + ":";
      // Writes a blank before the first item and a comma before the others, so "Tools" with two
      // items becomes "Tools: git, make", and an unnamed category starts with the colon.
      for (size_t i = 0; i < cat.items.size(); ++i) line += (i ? ", " : " ") + cat.items[i];
      got.push_back(line);
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

// Without H3 heads, each top-level bullet is a project of its own, and an indented bullet below it
// is a highlight of that project.
TEST(MarkdownShapesTest, ProjectsWithoutHeadings) {
  Resume r = parse(
      "# Ada\n## Projects\n"
      "- **quillet** — a resume generator ([code](https://example.com/q)), 2024 – present\n"
      "- **Note G**: the first program\n"
      "  - Bernoulli numbers\n");
  ASSERT_TRUE(r.projects);
  const auto& p = r.projects->projects;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].name, "quillet");
  // The link is found inside parentheses in the middle of the description, not just behind the
  // name.
  EXPECT_EQ(p[0].link.uri, "https://example.com/q");
  ASSERT_TRUE(p[0].dates);
  EXPECT_EQ(text(p[0].dates->start), "2024");
  // What is left of the bullet becomes the first highlight: the name, the address and the dates
  // are taken out, while the link's label stays where it stood, so the sentence still reads.
  EXPECT_EQ(strs(p[0].highlights), Strings{"a resume generator (code)"});
  EXPECT_EQ(p[1].name, "Note G");
  // The text after the bold name comes first, followed by the nested bullet.
  EXPECT_EQ(strs(p[1].highlights), (Strings{"the first program", "Bernoulli numbers"}));
}

// Input the reader cannot use is not dropped silently but reported in unplaced, with line number,
// text and reason.
TEST(MarkdownShapesTest, WhatFindsNoPlaceIsListed) {
  auto r = parseMarkdown(
      "---\nname: Ada\nshoe_size: 38\n---\n"
      "Senior Engineer and part-time poet\n"
      "## Skills\n- Go\n"
      "## Hobbies\nChess\nPoetry\n"
      "## Certifications\nCKA without a bullet\n");
  ASSERT_TRUE(r);
  // The hobbies are interests now, not an unknown section.
  // A job title under the name is the headline.
  EXPECT_EQ(r->resume.contact.headline, "Senior Engineer and part-time poet");
  EXPECT_EQ(r->unplaced,
            (Strings{"line 3 \"shoe_size: 38\": front matter key not recognised",
                     "line 12 \"CKA without a bullet\": not a list item"}));
  ASSERT_TRUE(r->resume.interests);
  // Plain lines under the heading are accepted as interests, one per line, so neither of them is
  // reported.
  EXPECT_EQ(r->resume.interests->items.size(), 2u);
  EXPECT_TRUE(parseMarkdown("# Ada\n## Skills\n- Go\n")->unplaced.empty());
}


// The sections beyond the core ones (publications, awards, volunteering,
// interests, references) and the sections of the person's own.

std::string readSectionsFixture(const char* name) {
  // Callers pass the bare file name; the directory of the sample documents is added here.
  return testing::ReadFile(std::string(QUILLET_SOURCE_DIR) + "/src/resume/testdata/markdown-sections/" + name);
}

// Covers the heading words of the listing sections. Some literals are split, as in "\xB6"
// "ffentlichungen", because the letter after the escape is itself a hex digit and would otherwise
// be read as part of it.
TEST(MarkdownSectionsTest, HeadingsInEveryLanguage) {
  struct Case {
    std::string title;
    section want;
  } cases[] = {
      {"Publications", sectionPublications},
      {"Selected Publications", sectionPublications},
      {"Papers", sectionPublications},
      {"Ver\xC3\xB6" "ffentlichungen", sectionPublications},
      {"Publikationen", sectionPublications},
      {"Publicaciones", sectionPublications},
      {"Publica\xC3\xA7\xC3\xB5" "es", sectionPublications},
      {"Pubblicazioni", sectionPublications},
      {"Publicaties", sectionPublications},
      {"\xE8\xAE\xBA\xE6\x96\x87\xE5\x8F\x91\xE8\xA1\xA8", sectionPublications},  // 论文发表
      {"\xE7\xA0\x94\xE7\xA9\xB6\xE6\xA5\xAD\xE7\xB8\xBE", sectionPublications},  // 研究業績
      {"Awards", sectionAwards},
      {"Honors", sectionAwards},
      {"Honours and Prizes", sectionAwards},
      {"Awards & Honors", sectionAwards},
      {"Professional Awards", sectionAwards},
      {"Auszeichnungen", sectionAwards},
      {"Prix et distinctions", sectionAwards},
      {"Premios", sectionAwards},
      {"Pr\xC3\xAAmios", sectionAwards},
      {"Premi e riconoscimenti", sectionAwards},
      {"Prijzen", sectionAwards},
      {"\xE8\x8E\xB7\xE5\xA5\x96\xE6\x83\x85\xE5\x86\xB5", sectionAwards},  // 获奖情况
      {"\xE5\x8F\x97\xE8\xB3\x9E\xE6\xAD\xB4", sectionAwards},              // 受賞歴
      {"Volunteering", sectionVolunteer},
      {"Volunteer Experience", sectionVolunteer},
      {"Volunteer Work", sectionVolunteer},
      {"Ehrenamtliches Engagement", sectionVolunteer},
      {"B\xC3\xA9n\xC3\xA9volat", sectionVolunteer},
      {"Voluntariado", sectionVolunteer},
      {"Volontariato", sectionVolunteer},
      {"Vrijwilligerswerk", sectionVolunteer},
      {"\xE5\xBF\x97\xE6\x84\xBF\xE8\x80\x85\xE7\xBB\x8F\xE5\x8E\x86", sectionVolunteer},  // 志愿者经历
      {"\xE3\x83\x9C\xE3\x83\xA9\xE3\x83\xB3\xE3\x83\x86\xE3\x82\xA3\xE3\x82\xA2\xE6\xB4\xBB\xE5\x8B\x95",
       sectionVolunteer},  // ボランティア活動
      {"Work Experience & Volunteering", sectionExperience},
      {"Interests", sectionInterests},
      {"Hobbies & Interests", sectionInterests},
      {"Interessen", sectionInterests},
      {"Centres d'int\xC3\xA9r\xC3\xAAt", sectionInterests},
      {"Intereses", sectionInterests},
      {"Interesses", sectionInterests},
      {"Interessi", sectionInterests},
      {"Hobby's", sectionInterests},
      {"\xE5\x85\xB4\xE8\xB6\xA3\xE7\x88\xB1\xE5\xA5\xBD", sectionInterests},  // 兴趣爱好
      {"\xE8\xB6\xA3\xE5\x91\xB3", sectionInterests},                          // 趣味
      {"References", sectionReferences},
      {"Professional References", sectionReferences},
      {"Referenzen", sectionReferences},
      {"R\xC3\xA9" "f\xC3\xA9rences", sectionReferences},
      {"Referencias", sectionReferences},
      {"Refer\xC3\xAAncias", sectionReferences},
      {"Referenze", sectionReferences},
      {"Referenties", sectionReferences},
      {"\xE6\x8E\xA8\xE8\x8D\x90\xE4\xBA\xBA", sectionReferences},  // 推荐人
      {"\xE6\x8E\xA8\xE8\x96\xA6\xE8\x80\x85", sectionReferences},  // 推薦者
      // The words of the sections read before keep their sections.
      {"Certifications & Awards", sectionCertifications},
      {"Languages and Interests", sectionLanguages},
      {"Projects & Publications", sectionProjects},
      {"Talks", sectionNone},
      {"Patents", sectionNone},
  };
  // The mixed headings are the ones to watch when words are added. "Volunteer Experience" is
  // volunteering, yet "Work Experience & Volunteering" is experience; "Certifications & Awards"
  // stays with certifications. "Talks" and "Patents" belong to no known section, which is what
  // lets them become custom sections.
  for (const auto& c : cases) {
    Resume r;
    EXPECT_EQ(classifySection(c.title, r), c.want) << c.title;
  }
}

// Reads a sample document with publications, awards, volunteering, interests, references and a
// section the reader does not know, and follows each into its own list.
TEST(MarkdownSectionsTest, EnglishResumeWithPublicationsAwardsAndTalks) {
  auto parsed = parseMarkdown(readSectionsFixture("en_sections.md"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  const Resume& r = parsed->resume;
  // "talks" is listed twice because its heading occurs twice, although the record holds the
  // section once.
  EXPECT_EQ(parsed->section_order, (Order{"experience", "publications", "talks", "awards", "volunteer", "interests",
                                          "references", "talks"}));
  // The first unplaced line is streamed only when the check fails, that is when the list has at
  // least one element, so the index is valid.
  EXPECT_TRUE(parsed->unplaced.empty()) << parsed->unplaced[0];

  ASSERT_TRUE(r.publications);
  EXPECT_EQ(r.publications->title, "Selected Publications");
  const auto& pubs = r.publications->items;
  ASSERT_EQ(pubs.size(), 3u);
  EXPECT_EQ(pubs[0].title, "Notes on the Analytical Engine");
  EXPECT_EQ(pubs[0].publisher, "Scientific Memoirs");
  EXPECT_EQ(text(pubs[0].date), "1843");
  // The address is taken out of the entry, and title and publisher are free of it.
  EXPECT_EQ(pubs[0].url, "https://example.org/notes.pdf");
  EXPECT_TRUE(pubs[0].authors.empty());
  EXPECT_EQ(pubs[1].title, "On the engine's use in music");
  EXPECT_EQ(pubs[1].publisher, "Proceedings of the Engine Society");
  EXPECT_EQ(text(pubs[1].date), "1844");
  // Names written as "surname, initial" contain commas themselves, so the list must not be split
  // at every comma.
  EXPECT_EQ(strs(pubs[1].authors), (Strings{"Lovelace, A.", "Babbage, C."}));
  EXPECT_EQ(pubs[1].url, "");
  EXPECT_EQ(pubs[2].title, "Sketch of the Analytical Engine");
  EXPECT_EQ(pubs[2].publisher, "Taylor's Journal");
  EXPECT_EQ(text(pubs[2].date), "1842");

  // The unknown heading is a section of her own; its second heading adds to it.
  ASSERT_EQ(r.custom_sections.size(), 1u);
  // Custom sections keep both a key, for the section order, and the title as written, for display.
  const CustomSection& talks = r.custom_sections[0];
  EXPECT_EQ(talks.key, "talks");
  EXPECT_EQ(talks.title, "Talks");
  ASSERT_EQ(talks.items.size(), 3u);
  EXPECT_EQ(talks.items[0].title, "Poetical Science");
  EXPECT_EQ(talks.items[0].subtitle, "Royal Society");
  EXPECT_EQ(where(talks.items[0].location), "London||UK");
  EXPECT_EQ(text(talks.items[0].date), "1843-03");
  // A single date fills the date field and leaves the range unset, so an event on one day is not
  // shown as a period.
  EXPECT_FALSE(talks.items[0].dates);
  EXPECT_EQ(talks.items[0].summary, "Why a machine could compose music.");
  // The summary and the highlights are kept apart: running text goes to the former, bullets to the
  // latter.
  EXPECT_EQ(strs(talks.items[0].highlights), Strings{"Invited talk"});
  EXPECT_EQ(talks.items[0].url, "https://example.org/slides");
  EXPECT_EQ(talks.items[1].title, "Bernoulli Numbers by Machine");
  EXPECT_EQ(talks.items[1].subtitle, "Keynote");
  EXPECT_EQ(text(talks.items[1].date), "1844");
  EXPECT_EQ(talks.items[2].title, "Lecture on flying machines");
  EXPECT_EQ(text(talks.items[2].date), "1829");

  ASSERT_TRUE(r.awards);
  EXPECT_EQ(r.awards->title, "Honors & Awards");
  const auto& awards = r.awards->items;
  ASSERT_EQ(awards.size(), 3u);
  EXPECT_EQ(awards[0].title, "Fellowship of the Engine");
  EXPECT_EQ(awards[0].awarder, "Royal Society");
  EXPECT_EQ(text(awards[0].date), "1843");
  EXPECT_EQ(awards[1].title, "Best Note Award");
  EXPECT_EQ(awards[1].awarder, "Scientific Memoirs");
  EXPECT_EQ(text(awards[1].date), "1842");
  EXPECT_EQ(awards[2].title, "Mathematics Prize");
  // A missing awarder stays empty; no other part of the line is moved into its place.
  EXPECT_EQ(awards[2].awarder, "");
  EXPECT_EQ(text(awards[2].date), "1840");

  ASSERT_TRUE(r.volunteer);
  ASSERT_EQ(r.volunteer->items.size(), 1u);
  const Volunteering& v = r.volunteer->items[0];
  EXPECT_EQ(v.role, "Tutor");
  EXPECT_EQ(v.organization, "London Mechanics' Institute");
  ASSERT_TRUE(v.dates);
  EXPECT_EQ(text(v.dates->start), "1838");
  EXPECT_EQ(text(v.dates->end), "1840");
  EXPECT_EQ(where(v.location), "London||UK");
  EXPECT_EQ(strs(v.highlights), Strings{"Taught evening classes in algebra"});
  // The volunteering is not also a position.
  EXPECT_EQ(r.experience.positions.size(), 1u);

  ASSERT_TRUE(r.interests);
  const auto& interests = r.interests->items;
  // Five interests from a mix of labelled and plain ones. Keywords exist only where a label
  // introduced them, as with the first.
  ASSERT_EQ(interests.size(), 5u);
  EXPECT_EQ(interests[0].name, "Music");
  EXPECT_EQ(strs(interests[0].keywords), (Strings{"harp", "composition"}));
  EXPECT_EQ(interests[1].name, "Horse riding");
  EXPECT_TRUE(interests[1].keywords.empty());
  EXPECT_EQ(interests[2].name, "Poetry");
  EXPECT_EQ(interests[4].name, "gardening");

  ASSERT_TRUE(r.references);
  const auto& refs = r.references->items;
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].name, "Mary Somerville");
  EXPECT_EQ(refs[0].reference, "mentor and mathematician");
  // E-mail and phone are joined with a comma into one contact text, as a reference has a single
  // field for both.
  EXPECT_EQ(refs[0].contact, "mary@example.org, +44 20 7946 0001");
  EXPECT_EQ(refs[1].name, "Charles Babbage");
  EXPECT_EQ(refs[1].reference, "Inventor of the Analytical Engine");
  EXPECT_EQ(refs[1].contact, "");
  // A sentence names nobody: it stays whole as the reference's text.
  EXPECT_EQ(refs[2].name, "");
  EXPECT_EQ(refs[2].reference, "References for further roles available on request.");

  // Loaded, the custom section stands where its heading does and validates.
  testing::TempDir dir;
  // The same document once more through the loader, since order and unplaced lines must survive
  // that step as well.
  auto loaded = LoadResumeFromFile(dir.WriteFile("cv.md", readSectionsFixture("en_sections.md")));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE((*loaded)->Validate());
  EXPECT_EQ((*loaded)->GetSectionOrder()[2], "talks");
  EXPECT_TRUE((*loaded)->GetUnplaced().empty());
}

// The same sections in German, to check that the words inside the lines and not just the headings
// are understood. The title of each section stays in the language of the document.
TEST(MarkdownSectionsTest, GermanResume) {
  auto parsed = parseMarkdown(readSectionsFixture("de_abschnitte.md"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  const Resume& r = parsed->resume;
  // The custom section stands in the middle of the order, where its heading is, and is not moved
  // to the end.
  EXPECT_EQ(parsed->section_order, (Order{"experience", "publications", "awards", "volunteer", "vortrage",
                                          "interests", "references"}));
  EXPECT_TRUE(parsed->unplaced.empty());

  ASSERT_TRUE(r.publications);
  EXPECT_EQ(r.publications->title, "Ver\xC3\xB6" "ffentlichungen");
  const auto& pubs = r.publications->items;
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_EQ(pubs[0].title, "Verteilte Warteschlangen in der Praxis");
  EXPECT_EQ(pubs[0].publisher, "iX Magazin");
  EXPECT_EQ(text(pubs[0].date), "2021");
  EXPECT_EQ(pubs[1].title, "Messen statt raten");
  EXPECT_EQ(pubs[1].publisher, "Informatik Spektrum");
  EXPECT_EQ(text(pubs[1].date), "2020");
  // Authors named in front of the title are recognised here too, each with its own comma.
  EXPECT_EQ(strs(pubs[1].authors), (Strings{"Bauer, M.", "Schmidt, K."}));

  ASSERT_TRUE(r.awards);
  EXPECT_EQ(r.awards->title, "Auszeichnungen");
  ASSERT_EQ(r.awards->items.size(), 1u);
  EXPECT_EQ(r.awards->items[0].title, "Innovationspreis");
  EXPECT_EQ(r.awards->items[0].awarder, "Beispiel GmbH");
  EXPECT_EQ(text(r.awards->items[0].date), "2022");

  ASSERT_TRUE(r.volunteer);
  EXPECT_EQ(r.volunteer->title, "Ehrenamt");
  ASSERT_EQ(r.volunteer->items.size(), 1u);
  EXPECT_EQ(r.volunteer->items[0].role, "Trainer");
  EXPECT_EQ(r.volunteer->items[0].organization, "Jugendfu\xC3\x9F" "ball SV Mitte");
  ASSERT_TRUE(r.volunteer->items[0].dates);
  EXPECT_EQ(text(r.volunteer->items[0].dates->start), "2015");

  // "Vorträge" is no section the reader knows: the key drops the accent.
  ASSERT_EQ(r.custom_sections.size(), 1u);
  EXPECT_EQ(r.custom_sections[0].key, "vortrage");
  EXPECT_EQ(r.custom_sections[0].title, "Vortr\xC3\xA4ge");
  ASSERT_EQ(r.custom_sections[0].items.size(), 2u);
  EXPECT_EQ(r.custom_sections[0].items[0].title, "Go in der Produktion");
  EXPECT_EQ(text(r.custom_sections[0].items[0].date), "2022");
  // This title is also the title of a publication above. Both entries stay, each with its own
  // date, since entries are not compared across sections.
  EXPECT_EQ(r.custom_sections[0].items[1].title, "Messen statt raten");
  EXPECT_EQ(r.custom_sections[0].items[1].subtitle, "Berliner Go-Treffen");
  EXPECT_EQ(text(r.custom_sections[0].items[1].date), "2021-11");

  ASSERT_TRUE(r.interests);
  ASSERT_EQ(r.interests->items.size(), 3u);
  EXPECT_EQ(r.interests->items[2].name, "Jazz");

  ASSERT_TRUE(r.references);
  ASSERT_EQ(r.references->items.size(), 1u);
  // The dot after the title "Dr." does not end the name.
  EXPECT_EQ(r.references->items[0].name, "Dr. Anna Schulz");
  EXPECT_EQ(r.references->items[0].reference, "Teamleiterin bei Beispiel GmbH");
  EXPECT_EQ(r.references->items[0].contact, "anna.schulz@example.de");
}

// Covers the two parsers for lines whose parts have no fixed place. A publication's title is found
// by its markup, that is quotes, bold, a link or Japanese brackets, and the text before and after
// is then sorted into authors, publisher and date. When nothing marks the parts, the whole line
// becomes the title instead of being cut at a guess.
TEST(MarkdownSectionsTest, PublicationAndAwardLines) {
  struct Pub {
    std::string line, title, publisher, date, url;
    Strings authors;
    std::string summary;
  } pubs[] = {
      {"\"Engines of Thought.\" *Journal of Machines*, March 2019", "Engines of Thought", "Journal of Machines",
       "2019-03", "", {}, ""},
      {"A. Lovelace and C. Babbage. **On Numbers**. Royal Society, 1843", "On Numbers", "Royal Society", "1843", "",
       {"A. Lovelace", "C. Babbage"}, ""},
      {"[Notes on Engines](https://example.org/n) | Memoirs | 1843", "Notes on Engines", "Memoirs", "1843",
       "https://example.org/n", {}, ""},
      {"**Analysis** (2020) doi:10.1000/xyz123", "Analysis", "", "2020", "https://doi.org/10.1000/xyz123", {}, ""},
      // 「分散システムの研究」, 情報処理学会, 2020年4月
      {"\xE3\x80\x8C\xE5\x88\x86\xE6\x95\xA3\xE3\x82\xB7\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xA0\xE3\x80\x8D, "
       "\xE6\x83\x85\xE5\xA0\xB1\xE5\x87\xA6\xE7\x90\x86\xE5\xAD\xA6\xE4\xBC\x9A, 2020\xE5\xB9\xB4" "4\xE6\x9C\x88",
       "\xE5\x88\x86\xE6\x95\xA3\xE3\x82\xB7\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xA0",
       "\xE6\x83\x85\xE5\xA0\xB1\xE5\x87\xA6\xE7\x90\x86\xE5\xAD\xA6\xE4\xBC\x9A", "2020-04", "", {}, ""},
      // Nothing sets the parts apart: the whole line is the title.
      {"Notes on engines, with remarks on music", "Notes on engines, with remarks on music", "", "none", "", {}, ""},
      // A date inside the title stays in it.
      {"Lessons from 2020 and beyond", "Lessons from 2020 and beyond", "", "none", "", {}, ""},
      // Text before the title that names no people is kept, not taken for authors.
      {"see also **Tables** in Memoirs", "Tables", "in Memoirs", "none", "", {}, "see also"},
  };
  // In the row with two authors, the bold "On Numbers" is the title, the text before it is split
  // at "and" into two names, and the rest gives publisher and year. "see also" stands in the same
  // place but names nobody, so it goes to the summary. A DOI is turned into an address at doi.org.
  for (const auto& c : pubs) {
    Publication p;
    parsePublicationLine(c.line, p);
    EXPECT_EQ(p.title, c.title) << c.line;
    EXPECT_EQ(p.publisher, c.publisher) << c.line;
    // "Lessons from 2020 and beyond" must give "none": a year inside the title is not the year of
    // publication.
    EXPECT_EQ(text(p.date), c.date) << c.line;
    EXPECT_EQ(p.url, c.url) << c.line;
    EXPECT_EQ(strs(p.authors), c.authors) << c.line;
    EXPECT_EQ(p.summary, c.summary) << c.line;
  }

  // An awarder is taken after a dash, after "from", or after a comma when the line closes with a
  // year, as in "Dean's List, University of London (2019)". "Employee of the Year, Acme, Berlin"
  // has commas but no year, and stays whole.
  struct Award {
    std::string line, title, awarder, date, summary;
  } awards[] = {
      {"**Best Paper** \xE2\x80\x94 SIGMOD, 2021", "Best Paper", "SIGMOD", "2021", ""},
      {"Dean's List, University of London (2019)", "Dean's List", "University of London", "2019", ""},
      {"Gold Medal from the Engine Society", "Gold Medal", "the Engine Society", "none", ""},
      {"**Fellowship** (2018): for work on the first published algorithm of a machine.", "Fellowship", "", "2018",
       "for work on the first published algorithm of a machine."},
      // 2019年 優秀賞 — 情報処理学会
      {"2019\xE5\xB9\xB4 \xE5\x84\xAA\xE7\xA7\x80\xE8\xB3\x9E \xE2\x80\x94 "
       "\xE6\x83\x85\xE5\xA0\xB1\xE5\x87\xA6\xE7\x90\x86\xE5\xAD\xA6\xE4\xBC\x9A",
       "\xE5\x84\xAA\xE7\xA7\x80\xE8\xB3\x9E", "\xE6\x83\x85\xE5\xA0\xB1\xE5\x87\xA6\xE7\x90\x86\xE5\xAD\xA6\xE4\xBC\x9A",
       "2019", ""},
      // No separator: the line is the title, with no awarder made up.
      {"Won the regional hackathon with a team of four", "Won the regional hackathon with a team of four", "",
       "none", ""},
      {"Employee of the Year, Acme, Berlin", "Employee of the Year, Acme, Berlin", "", "none", ""},
  };
  // The year may also come first, as in the Japanese row, where it is removed from the front of
  // the title. After a date in parentheses, a colon introduces the summary.
  for (const auto& c : awards) {
    AwardEntry a;
    parseAwardLine(c.line, a);
    EXPECT_EQ(a.title, c.title) << c.line;
    EXPECT_EQ(a.awarder, c.awarder) << c.line;
    EXPECT_EQ(text(a.date), c.date) << c.line;
    EXPECT_EQ(a.summary, c.summary) << c.line;
  }
}

// Covers three more line parsers. Interests split into a name and keywords, references into name,
// text and contact, and custom entries into whatever parts their separators show.
TEST(MarkdownSectionsTest, InterestReferenceAndCustomLines) {
  struct Interest_ {
    std::string line, name;
    Strings keywords;
  } interests[] = {
      {"**Music:** jazz, piano", "Music", {"jazz", "piano"}},
      {"**Sport**: climbing; running", "Sport", {"climbing", "running"}},
      {"Reading: history \xC2\xB7 poetry", "Reading", {"history", "poetry"}},
      {"Open source", "Open source", {}},
  };
  // Commas, semicolons and middle dots all separate keywords. Without a colon the line is just a
  // name, so "Open source" has none.
  for (const auto& c : interests) {
    Interest i;
    parseInterestLine(c.line, i);
    EXPECT_EQ(i.name, c.name) << c.line;
    EXPECT_EQ(strs(i.keywords), c.keywords) << c.line;
  }

  // Contact details are taken out first and leave no trace in the text, neither the link markup
  // nor the separator before it. Phrases such as "Available upon request" name nobody; they are
  // stored as the reference's text with an empty name.
  struct Ref {
    std::string line, name, reference, contact;
  } refs[] = {
      {"**Jane Doe** \xE2\x80\x93 Engineering Manager, Acme \xC2\xB7 [jane@acme.example](mailto:jane@acme.example)",
       "Jane Doe", "Engineering Manager, Acme", "jane@acme.example"},
      {"John Smith, CTO at Initech, +1 555 010 0199", "John Smith", "CTO at Initech", "+1 555 010 0199"},
      {"Grace Hopper (grace@navy.example)", "Grace Hopper", "", "grace@navy.example"},
      {"Available upon request", "", "Available upon request", ""},
      {"Referenzen auf Anfrage.", "", "Referenzen auf Anfrage.", ""},
  };
  // Because a name and a phrase can both be two or three plain words, the empty name column is the
  // important one for the last two rows.
  for (const auto& c : refs) {
    Reference r;
    parseReferenceLine(c.line, r);
    EXPECT_EQ(r.name, c.name) << c.line;
    EXPECT_EQ(r.reference, c.reference) << c.line;
    EXPECT_EQ(r.contact, c.contact) << c.line;
  }

  // Bars separate title, subtitle, place and date in the first row, while a lone comma does not:
  // "Engines podcast, episode 12" stays one title, with the link's address moved to the url.
  struct Custom {
    std::string line, title, subtitle, dates, date, location, url;
  } customs[] = {
      {"Keynote | PyCon | Berlin, Germany | May 2022", "Keynote", "PyCon", "none", "2022-05", "Berlin||Germany", ""},
      {"**Patent EP 123 456** \xE2\x80\x94 Engine governor", "Patent EP 123 456", "Engine governor", "none", "none",
       "none", ""},
      {"Course teacher, 2019 \xE2\x80\x93 2021", "Course teacher", "", "2019..2021", "none", "none", ""},
      {"[Engines podcast](https://example.org/pod), episode 12", "Engines podcast, episode 12", "", "none", "none",
       "none", "https://example.org/pod"},
      {"A talk about engines", "A talk about engines", "", "none", "none", "none", ""},
  };
  for (const auto& c : customs) {
    CustomEntry e;
    parseCustomEntryHead(c.line, e);
    EXPECT_EQ(e.title, c.title) << c.line;
    EXPECT_EQ(e.subtitle, c.subtitle) << c.line;
    // A range is shown as "2019..2021" and a missing one as "none". A row has a range or a single
    // date, not both, so a date that was put into the wrong field fails in two columns.
    EXPECT_EQ(e.dates ? text(e.dates->start) + ".." + text(e.dates->end) : "none", c.dates) << c.line;
    EXPECT_EQ(text(e.date), c.date) << c.line;
    EXPECT_EQ(where(e.location), c.location) << c.line;
    EXPECT_EQ(e.url, c.url) << c.line;
  }
}

// A custom section needs a key that is made of plain ASCII, differs from those already taken, and
// does not collide with the record's own field names. The rows show the steps: leading digits are
// dropped, accents removed, other characters turned into single hyphens, and long results cut,
// here from 100 letters to 56.
TEST(MarkdownSectionsTest, CustomSectionKeys) {
  // The list is empty for the whole table, so the first rows show keys without any conflict, and
  // the numbered fallback is "section-1" each time.
  Slice<CustomSection> taken;
  struct Case {
    std::string title, key;
  } cases[] = {
      {"Talks", "talks"},
      {"2024 Talks & Panels", "talks-panels"},
      {"Pr\xC3\xA9sentations orales", "presentations-orales"},
      {"\xE5\x8F\x91\xE6\x98\x8E\xE4\xB8\x93\xE5\x88\xA9", "section-1"},  // 发明专利: no ASCII letter
      {"Layout", "section-1"},                                          // a top-level key of the record
      {std::string(100, 'x'), std::string(56, 'x')},
  };
  for (const auto& c : cases) {
    std::string key = customSectionKey(c.title, taken);
    EXPECT_EQ(key, c.key) << c.title;
    // Whatever the title was, the key must pass the check for valid keys, as validation of the
    // whole record depends on it.
    EXPECT_TRUE(IsCustomSectionKey(key)) << c.title;
  }
  taken.push_back(CustomSection{"talks", "Talks", {}});
  taken.push_back(CustomSection{"talks-2", "TALKS!", {}});
  // "Talks?" folds to "talks", which is taken, as is "talks-2", so the count goes on to the next
  // free number, 3.
  EXPECT_EQ(customSectionKey("Talks?", taken), "talks-3");
  // The fallback number follows the position of the section: with two sections present, the next
  // is the third.
  EXPECT_EQ(customSectionKey("\xE4\xB8\x93\xE5\x88\xA9", taken), "section-3");

  // In a document: titles that fold alike get keys of their own, a repeated
  // title continues its section, and an H1 after the name opens one too.
  auto r = parseMarkdown(
      "# Ada\nada@example.com\n"
      "## Talks\n- One\n"
      "## TALKS\n- Two\n"
      "## \xE4\xB8\x93\xE5\x88\xA9\n- EP 1\n"
      "## Talks\n- Three\n"
      "# Patents\n## Engine governor\nGranted 1843.\n");
  ASSERT_TRUE(r);
  // Headings are matched by their title and not by their folded key. "TALKS" therefore opens a
  // second section with key "talks-2", while the later "Talks" goes back to the first and repeats
  // its key in the order.
  EXPECT_EQ(r->section_order, (Order{"talks", "talks-2", "section-3", "talks", "patents"}));
  const auto& cs = r->resume.custom_sections;
  // Five headings make four sections, because one of them continued an earlier one.
  ASSERT_EQ(cs.size(), 4u);
  EXPECT_EQ(cs[0].title, "Talks");
  ASSERT_EQ(cs[0].items.size(), 2u);
  EXPECT_EQ(cs[0].items[1].title, "Three");
  EXPECT_EQ(cs[1].title, "TALKS");
  EXPECT_EQ(cs[2].items[0].title, "EP 1");
  ASSERT_EQ(cs[3].items.size(), 1u);
  // Below an H1 section the H2 is an entry, and the plain line after it becomes that entry's
  // summary.
  EXPECT_EQ(cs[3].items[0].title, "Engine governor");
  EXPECT_EQ(cs[3].items[0].summary, "Granted 1843.");
  // Validation returns a list of problems; an empty one shows that the generated keys are
  // accepted.
  EXPECT_TRUE(Validate(r->resume).empty());
  EXPECT_TRUE(r->unplaced.empty());

  // A title over the document opens no section; a head that is only a date
  // keeps it as its title too.
  auto titled = parseMarkdown("# Ada\nada@example.com\n## Curriculum Vitae\n## Talks\n### 2021\n");
  ASSERT_TRUE(titled);
  // "Curriculum Vitae" names the document and not a part of it, so it leaves neither a key nor an
  // empty section.
  EXPECT_EQ(titled->section_order, Order{"talks"});
  ASSERT_EQ(titled->resume.custom_sections.size(), 1u);
  ASSERT_EQ(titled->resume.custom_sections[0].items.size(), 1u);
  // Taking the date out would leave this entry without a title, so "2021" is used for both.
  EXPECT_EQ(titled->resume.custom_sections[0].items[0].title, "2021");
  EXPECT_EQ(text(titled->resume.custom_sections[0].items[0].date), "2021");
}

// Without "#" marks a heading has to be recognised by its words, and a wrong guess would cut an
// entry in two.
TEST(MarkdownSectionsTest, PlainTextHeadings) {
  // In plain text a short line heads a listing section only when it is made
  // of section words; an employer's name that holds one stays a position.
  auto r = parseMarkdown(
      "Ada Lovelace\nada@example.com\n\n"
      "Experience\n\n"
      "Paper Mill Co\nAnalyst, 2019 \xE2\x80\x93 2021\n- Kept the books\n\n"
      "Honors & Awards\n\n"
      "Best Note Award, Scientific Memoirs (1842)\n\n"
      "PUBLICATIONS\n"
      "Notes on the Analytical Engine | Scientific Memoirs | 1843\n");
  ASSERT_TRUE(r);
  // The letter case does not matter, and the blank line after the heading may be missing, as it is
  // after "PUBLICATIONS".
  EXPECT_EQ(r->section_order, (Order{"experience", "awards", "publications"}));
  ASSERT_EQ(r->resume.experience.positions.size(), 1u);
  // "Paper" resembles a publications heading, but "Mill" and "Co" are no section words, so the
  // line remains the employer within the experience section.
  EXPECT_EQ(r->resume.experience.positions[0].company, "Paper Mill Co");
  ASSERT_TRUE(r->resume.awards);
  ASSERT_EQ(r->resume.awards->items.size(), 1u);
  EXPECT_EQ(r->resume.awards->items[0].awarder, "Scientific Memoirs");
  ASSERT_TRUE(r->resume.publications);
  EXPECT_EQ(r->resume.publications->items[0].publisher, "Scientific Memoirs");
  EXPECT_TRUE(onlySectionWords("Selected Publications & Talks") == false);
  // The line before has "Talks" in it, which is no known section word, and a single such word is
  // enough for a no. Here both words belong to sections, so the answer is yes.
  EXPECT_TRUE(onlySectionWords("Volunteer Experience"));
}

// Two layouts in which entries have no line of their own: rows of a table, and several names in
// one sentence.
TEST(MarkdownSectionsTest, TablesAndListsOfNames) {
  Resume r = parse(
      "# Ada\nada@example.com\n"
      "## Awards\n"
      "| Year | Award |\n|------|-------|\n"
      "| 2020 | **Best Paper** |\n"
      "## Hobbies\n"
      "Reading, hiking and photography.\n");
  ASSERT_TRUE(r.awards);
  // The header row and the line of dashes yield no entries, so one award remains.
  ASSERT_EQ(r.awards->items.size(), 1u);
  EXPECT_EQ(r.awards->items[0].title, "Best Paper");
  // The year stands in the first column, before the title, and still ends up as the date.
  EXPECT_EQ(text(r.awards->items[0].date), "2020");
  ASSERT_TRUE(r.interests);
  // The sentence is split at commas but not at "and", which may be part of a name. That gives two
  // interests here, the second being "hiking and photography", and the closing full stop is
  // removed.
  ASSERT_EQ(r.interests->items.size(), 2u);
  EXPECT_EQ(r.interests->items[1].name, "hiking and photography");
}

// Here an entry has a head of its own, an H3 or a bold line, and its details follow on separate
// lines. Each following line must add to the open entry and not begin a new one, which is why
// nearly every section below is checked for its number of items first.
TEST(MarkdownSectionsTest, EntriesUnderHeadsAndNestedItems) {
  Resume r = parse(
      "# Ada\nada@example.com\n"
      "## Publications\n"
      "### On the Engine\n"
      "*Scientific Memoirs*, 1843\n"
      "Authors: A. Lovelace, L. Menabrea\n"
      "[PDF](https://example.org/engine.pdf)\n"
      "The first published program.\n"
      "## Awards\n"
      "**Fellowship**\n"
      "Royal Society, 1843\n"
      "For the notes.\n"
      "## Teaching\n"
      "- Algebra evening class | 1840\n"
      "  - Twelve students\n"
      "- Geometry course\n"
      "## Interests\n"
      "### Music\n"
      "harp, composition\n"
      "## References\n"
      "### Mary Somerville\n"
      "Mentor\n"
      "mary@example.org\n"
      "## Volunteering\n"
      "**Mechanics' Institute**\n"
      "Tutor | 1838 \xE2\x80\x93 1840\n"
      "- Evening classes\n");
  ASSERT_TRUE(r.publications);
  ASSERT_EQ(r.publications->items.size(), 1u);
  // The lines under this head are told apart by form: italics give the publisher, the label
  // "Authors:" the names, a link the address. The plain sentence that fits none of these becomes
  // the summary.
  const Publication& p = r.publications->items[0];
  EXPECT_EQ(p.title, "On the Engine");
  EXPECT_EQ(p.publisher, "Scientific Memoirs");
  EXPECT_EQ(text(p.date), "1843");
  EXPECT_EQ(strs(p.authors), (Strings{"A. Lovelace", "L. Menabrea"}));
  EXPECT_EQ(p.url, "https://example.org/engine.pdf");
  EXPECT_EQ(p.summary, "The first published program.");

  ASSERT_TRUE(r.awards);
  ASSERT_EQ(r.awards->items.size(), 1u);
  EXPECT_EQ(r.awards->items[0].title, "Fellowship");
  // The first line under the head is split into awarder and year, and the next one, which has
  // neither, goes to the summary.
  EXPECT_EQ(r.awards->items[0].awarder, "Royal Society");
  EXPECT_EQ(text(r.awards->items[0].date), "1843");
  EXPECT_EQ(r.awards->items[0].summary, "For the notes.");

  ASSERT_EQ(r.custom_sections.size(), 1u);
  // "Teaching" is no known section, so it is read as a custom one. Its top-level bullets are
  // entries, and the indented bullet belongs to the entry above it.
  const auto& teaching = r.custom_sections[0].items;
  ASSERT_EQ(teaching.size(), 2u);
  EXPECT_EQ(teaching[0].title, "Algebra evening class");
  EXPECT_EQ(text(teaching[0].date), "1840");
  EXPECT_EQ(strs(teaching[0].highlights), Strings{"Twelve students"});
  EXPECT_EQ(teaching[1].title, "Geometry course");

  ASSERT_TRUE(r.interests);
  ASSERT_EQ(r.interests->items.size(), 1u);
  EXPECT_EQ(r.interests->items[0].name, "Music");
  // Under a head, a comma list gives the keywords of that interest. Without a head, the same kind
  // of line would be read as separate interests, as in the test before.
  EXPECT_EQ(strs(r.interests->items[0].keywords), (Strings{"harp", "composition"}));

  ASSERT_TRUE(r.references);
  ASSERT_EQ(r.references->items.size(), 1u);
  EXPECT_EQ(r.references->items[0].name, "Mary Somerville");
  EXPECT_EQ(r.references->items[0].reference, "Mentor");
  // The address is recognised by its form and becomes the contact, while the line before it is the
  // reference's text.
  EXPECT_EQ(r.references->items[0].contact, "mary@example.org");

  ASSERT_TRUE(r.volunteer);
  ASSERT_EQ(r.volunteer->items.size(), 1u);
  // The bold head is the organisation and the role follows on the next line, the reverse of an
  // entry that starts with the role. "Tutor" is recognised as a role by what it says.
  EXPECT_EQ(r.volunteer->items[0].organization, "Mechanics' Institute");
  EXPECT_EQ(r.volunteer->items[0].role, "Tutor");
  ASSERT_TRUE(r.volunteer->items[0].dates);
  EXPECT_EQ(text(r.volunteer->items[0].dates->end), "1840");
  EXPECT_EQ(strs(r.volunteer->items[0].highlights), Strings{"Evening classes"});
}

}  // namespace
}  // namespace quillet::resume

namespace quillet::resume {
namespace {

// A resume whose section headings are written in one language takes that
// language for the words its templates print; English headings, a single
// foreign heading or a tie leave the language unset (English).
TEST(MarkdownLanguageTest, HeadingsInOneLanguageSetTheLocale) {
  // Each row is a complete small resume. Two foreign headings are enough, as the Portuguese row
  // shows; one is not. In the tie there are two German and two French headings, so neither
  // language is chosen.
  struct Case {
    const char* doc;
    std::string want;  // "" for no layout.locale
  } cases[] = {
      {"# Jonas Weber\n## Berufserfahrung\n### Entwickler, Acme GmbH\n- Baute es\n## Ausbildung\n### TU Berlin\n"
       "## Kenntnisse\n- Go\n",
       "de"},
      {"# Claire Dubois\n## Expérience professionnelle\n### Développeuse, Acme\n- Fait\n## Formation\n"
       "### Université de Lyon\n## Compétences\n- Go\n",
       "fr"},
      {"# Ana Souza\n## Experiência Profissional\n### Engenheira, Acme\n- Fez\n## Formação\n### USP\n", "pt"},
      {"# Ada Lovelace\n## Experience\n### Engineer at Acme\n- Built it\n## Education\n### MIT\n## Skills\n- Go\n",
       ""},
      // One German heading among English ones says little.
      {"# Ada Lovelace\n## Experience\n### Engineer at Acme\n- Built it\n## Kenntnisse\n- Go\n", ""},
      // As many French as German headings: no language leads.
      {"# Ada\n## Berufserfahrung\n### Engineer at Acme\n- Built it\n## Ausbildung\n### MIT\n## Formation\n"
       "### Lyon\n## Compétences\n- Go\n",
       ""},
  };
  for (const auto& c : cases) {
    auto r = parseMarkdown(c.doc);
    ASSERT_TRUE(r) << c.doc;
    // The layout is absent when no language was set, which must count the same as an empty locale.
    // The test for presence comes first, because reading the locale of a missing layout is not
    // allowed.
    std::string got = r->resume.layout ? r->resume.layout->locale : "";
    EXPECT_EQ(got, c.want) << c.doc;
  }
}

}  // namespace
}  // namespace quillet::resume
