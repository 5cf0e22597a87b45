/*
 * Checks the text that the LaTeX, HTML, Markdown and DOCX formatters and their shared helpers
 * return, one format or topic to a test. The expectations compare whole strings, so blanks,
 * separators and backslashes are part of what is fixed here. Dates come from the date helper,
 * which runs the JSON parser, while other records are filled in directly, by position or field by
 * field. The tests share no state and can run in any order.
 */
#include "src/generators/formatters.h"

#include <gtest/gtest.h>

namespace quillet::generators {
namespace {

// The argument is raw JSON: date("2018") passes a bare number, while a month or day needs a JSON
// string with its own quotes, hence R"("2019-01")". A failed parse is recorded with EXPECT_TRUE
// and does not stop the test, so the comparison after it still runs.
resume::PartialDate date(std::string_view json) {
  resume::PartialDate d;
  EXPECT_TRUE(d.UnmarshalJSON(json)) << json;
  return d;
}

TEST(LaTeXFormatterTest, Escaping) {
  // The braces that \textbackslash{} brings along must not be escaped in turn, so a chain of
  // replacements, backslash first and braces next, would fail here.
  EXPECT_EQ(latexFormatter::EscapeText("\\{"), "\\textbackslash{}\\{");
  EXPECT_EQ(latexFormatter::EscapeText("100% & more_stuff"), "100\\% \\& more\\_stuff");
  EXPECT_EQ(latexFormatter::EscapeText("$#~^}é"), "\\$\\#\\textasciitilde{}\\textasciicircum{}\\}é");
  // The separator is TeX source and keeps its backslash; the items are escaped but not trimmed, so
  // " c " leaves two blanks after \cdot. FormatList below does trim its items and drops the empty
  // one.
  EXPECT_EQ(latexFormatter::JoinEscaped(" \\cdot ", {"a_b", " c "}), "a\\_b \\cdot  c ");
  EXPECT_EQ(latexFormatter::FormatList({" R&D ", "", "C#"}), "R\\&D, C\\#");
  EXPECT_EQ(latexFormatter::FormatGPA("3.8", "5%"), "3.8 / 5\\%");
}

// Bytes that a URL may not hold are percent-encoded, and the percent sign then takes a backslash
// for TeX: { is 0x7B and becomes \%7B. A percent sign already in the input gets just the
// backslash, so %25 is not encoded twice.
TEST(LaTeXFormatterTest, URLsForTheHrefTarget) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://www.cs.example.edu/~jdoe/cv.pdf", "https://www.cs.example.edu/~jdoe/cv.pdf"},
      {"https://a.b/x_y?q=1&r=$2#frag", "https://a.b/x_y?q=1&r=$2\\#frag"},
      {"https://a.b/100%25", "https://a.b/100\\%25"},
      {"https://a.b/{x}\\y^z", "https://a.b/\\%7Bx\\%7D\\%5Cy\\%5Ez"},
      {"https://a.b/a b\"<>|`", "https://a.b/a\\%20b\\%22\\%3C\\%3E\\%7C\\%60"},
      {"https://b\u00fccher.example/caf\u00e9", "https://b\\%C3\\%BCcher.example/caf\\%C3\\%A9"},
      {"https://a.b/x\vy\x01z", "https://a.b/x\\%20yz"},
      {"https://a.b/(x)*+,;=!@[]'", "https://a.b/(x)*+,;=!@[]'"},
  };
  for (const auto& c : cases) EXPECT_EQ(latexFormatter::EscapeURL(c.in), c.want) << c.in;
}

