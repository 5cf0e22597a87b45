// Every entry of the four template function maps, called through the engine
// the way a user's template calls it: over a small resume fixture, or with
// literal arguments.
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/base/json_codec.h"
#include "src/generators/funcmaps.h"
#include "src/generators/template_data.h"
#include "src/tmpl/html_template.h"
#include "src/tmpl/template.h"

namespace quillet::generators {
namespace {

// Renders small templates with each function map and compares the result with the expected text,
// so that a change in what a template author sees shows up as a failed row. A case's JSON is
// decoded into a resume, wrapped as template data and run through the plain or the HTML engine,
// the choice this enum makes. The plain engine inserts strings as they are, while the HTML engine
// escapes them, so the same function can need different expected text under each. The plain-text
// maps append shared tables to their own, and the HTML map has a table to itself. Two tests at the
// end work without the table, because one needs its own section order and the other depends on
// today's date.
enum class Engine { kText, kHTML };

// Rows are filled by position, and the first four fields are all strings, so two swapped values
// still compile and show up only as a failing case. `refused` stands last with a default so that
// ordinary rows can leave it out. For ordinary rows `want` must equal the whole output, while for
// refused rows it need only occur somewhere in the error.
struct FuncCase {
  std::string label;
  std::string json;    // the resume the template sees
  std::string source;  // the template
  std::string want;    // the output, or a part of the error when `refused`
  bool refused = false;
};

// Resumes shared by several cases.
constexpr std::string_view kEmpty = "{}";
// Each entry stands for one shape of range, and the expected strings list the results in this
// order. A start without an end runs to "Present", equal ends collapse to one date, an end alone
// is printed alone, and no dates give an empty slot. The last entry mixes precisions: its day is
// dropped and it prints as "Mar 2021 – 2021". Adding or moving an entry changes the expected text
// of every case that ranges over this resume.
constexpr std::string_view kDates = R"({"experience":{"positions":[
  {"company":"YearToYear","dates":{"start":"2018","end":"2022"}},
  {"company":"MonthOngoing","dates":{"start":"2020-01"}},
  {"company":"SameMonth","dates":{"start":"2021-03","end":"2021-03"}},
  {"company":"NoStart","dates":{"end":"2018-06"}},
  {"company":"Unset"},
  {"company":"Full","dates":{"start":"2021-03-05","end":"2021"}}]}})";
// Two projects have no dates at all, which tests the functions with an absent reference rather
// than with an empty range. They sit first and third, so the expected strings begin with an empty
// slot and have another between the two dated projects.
constexpr std::string_view kProjects = R"({"projects":{"projects":[
  {"name":"U1"},
  {"name":"P","dates":{"start":"2019","end":"2022"}},
  {"name":"U2"},
  {"name":"Q","dates":{"start":"2021-06"}}]}})";
// A and C share a start date to show that equal keys keep their input order: newest first gives B,
// A, C. The schools are stored neither ascending nor descending, and come out as 2014-09, 2010,
// 2008. The undated projects U1 and U2 must land behind the dated ones, still in their own order,
// giving Q, P, U1, U2.
constexpr std::string_view kSortable = R"({
  "experience":{"positions":[
    {"company":"A","dates":{"start":"2020-01"}},
    {"company":"B","dates":{"start":"2022-01"}},
    {"company":"C","dates":{"start":"2020-01"}}]},
  "education":{"institutions":[
    {"institution":"Old","dates":{"start":"2008"}},
    {"institution":"New","dates":{"start":"2014-09"}},
    {"institution":"Mid","dates":{"start":"2010"}}]},
  "projects":{"projects":[
    {"name":"U1"},
    {"name":"P","dates":{"start":"2019"}},
    {"name":"U2"},
    {"name":"Q","dates":{"start":"2021-06"}}]}})";
// The items separate the functions that filter from those that do not. Filtering trims " SQL " and
// drops the empty and the blank item, leaving three, while `join` keeps all five as they are.
// "R&D_x" holds characters that LaTeX must escape, of which HTML escapes only the ampersand. The
// second category has an empty list for the case that formats nothing.
constexpr std::string_view kItems = R"({"skills":{"categories":[
  {"category":"Tools","items":[" SQL ",""," ","Docker","R&D_x"]},
  {"category":"Empty","items":[]}]}})";
// The link with an empty address sits between two real ones, so a function that prints nothing for
// it leaves a visible "||" in the output. The name holds "&" and "_" to show whether a plain
// insertion is escaped.
constexpr std::string_view kContact = R"({"contact":{"name":"R&D_Lab","email":"a@b.fr","phone":"+1 (555) 010-9999",
  "location":{"city":"Paris","country":"France"},
  "links":[{"uri":"https://www.example.com/"},{"uri":""},{"uri":"https://github.com/x_y"}]}})";

// The block is left open here; `positions` supplies the matching end, so this text does not parse
// on its own.
constexpr std::string_view kPositions = "{{range .Experience.Positions}}";
// Also left open, to be closed by `tools`. It makes the first skill category the dot, so the
// resume used with it needs at least one category.
constexpr std::string_view kTools = "{{with index .Skills.Categories 0}}";

// Puts a bar after the body for each position, so that an empty result still leaves a trace and
// can be matched to its entry: a body that prints nothing for the fifth of six entries shows up as
// "||". The doubled braces are fmt's escape and come out as `{{end}}`. The body is passed as an
// argument, not as part of the format string, so its own braces need no doubling.
std::string positions(std::string_view body) { return fmt::format("{}{}|{{{{end}}}}", kPositions, body); }
// Adds no separator, since the body runs once for a single category. Cases that must make blanks
// or an empty result visible add their own marks around the value.
std::string tools(std::string_view body) { return fmt::format("{}{}{{{{end}}}}", kTools, body); }
// Takes a complete JSON object and inserts it without quoting, so the caller must pass valid JSON.
// For example, `{"remote":true}` becomes `{"contact":{"location":{"remote":true}}}`.
std::string loc(std::string_view location_json) {
  return fmt::format(R"({{"contact":{{"location":{}}}}})", location_json);
}

