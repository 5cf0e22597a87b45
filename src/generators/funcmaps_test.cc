/*
 * Checks the function tables that LaTeX, Markdown, DOCX and HTML templates can call. One test pins
 * the exact names in each table; the others run short template snippets and compare the printed
 * text. Those snippets share a fixture that decodes one JSON resume, wraps it as template data and
 * renders each snippet with the table under test. Parse and execution failures come back as
 * ordinary strings, so a broken snippet shows up as a text mismatch.
 */
#include "src/generators/funcmaps.h"

#include <set>

#include <gtest/gtest.h>

#include "src/base/json_codec.h"
#include "src/generators/template_data.h"

namespace quillet::generators {
namespace {

// Keeps the keys and ignores the values, so two tables compare equal whatever their functions do.
// The sorted set also makes the order of registration irrelevant.
std::set<std::string> names(const tmpl::FuncMap& m) {
  std::set<std::string> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

// Set equality works in both directions: a function added to a table fails here until it is
// listed, and so does one that was removed or renamed. The four sets differ on purpose of use, for
// example dict is in the DOCX set alone and add is missing from the HTML one.
TEST(FuncMapsTest, ExactNames) {
  EXPECT_EQ(names(LaTeXFuncs()),
            (std::set<std::string>{"escape", "escapeLatexChars", "fmtDateRange", "fmtDates", "formatDateRange",
                                   "fmtDateLegal", "join", "formatList", "skillNames", "fmtLink", "fmtLinkWithDomain",
                                   "extractDisplayURL", "fmtLocation", "formatLocationFull", "formatLocationShort",
                                   "formatGPA", "title", "upper", "lower", "trim", "filterEmpty", "default",
                                   "sortExperienceByOrder", "sortProjectsByOrder", "sortEducationByOrder", "add",
                                   "employmentType", "now", "linkLabel", "sanitizePhone", "customSection",
                                   "hasSection", "formatDateShort", "fmtOptDateRange", "escapeURL", "formatPostal",
                                   "label", "labelColon", "pageParts", "locale", "textDir", "docTitle",
                                   "texLanguage", "texLanguageOptions", "babelLanguage",
                                   "webURL"}));
  EXPECT_EQ(names(MarkdownFuncs()),
            (std::set<std::string>{"escape", "fmtDateRange", "fmtOptDateRange", "fmtDates", "formatDate",
                                   "formatDateShort", "fmtLocation", "formatList", "join", "skillNames", "filterEmpty",
                                   "filterEmpty2", "fmtLink", "fmtLinkWithDomain", "extractDisplayURL", "formatGPA",
                                   "sanitizePhone", "title", "upper", "lower", "trim", "default", "bold", "italic",
                                   "sortExperienceByOrder", "sortProjectsByOrder", "sortEducationByOrder", "add",
                                   "customSection", "hasSection", "formatPostal", "label", "labelColon",
                                   "pageParts", "locale", "textDir", "docTitle",
                                   "webURL"}));
  EXPECT_EQ(names(DOCXFuncs()),
            (std::set<std::string>{"escape", "cssString", "upper", "lower", "title", "trim", "filterEmpty", "join", "skillNames",
                                   "default", "fmtDateRange", "fmtDates", "fmtLocation", "formatGPA",
                                   "sortExperienceByOrder", "sortProjectsByOrder", "sortEducationByOrder", "dict",
                                   "contactLine", "certLine", "eduHeader", "thesisLine", "expTitleLine",
                                   "expCompanyLine", "langLine", "sanitizePhone", "add", "extractDisplayURL",
                                   "customSection", "hasSection", "formatDateShort", "fmtOptDateRange", "linkURL", "formatPostal",
                                   "label", "labelColon", "pageParts", "locale", "textDir", "docTitle",
                                   "webURL"}));
  EXPECT_EQ(names(HTMLFuncs()),
            (std::set<std::string>{"escape", "safeHTML", "formatDate", "formatDateShort", "formatDateRange",
                                   "fmtDateRange", "fmtOptDateRange", "calculateDuration", "formatLocation",
                                   "fmtLocation", "formatList", "join", "skillNames", "filterEmpty", "lower", "upper",
                                   "title", "replace", "hasPrefix", "hasSuffix", "contains", "trim", "formatLink",
                                   "fmtLink", "formatGPA", "sanitizePhone", "sortSkillsByOrder",
                                   "sortExperienceByOrder", "sortProjectsByOrder", "sortEducationByOrder",
                                   "sortLinksByOrder", "default", "layoutClass", "hasSection", "containsSection",
                                   "customSection", "formatPostal", "formatPostalCity", "label", "labelColon",
                                   "pageParts", "locale", "textDir", "docTitle",
                                   "webURL"}));
}

// The resume is picked for its edge cases: a name with characters LaTeX must escape, positions
// listed oldest first so that sorting has an effect, no end dates, one employment type absent and
// one empty, a blank highlight, and a project without dates.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here also keeps the test body from running, so no snippet is rendered from
    // a half-filled resume.
    ASSERT_TRUE(base::UnmarshalJSON(
        R"({"contact":{"name":"R&D_Lab","email":"a@b","location":{"city":"Halifax","province":"NS","remote":true},
            "links":[{"uri":"https://www.github.com/x/"}]},
            "summary":"s",
            "experience":{"positions":[
              {"company":"Old","dates":{"start":"2018"},"highlights":[" a ",""]},
              {"company":"New","dates":{"start":"2021-02"},"employment_type":""}]},
            "projects":{"projects":[{"name":"P","dates":{"start":"2019","end":"2022"}},{"name":"Q"}]},
            "education":{"institutions":[{"institution":"U","gpa":{"gpa":"3.9","max_gpa":"4.0"},
              "dates":{"start":"2010","end":"2014"}}]}})",
        resume_));
    // Has to follow the decoding, because the template data is built from the filled resume.
    data_ = NewTemplateData(resume_, std::nullopt);
  }

  // Returns the output, or the error text behind "PARSE: " or "EXEC: " so a test can tell which
  // stage failed. Text written before an execution error is dropped.
  std::string render(const tmpl::FuncMap& funcs, std::string_view source) {
    tmpl::Template t("t");
    // The table goes in before Parse because an unknown function name is already rejected while
    // parsing, as the undefinedFn case below shows.
    t.Funcs(funcs);
    auto st = t.Parse(source);
    if (!st) return "PARSE: " + st.error().message();
    std::string out;
    if (auto ex = t.Execute(out, TemplateDataValue(data_)); !ex) return "EXEC: " + ex.error().message();
    return out;
  }

  resume::Resume resume_;
  TemplateData data_;
};

