// The Markdown reader never fills a field with text that is not that kind of
// thing, and places or reports every line: the layouts that used to come out
// wrong without a word (tables of jobs, labelled German contact blocks,
// thesis lines, projects named by links, certificate years, language
// levels), each with the record it must give, and inputs that are no text.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/resume/markdown_internal.h"

namespace quillet::resume {
namespace {

// Parses short sample resumes and compares the record and the report that come back with expected
// values. Dates, places and report entries are first turned into strings or line numbers, so that
// one comparison covers a whole value. A typical test runs parseMarkdown, asserts that it gave a
// result, and only then reads md->resume and md->unplaced; two tests also call md::locationFrom or
// parseContactDetails directly on rows of cases. The tests share no state. Expected line numbers
// count from the first line of the sample itself, so adding or removing a sample line shifts the
// numbers below it.
std::string text(const PartialDate& d) { return d.IsZero() ? "" : d.CanonicalText(); }
// An absent date and a zero date both come out as "", so a test that must tell them apart looks at
// the field itself, with EXPECT_FALSE or IsZero.
std::string text(const std::optional<PartialDate>& d) { return d ? text(*d) : ""; }

// Keeps empty parts between their bars, so a value in the wrong field shows: "Dallas, TX" must
// give "||Dallas|TX|". No location at all gives "none", which differs from a location with five
// empty parts, "||||".
std::string where(const std::optional<Location>& loc) {
  if (!loc) return "none";
  return loc->address + "|" + loc->postal_code + "|" + loc->city + "|" + loc->state + "|" + loc->country;
}

// The line numbers the report names.
std::set<size_t> reportedLines(const MarkdownResume& md) {
  // A set, so two entries about the same line count once and the order of the report does not
  // matter.
  std::set<size_t> out;
  for (const std::string& u : md.unplaced) {
    size_t n = 0;
    // Only entries that begin with "line" and a number are counted; others are skipped without a
    // failure here. TheReportNamesEveryUnplacedLine checks that prefix separately.
    if (std::sscanf(u.c_str(), "line %zu", &n) == 1) out.insert(n);
  }
  return out;
}

// The date column comes first and the company before the role, so the cells have to be matched to
// fields through the head row. "03/2020 – Present" must give the start 2020-03 and no end.
TEST(MarkdownHonestTest, TableOfJobsGivesOnePositionARow) {
  auto md = parseMarkdown(R"(# Dana Whitfield
dana@example.com

## Experience

| Dates | Company | Role | Location |
|---|---|---|---|
| 03/2020 – Present | Baz Retail | Store Manager | Dallas, TX |
| 06/2016 – 02/2020 | Quick Mart | Assistant Manager | Plano, TX |

## Education

| Degree | School | Year |
|---|---|---|
| B.B.A. Management | University of North Texas | 2016 |

## Skills

| Skill | Level |
|---|---|
| Inventory control | Expert |
| Scheduling | Advanced |
)");
  // ASSERT leaves the test on failure, so md is not dereferenced without a result. The streamed
  // part runs only on failure, which is when error() has something to give.
  ASSERT_TRUE(md) << md.error().message();
  const auto& p = md->resume.experience.positions;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].company, "Baz Retail");
  EXPECT_EQ(p[0].title, "Store Manager");
  EXPECT_EQ(text(p[0].dates.start), "2020-03");
  EXPECT_FALSE(p[0].dates.end);
  EXPECT_EQ(where(p[0].location), "||Dallas|TX|");
  EXPECT_EQ(p[1].company, "Quick Mart");
  EXPECT_EQ(text(p[1].dates.start), "2016-06");
  EXPECT_EQ(text(p[1].dates.end), "2020-02");
  const auto& ed = md->resume.education.institutions;
  ASSERT_EQ(ed.size(), 1u);
  EXPECT_EQ(ed[0].institution, "University of North Texas");
  EXPECT_EQ(ed[0].degree.name, "B.B.A. Management");
  EXPECT_EQ(text(ed[0].dates.start), "2016");
  // One year is no open span: nothing prints "2016 – Present".
  EXPECT_EQ(text(ed[0].dates.end), "2016");
  // The head cells are no skills; each skill keeps its level.
  const auto& cats = md->resume.skills.categories;
  ASSERT_EQ(cats.size(), 2u);
  EXPECT_EQ(cats[0].category, "Inventory control");
  EXPECT_EQ(cats[0].level, "Expert");
  // With a Level column the skill itself becomes the category and has no items. In
  // TablesOfOtherShapes the second column is headed Skills, and its cell is split into items
  // instead.
  EXPECT_TRUE(cats[0].items.empty());
  EXPECT_EQ(cats[1].category, "Scheduling");
  // unplaced[0] is evaluated only when the expectation fails, that is, when the list has at least
  // one entry; with an empty list it is not touched.
  EXPECT_TRUE(md->unplaced.empty()) << md->unplaced[0];
}