// Holds only static helpers and no data, so nothing carries over from one case to the next: each
// call to `render` decodes its own resume and parses its own template.
class FuncMapTable : public ::testing::Test {
 protected:
  // Renders `source` over the resume in `json` with `funcs`; an error's text
  // is returned after "ERROR: ".
  static std::string render(const tmpl::FuncMap& funcs, Engine engine, const std::string& json,
                            const std::string& source) {
    resume::Resume r;
    // The prefix differs from "ERROR: " on purpose of the check that follows: a refused case
    // accepts only text beginning with "ERROR: ", so a resume that fails to decode cannot pass as
    // the expected refusal. In an ordinary case the text simply fails to match the wanted output.
    if (auto st = base::UnmarshalJSON(json, r); !st) return "FIXTURE: " + st.error().message();
    // No section order is given, so the template sees the default one. The HTML cases that loop
    // over `.SectionOrder` spell out that default in their expected text.
    TemplateData data = NewTemplateData(r, std::nullopt);
    std::string out;
    base::Status st;
    // The two template classes are separate types, so the same steps stand in both branches and a
    // change to one usually belongs in the other. In each, the functions are registered before
    // parsing because, as in Go's template package, a name has to be known when the template is
    // parsed.
    if (engine == Engine::kHTML) {
      tmpl::HTMLTemplate t("t");
      t.Funcs(funcs);
      // Parse and execution errors get the same prefix, so a refused case does not say at which
      // stage the refusal came. A constant of the wrong kind, an unknown function name and a
      // record of the wrong type are all checked the same way.
      if (st = t.Parse(source); !st) return "ERROR: " + st.error().message();
      st = t.Execute(out, TemplateDataValue(data));
    } else {
      tmpl::Template t("t");
      t.Funcs(funcs);
      if (st = t.Parse(source); !st) return "ERROR: " + st.error().message();
      st = t.Execute(out, TemplateDataValue(data));
    }
    // On failure only the error is returned, so output written before the engine stopped does not
    // reach the comparison.
    if (!st) return "ERROR: " + st.error().message();
    return out;
  }

  // Uses the non-fatal EXPECT macros, so one failing row does not hide the results of the rows
  // after it. The map is passed by reference and used for the whole table, which means a table
  // also exercises one map over many templates.
  static void check(const tmpl::FuncMap& funcs, Engine engine, const std::vector<FuncCase>& cases) {
    for (const auto& c : cases) {
      // All rows fail at the same source lines below, so without this trace a failure would not
      // show which row it came from. It lasts until the end of the loop body and so covers exactly
      // one case.
      SCOPED_TRACE(c.label + ": " + c.source);
      std::string got = render(funcs, engine, c.json, c.source);
      if (c.refused) {
        // `rfind` with position 0 can match only at the very start, which makes this a prefix
        // test. Without it, a template that rendered successfully and happened to print the wanted
        // words would count as refused.
        EXPECT_EQ(got.rfind("ERROR: ", 0), 0u) << got;
        // Searches for a part of the message, so a row can name the mismatch, such as the expected
        // and the found type, without repeating whatever context the engine puts around it.
        EXPECT_NE(got.find(c.want), std::string::npos) << got;
      } else {
        EXPECT_EQ(got, c.want);
      }
    }
  }

  // Gives the year in the local time zone, which is what the `now` case expects from `now.Year`;
  // around New Year a UTC year could differ. `tm_year` counts from 1900, so 2024 is stored as 124.
  // `localtime_r` fills the caller's own struct instead of a shared static one.
  static int currentLocalYear() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  }
};

// The entries every plain-text map shares, with the same results.
std::vector<FuncCase> sharedTextCases() {
  // The rows need a real string, because a `string_view` does not convert to one implicitly. Among
  // the rules pinned below, `default` replaces only nil and the empty string, so 0, false, a
  // single blank and an empty list pass through unchanged. `title` starts a new word after "&" and
  // "-" but not after "_", hence "R&D_team", and lowers the remaining letters. The first sorting
  // row ranges over the original list again after the sorted one, "BAC ABC", which proves that
  // sorting leaves the resume itself alone.
  std::string e(kEmpty);
  return {
      {"title", e, R"({{title "machine LEARNING"}}|{{title "r&d_team hello-world"}})",
       "Machine Learning|R&D_team Hello-World"},
      {"upper full mapping", e, R"({{upper "straße_x"}}|{{upper "é&b"}})", "STRASSE_X|É&B"},
      {"lower", e, R"({{lower "ÉCOLE_A"}}|{{lower "ABC"}})", "école_a|abc"},
      {"trim", e, "{{trim \"  a&b \\n\\t\"}}.", "a&b."},
      {"filterEmpty", std::string(kItems), tools("{{filterEmpty .Items}}"), "[SQL Docker R&D_x]"},
      {"skillNames", std::string(kItems), tools("{{skillNames .Items}} {{len (skillNames .Items)}}"),
       "[SQL Docker R&D_x] 3"},
      {"default of 0", e, R"({{default "N/A" 0}})", "0"},
      {"default of empty string", e, R"({{default "N/A" ""}}|{{"" | default "N/A"}})", "N/A|N/A"},
      {"default of nil", e, R"({{default "N/A" nil}})", "N/A"},
      {"default of false", e, R"({{default "N/A" false}})", "false"},
      {"default of an empty list", R"({"skills":{"categories":[]}})", R"({{default "N/A" .Skills.Categories}})",
       "[]"},
      {"default of an absent reference", e, R"({{default "N/A" .Projects}})", "<nil>"},
      {"default of a space", e, R"({{default "N/A" " "}})", " "},
      {"default of a missing summary", e, R"({{.Summary | default "No summary"}})", "No summary"},
      {"sortExperienceByOrder", std::string(kSortable),
       "{{range sortExperienceByOrder .Experience.Positions}}{{.Company}}{{end}} "
       "{{range .Experience.Positions}}{{.Company}}{{end}}",
       "BAC ABC"},
      {"sortEducationByOrder", std::string(kSortable),
       "{{range sortEducationByOrder .Education.Institutions}}{{.Institution}} {{end}}", "New Mid Old "},
      {"sortProjectsByOrder", std::string(kSortable),
       "{{range sortProjectsByOrder .Projects.Projects}}{{.Name}}{{end}}", "QPU1U2"},
      {"sort of a missing list", e, "{{len (sortExperienceByOrder .Experience.Positions)}}", "0"},
      {"upper refuses a record", e, "{{upper .Experience}}",
       "wrong type for value; expected string; got resume.ExperienceList", true},
      {"upper refuses a number constant", e, "{{upper 3}}", "expected string; found 3", true},
      {"filterEmpty refuses a string", e, "{{filterEmpty .Summary}}",
       "wrong type for value; expected []string; got string", true},
      {"filterEmpty refuses a string constant", e, R"({{filterEmpty "a"}})",
       R"(can't handle "a" for arg of type []string)", true},
      {"sort refuses another list", std::string(kItems), "{{sortExperienceByOrder .Skills.Categories}}",
       "wrong type for value; expected []resume.Experience; got []resume.SkillCategory", true},
  };
}