TEST_F(RenderTest, LaTeX) {
  auto f = LaTeXFuncs();
  // Escaping happens where the template asks for it: the same name printed without escape keeps
  // its raw & and _.
  EXPECT_EQ(render(f, "{{escape .Contact.Name}}|{{.Contact.Name}}"), "R\\&D\\_Lab|R&D_Lab");
  // The 2021 job moves ahead of the 2018 one. A date with a month prints as "Feb 2021", a bare
  // year stays a year, and a missing end becomes Present.
  EXPECT_EQ(render(f, "{{range sortExperienceByOrder .Experience.Positions}}{{.Company}}: {{fmtDateRange .Dates}}; "
                      "{{end}}"),
            "New: Feb 2021 \\textendash\\ Present; Old: 2018 \\textendash\\ Present; ");
  EXPECT_EQ(render(f, "{{range .Contact.Links}}{{fmtLinkWithDomain .}} {{linkLabel .URI}}{{end}}"),
            "\\href{https://www.github.com/x/}{github.com/x} GitHub");
  EXPECT_EQ(render(f, "{{formatLocationFull .Contact.Location}}|{{formatLocationShort .Contact.Location}}"),
            "Halifax, NS (Remote)|NS");
  // An absent employment type and an empty one both print as Full-Time.
  EXPECT_EQ(render(f, "{{range .Experience.Positions}}{{employmentType .EmploymentType}} {{end}}"),
            "Full-Time Full-Time ");
  EXPECT_EQ(render(f, "{{range .Education.Institutions}}{{formatGPA .GPA}}{{end}} {{add 2 3}}"), "3.9 5");
  // The second project has no dates and yields an empty string, which leaves the two bars side by
  // side.
  EXPECT_EQ(render(f, "{{range .Projects.Projects}}{{fmtDates .Dates}}|{{end}}"), "2019 \\textendash\\ 2022||");
  // A string passed where a date is expected parses well and fails on execution. The message is
  // searched for because render puts a prefix before it.
  std::string bad = render(f, "{{fmtDateLegal .Contact.Name}}");
  EXPECT_NE(bad.find("wrong type for value; expected resume.PartialDate; got string"), std::string::npos) << bad;
  EXPECT_EQ(render(f, "{{undefinedFn 1}}").rfind("PARSE: ", 0), 0u);
  // The year changes with the clock, so its length is checked. An error text would be longer than
  // four characters.
  std::string year = render(f, "{{now.Year}}");
  EXPECT_EQ(year.size(), 4u) << year;
  EXPECT_EQ(render(f, "{{range .Experience.Positions}}{{.Dates.Start.Time.Year}} {{end}}"), "2018 2021 ");
}