// Control characters reach no format: a vertical tab or form feed becomes a
// blank, the other C0 controls and DEL go, tab and line feed stay.
TEST(FormatterTest, ControlCharacters) {
  // The literal is split because a hexadecimal escape takes in as many digits as follow: "\x01d"
  // would be the single byte 0x1D, and "\x1be" would not fit in a char.
  const std::string in = "a\vb\fc\x01" "d\x7f\x1b" "e\tf\ng\r\nh";
  EXPECT_EQ(CleanControlCharacters(in), "a b cde\tf\ng\r\nh");
  EXPECT_EQ(latexFormatter::EscapeText(in + "_"), "a b cde\tf\ng\r\nh\\_");
  // The NUL is added as a counted string, since one inside a literal would end it. HTML shows it
  // as U+FFFD instead of dropping it, unlike the other control characters.
  EXPECT_EQ(htmlFormatter::EscapeText(in + std::string(1, '\0') + "<"), "a b cde\tf\ng\r\nh\uFFFD&lt;");
  EXPECT_EQ(markdownFormatter::EscapeText(in + "*"), "a b cde\tf\ng\r\nh\\*");
  // Tab, line feed and carriage return are written as character references, because an XML parser
  // turns a literal carriage return into a line feed.
  EXPECT_EQ(docxFormatter::EscapeText(in), "a b cde&#x9;f&#xA;g&#xD;&#xA;h");
  EXPECT_EQ(markdownFormatter::FormatLink("https://a.b/\x01x"), "[a.b/x](https://a.b/x)");
  // Bytes beyond ASCII are left alone: UTF-8 stays whole.
  EXPECT_EQ(CleanControlCharacters("\xCE\xA9\xF0\x9F\x98\x80"), "\xCE\xA9\xF0\x9F\x98\x80");
}

TEST(LaTeXFormatterTest, DatesLinksLocations) {
  // TeX swallows blanks after a command name, so the backslash before the last blank is what keeps
  // a gap between dash and year. An absent end date reads Present.
  EXPECT_EQ(latexFormatter::formatDateRangeLaTeX(date("2018"), date("2022")), "2018 \\textendash\\ 2022");
  EXPECT_EQ(latexFormatter::formatDateRangeLaTeX(date(R"("2019-01")"), std::nullopt),
            "Jan 2019 \\textendash\\ Present");
  // The precision of the date picks the form: month, day and year, then month and year, then the
  // year alone, and nothing for an empty date.
  EXPECT_EQ(latexFormatter::FormatDateLegal(date(R"("2021-03-05")")), "03/05/2021");
  EXPECT_EQ(latexFormatter::FormatDateLegal(date(R"("2021-03")")), "03/2021");
  EXPECT_EQ(latexFormatter::FormatDateLegal(date("2021")), "2021");
  EXPECT_EQ(latexFormatter::FormatDateLegal(resume::PartialDate{}), "");

  // The target is escaped as a URL, the text as text.
  EXPECT_EQ(latexFormatter::FormatLink(" https://a.b/x_y "), "\\href{https://a.b/x_y}{https://a.b/x\\_y}");
  EXPECT_EQ(latexFormatter::FormatLinkWithDomain("https://www.example.com/"),
            "\\href{https://www.example.com/}{example.com}");
  EXPECT_EQ(latexFormatter::FormatLink("  "), "");

  // The suffix keeps its leading blank even when no place comes before it. In the next record the
  // third field, NS, wins over the second, which appears only when the third is empty, as with
  // T&T.
  resume::Location remote{"", "", "", "", true};
  EXPECT_EQ(latexFormatter::FormatLocationFull(remote), " (Remote)");
  resume::Location halifax{"Halifax", "ignored-state", "NS", "Canada", true};
  EXPECT_EQ(latexFormatter::FormatLocationFull(halifax), "Halifax, NS, Canada (Remote)");
  EXPECT_EQ(latexFormatter::FormatLocationShort(halifax), "NS");
  EXPECT_EQ(latexFormatter::FormatLocationShort(resume::Location{"", "T&T", "", "", false}), "T\\&T");
  EXPECT_EQ(latexFormatter::FormatLocation(resume::Location{"A&B", "", "", "C", false}), "A\\&B, C");
}

TEST(SharedHelpersTest, DisplayURLLabelsEmployment) {
  EXPECT_EQ(ExtractDisplayURL(" https://www.example.com/ "), "example.com");
  EXPECT_EQ(ExtractDisplayURL("http://example.com/a/b/"), "example.com/a/b");
  // The scheme is matched in lower case only, so this address stays whole. LinkLabel does ignore
  // case, as GitHub.com shows, and the word linkedin in that path does not change the label.
  EXPECT_EQ(ExtractDisplayURL("HTTPS://Example.com"), "HTTPS://Example.com");
  EXPECT_EQ(LinkLabel("https://example.org/u"), "Website");
  EXPECT_EQ(LinkLabel("https://files.box.com/u"), "Twitter");  // the host ends in x.com
  EXPECT_EQ(LinkLabel("https://GitHub.com/linkedin"), "GitHub");
  EXPECT_EQ(LinkLabel("https://www.linkedin.com/in/x"), "LinkedIn");
  EXPECT_EQ(EmploymentType(""), "Full-Time");
  EXPECT_EQ(EmploymentType("Contract"), "Contract");
  EXPECT_EQ(FormatDateLong(date(R"("2021-03-15")")), "March 2021");
  EXPECT_EQ(FormatDateLong(date("2021")), "2021");
  EXPECT_EQ(FormatDateShort(date(R"("2021-09")")), "Sep 2021");
}