// Base date-range rule (en dash), shared by Markdown and Word.
std::vector<FuncCase> baseRangeCases() {
  // `fmtDateRange` declares a range and refuses anything else, whereas `fmtDates` and
  // `fmtLocation` take any kind: text given to `fmtDates` is trimmed, and kinds they cannot use
  // print as nothing. A country that repeats the city is dropped whatever its case. `formatGPA`
  // leaves out a maximum written exactly "4.0" but keeps "4.00", so the comparison is on the text
  // and not on the number; " 5 " is trimmed to give "3.8 / 5", and a maximum without a grade
  // prints nothing.
  std::string d(kDates), p(kProjects), e(kEmpty);
  return {
      {"fmtDateRange", d, positions("{{fmtDateRange .Dates}}"),
       "2018 \u2013 2022|Jan 2020 \u2013 Present|Mar 2021|Jun 2018||Mar 2021 \u2013 2021|"},
      {"fmtDates of ranges", d, positions("{{fmtDates .Dates}}"),
       "2018 \u2013 2022|Jan 2020 \u2013 Present|Mar 2021|Jun 2018||Mar 2021 \u2013 2021|"},
      {"fmtDates of references", p, "{{range .Projects.Projects}}{{fmtDates .Dates}}|{{end}}",
       "|2019 \u2013 2022||Jun 2021 \u2013 Present|"},
      {"fmtDates of text and other kinds", e, R"({{fmtDates "  Summer 2020 & on  "}}|{{fmtDates 2020}}|{{fmtDates nil}}|{{fmtDates .Contact}})",
       "Summer 2020 & on|||"},
      {"fmtLocation", loc(R"({"city":" Berlin ","state":"B-W","country":"Germany"})"),
       "{{fmtLocation .Contact.Location}}", "Berlin, B-W, Germany"},
      {"fmtLocation country repeats city", loc(R"({"city":"Singapore","country":"singapore"})"),
       "{{fmtLocation .Contact.Location}}", "Singapore"},
      {"fmtLocation of other kinds", e, R"({{fmtLocation .Contact.Location}}|{{fmtLocation "Paris"}}|{{fmtLocation .Contact}})",
       "||"},
      {"formatGPA", R"({"education":{"institutions":[
          {"institution":"a","gpa":{"gpa":"3.8","max_gpa":"4.0"}},
          {"institution":"b","gpa":{"gpa":"3.8","max_gpa":" 5 "}},
          {"institution":"c","gpa":{"max_gpa":"4.3"}},
          {"institution":"d","gpa":{"gpa":"3.9","max_gpa":"4.00"}},
          {"institution":"e"}]}})",
       "{{range .Education.Institutions}}{{formatGPA .GPA}}|{{end}}", "3.8|3.8 / 5||3.9 / 4.00||"},
      {"fmtDateRange refuses a date", d, "{{with index .Experience.Positions 0}}{{fmtDateRange .Dates.Start}}{{end}}",
       "wrong type for value; expected resume.DateRange; got resume.PartialDate", true},
  };
}