TEST_F(RenderTest, MarkdownAndDefault) {
  auto f = MarkdownFuncs();
  // Asterisks and square brackets gain a backslash, while #, &, the dot and parentheses pass
  // through.
  EXPECT_EQ(render(f, "{{escape \"C# & .NET (5.0) *x* [y]\"}}"), "C# & .NET (5.0) \\*x\\* \\[y\\]");
  // Given a whole link, fmtLink prints nothing, hence the leading bar; given the URI string it
  // prints the same link as fmtLinkWithDomain.
  EXPECT_EQ(render(f, "{{range .Contact.Links}}{{fmtLink .}}|{{fmtLinkWithDomain .}}|{{fmtLink .URI}}{{end}}"),
            "|[github.com/x](https://www.github.com/x/)|[github.com/x](https://www.github.com/x/)");
  // The number 0 counts as a value and survives default, whereas an empty string is replaced. Bold
  // of an empty string adds no stray asterisks.
  EXPECT_EQ(render(f, "{{0 | default \"N/A\"}} {{\"\" | default \"N/A\"}} {{bold \"\"}}{{italic \"i\"}}"), "0 N/A *i*");
  // join keeps " a " and the empty entry as they are, giving " a ,", while skillNames trims and
  // drops blanks, giving [a]. The second position has no highlights and prints "/[]".
  EXPECT_EQ(render(f, "{{range .Experience.Positions}}{{join \",\" .Highlights}}/{{skillNames .Highlights}}{{end}}"),
            " a ,/[a]/[]");
  // A value that is not a location prints as nothing instead of stopping the template.
  EXPECT_EQ(render(f, "{{fmtLocation .Contact.Location}} {{fmtLocation .Summary}}."), "Halifax .");
  EXPECT_EQ(render(f, "{{range .Experience.Positions}}{{formatDate .Dates.Start}} {{end}}"), "2018 February 2021 ");
}

TEST_F(RenderTest, DOCXAndHTML) {
  auto d = DOCXFuncs();
  // Arguments are taken in pairs: "a" with 1 is stored, 2 with "b" is dropped because its key is
  // not a string, and the trailing "c" has no value. One entry remains.
  EXPECT_EQ(render(d, "{{$m := dict \"a\" 1 2 \"b\" \"c\"}}{{len $m}} {{$m.a}}"), "1 1");
  EXPECT_EQ(render(d, "{{escape (contactLine .Contact)}}"), "Halifax | a@b | https://www.github.com/x/");
  // render uses the plain tmpl::Template here too, so these checks cover the functions' own
  // results and not the behaviour of HTMLTemplate.
  auto h = HTMLFuncs();
  EXPECT_EQ(render(h, "{{hasSection \"summary\" .Resume}} {{hasSection \"languages\" .Resume}} "
                      "{{containsSection \"experience\" .SectionOrder}} {{layoutClass .Layout}}"),
            "true false true density-standard typo-classic header-centered");
  EXPECT_EQ(render(h, "{{replace \"a-b-c\" \"-\" \"+\"}} {{hasPrefix \"abc\" \"ab\"}} {{contains \"abc\" \"d\"}}"),
            "a+b+c true false");
  // The printed type shows that safeHTML returns a distinct HTML type and not a plain string.
  EXPECT_EQ(render(h, "{{printf \"%T\" (safeHTML \"<b>\")}}"), "template.HTML");
}

}  // namespace
}  // namespace quillet::generators