TEST(MarkdownHonestTest, TablesOfOtherShapes) {
  auto md = parseMarkdown(R"(# Kenji Watanabe
kenji@example.com

## Skills

| Category | Skills |
|---|---|
| Languages | Go, Rust |
| Infrastructure | Kubernetes; Terraform |

## Languages

| Language | Level |
|---|---|
| Japanese | native |
| English | C1 |

## Certifications

| Certificate | Issuer | Year |
|---|---|---|
| CKA | CNCF | 2023 |

## Projects

| Project | Description | Link |
|---|---|---|
| tinyqueue | a bounded queue | https://example.com/tq |

## Experience

| Von | Bis | Firma | Position |
|---|---|---|---|
| 04/2015 | 08/2018 | Muster GmbH | Werkstudent |
| Sometime | | Odd Co | Helper |

| Colour | Shape |
|---|---|
| red | round |
)");
  ASSERT_TRUE(md) << md.error().message();
  const Resume& r = md->resume;
  ASSERT_EQ(r.skills.categories.size(), 2u);
  EXPECT_EQ(r.skills.categories[1].category, "Infrastructure");
  // "Kubernetes; Terraform" must split at the semicolon into two items; the row above it uses a
  // comma.
  EXPECT_EQ(r.skills.categories[1].items.size(), 2u);
  // The languages, certifications and projects sections can be absent from the record, so their
  // presence is asserted before they are dereferenced.
  ASSERT_TRUE(r.languages);
  ASSERT_EQ(r.languages->languages.size(), 2u);
  EXPECT_EQ(r.languages->languages[1].name, "English");
  EXPECT_EQ(r.languages->languages[1].proficiency, "C1");
  ASSERT_TRUE(r.certifications);
  EXPECT_EQ(r.certifications->items[0].name, "CKA");
  EXPECT_EQ(r.certifications->items[0].issuer, "CNCF");
  EXPECT_EQ(text(r.certifications->items[0].date), "2023");
  ASSERT_TRUE(r.projects);
  EXPECT_EQ(r.projects->projects[0].name, "tinyqueue");
  EXPECT_EQ(r.projects->projects[0].link.uri, "https://example.com/tq");
  EXPECT_EQ(r.projects->projects[0].description, "a bounded queue");
  const auto& p = r.experience.positions;
  // At least two is enough to index p[0] and p[1]. The exact count is checked further down, so a
  // position wrongly made from the Colour table fails there, next to the reason.
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(p[0].company, "Muster GmbH");
  // Start and end come from two columns here, Von and Bis, not from one cell with a dash: 04/2015
  // and 08/2018 become 2015-04 and 2018-08.
  EXPECT_EQ(text(p[0].dates.start), "2015-04");
  EXPECT_EQ(text(p[0].dates.end), "2018-08");
  // A date cell that is no date names no year: the position keeps no date,
  // and the report names the cell.
  EXPECT_EQ(p[1].company, "Odd Co");
  EXPECT_TRUE(p[1].dates.start.IsZero());
  EXPECT_TRUE(reportedLines(*md).contains(35)) << ::testing::PrintToString(md->unplaced);
  // A table whose head names nothing the reader knows gives no position:
  // its lines are reported.
  EXPECT_EQ(p.size(), 2u);
  // 37 is the head row and 39 the data row; the rule of dashes between them, 38, is not checked.
  for (size_t n : {37, 39}) EXPECT_TRUE(reportedLines(*md).contains(n)) << n;
}