// Joins case tables so that a test can write its own rows plus the shared ones. The left table is
// taken by value, so the caller's vector stays as it was, and adding a table to itself would work
// too, because the insertion then reads from a different vector than it writes to.
std::vector<FuncCase> operator+(std::vector<FuncCase> a, const std::vector<FuncCase>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The plain engine escapes nothing, so in LaTeX the escaping rests on the functions:
// `{{.Contact.Name}}` prints a raw "R&D_Lab", which a template must pass through `escape`. `join`
// escapes the items but passes the separator through, because the separator is itself LaTeX, such
// as `\cdot`. `escape` has to replace in a single pass: were the backslash handled before the
// braces in separate steps, the braces of `\textbackslash{}` would be escaped in turn.
TEST_F(FuncMapTable, LaTeX) {
  std::string d(kDates), p(kProjects), e(kEmpty), items(kItems), contact(kContact);
  std::vector<FuncCase> latex = {
      {"escape backslash then brace", e, R"({{escape "\\{"}})", "\\textbackslash{}\\{"},
      {"escape mixed", e, R"({{escape "100% & more_stuff"}})", "100\\% \\& more\\_stuff"},
      {"escape all ten", e, R"({{escape "\\{}$&%#_~^é"}})",
       "\\textbackslash{}\\{\\}\\$\\&\\%\\#\\_\\textasciitilde{}\\textasciicircum{}é"},
      {"escapeLatexChars", e, R"({{escapeLatexChars "a_b\\c"}}|{{"~x" | escapeLatexChars}})",
       "a\\_b\\textbackslash{}c|\\textasciitilde{}x"},
      {"plain insertion is raw", contact, "{{.Contact.Name}}", "R&D_Lab"},
      {"fmtDateRange", d, positions("{{fmtDateRange .Dates}}"),
       "2018 \\textendash\\ 2022|Jan 2020 \\textendash\\ Present|Mar 2021|Jun 2018||"
       "Mar 2021 \\textendash\\ 2021|"},
      {"fmtDates of ranges and references", p, "{{range .Projects.Projects}}{{fmtDates .Dates}}|{{end}}",
       "|2019 \\textendash\\ 2022||Jun 2021 \\textendash\\ Present|"},
      {"fmtDates of text is trimmed, not escaped", e, R"({{fmtDates " R&D 2020 "}}|{{fmtDates 7}}|{{fmtDates nil}})",
       "R&D 2020||"},
      {"formatDateRange uses the Unicode dash", d,
       positions("{{formatDateRange .Dates.Start .Dates.End}}"),
       "2018 \u2013 2022|Jan 2020 \u2013 Present|Mar 2021|Jun 2018||Mar 2021 \u2013 2021|"},
      {"fmtDateLegal", R"({"experience":{"positions":[
          {"company":"full","dates":{"start":"2021-03-05"}},
          {"company":"month","dates":{"start":"2021-03"}},
          {"company":"year","dates":{"start":"2021"}},
          {"company":"unset"}]}})",
       positions("{{fmtDateLegal .Dates.Start}}"), "03/05/2021|03/2021|2021||"},
      {"join escapes items only", items, tools(R"({{join " \\cdot " .Items}})"),
       " SQL  \\cdot  \\cdot   \\cdot Docker \\cdot R\\&D\\_x"},
      {"formatList", items, tools("{{formatList .Items}}"), "SQL, Docker, R\\&D\\_x"},
      {"formatList of an empty list", items, "{{with index .Skills.Categories 1}}{{formatList .Items}}{{end}}.", "."},
      {"skillNames is not escaped", items, tools("{{range skillNames .Items}}<{{.}}>{{end}}"),
       "<SQL><Docker><R&D_x>"},
      {"fmtLink of a string", e, R"({{fmtLink " https://a.b/x_y%20z "}})",
       "\\href{https://a.b/x_y\\%20z}{https://a.b/x\\_y\\%20z}"},
      {"fmtLink of other kinds", contact, R"({{range .Contact.Links}}{{fmtLink .}}{{end}}|{{fmtLink 3}}|{{fmtLink "  "}}|)",
       "|||"},
      {"fmtLinkWithDomain of a Link", contact, "{{range .Contact.Links}}{{fmtLinkWithDomain .}}|{{end}}",
       "\\href{https://www.example.com/}{example.com}||\\href{https://github.com/x_y}{github.com/x\\_y}|"},
      {"fmtLinkWithDomain of a string", e, R"({{fmtLinkWithDomain "https://www.example.com/"}})",
       "\\href{https://www.example.com/}{example.com}"},
      {"fmtLinkWithDomain of absent and other kinds", e,
       R"({{fmtLinkWithDomain .Contact.Location}}|{{fmtLinkWithDomain 1}}|{{fmtLinkWithDomain nil}}|)", "|||"},
      {"extractDisplayURL is not escaped", e,
       R"({{extractDisplayURL " https://www.ex.com/a_b/ "}}|{{extractDisplayURL "http://ex.com/p?q=1&r=2"}}|{{extractDisplayURL "HTTPS://Ex.com/"}})",
       "ex.com/a_b|ex.com/p?q=1&r=2|HTTPS://Ex.com"},
      {"fmtLocation escaped as a whole", loc(R"({"city":"R&D Park","state":"ON","country":"Canada","province":"x"})"),
       "{{fmtLocation .Contact.Location}}", "R\\&D Park, ON, Canada"},
      {"fmtLocation of other kinds", e, R"({{fmtLocation .Contact.Location}}|{{fmtLocation "x"}})", "|"},
      {"formatLocationFull", loc(R"({"city":"Halifax","state":"ignored","province":"NS","country":"Canada","remote":true})"),
       "{{formatLocationFull .Contact.Location}}", "Halifax, NS, Canada (Remote)"},
      {"formatLocationFull remote only", loc(R"({"remote":true})"), "{{formatLocationFull .Contact.Location}}",
       " (Remote)"},
      {"formatLocationFull as stored", loc(R"({"city":"Singapore ","state":"T&T","country":"Singapore"})"),
       "{{formatLocationFull .Contact.Location}}", "Singapore , T\\&T, Singapore"},
      {"formatLocationFull absent", e, "{{formatLocationFull .Contact.Location}}.", "."},
      {"formatLocationShort", loc(R"({"state":"ON","province":"NS"})"), "{{formatLocationShort .Contact.Location}}",
       "NS"},
      {"formatLocationShort falls back to state", loc(R"({"city":"x","state":"T&T"})"),
       "{{formatLocationShort .Contact.Location}}", "T\\&T"},
      {"formatLocationShort without a region", loc(R"({"city":"x"})"), "{{formatLocationShort .Contact.Location}}.",
       "."},
      {"formatLocationShort absent", e, "{{formatLocationShort .Contact.Location}}.", "."},
      {"formatGPA escaped", R"({"education":{"institutions":[
          {"institution":"a","gpa":{"gpa":"95%","max_gpa":"100%"}},
          {"institution":"b","gpa":{"gpa":"3.8","max_gpa":"4.0"}},
          {"institution":"c"}]}})",
       "{{range .Education.Institutions}}{{formatGPA .GPA}}|{{end}}", "95\\% / 100\\%|3.8||"},
      {"add", e, "{{add 2 3}} {{add -4 1}} {{add 2 3 | add 10}}", "5 -3 15"},
      {"employmentType", R"({"experience":{"positions":[{"company":"a"},{"company":"b","employment_type":"Contract"}]}})",
       positions("{{employmentType .EmploymentType}}"), "Full-Time|Contract|"},
      {"employmentType of a space", e, R"({{employmentType " "}}.)", " ."},
      {"now is a time value", e, R"({{printf "%T" now}} {{now.Year}})",
       fmt::format("time.Time {}", currentLocalYear())},
      {"linkLabel", e,
       R"({{linkLabel "https://files.box.com/u"}} {{linkLabel "https://github.com/linkedin"}} )"
       R"({{linkLabel "https://www.LinkedIn.com/in/x"}} {{linkLabel "https://TWITTER.com/x"}} )"
       R"({{linkLabel "https://example.org"}} {{linkLabel ""}})",
       "Twitter GitHub LinkedIn Twitter Website Website"},
      {"escapeURL trims and escapes for the target of \\href", e,
       R"({{escapeURL " https://ex.com/a b/%7E_x?q=1&r=$2#top "}}|{{escapeURL "https://ex.com/{x}\\y^é"}}|{{escapeURL "  "}}|)",
       "https://ex.com/a\\%20b/\\%7E_x?q=1&r=$2\\#top|https://ex.com/\\%7Bx\\%7D\\%5Cy\\%5E\\%C3\\%A9||"},
      {"links only to http, https, mailto, tel or no scheme", e,
       R"x({{escapeURL "javascript:alert(1)"}}|{{escapeURL " FILE:///etc/passwd"}}|{{escapeURL "MailTo:a@b.c"}}|)x"
       R"x({{escapeURL "tel:+4712"}}|{{escapeURL "github.com/a:b"}}|{{fmtLink "javascript:alert(1)"}}|)x"
       R"x({{fmtLinkWithDomain "data:text/html,x"}}|{{fmtLink "HTTPS://a.b"}})x",
       "||MailTo:a@b.c|tel:+4712|https://github.com/a:b|javascript:alert(1)|data:text/html,x|\\href{HTTPS://a.b}{HTTPS://a.b}"},
      {"escapeURL refuses a Link", contact, "{{range .Contact.Links}}{{escapeURL .}}{{end}}",
       "wrong type for value; expected string; got resume.Link", true},
      {"fmtDateLegal refuses a string", contact, "{{fmtDateLegal .Contact.Name}}",
       "wrong type for value; expected resume.PartialDate; got string", true},
      {"join refuses a string list argument", contact, R"({{join ", " .Contact.Name}})",
       "wrong type for value; expected []string; got string", true},
      {"add refuses a string", e, "{{add 1 .Summary}}", "wrong type for value; expected int; got string", true},
      {"add refuses a string constant", e, R"({{add 1 "2"}})", R"(expected integer; found "2")", true},
      {"formatLocationFull refuses a contact", e, "{{formatLocationFull .Contact}}",
       "wrong type for value; expected *resume.Location; got resume.Contact", true},
      {"names of other maps are unknown", e, "{{bold \"x\"}}", "function \"bold\" not defined", true},
  };
  // LaTeX's own fmtDateRange, fmtDates, join, formatList, fmtLocation and
  // formatGPA escape or use the macro dash; the shared ones do not differ.
  check(LaTeXFuncs(), Engine::kText, latex + sharedTextCases());
}