TEST(HTMLFormatterTest, EscapeLinkLayoutSections) {
  // The length of 20 counts the 19 visible characters and the NUL, which a plain literal would
  // lose.
  EXPECT_EQ(htmlFormatter::EscapeText(std::string("<a href='x'>\"&\"</a>\0", 20)),
            "&lt;a href=&#39;x&#39;&gt;&#34;&amp;&#34;&lt;/a&gt;\uFFFD");
  EXPECT_EQ(htmlFormatter::FormatLink("https://x.y/?a=1&b=2"),
            "<a href=\"https://x.y/?a=1&amp;b=2\">https://x.y/?a=1&amp;b=2</a>");
  EXPECT_EQ(htmlFormatter::layoutClass(std::nullopt), "density-standard typo-classic header-centered");
  // A value of 3 columns adds skills-columns and 1 adds nothing. Compact with a capital is not a
  // known density and falls back to density-standard, as an absent layout does.
  EXPECT_EQ(htmlFormatter::layoutClass(resume::Layout{"detailed", "elegant", "minimal", 3, false, ""}),
            "density-detailed typo-elegant header-minimal skills-columns");
  EXPECT_EQ(htmlFormatter::layoutClass(resume::Layout{"Compact", "modern", "split", 1, true, ""}),
            "density-standard typo-modern header-split");

  resume::Resume r;
  // A single blank already counts as a summary, since the text is not trimmed, and the key must
  // match in case. For projects the record alone is not enough: the list inside needs an entry.
  r.summary = " ";
  EXPECT_TRUE(htmlFormatter::hasSection("summary", r));
  EXPECT_FALSE(htmlFormatter::hasSection("Summary", r));
  EXPECT_FALSE(htmlFormatter::hasSection("projects", r));
  r.projects.emplace();
  EXPECT_FALSE(htmlFormatter::hasSection("projects", r));
  r.projects->projects.emplace_back();
  EXPECT_TRUE(htmlFormatter::hasSection("projects", r));
  EXPECT_FALSE(htmlFormatter::hasSection("contact", r));
  EXPECT_FALSE(htmlFormatter::containsSection("experience", {"summary", "skills"}));
  EXPECT_TRUE(htmlFormatter::containsSection("skills", {"summary", "skills"}));
}

// Position decides: the underscore inside snake_case stays, those at a word's edge are escaped.
// One tilde stays, a pair does not. An ampersand is escaped where a letter or # follows, as it
// could start an entity.
TEST(MarkdownFormatterTest, EscapeLinksEmphasis) {
  // Only what Markdown could read as syntax where it stands gets a backslash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C# & .NET (5.0)", "C# & .NET (5.0)"},
      {"4.0 GPA, 555-4321, it's \"quoted\"", "4.0 GPA, 555-4321, it's \"quoted\""},
      {"a\\b a\\* 1+1=2 |x| `c` *_[]{}!-", "a\\b a\\\\\\* 1+1=2 \\|x\\| \\`c\\` \\*\\_\\[\\]{}!-"},
      {"snake_case _lead trail_ ![img]", "snake_case \\_lead trail\\_ \\!\\[img\\]"},
      {"R&D &amp; &#39; & x", "R\\&D \\&amp; \\&#39; & x"},
      {"<b>bold</b> a > b", "\\<b>bold\\</b> a > b"},
      {"~5 years", "~5 years"},
      {"~~gone~~", "\\~\\~gone\\~\\~"},
      // At a line's start: headings, quotes, lists, rules, setext lines.
      {"# one", "\\# one"},
      {"> quote", "\\> quote"},
      {"- item", "\\- item"},
      {"-5% cost", "-5% cost"},
      {"+ plus", "\\+ plus"},
      {"--- rule", "\\--- rule"},
      {"1. first", "1\\. first"},
      {"2021) year", "2021\\) year"},
      {"2021 was", "2021 was"},
      {"==", "\\=="},
      {"a\n# b\n12. c", "a\n\\# b\n12\\. c"},
  };
  // The marker needs its blank: "- item" is escaped, "-5%" is not. For numbered items the
  // backslash goes before the dot or parenthesis, and each line of a text counts as a start.
  for (const auto& [in, want] : cases) EXPECT_EQ(markdownFormatter::EscapeText(in), want) << in;
  EXPECT_EQ(markdownFormatter::FormatLink("https://www.example.com/"), "[example.com](https://www.example.com/)");
  EXPECT_EQ(markdownFormatter::FormatLink(" "), "");
  // Without the empty case the result would be four asterisks, which Markdown reads as a rule when
  // they stand alone on a line.
  EXPECT_EQ(markdownFormatter::Bold(""), "");
  EXPECT_EQ(markdownFormatter::Bold("x"), "**x**");
  EXPECT_EQ(markdownFormatter::Italic("x"), "*x*");
  EXPECT_EQ(markdownFormatter::FormatLocation(resume::Location{"Berlin", "", "", "Germany", false}),
            "Berlin, Germany");
}