TEST(MarkdownHonestTest, LabelledGermanContactBlock) {
  // The top heading is the word Lebenslauf and not a person, so the name has to come from the
  // "Name:" line below it.
  auto md = parseMarkdown(R"(# Lebenslauf

## Persönliche Daten

Name: Jonas Becker
Adresse: Musterstraße 12, 10115 Berlin
Telefon: +49 30 5550 1234
E-Mail: jonas.becker@example.de
Geburtsdatum: 01.02.1990
Staatsangehörigkeit: deutsch

## Ausbildung

### Technische Universität Berlin — M.Sc. Informatik
10/2013 – 09/2018
Abschlussnote: 1,3
)");
  ASSERT_TRUE(md) << md.error().message();
  const Contact& c = md->resume.contact;
  EXPECT_EQ(c.name, "Jonas Becker");
  EXPECT_EQ(c.phone, "+49 30 5550 1234");  // not the birth date
  EXPECT_EQ(c.email, "jonas.becker@example.de");
  // The postal code stands before the city here, so "10115 Berlin" must be split in two, while
  // state and country stay empty.
  EXPECT_EQ(where(c.location), "Musterstraße 12|10115|Berlin||");
  const auto& ed = md->resume.education.institutions;
  ASSERT_EQ(ed.size(), 1u);
  // The grade line is kept whole, label included, as the single description of the degree.
  EXPECT_EQ(ed[0].degree.descriptions.size(), 1u);
  EXPECT_EQ(ed[0].degree.descriptions[0], "Abschlussnote: 1,3");
  // The birth date and the nationality have no field: both are reported.
  std::set<size_t> lines = reportedLines(*md);
  EXPECT_TRUE(lines.contains(9) && lines.contains(10)) << ::testing::PrintToString(md->unplaced);
}

TEST(MarkdownHonestTest, PlainResumeFaults) {
  auto md = parseMarkdown(R"(# Tomasz Nowak
tomasz@example.com | +48 601 555 321 | Berlin, Germany

## Education

### Warsaw University of Technology — M.Sc. Computer Science
2013 – 2018
Thesis: Lock-free queues on weak memory models

## Projects

- [tinyqueue](https://github.com/example/tinyqueue) — a bounded lock-free queue

## Certifications

- AWS Certified Developer (2021)

## Languages

- English — native
- German (B2)
)");
  ASSERT_TRUE(md) << md.error().message();
  const Resume& r = md->resume;
  // The part after the comma goes to country here but to state for "Dallas, TX", so its position
  // alone does not decide the field.
  EXPECT_EQ(where(r.contact.location), "||Berlin||Germany");
  ASSERT_EQ(r.education.institutions.size(), 1u);
  ASSERT_TRUE(r.education.institutions[0].thesis);
  // The title starts after the "Thesis:" label, which must not be part of it.
  EXPECT_EQ(r.education.institutions[0].thesis->title, "Lock-free queues on weak memory models");
  ASSERT_TRUE(r.projects);
  ASSERT_EQ(r.projects->projects.size(), 1u);
  // One list item fills three fields: the link text is the name, the link target the uri, and the
  // text after the dash the description, without the dash.
  EXPECT_EQ(r.projects->projects[0].name, "tinyqueue");
  EXPECT_EQ(r.projects->projects[0].link.uri, "https://github.com/example/tinyqueue");
  EXPECT_EQ(r.projects->projects[0].description, "a bounded lock-free queue");
  ASSERT_TRUE(r.certifications);
  // The year in brackets moves to the date, so "AWS Certified Developer (2021)" leaves a name with
  // no trailing brackets.
  EXPECT_EQ(r.certifications->items[0].name, "AWS Certified Developer");
  EXPECT_EQ(text(r.certifications->items[0].date), "2021");
  ASSERT_TRUE(r.languages);
  EXPECT_EQ(r.languages->languages[0].name, "English");
  // The level may follow a dash, as here, or stand in brackets, as in "German (B2)"; both must
  // leave a bare name and a bare level.
  EXPECT_EQ(r.languages->languages[0].proficiency, "native");
  EXPECT_EQ(r.languages->languages[1].name, "German");
  EXPECT_EQ(r.languages->languages[1].proficiency, "B2");
  EXPECT_TRUE(md->unplaced.empty()) << md->unplaced[0];
}

TEST(MarkdownHonestTest, DashesAfterBoldHeadsAndListsOfLanguages) {
  auto md = parseMarkdown(R"(# María López
maria@example.es

## Experiencia
**Data Engineer** — Glovo-ish · 2021 – actualidad
- Pipelines.

## Voluntariado
**Cruz Roja** — Voluntaria (2016 – 2019)

## Idiomas
Español: nativo · Inglés: C1 · Alemán: A2
)");
  ASSERT_TRUE(md) << md.error().message();
  const Resume& r = md->resume;
  ASSERT_EQ(r.experience.positions.size(), 1u);
  // The same layout, bold text and then a dash, is read by section: under Experiencia the bold
  // part is the title and the rest the company, under Voluntariado the bold part is the
  // organization and the rest the role.
  EXPECT_EQ(r.experience.positions[0].title, "Data Engineer");
  EXPECT_EQ(r.experience.positions[0].company, "Glovo-ish");
  ASSERT_TRUE(r.volunteer && r.volunteer->items.size() == 1);
  EXPECT_EQ(r.volunteer->items[0].organization, "Cruz Roja");
  EXPECT_EQ(r.volunteer->items[0].role, "Voluntaria");
  ASSERT_TRUE(r.languages);
  // All three languages stand on one line, parted by middle dots, each with its level after a
  // colon.
  ASSERT_EQ(r.languages->languages.size(), 3u);
  EXPECT_EQ(r.languages->languages[2].name, "Alemán");
  EXPECT_EQ(r.languages->languages[2].proficiency, "A2");
  EXPECT_TRUE(md->unplaced.empty()) << md->unplaced[0];
}

// A plain-text resume as word processors save it: glyph bullets, a title
// line under the name, "Title, Employer — Place".
TEST(MarkdownHonestTest, PlainTextWithGlyphBullets) {
  // The sample has no Markdown marks, so the name and the EXPERIENCE heading must be recognized
  // without a leading "#". The second job has no place after the employer, and a blank line stands
  // between the two.
  auto md = parseMarkdown(R"(JOHN DOE
Software Engineer
Seattle, WA | john.doe@example.com | 206-555-0100

EXPERIENCE
Senior Engineer, Contoso — Seattle, WA
March 2019 - Present
• Led migration to Postgres
• On-call lead

Engineer, Fabrikam
2015 - 2019
▪ Built the billing service
)");
  ASSERT_TRUE(md) << md.error().message();
  const Resume& r = md->resume;
  EXPECT_EQ(r.contact.headline, "Software Engineer");
  const auto& p = r.experience.positions;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].title, "Senior Engineer");
  EXPECT_EQ(p[0].company, "Contoso");
  EXPECT_EQ(where(p[0].location), "||Seattle|WA|");
  EXPECT_EQ(p[0].highlights.size(), 2u);
  EXPECT_EQ(p[1].company, "Fabrikam");
  ASSERT_EQ(p[1].highlights.size(), 1u);
  // The glyph is stripped from the text, and this one differs from the bullet used in the first
  // job.
  EXPECT_EQ(p[1].highlights[0], "Built the billing service");
  EXPECT_TRUE(md->unplaced.empty()) << md->unplaced[0];
}