// Markdown has no escaping engine either, so `escape` does the work, and it touches only what
// could be read as syntax. A backslash before a letter stays single, but one before punctuation is
// doubled: `a\*` becomes `a\\\*`, the first pair being the backslash and the second the star. "#",
// "+" and "." within a line stay as they are, which keeps text such as "C# & .NET" readable.
TEST_F(FuncMapTable, Markdown) {
  std::string d(kDates), p(kProjects), e(kEmpty), items(kItems), contact(kContact);
  std::vector<FuncCase> markdown = {
      {"escape", e, R"~({{escape "C# & .NET (5.0)"}})~", "C# & .NET (5.0)"},
      {"escape backslash and plus", e, R"({{escape "a\\b"}}|{{escape "a\\*"}}|{{escape "1+1=2"}})", "a\\b|a\\\\\\*|1+1=2"},
      {"escape only what Markdown could read as syntax", e, R"({{escape "\\`*_{}[]()#+-.!|<>&~"}})",
       "\\\\\\`\\*\\_{}\\[\\]()#+-.!\\|\\<>&~"},
      {"fmtOptDateRange", p, "{{range .Projects.Projects}}{{fmtOptDateRange .Dates}}|{{end}}",
       "|2019 \u2013 2022||Jun 2021 \u2013 Present|"},
      {"formatDate", d, positions("{{formatDate .Dates.Start}}"), "2018|January 2020|March 2021|||March 2021|"},
      {"formatDateShort", d, positions("{{formatDateShort .Dates.Start}}"), "2018|Jan 2020|Mar 2021|||Mar 2021|"},
      {"formatList is not escaped", items, tools("{{formatList .Items}}"), "SQL, Docker, R&D_x"},
      {"join is unfiltered and not escaped", items, tools(R"({{join "; " .Items}})"), " SQL ; ;  ; Docker; R&D_x"},
      {"filterEmpty2", items, tools("{{filterEmpty2 .Items}}"), "[SQL Docker R&D_x]"},
      {"fmtLink of a string", e, R"({{fmtLink " https://www.example.com/ "}}|{{fmtLink "http://ex.com/a/b/"}})",
       "[example.com](https://www.example.com/)|[ex.com/a/b](http://ex.com/a/b/)"},
      {"fmtLink of other kinds", contact, R"({{range .Contact.Links}}{{fmtLink .}}{{end}}|{{fmtLink 1}}|{{fmtLink " "}}|)",
       "|||"},
      {"fmtLinkWithDomain of Links", contact, "{{range .Contact.Links}}{{fmtLinkWithDomain .}}|{{end}}",
       "[example.com](https://www.example.com/)||[github.com/x_y](https://github.com/x_y)|"},
      {"fmtLinkWithDomain of a string", e, R"({{fmtLinkWithDomain "https://www.ex.com/p?q=1"}})",
       "[ex.com/p?q=1](https://www.ex.com/p?q=1)"},
      {"fmtLinkWithDomain of absent and other kinds", e,
       R"({{fmtLinkWithDomain .Contact.Location}}|{{fmtLinkWithDomain 2}}|{{fmtLinkWithDomain nil}}|)", "|||"},
      {"extractDisplayURL", e,
       R"({{extractDisplayURL "https://www.example.com/"}}|{{extractDisplayURL "http://www.a.io/x/"}}|)"
       R"({{extractDisplayURL "www.a.io"}}|{{extractDisplayURL "ftp://a.io//"}}|{{extractDisplayURL "  "}}|)",
       "example.com|a.io/x|a.io|ftp://a.io/||"},
      {"sanitizePhone", contact, R"({{sanitizePhone .Contact.Phone}}|{{sanitizePhone "tel. +44 ２０ 7946-0958 ext.9"}})",
       "+15550109999|+44794609589"},
      {"bold and italic", e, R"({{bold ""}}|{{bold "x"}}|{{italic ""}}|{{italic "y z"}}|{{"w" | bold}})",
       "|**x**||*y z*|**w**"},
      {"add", e, "{{add 40 2}}", "42"},
      {"formatDate refuses a list", items, tools("{{formatDate .Items}}"),
       "wrong type for value; expected resume.PartialDate; got []string", true},
      {"bold refuses a list", e, "{{bold .Experience.Positions}}",
       "wrong type for value; expected string; got []resume.Experience", true},
      {"names of other maps are unknown", e, "{{calculateDuration}}", "function \"calculateDuration\" not defined",
       true},
  };
  // Markdown and Word both print ranges with the plain en dash and unescaped places and grades, so
  // both tests append `baseRangeCases`. The LaTeX test cannot, since its own versions print the
  // macro dash and escape their results.
  check(MarkdownFuncs(), Engine::kText, markdown + baseRangeCases() + sharedTextCases());
}

// The output of these templates is placed in XML, yet the engine inserts text raw, so "AT&T
// <Labs>" is valid in a `<w:t>` element only after `escape`. Tab, line feed and carriage return
// become numeric references, because an XML parser would otherwise normalize some of them, for
// example turning a bare carriage return into a line feed.
TEST_F(FuncMapTable, DOCX) {
  std::string e(kEmpty), contact(kContact);
  // `dict` reads its arguments in pairs and skips what does not form one: in `"a" 1 2 "b" "c"` the
  // key 2 is not a string and "c" has no value, so only a:1 remains. The line functions leave out
  // a separator together with its missing part, so a school without degree or dates is just
  // "Bare". `thesisLine` depends on the title: a blank one prints nothing even when there are
  // highlights. `linkURL` puts a backslash before quotes and backslashes, which would otherwise
  // end or alter the quoted address in the field.
  std::vector<FuncCase> docx = {
      {"escape", e, "{{escape \"\\\"'&<>\\t\\n\\r x\"}}", "&#34;&#39;&amp;&lt;&gt;&#x9;&#xA;&#xD; x"},
      // A control character is dropped (a vertical tab or form feed becomes a
      // blank) rather than shown as U+FFFD; bytes that are not UTF-8 still are.
      {"escape invalid characters", e, R"({{escape "a\xffb\x01c\u00e9\ufffe\U0001F600\u2028\v\x7f"}})",
       "a\uFFFDbcé\uFFFD\U0001F600\u2028 "},
      {"escape in a document", R"({"experience":{"positions":[{"company":"AT&T <Labs>"}]}})",
       positions("<w:t>{{escape .Company}}</w:t><w:t>{{.Company}}</w:t>"),
       "<w:t>AT&amp;T &lt;Labs&gt;</w:t><w:t>AT&T <Labs></w:t>|"},
      {"join", R"({"skills":{"categories":[{"category":"c","items":["a"," b",""]}]}})",
       tools(R"({{join "/" .Items}})"), "a/ b/"},
      {"linkURL quotes for the field and refuses unsafe addresses", e,
       R"x({{linkURL ` https://a.b/q?x="1"\y `}}|{{linkURL "javascript:alert(1)"}}|{{linkURL "file:///etc"}}|)x"
       R"x({{linkURL "mailto:a@b.c"}}|{{linkURL "github.com/a"}})x",
       R"(https://a.b/q?x=\"1\"\\y|||mailto:a@b.c|https://github.com/a)"},
      {"dict pairs", e, R"({{$m := dict "a" 1 2 "b" "c"}}{{len $m}} {{$m.a}} {{$m}})", "1 1 map[a:1]"},
      {"dict later key wins", e, R"({{dict "k" 1 "j" "x" "k" 2}})", "map[j:x k:2]"},
      {"dict of nothing", e, "{{len dict}} {{dict}}", "0 map[]"},
      {"dict holds records", contact, R"({{$m := dict "c" .Contact "n" nil}}{{$m.c.Email}} {{$m.n}})", "a@b.fr <no value>"},
      {"default of a nil or missing map entry", e, R"({{$m := dict "n" nil}}{{default "N/A" $m.n}}|{{default "N/A" $m.zz}})",
       "N/A|N/A"},
      {"contactLine", contact, "{{contactLine .Contact}}",
       "Paris, France | a@b.fr | +1 (555) 010-9999 | https://www.example.com/ | https://github.com/x_y"},
      {"contactLine with credentials", R"({"contact":{"name":"N","credentials":"PhD","location":{"city":"Lyon","country":"lyon"}}})",
       "{{contactLine .Contact}}", "Lyon | PhD"},
      {"contactLine of nothing", R"({"contact":{"name":"Only Name"}})", "{{contactLine .Contact}}.", "."},
      {"certLine", R"({"certifications":{"items":[
          {"name":"CKA","notes":"renewed 2024"},
          {"name":"AWS SA","issuer":"Amazon","notes":"Professional","date":"2023"},
          {"name":" Solo ","issuer":" Org "}]}})",
       "{{range .Certifications.Items}}{{certLine .}}|{{end}}",
       "CKA (renewed 2024)|AWS SA \u2014 Amazon (Professional)| Solo  \u2014  Org |"},
      {"eduHeader", R"({"education":{"institutions":[
          {"institution":"MIT","degree":{"name":"BSc"},"dates":{"start":"2010","end":"2014"}},
          {"institution":"Open U","dates":{"start":"2020-09"}},
          {"institution":"Bare"}]}})",
       "{{range .Education.Institutions}}{{eduHeader .}}|{{end}}",
       "MIT, BSc \u2014 2010 \u2013 2014|Open U \u2014 Sep 2020 \u2013 Present|Bare|"},
      {"thesisLine", R"({"education":{"institutions":[
          {"institution":"a","thesis":{"title":"  Fast Joins ","link":{"uri":" https://t.io "},
            "highlights":[" h1 ",""," ","h2"],"description":"unused"}},
          {"institution":"b","thesis":{"title":" ","highlights":["h"]}},
          {"institution":"c","thesis":{"title":"Plain"}},
          {"institution":"d"}]}})",
       "{{range .Education.Institutions}}{{thesisLine .Thesis}}|{{end}}",
       "Thesis: Fast Joins (https://t.io) \u2014 h1; h2||Thesis: Plain||"},
      {"expTitleLine", R"({"experience":{"positions":[
          {"title":"Engineer","dates":{"start":"2021-02"}},
          {"title":"Intern"}]}})",
       positions("{{expTitleLine .}}"), "Engineer \u2014 Feb 2021 \u2013 Present|Intern|"},
      {"expCompanyLine", R"({"experience":{"positions":[
          {"company":"Acme","location":{"city":"Paris","country":"France"}},
          {"company":"Solo"},
          {"location":{"city":"Rome"}},
          {"company":"Blank","location":{"city":" "}}]}})",
       positions("{{expCompanyLine .}}"), "Acme | Paris, France|Solo|Rome|Blank|"},
      {"langLine", R"({"languages":{"languages":[{"name":"French","proficiency":"Native"},{"name":"German"}]}})",
       "{{range .Languages.Languages}}{{langLine .}}|{{end}}", "French \u2014 Native|German|"},
      {"contactLine refuses a string", contact, "{{contactLine .Contact.Name}}",
       "wrong type for value; expected resume.Contact; got string", true},
      {"langLine refuses a list", R"({"languages":{"languages":[]}})", "{{langLine .Languages.Languages}}",
       "wrong type for value; expected resume.Language; got []resume.Language", true},
      {"names of other maps are unknown", e, "{{formatList .Skills}}", "function \"formatList\" not defined", true},
      {"sanitizePhone for tel: links", contact, "{{sanitizePhone .Contact.Phone}}", "+15550109999"},
      {"add counts paragraphs", e, "{{add 2 (len \"abc\")}}", "5"},
      {"extractDisplayURL", e, R"({{extractDisplayURL "https://www.example.com/a-b/"}})", "example.com/a-b"},
  };
  check(DOCXFuncs(), Engine::kText, docx + baseRangeCases() + sharedTextCases());
}