TEST(DOCXFormatterTest, LineFunctions) {
  // The name is left out, a link without an address is skipped, and the address is printed instead
  // of the label.
  resume::Contact c;
  c.name = "Not shown";
  c.email = "a@b.c";
  c.location = resume::Location{"Paris", "", "", "France", false};
  c.links = {resume::Link{"https://x.y", ""}, resume::Link{"", "empty"}, resume::Link{"https://z", "z"}};
  EXPECT_EQ(docxFormatter::ContactLine(c), "Paris, France | a@b.c | https://x.y | https://z");
  EXPECT_EQ(docxFormatter::ContactLine(resume::Contact{}), "");

  EXPECT_EQ(docxFormatter::CertLine(resume::Certification{"AWS", "", "renewed", std::nullopt}), "AWS (renewed)");
  EXPECT_EQ(docxFormatter::CertLine(resume::Certification{"AWS", "Amazon", "", std::nullopt}),
            "AWS \u2014 Amazon");

  resume::Experience e;
  // The end date stays unset, which prints as Present.
  e.title = "Engineer";
  e.company = "Co";
  e.dates.start = date(R"("2021-02")");
  EXPECT_EQ(docxFormatter::ExpTitleLine(e), "Engineer \u2014 Feb 2021 \u2013 Present");
  EXPECT_EQ(docxFormatter::ExpCompanyLine(e), "Co");
  e.location = resume::Location{"Oslo", "", "", "", false};
  EXPECT_EQ(docxFormatter::ExpCompanyLine(e), "Co | Oslo");

  resume::Education ed;
  ed.institution = "MIT";
  ed.degree.name = "BSc";
  ed.dates.start = date("2010");
  ed.dates.end = date("2014");
  EXPECT_EQ(docxFormatter::EduHeader(ed), "MIT, BSc \u2014 2010 \u2013 2014");
  // With neither degree nor dates no comma or dash may be left over.
  resume::Education bare;
  bare.institution = "U";
  EXPECT_EQ(docxFormatter::EduHeader(bare), "U");

  resume::Thesis t;
  // A blank title suppresses the whole line, even with highlights present. Below, title, address
  // and highlights are trimmed and the empty highlight is dropped before joining.
  t.title = "  ";
  t.highlights = {"h"};
  EXPECT_EQ(docxFormatter::ThesisLine(t), "");
  t.title = " On Things ";
  t.link.uri = " https://t ";
  t.highlights = {" a ", "", "b"};
  EXPECT_EQ(docxFormatter::ThesisLine(t), "Thesis: On Things (https://t) \u2014 a; b");
  EXPECT_EQ(docxFormatter::ThesisLine(std::nullopt), "");

  EXPECT_EQ(docxFormatter::LangLine(resume::Language{"French", "Fluent"}), "French \u2014 Fluent");
  EXPECT_EQ(docxFormatter::LangLine(resume::Language{"French", ""}), "French");
}

}  // namespace
}  // namespace quillet::generators