// The postal code may come before the city ("69003 Lyon"), after the state ("IL 62704"), or
// contain a space or a hyphen ("1012 AB", "01310-100"). A single word such as "Utrecht" counts as
// the city.
TEST(MarkdownHonestTest, PlacesAsPeopleWriteThem) {
  struct Case {
    std::string_view text, want;  // address|postal|city|state|country
  } cases[] = {
      {"Berlin, Germany", "||Berlin||Germany"},
      {"Austin, TX", "||Austin|TX|"},
      {"London, England, UK", "||London|England|UK"},
      {"Musterstraße 12, 10115 Berlin", "Musterstraße 12|10115|Berlin||"},
      {"8 rue des Lilas, 69003 Lyon, France", "8 rue des Lilas|69003|Lyon||France"},
      {"123 Main Street, Springfield, IL 62704", "123 Main Street|62704|Springfield|IL|"},
      {"Rua das Flores 45, 01310-100 São Paulo, Brasil", "Rua das Flores 45|01310-100|São Paulo||Brasil"},
      {"1012 AB Amsterdam", "|1012 AB|Amsterdam||"},
      {"Via Roma 21, 20121 Milano", "Via Roma 21|20121|Milano||"},
      {"Dubai, United Arab Emirates", "||Dubai||United Arab Emirates"},
      {"Utrecht", "||Utrecht||"},
      {"Cambridge, MA", "||Cambridge|MA|"},
  };
  for (const auto& c : cases) EXPECT_EQ(where(md::locationFrom(c.text)), c.want) << c.text;

  // A street line and the city line under it make one address.
  auto md = parseMarkdown("# Beth Carter\n123 Main Street\nSpringfield, IL 62704\nbeth@example.com\n");
  ASSERT_TRUE(md);
  // The two lines must give the same result as the one-line form "123 Main Street, Springfield, IL
  // 62704" in the cases above.
  EXPECT_EQ(where(md->resume.contact.location), "123 Main Street|62704|Springfield|IL|");
  EXPECT_TRUE(md->unplaced.empty()) << md->unplaced[0];
}