// The HTML engine escapes what is inserted unless it has the type returned by `safeHTML`. A
// function that returns escaped text or markup is therefore escaped twice when inserted directly:
// `escape` turns "<b>" into "&lt;b&gt;", and the engine turns that into "&amp;lt;b&amp;gt;". The
// shared plain-text rows are not appended here because their expected text is unescaped;
// "R&D_team", for one, would come out as "R&amp;D_team". Rows for the common functions are
// repeated with HTML output instead.
TEST_F(FuncMapTable, HTML) {
  std::string d(kDates), p(kProjects), e(kEmpty), items(kItems), contact(kContact), sortable(kSortable);
  // Wraps a layout object in a resume. Passing "{}" gives a layout that is present but sets
  // nothing, a different input from a resume without a layout, though both must lead to the same
  // default classes.
  auto layout = [](std::string_view json) { return fmt::format(R"({{"layout":{}}})", json); };
  // Places the classes inside a quoted attribute, the context in which the HTML engine has to pass
  // them through unchanged. The optional "skills-columns" class must bring its own leading blank,
  // or the expected text would end in a stray one.
  const std::string kLayout = R"(<body class="{{layoutClass .Layout}}">)";
  // Gives every section in the default order some content, the least that counts as present. The
  // summary is a single blank and still counts, so it is not trimmed before the test. Of the
  // custom sections, "talks" has an item and is found by its key, while "empty" has none and must
  // be reported as absent.
  const std::string kAll = R"({"summary":" ",
      "skills":{"categories":[{"category":"c","items":["x"]}]},
      "experience":{"positions":[{"company":"a"}]},
      "education":{"institutions":[{"institution":"u"}]},
      "projects":{"projects":[{"name":"p"}]},
      "languages":{"languages":[{"name":"l"}]},
      "certifications":{"items":[{"name":"c"}]},
      "volunteer":{"items":[{"organization":"o"}]},
      "publications":{"items":[{"title":"t"}]},
      "awards":{"items":[{"title":"a"}]},
      "interests":{"items":[{"name":"i"}]},
      "references":{"items":[{"name":"r"}]},
      "custom_sections":[{"key":"talks","title":"Talks","items":[{"title":"x"}]},{"key":"empty","items":[]}]})";
  // Here several sections exist but hold empty lists, which must read the same as sections that
  // are missing. "talks" is such a section, whereas the key "empty" does not occur at all, so both
  // ways of having no custom section are tested.
  const std::string kNone = R"({"projects":{"projects":[]},"languages":{"languages":[]},"certifications":{"items":[]},
      "publications":{"items":[]},"custom_sections":[{"key":"talks","items":[]}]})";
  // Asks about each key of the default order and then about four fixed names. Inside the loop the
  // dot is the current key, so the resume has to be reached through `$`. "Summary" shows that keys
  // are case-sensitive, and "contact" that the contact block is not treated as a section, even
  // when the resume is otherwise full. The expected strings follow the default order, so changing
  // that order means changing all three of them.
  const std::string kSections =
      R"({{range $k := .SectionOrder}}{{$k}}={{hasSection $k $.Resume}} {{end}})"
      R"(Summary={{hasSection "Summary" .Resume}} contact={{hasSection "contact" .Resume}} )"
      R"(talks={{hasSection "talks" .Resume}} empty={{hasSection "empty" .Resume}})";
  // Durations count 365-day years and 30-day blocks separately: 400 days are 1 year and 13 blocks,
  // and 13 mod 12 leaves "1 yr 1 mo". From 2019-01 to 2021-04 are 821 days, so 2 years and 27
  // blocks, "2 yr 3 mo". An end before its start gives "< 1 mo". `replace` with an empty pattern
  // inserts around every character and counts an invalid byte as one: three bytes and four dashes
  // make the length 7.
  std::vector<FuncCase> html = {
      {"escape is escaped again by the engine", e, R"({{escape "<b>&"}})", "&amp;lt;b&amp;gt;&amp;amp;"},
      {"escape through safeHTML", e, R"({{safeHTML (escape "<b> & 'x' \"y\"")}}|{{escape "a\x00b" | safeHTML}})",
       "&lt;b&gt; &amp; &#39;x&#39; &#34;y&#34;|a\uFFFDb"},
      {"safeHTML", e, R"({{safeHTML "<b>x</b>"}}|{{"<b>x</b>"}}|{{printf "%T" (safeHTML "")}})",
       "<b>x</b>|&lt;b&gt;x&lt;/b&gt;|template.HTML"},
      {"plain insertion is escaped", contact, "{{.Contact.Name}}", "R&amp;D_Lab"},
      {"formatDate", d, positions("{{formatDate .Dates.Start}}"), "2018|January 2020|March 2021|||March 2021|"},
      {"formatDateShort", d, positions("{{formatDateShort .Dates.Start}}"), "2018|Jan 2020|Mar 2021|||Mar 2021|"},
      {"formatDateRange", d, positions("{{formatDateRange .Dates.Start .Dates.End}}"),
       "2018 \u2013 2022|Jan 2020 \u2013 Present|Mar 2021|Jun 2018||Mar 2021 \u2013 2021|"},
      {"fmtDateRange", d, positions("{{fmtDateRange .Dates}}"),
       "2018 \u2013 2022|Jan 2020 \u2013 Present|Mar 2021|Jun 2018||Mar 2021 \u2013 2021|"},
      {"fmtOptDateRange", p, "{{range .Projects.Projects}}{{fmtOptDateRange .Dates}}|{{end}}",
       "|2019 \u2013 2022||Jun 2021 \u2013 Present|"},
      {"fmtOptDateRange of a range value", d, "{{with index .Experience.Positions 1}}{{fmtOptDateRange .Dates}}{{end}}",
       "Jan 2020 \u2013 Present"},
      {"calculateDuration", R"({"experience":{"positions":[
          {"company":"362 days","dates":{"start":"2020-01-01","end":"2020-12-28"}},
          {"company":"366 days","dates":{"start":"2020-01-01","end":"2021-01-01"}},
          {"company":"45 days","dates":{"start":"2020-01-01","end":"2020-02-15"}},
          {"company":"400 days","dates":{"start":"2020-01-01","end":"2021-02-04"}},
          {"company":"730 days","dates":{"start":"2020-01-01","end":"2021-12-31"}},
          {"company":"months","dates":{"start":"2019-01","end":"2021-04"}},
          {"company":"backwards","dates":{"start":"2021","end":"2020"}}]}})",
       positions("{{calculateDuration .Dates.Start .Dates.End}}"),
       "&lt; 1 mo|1 yr|1 mo|1 yr 1 mo|2 yr|2 yr 3 mo|&lt; 1 mo|"},
      {"formatLocation is escaped by the engine only", loc(R"({"city":"A&B","state":"ON","country":"Canada"})"),
       "{{formatLocation .Contact.Location}}|{{fmtLocation .Contact.Location}}", "A&amp;B, ON, Canada|A&amp;B, ON, Canada"},
      {"formatLocation absent and other kinds", e,
       R"({{formatLocation .Contact.Location}}|{{fmtLocation .Contact.Location}}|{{fmtLocation "x"}}|)", "|||"},
      {"formatList", items, tools("{{formatList .Items}}"), "SQL, Docker, R&amp;D_x"},
      {"join", items, tools(R"({{join "," .Items}})"), " SQL ,, ,Docker,R&amp;D_x"},
      {"replace", e, R"({{replace "a-b-c" "-" "+"}}|{{replace "aaa" "aa" "b"}}|{{replace "hé" "" "."}}|{{replace "x" "y" "z"}})",
       "a&#43;b&#43;c|ba|.h.é.|x"},
      {"replace around every character", e,
       R"({{len (replace "a\xffb" "" "-")}} {{len (replace "\xc3(" "" "-")}} {{len (replace "" "" "-")}})", "7 5 1"},
      {"hasPrefix hasSuffix contains", e,
       R"({{hasPrefix "abc" "ab"}} {{hasPrefix "abc" "bc"}} {{hasSuffix "abc" "bc"}} {{hasSuffix "abc" "ab"}} )"
       R"({{contains "abc" "b"}} {{contains "abc" "d"}} {{contains "abc" ""}})",
       "true false true false true false true"},
      {"formatLink is markup as text unless trusted", e,
       R"({{formatLink "https://x.io/?a=1&b=2"}}|{{formatLink " https://x.io/?a=1&b=2 " | safeHTML}}|{{formatLink " "}})",
       "&lt;a href=&#34;https://x.io/?a=1&amp;amp;b=2&#34;&gt;https://x.io/?a=1&amp;amp;b=2&lt;/a&gt;|"
       "<a href=\"https://x.io/?a=1&amp;b=2\">https://x.io/?a=1&amp;b=2</a>|"},
      {"fmtLink", contact, R"({{fmtLink "https://a.io" | safeHTML}}|{{range .Contact.Links}}{{fmtLink .}}{{end}}|{{fmtLink 1}})",
       "<a href=\"https://a.io\">https://a.io</a>||"},
      {"formatGPA", R"({"education":{"institutions":[{"institution":"a","gpa":{"gpa":"3.7","max_gpa":"4.3"}},{"institution":"b"}]}})",
       "{{range .Education.Institutions}}{{formatGPA .GPA}}|{{end}}", "3.7 / 4.3||"},
      {"sanitizePhone in a tel: link", contact, R"(<a href="tel:{{sanitizePhone .Contact.Phone}}">)",
       R"(<a href="tel:&#43;15550109999">)"},
      {"sortSkillsByOrder keeps the order", R"({"skills":{"categories":[{"category":"B","items":[]},{"category":"A","items":[]}]}})",
       "{{range sortSkillsByOrder .Skills.Categories}}{{.Category}}{{end}}", "BA"},
      {"sortLinksByOrder keeps the order", R"({"skills":{"categories":[{"category":"c","items":["z","a","m"]}]}})",
       tools("{{sortLinksByOrder .Items}}"), "[z a m]"},
      {"sortExperienceByOrder", sortable, "{{range sortExperienceByOrder .Experience.Positions}}{{.Company}}{{end}}",
       "BAC"},
      {"sortEducationByOrder", sortable, "{{range sortEducationByOrder .Education.Institutions}}{{.Institution}}{{end}}",
       "NewMidOld"},
      {"sortProjectsByOrder", sortable, "{{range sortProjectsByOrder .Projects.Projects}}{{.Name}}{{end}}", "QPU1U2"},
      {"layoutClass absent", e, kLayout, R"(<body class="density-standard typo-classic header-centered">)"},
      {"layoutClass all set", layout(R"({"density":"detailed","typography":"elegant","header":"minimal","skill_columns":3})"),
       kLayout, R"(<body class="density-detailed typo-elegant header-minimal skills-columns">)"},
      {"layoutClass other values", layout(R"({"density":"compact","typography":"modern","header":"split","skill_columns":2})"),
       kLayout, R"(<body class="density-compact typo-modern header-split skills-columns">)"},
      {"layoutClass one column and unknown values", layout(R"({"density":"Compact","typography":"Modern ","header":"left","skill_columns":1})"),
       kLayout, R"(<body class="density-standard typo-classic header-centered">)"},
      {"layoutClass empty layout", layout("{}"), "{{layoutClass .Layout}}", "density-standard typo-classic header-centered"},
      {"hasSection of every key, all present", kAll, kSections,
       "summary=true certifications=true experience=true education=true skills=true projects=true languages=true "
       "volunteer=true publications=true awards=true interests=true references=true Summary=false contact=false "
       "talks=true empty=false"},
      {"hasSection of every key, none present", e, kSections,
       "summary=false certifications=false experience=false education=false skills=false projects=false "
       "languages=false volunteer=false publications=false awards=false interests=false references=false Summary=false contact=false "
       "talks=false empty=false"},
      {"hasSection of present but empty sections", kNone, kSections,
       "summary=false certifications=false experience=false education=false skills=false projects=false "
       "languages=false volunteer=false publications=false awards=false interests=false references=false Summary=false contact=false "
       "talks=false empty=false"},
      {"containsSection", e,
       R"({{containsSection "experience" .SectionOrder}} {{containsSection "Experience" .SectionOrder}} )"
       R"({{containsSection "contact" .SectionOrder}})",
       "true false false"},
      {"default", e, R"({{default "N/A" 0}}|{{default "N/A" ""}}|{{default "N/A" nil}}|{{default "<none>" .Summary}})",
       "0|N/A|N/A|&lt;none&gt;"},
      {"title upper lower trim", e, R"({{title "machine LEARNING"}}|{{upper "straße"}}|{{lower "ÀB"}}|{{trim " x "}})",
       "Machine Learning|STRASSE|àb|x"},
      {"skillNames and filterEmpty", items, tools("{{skillNames .Items}}|{{filterEmpty .Items}}"),
       "[SQL Docker R&amp;D_x]|[SQL Docker R&amp;D_x]"},
      {"hasSection refuses another record", e, R"({{hasSection "summary" .Contact}})",
       "wrong type for value; expected resume.Resume; got resume.Contact", true},
      {"layoutClass refuses a string", e, "{{layoutClass .Summary}}",
       "wrong type for value; expected *resume.Layout; got string", true},
      {"replace refuses a number constant", e, R"({{replace "a" 1 "b"}})", "expected string; found 1", true},
      {"names of other maps are unknown", e, "{{escapeLatexChars \"x\"}}", "function \"escapeLatexChars\" not defined",
       true},
  };
  check(HTMLFuncs(), Engine::kHTML, html);
}

