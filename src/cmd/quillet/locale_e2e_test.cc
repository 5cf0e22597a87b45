// A resume in its reader's language, as a user makes it: the built program
// over every bundled template (the real browser, TeX engine and Word
// package), each PDF read back as text the way an applicant tracking
// system reads it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::PdfText;
using quillet::testing::PdfXMP;
using quillet::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kTemplates = {"modern-html", "classic-html", "modern-latex", "modern-markdown",
                                             "modern-docx"};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Upper case by Unicode's rules, so that a title the style sets in
// capitals ("EXPÉRIENCE PROFESSIONNELLE") still matches its word.
std::string upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string fixture(const std::string& name) {
  if (name == "example") return (fs::current_path() / "examples/resume.json").string();
  return (fs::current_path() / "src/generators/bundled_testdata" / (name + ".json")).string();
}

struct Outcome {
  int status = -1;
  std::string err;
  // Output file by template and extension ("modern-html.pdf").
  std::map<std::string, fs::path> files;
};

// quillet generate over `resume` with every bundled template and `args`,
// in a folder of its own.
Outcome generate(const TempDir& dir, const std::string& resume, const std::vector<std::string>& args = {}) {
  std::string cmd = "cd '" + dir.path().string() + "' && env TMPDIR='" + dir.Join("tmp") + "' HOME='" +
                    dir.Join("home") + "' XDG_CONFIG_HOME='" + dir.Join("home/.config") + "' RESUME_TEMPLATES_DIR='" +
                    fs::current_path().string() + "' '" + QUILLET_BINARY + "' generate '" + resume + "' -o out";
  for (const auto& t : kTemplates) cmd += " -t " + t;
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >stdout.json 2>stderr.log";
  fs::create_directories(dir.Join("tmp"));
  fs::create_directories(dir.Join("home/.config"));
  Outcome r;
  int status = std::system(cmd.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = readFile(dir.Join("stderr.log"));
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir.Join("out"), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string name = it->path().filename().string();
    // "<Name>.<template>.<ext>"
    size_t dot = name.find('.');
    if (dot != std::string::npos) r.files[name.substr(dot + 1)] = it->path();
  }
  return r;
}

// Spaces before the first line that holds `text`; -1 when no line does.
int indentOf(const std::string& layout_text, const std::string& text) {
  std::istringstream in(layout_text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) == std::string::npos) continue;
    size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? -1 : static_cast<int>(first);
  }
  return -1;
}

struct LocaleCase {
  std::string name;
  std::string resume;   // a fixture
  std::string flag;     // --locale, or empty for the resume's own layout.locale
  std::string lang;     // what the documents declare
  std::string tex;      // the polyglossia language of the TeX source, or empty
  // In every template's PDF text: section titles, labels, and each date
  // range as the language writes it (month and year in its order, its word
  // for "present").
  std::vector<std::string> words;
  std::vector<std::string> not_words;
  // Templates whose PDF text is not checked (the LaTeX template does not
  // set right-to-left text).
  std::vector<std::string> unchecked = {};
};

class LocaleRunTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleRunTest, EveryTemplatePrintsTheLanguage) {
  const LocaleCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args;
  if (!c.flag.empty()) args = {"--locale", c.flag};
  Outcome run = generate(dir, fixture(c.resume), args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("No built-in words")));
  for (const std::string& t : kTemplates) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(run.files.contains(t + ".pdf")) << run.err;
    EXPECT_THAT(PdfXMP(run.files[t + ".pdf"].string()),
                HasSubstr("<dc:language><rdf:Bag><rdf:li>" + c.lang + "</rdf:li></rdf:Bag></dc:language>"));
    if (std::find(c.unchecked.begin(), c.unchecked.end(), t) != c.unchecked.end()) continue;
    std::string text = upper(PdfText(run.files[t + ".pdf"].string()));
    for (const std::string& w : c.words) EXPECT_THAT(text, HasSubstr(upper(w)));
    for (const std::string& w : c.not_words) EXPECT_THAT(text, Not(HasSubstr(upper(w))));
  }
  EXPECT_THAT(readFile(run.files["modern-html.html"]), HasSubstr("<html lang=\"" + c.lang + "\""));
  EXPECT_THAT(readFile(run.files["classic-html.html"]), HasSubstr("<html lang=\"" + c.lang + "\""));
  std::string tex = readFile(run.files["modern-latex.tex"]);
  if (c.tex.empty()) {
    EXPECT_THAT(tex, Not(HasSubstr("polyglossia")));
  } else {
    EXPECT_THAT(tex, HasSubstr("\\setdefaultlanguage[]{" + c.tex + "}"));
    if (c.lang == "ar") EXPECT_THAT(tex, HasSubstr("\\IfFileExists{bidi.sty}"));
  }
  std::string styles;
  {
    FILE* p = ::popen(("unzip -p '" + run.files["modern-docx.docx"].string() + "' word/styles.xml").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) styles.append(buf, n);
    ::pclose(p);
  }
  // English keeps the scaffold's own default language.
  EXPECT_THAT(styles, HasSubstr("<w:lang w:val=\"" + (c.lang == "en" ? std::string("en-US") : c.lang) + "\""));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LocaleRunTest,
    ::testing::Values(
        LocaleCase{"EnglishByDefault",
                   "example",
                   "",
                   "en",
                   "",
                   {"Mar 2021 – Present", "Technologies:", "Education"},
                   {"heute", "Lebenslauf"}},
        LocaleCase{"German",
                   "locale-de",
                   "",
                   "de",
                   "german",
                   {"Berufserfahrung", "Ausbildung", "Kenntnisse", "Projekte", "Sprachen", "März 2020 – heute",
                    "Okt. 2016 – Feb. 2020", "Mai 2019 – Aug. 2021", "Technologien:", "Abschlussarbeit:", "Referenzen"},
                   {"Present", "Experience", "Technologies"}},
        LocaleCase{"FrenchOverTheResumes",
                   "locale-de",
                   "fr",
                   "fr",
                   "french",
                   {"Expérience professionnelle", "Formation", "Compétences", "mars 2020 – aujourd’hui",
                    "oct. 2016 – févr. 2020", "Références"},
                   {"heute", "Berufserfahrung", "Present"}},
        LocaleCase{"Spanish",
                   "locale-de",
                   "es",
                   "es",
                   "spanish",
                   {"Experiencia profesional", "Formación", "mar 2020 – actualidad", "oct 2016 – feb 2020"},
                   {"Present"}},
        LocaleCase{"Chinese",
                   "locale-zh",
                   "",
                   "zh-Hans",
                   "",
                   {"工作经历", "教育背景", "专业技能", "2020年3月 – 至今", "2016年10月 – 2020年2月", "技术栈："},
                   {"Present", "Mar 2020"}},
        LocaleCase{"Japanese",
                   "locale-zh",
                   "ja",
                   "ja",
                   "",
                   {"職歴", "学歴", "2020年3月 – 現在", "2016年10月 – 2020年2月"},
                   {"至今", "Present"}},
        LocaleCase{"Arabic",
                   "locale-ar",
                   "",
                   "ar",
                   "arabic",
                   // pdftotext reorders a date's digits and splits the
                   // lam-alef of "الآن", so the words are checked one by one.
                   {"الخبرة المهنية", "التعليم", "المهارات", "حتى", "مارس", "أكتوبر", "٢٠٢٠", "٢٠١٦", "فبراير"},
                   {"Present", "Experience", "Mar", "2020"},
                   {"modern-latex"}}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

// Arabic reads from the right: a section title stands at the right margin
// of the page in the HTML-based templates, where a German one stands at
// the left; the words of a title come in reading order.
TEST(LocaleDirectionTest, ArabicPrintsRightToLeft) {
  TempDir ar_dir, de_dir;
  Outcome ar = generate(ar_dir, fixture("locale-ar"));
  Outcome de = generate(de_dir, fixture("locale-de"));
  ASSERT_EQ(ar.status, 0) << ar.err;
  ASSERT_EQ(de.status, 0) << de.err;
  for (const std::string& t : {"modern-html", "classic-html", "modern-markdown", "modern-docx"}) {
    SCOPED_TRACE(t);
    std::string ar_text = PdfText(ar.files[t + ".pdf"].string(), {"-layout"});
    std::string de_text = PdfText(de.files[t + ".pdf"].string(), {"-layout"});
    EXPECT_GT(indentOf(ar_text, "الخبرة المهنية"), 40) << ar_text;
    EXPECT_LT(indentOf(de_text, "Berufserfahrung"), 10) << de_text;
  }
  EXPECT_THAT(readFile(ar.files["modern-html.html"]), HasSubstr("<html lang=\"ar\" dir=\"rtl\">"));
  EXPECT_THAT(readFile(de.files["modern-html.html"]), HasSubstr("<html lang=\"de\">"));
}

// pdfTeX has no right-to-left set-up: an Arabic resume still prints there,
// left to right, rather than failing on babel's Arabic beside hyperref.
TEST(LocaleDirectionTest, ArabicPrintsWithPdfTeX) {
  TempDir dir;
  Outcome ar = generate(dir, fixture("locale-ar"), {"-e", "pdflatex"});
  ASSERT_EQ(ar.status, 0) << ar.err;
  ASSERT_TRUE(fs::exists(ar.files["modern-latex.pdf"])) << ar.err;
  EXPECT_THAT(readFile(ar.files["modern-latex.tex"]), Not(HasSubstr("{babel}")));
}

// layout.labels replaces the language's words, and a language without
// words of its own prints English words (with its own dates) after one
// warning that names them.
TEST(LocaleWordsTest, LabelsOverrideAndAnUnknownLanguageWarnsOnce) {
  TempDir dir;
  json r = json::parse(readFile(fixture("locale-de")));
  r["layout"]["labels"] = {{"present", "bis jetzt"}, {"skills", "Fähigkeiten"}};
  std::string path = dir.WriteFile("labelled.json", r.dump());
  Outcome labelled = generate(dir, path);
  ASSERT_EQ(labelled.status, 0) << labelled.err;
  for (const std::string& t : kTemplates) {
    SCOPED_TRACE(t);
    std::string text = upper(PdfText(labelled.files[t + ".pdf"].string()));
    EXPECT_THAT(text, HasSubstr(upper("März 2020 – bis jetzt")));
    EXPECT_THAT(text, HasSubstr(upper("Fähigkeiten")));
    EXPECT_THAT(text, Not(HasSubstr(upper("Kenntnisse"))));
    EXPECT_THAT(text, HasSubstr(upper("Berufserfahrung")));
  }

  TempDir fi_dir;
  Outcome fi = generate(fi_dir, fixture("locale-de"), {"--locale", "fi"});
  ASSERT_EQ(fi.status, 0) << fi.err;
  size_t first = fi.err.find("No built-in words for locale fi");
  ASSERT_NE(first, std::string::npos) << fi.err;
  EXPECT_EQ(fi.err.find("No built-in words", first + 1), std::string::npos) << fi.err;
  EXPECT_THAT(fi.err, HasSubstr("present, summary, experience"));
  for (const std::string& t : kTemplates) {
    SCOPED_TRACE(t);
    std::string text = upper(PdfText(fi.files[t + ".pdf"].string()));
    EXPECT_THAT(text, HasSubstr("EXPERIENCE"));
    EXPECT_THAT(text, HasSubstr("– PRESENT"));
    EXPECT_THAT(text, Not(HasSubstr(upper("Berufserfahrung"))));
  }
}

// The dry run names the language the run would print in.
TEST(LocaleWordsTest, TheDryRunShowsTheLanguage) {
  TempDir dir;
  for (const auto& [args, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--dry-run"}, "de"}, {{"--dry-run", "--locale", "fr-CA"}, "fr-CA"}}) {
    Outcome o = generate(dir, fixture("locale-de"), args);
    ASSERT_EQ(o.status, 0) << o.err;
    json out = json::parse(readFile(dir.Join("stdout.json")));
    EXPECT_EQ(out["locale"], want);
    EXPECT_TRUE(o.files.empty());
  }
  Outcome en = generate(dir, (fs::current_path() / "examples/resume.json").string(), {"--dry-run"});
  ASSERT_EQ(en.status, 0) << en.err;
  EXPECT_EQ(json::parse(readFile(dir.Join("stdout.json")))["locale"], "en");
}

// A malformed tag is refused before anything is written, whether it comes
// from the command line or from the resume.
TEST(LocaleWordsTest, AMalformedTagIsAnError) {
  TempDir dir;
  Outcome flag = generate(dir, fixture("locale-de"), {"--locale", "de_DE"});
  EXPECT_EQ(flag.status, 1);
  EXPECT_THAT(flag.err + readFile(dir.Join("stdout.json")), HasSubstr("invalid locale \\\"de_DE\\\""));
  EXPECT_TRUE(flag.files.empty());

  TempDir file_dir;
  json r = json::parse(readFile(fixture("locale-de")));
  r["layout"]["locale"] = "Deutsch (Schweiz)";
  Outcome file = generate(file_dir, file_dir.WriteFile("bad.json", r.dump()));
  EXPECT_EQ(file.status, 1);
  EXPECT_THAT(file.err + readFile(file_dir.Join("stdout.json")), HasSubstr("layout.locale"));
  EXPECT_TRUE(file.files.empty());
}

}  // namespace