TEST(MarkdownHonestTest, DaysAndPostalCodesAreNoPhoneNumbers) {
  struct Case {
    std::string_view line, phone;
  } cases[] = {
      {"01.02.1990", ""},
      {"14/03/1992", ""},
      {"1990-02-01", ""},
      {"Endereço: Rua das Flores 45, 01310-100 São Paulo", ""},
      {"Tel: 030 5550 9876", "030 5550 9876"},
  };
  for (const auto& c : cases) {
    // A new Contact for each row, so a phone found in one row cannot show up in the next. The
    // return value is dropped because only the phone field matters here.
    Contact k;
    (void)parseContactDetails(c.line, k);
    EXPECT_EQ(k.phone, c.phone) << c.line;
  }
  // A second number or address is reported, the first kept.
  auto md = parseMarkdown("# Ada\nada@example.com\nTel: +44 20 7946 0000\nMobile: +44 7700 900123\nada@work.example\n");
  ASSERT_TRUE(md);
  EXPECT_EQ(md->resume.contact.phone, "+44 20 7946 0000");
  EXPECT_EQ(md->resume.contact.email, "ada@example.com");
  EXPECT_EQ(reportedLines(*md), (std::set<size_t>{4, 5}));
}

// Every line the reader cannot place is named with its number.
TEST(MarkdownHonestTest, TheReportNamesEveryUnplacedLine) {
  auto md = parseMarkdown(R"(# Ada Lovelace
ada@example.com
Geburtsdatum: 10.12.1815

Loose words before any section

## Certifications
CKA without a bullet

## Experience
Nothing to do with a position, 1234567
)");
  ASSERT_TRUE(md) << md.error().message();
  std::set<size_t> lines = reportedLines(*md);
  // Three different reasons for a line to be left over: a label with no field (3), text before the
  // first section (5) and a certificate that is not a list item (8).
  for (size_t n : {3, 5, 8}) EXPECT_TRUE(lines.contains(n)) << n << ": " << ::testing::PrintToString(md->unplaced);
  for (const std::string& u : md->unplaced) EXPECT_TRUE(u.starts_with("line ")) << u;
}

TEST(MarkdownHonestTest, InputThatIsNoTextIsRefusedSayingWhatItLooksLike) {
  struct Case {
    // A std::string, because several samples contain NUL bytes. Those samples pass their length
    // explicitly, since building from a plain literal would stop at the first NUL.
    std::string data;
    std::string_view what;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "a PNG image"},
      {"%PDF-1.7\n1 0 obj\n", "a PDF document"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF", "a JPEG image"},
      {std::string("PK\x03\x04\x14\0\0\0word/document.xml", 26), "a Word document (.docx)"},
      {std::string("PK\x03\x04\x14\0\0\0other.bin", 18), "a ZIP archive"},
      {std::string("\xFF\xFE#\0 \0A\0", 8), "UTF-16 text (save it as UTF-8)"},
      {std::string("# Ada\n\0\0\0", 9), "a binary file (it holds NUL bytes)"},
      {"# Ada\n" + std::string(200, '\xC3'), "a binary file (it is not UTF-8 text)"},
  };
  for (const auto& c : cases) {
    auto md = parseMarkdown(c.data);
    ASSERT_FALSE(md) << c.what;
    // The exact message is compared, so the most specific kind has to win. The PNG, ZIP and UTF-16
    // samples also contain NUL bytes but must not be called merely binary, and the Word and ZIP
    // samples begin with the same eight bytes, so only what follows tells them apart.
    EXPECT_EQ(md.error().message(), "not a text file: it looks like " + std::string(c.what));
  }
  // Text in another encoding with a few accents, and a name that starts
  // like a signature, are still read.
  for (std::string_view ok : {"# Jos\xE9 Garc\xEDa\njose@example.com\n", "# MZ Consulting\nmz@example.com\n"}) {
    auto md = parseMarkdown(ok);
    EXPECT_TRUE(md) << ok << ": " << md.error().message();
  }
}

}  // namespace
}  // namespace quillet::resume