// The section order comes from the data, not from the resume; a custom
// order that lacks a section says so.
TEST(FuncMapSectionOrder, ContainsSectionFollowsTheGivenOrder) {
  resume::Resume r;
  r.summary = "s";
  // The order names "skills" although the resume has none, and omits "experience". The expected
  // "false true" thus shows that `containsSection` looks only at the list it is given, while
  // `hasSection` looks at the content.
  TemplateData data = NewTemplateData(r, std::vector<std::string>{"summary", "skills"});
  tmpl::HTMLTemplate t("t");
  t.Funcs(HTMLFuncs());
  // A fatal check, since executing a template that did not parse would only bury the real cause
  // under a second failure.
  ASSERT_TRUE(t.Parse(R"({{containsSection "experience" .SectionOrder}} {{containsSection "skills" .SectionOrder}})"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, TemplateDataValue(data)));
  EXPECT_EQ(out, "false true");
}

// An ongoing entry is measured up to the present.
TEST(FuncMapDuration, OpenEndedRangeRunsToNow) {
  // Rounds down to midnight UTC, because the dates written below carry no time of day. Subtracting
  // whole days from it then gives exact calendar dates, whatever the month lengths in between.
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  // Writes a day in the form the resume's dates use, padded with zeros, as in "2024-03-05". The
  // casts are needed because the chrono calendar types convert to numbers only explicitly.
  auto civil = [](std::chrono::sys_days d) {
    std::chrono::year_month_day ymd{d};
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
  };
  resume::Resume r;
  // 45 days back is one whole 30-day block; 800 days back is 2 years and
  // 26 blocks (26 mod 12 = 2), with the part of today that has passed too
  // small to reach another block.
  std::string json = fmt::format(R"({{"experience":{{"positions":[
      {{"dates":{{"start":"{}"}}}},{{"dates":{{"start":"{}"}}}},{{"dates":{{"start":"2999"}}}}]}}}})",
                                 civil(day - std::chrono::days(45)), civil(day - std::chrono::days(800)));
  ASSERT_TRUE(base::UnmarshalJSON(json, r));
  TemplateData data = NewTemplateData(r, std::nullopt);
  tmpl::HTMLTemplate t("t");
  t.Funcs(HTMLFuncs());
  // None of the three entries has an end, so the second argument is an unset date, and the
  // function has to put the current time in its place.
  ASSERT_TRUE(t.Parse("{{range .Experience.Positions}}{{calculateDuration .Dates.Start .Dates.End}}|{{end}}"));
  std::string out;
  ASSERT_TRUE(t.Execute(out, TemplateDataValue(data)));
  // The first two results follow from 45 / 30 = 1 block and from 800 / 365 = 2 years with two
  // months left over. The third entry starts in 2999, after the present, and takes the shortest
  // wording just as a backwards range does. Its "<" arrives as "&lt;" because the HTML engine
  // escapes the returned string.
  EXPECT_EQ(out, "1 mo|2 yr 2 mo|&lt; 1 mo|");
}

}  // namespace
}  // namespace quillet::generators
