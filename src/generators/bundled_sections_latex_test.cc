// The LaTeX template's every section: a resume that fills them all compiles
// cleanly with each TeX engine and reads back with every field in the order
// printed, its employers, schools, publications and custom entries as real
// links; a resume without the newer fields gets none of their headings; the
// references line, section order and section titles behave as the resume
// asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/base/log.h"
#include "src/compilers/latex.h"
#include "src/generators/bundled_testing.h"
#include "src/generators/generator.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

namespace fs = std::filesystem;
using bundled::ExpectInOrder;
using bundled::LoadedResume;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

base::Result<Template> latexTemplate() {
  return loadTemplateFromFS((bundled::RepoRoot() / "templates/modern-latex").string(), "modern-latex");
}

// The .tex the template writes for `data`.
std::string render(const TemplateData& data) {
  auto t = latexTemplate();
  EXPECT_TRUE(t) << t.error().message();
  if (!t) return "";
  base::Logger logger = base::Logger::Discard();
  auto source = Generator(logger).GenerateWithTemplate(*t, data);
  EXPECT_TRUE(source) << source.error().message();
  return source ? *source : "";
}

struct Compiled {
  std::string source;              // the .tex
  std::string text;                // pdftotext of the PDF, white space folded
  std::string log;                 // the engine's .log
  std::vector<std::string> links;  // link targets in the PDF
  int pages = 0;
};

Compiled compile(const std::string& engine, const TemplateData& data) {
  Compiled out;
  out.source = render(data);
  if (out.source.empty()) return out;
  auto t = latexTemplate();
  if (!t) return out;
  TempDir dir;
  base::Logger logger = base::Logger::Discard();
  compilers::LaTeXCompiler tex(engine, logger);
  tex.LoadClasses(fs::path(t->path).parent_path().string());
  tex.AddOutputFolder(dir.Join("out"));
  tex.Compile(out.source, "Resume");  // a failed run ends the process
  std::string pdf = dir.Join("out/Resume.pdf");
  EXPECT_TRUE(fs::exists(pdf)) << engine << " wrote no PDF";
  if (!fs::exists(pdf)) return out;
  out.text = bundled::PDFText(pdf);
  out.log = ReadFile(dir.Join("out/Resume.log"));
  out.links = quillet::testing::PdfLinks(pdf);
  out.pages = quillet::testing::PdfPages(pdf);
  return out;
}

// A resume given as JSON text, loaded the way the program loads a file.
LoadedResume loadJSON(const std::string& json, std::optional<std::vector<std::string>> order = std::nullopt) {
  LoadedResume out;
  TempDir dir;
  auto in = resume::LoadResumeFromFile(dir.WriteFile("resume.json", json));
  EXPECT_TRUE(in) << in.error().message();
  if (!in) return out;
  out.input = std::move(*in);
  out.data = NewTemplateData(out.input->ToResume(), order ? *order : out.input->GetSectionOrder());
  return out;
}

void expectCleanLog(const Compiled& c) {
  EXPECT_EQ(c.log.find("Overfull \\hbox"), std::string::npos) << c.log;
  EXPECT_EQ(c.log.find("Overfull \\vbox"), std::string::npos);
  EXPECT_EQ(c.log.find("LaTeX Warning"), std::string::npos);
  EXPECT_EQ(c.log.find("Missing character"), std::string::npos);
}

void expectLinks(const Compiled& c, const std::vector<std::string>& want, std::string_view what) {
  for (const auto& uri : want) {
    EXPECT_TRUE(std::find(c.links.begin(), c.links.end(), uri) != c.links.end())
        << what << ": no link to " << uri << " among " << ::testing::PrintToString(c.links);
  }
}

// Headings only the newer sections print, as they read in the PDF.
const std::vector<std::string>& newerHeadings() {
  static const std::vector<std::string> h = {"Volunteering", "Publications", "Interests", "Keywords:", "Courses:"};
  return h;
}

class LaTeXSectionsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LaTeXSectionsTest, EverySectionReadsBackInOrderWithItsLinks) {
  const std::string engine = GetParam();
  auto data = bundled::LoadResume("every-section");
  Compiled c = compile(engine, data.data);
  expectCleanLog(c);
  EXPECT_GE(c.pages, 1);
  // The sections in the order the file holds them: summary, experience,
  // education, skills, projects, publications, awards, volunteer,
  // certifications, languages, the custom sections, interests, references.
  // Text set flush left reads in this order; what is set flush right (dates,
  // locations) is read before or after its line depending on the engine, so
  // it is only looked for.
  ExpectInOrder(c.text,
                {
                    // header: name, headline, contact line with the profiles after the links
                    "Dr. Ingrid Halvorsen", "Research Engineer, Speech Recognition", "Storgata 12, 0155 Oslo, Norway",
                    "ingrid.halvorsen@example.org", "+47 912 34 567", "halvorsen.example.org", "GitHub: ihalvorsen",
                    "Mastodon: @ingrid@fosstodon.example",
                    // summary
                    "Research engineer who takes speech models",
                    // experience: the employer's line before the bullets
                    "Experience", "Senior Research Engineer", "Fjordlyd AS | Full-Time",
                    "A 40-person company building voice interfaces for Nordic public services.",
                    "Shipped a streaming recogniser", "Built the evaluation harness", "Technologies: PyTorch",
                    // education
                    "Education", "Norwegian University of Science and Technology", "PhD in Computer Science",
                    "Courses: Statistical Speech Processing, Deep Learning, Information Theory",
                    // skills with their levels
                    "Skills", "Machine learning", "PyTorch, Kaldi, sequence models | Expert", "Systems",
                    "C++, CUDA, Kubernetes | Advanced",
                    // projects: name and type, roles, entity, address, description, bullets, keywords
                    "Projects", "nordvoice | dataset",
                    "Maintainer, Lead annotator | Nordic Language Council | github.com/ihalvorsen/nordvoice",
                    "An open corpus of 900 hours of transcribed Nordic dialect speech.",
                    "Used by four national research groups", "Keywords: speech, corpus, open data",
                    // publications
                    "Publications", "Streaming Recognition of Dialectal Norwegian",
                    "I. Halvorsen, K. Berg, T. Nilsen | Interspeech 2022", "A chunked transformer",
                    "Evaluating What Listeners Hear", "ICASSP 2021",
                    // awards
                    "Awards", "Best Student Paper | Interspeech", "For work on tone in North Germanic languages.",
                    "Industry Innovation Grant | Research Council of Norway",
                    // volunteer, like a position
                    "Volunteering", "Mentor", "Code Club Oslo", "Weekly programming club for children aged 9 to 13.",
                    "Wrote the club's first course on sound and music",
                    // certifications
                    "Certifications", "Certified Kubernetes Application Developer | CNCF",
                    // languages
                    "Languages", "Norwegian (Native) | English (Fluent)",
                    // custom sections
                    "Talks", "Speech for Every Dialect", "NDC Oslo",
                    "Keynote on building for languages the big vendors skip.", "Evaluation Is a Product",
                    "PyData Berlin", "Patents", "Method for dialect-adaptive decoding", "NO 345678",
                    "Granted; assigned to Fjordlyd AS.",
                    // interests
                    "Interests", "Choral singing: tenor, Oslo Chamber Choir", "Ski touring",
                    // references
                    "References", "Prof. Knut Berg", "PhD advisor, NTNU", "knut.berg@ntnu.example.edu",
                },
                engine);
  for (const std::string right :
       {"Feb 2020 – Present", "Aug 2015 – Dec 2019", "Trondheim, Norway", "Jan 2018 – Jun 2021", "Sep 2022",
        "Jun 2021", "Sep 2019", "2021", "Sep 2017 – Present", "Mar 2021", "Jun 2023", "Apr 2022", "Nov 2022"}) {
    EXPECT_NE(c.text.find(right), std::string::npos) << engine << ": missing: " << right;
  }
  // Nothing printed twice: each heading and entry once.
  for (const std::string once : {"Publications", "Volunteering", "Talks", "Patents", "Code Club Oslo",
                                 "Speech for Every Dialect", "Nordic Language Council", "Courses:"}) {
    size_t first = c.text.find(once);
    EXPECT_EQ(c.text.find(once, first + 1), std::string::npos) << once << " printed twice";
  }
  EXPECT_EQ(c.text.find("vailable upon request"), std::string::npos);
  expectLinks(c,
              {"mailto:ingrid.halvorsen@example.org", "https://halvorsen.example.org/",
               "https://github.com/ihalvorsen", "https://fjordlyd.example.com/", "https://www.ntnu.example.edu/",
               "https://github.com/ihalvorsen/nordvoice", "https://cncf.example.io/cert/123",
               "https://codeclub.example.no/", "https://doi.example.org/10.0000/is.2022.123",
               "https://ndc.example.com/talks/dialects"},
              engine);
}

// Link targets with the characters TeX reads specially reach the PDF as
// typed, from inside the entry headings' macro arguments too; an entry
// without a title shows its address instead.
TEST_P(LaTeXSectionsTest, LinkTargetsKeepTheirCharacters) {
  const std::string engine = GetParam();
  auto data = loadJSON(R"({
    "contact": {"name": "Ada Byron", "email": "ada@example.org",
                "profiles": [{"network": "Blog", "url": "https://ex.org/a_b?x=1&y=%20z#top"},
                             {"network": "Code", "username": "ada", "url": "https://ex.org/~ada"}]},
    "experience": {"positions": [{"company": "R&D_Works", "title": "Engineer", "dates": {"start": "2020-01"},
                                  "url": "https://ex.org/jobs/r&d_1?id=5#team"}]},
    "education": {"institutions": [{"institution": "Üni 100%", "url": "https://ex.org/uni/%C3%BC~x",
                                    "degree": {"name": "BSc"}, "dates": {"start": "2014"}}]},
    "publications": {"items": [{"title": "On $x$ & {y}", "url": "https://ex.org/pub?a=1&b=2"},
                               {"url": "https://ex.org/untitled_paper"}]},
    "custom_sections": [{"key": "talks", "items": [{"title": "Talk #1", "url": "https://ex.org/t#1"}]}]
  })");
  Compiled c = compile(engine, data.data);
  expectCleanLog(c);
  expectLinks(c,
              {"https://ex.org/a_b?x=1&y=%20z#top", "https://ex.org/~ada", "https://ex.org/jobs/r&d_1?id=5#team",
               "https://ex.org/uni/%C3%BC~x", "https://ex.org/pub?a=1&b=2", "https://ex.org/untitled_paper",
               "https://ex.org/t#1"},
              engine);
  // The custom section has no title: its key heads it.
  ExpectInOrder(c.text,
                {"Blog: ex.org/a_b?x=1&y=%20z#top", "Code: ada", "Engineer", "R&D_Works", "Üni 100%", "On $x$ & {y}",
                 "ex.org/untitled_paper", "talks", "Talk #1"},
                engine);
}

// Text that opens with a bracket stays text in every list of bullets: TeX
// reads "[" right after a bullet as the start of its label.
TEST(LaTeXSectionsBullets, TextOpeningWithABracketStaysText) {
  auto data = loadJSON(R"({
    "contact": {"name": "Ada Byron", "email": "ada@example.org"},
    "experience": {"positions": [{"company": "X", "title": "Y", "dates": {"start": "2020-01"},
                                  "highlights": ["[Draft] one", "[two"], "duties": ["[three"]}]},
    "education": {"institutions": [{"institution": "U", "degree": {"name": "BSc", "descriptions": ["[four"]},
                                    "dates": {"start": "2014"}, "thesis": {"title": "T", "highlights": ["[five"]}}]},
    "projects": {"projects": [{"name": "P", "highlights": ["[six", "[seven"]}]},
    "volunteer": {"items": [{"organization": "O", "highlights": ["[eight"]}]},
    "custom_sections": [{"key": "talks", "items": [{"title": "C", "highlights": ["[nine"]}]}]
  })");
  Compiled c = compile("pdflatex", data.data);
  expectCleanLog(c);
  ExpectInOrder(c.text, {"• [Draft] one", "• [two", "• [three", "• [four", "• [five", "• [six", "• [seven",
                         "• [eight", "• [nine"},
                "bullets");
}

INSTANTIATE_TEST_SUITE_P(Engines, LaTeXSectionsTest, ::testing::Values("xelatex", "pdflatex", "lualatex"));

// The example resumes hold none of the newer fields: their PDFs show none of
// the newer headings, and the references line stays where layout asks for it.
TEST(LaTeXSectionsOldResumes, NoStrayHeadings) {
  for (const char* name : {"resume", "long"}) {
    SCOPED_TRACE(name);
    auto data = bundled::LoadResume(name);
    Compiled c = compile("pdflatex", data.data);
    expectCleanLog(c);
    for (const auto& h : newerHeadings()) EXPECT_EQ(c.text.find(h), std::string::npos) << h;
    // (A position's notes lead its entry, so \qllead may stand in these.)
    for (const char* macro : {"\\qldetail{"}) {
      size_t body = c.source.find("\\begin{document}");
      EXPECT_EQ(c.source.find(macro, body), std::string::npos) << macro;
    }
  }
  auto data = bundled::LoadResume("resume");
  EXPECT_NE(render(data.data).find("Available upon request."), std::string::npos);
}

// References the resume lists replace the "available upon request" line;
// without them the line stays.
TEST(LaTeXSectionsRender, ReferencesReplaceTheRequestLine) {
  struct Case {
    std::string json;
    bool line;
    std::vector<std::string> printed;
  };
  const std::vector<Case> cases = {
      {R"({"contact":{"name":"A","email":"a@x.org"},"layout":{"references":true},
           "references":{"items":[{"name":"Jo Doe","reference":"Manager","contact":"jo@x.org"}]}})",
       false, {"\\qlsection[6]{References}", "Jo Doe", "Manager", "jo@x.org"}},
      {R"({"contact":{"name":"A","email":"a@x.org"},"layout":{"references":true},"references":{"items":[]}})", true,
       {}},
      {R"({"contact":{"name":"A","email":"a@x.org"},"layout":{"references":true}})", true, {}},
      {R"({"contact":{"name":"A","email":"a@x.org"},
           "references":{"title":"Referees","items":[{"name":"Jo Doe"}]}})",
       false, {"\\qlsection[6]{Referees}", "Jo Doe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto data = loadJSON(c.json);
    std::string out = render(data.data);
    EXPECT_EQ(out.find("Available upon request.") != std::string::npos, c.line);
    ExpectInOrder(out, c.printed, "references");
  }
}

// The newer sections and custom ones follow the resume's order; sections it
// leaves out are not printed; a title given replaces the default heading, a
// custom section without one is headed by its key, and text is escaped.
TEST(LaTeXSectionsRender, OrderTitlesAndEscaping) {
  auto data = bundled::LoadResume("every-section", std::vector<std::string>{"patents", "references", "interests",
                                                                               "awards", "publications", "volunteer",
                                                                               "talks", "experience"});
  std::string out = render(data.data);
  ExpectInOrder(out,
                {"{Patents}", "{References}", "{Interests}", "{Awards}", "{Publications}", "{Volunteering}",
                 "{Talks}", "{Experience}"},
                "order");
  for (const char* absent : {"{Summary}", "{Skills}", "{Projects}", "{Education}", "Kaldi", "Norwegian University"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  }

  auto titled = loadJSON(R"({"contact":{"name":"A","email":"a@x.org"},
    "publications":{"title":"Papers & Talks","items":[{"title":"A_B","publisher":"50% Press","authors":["X#Y"]}]},
    "awards":{"title":"Honours","items":[{"title":"Prize","awarder":"$ Fund"}]},
    "volunteer":{"title":"Service","items":[{"organization":"Club {1}","role":"Host~"}]},
    "interests":{"title":"Pastimes","items":[{"name":"Chess","keywords":["openings & endgames"]}]},
    "custom_sections":[{"key":"open-source","items":[{"title":"quillet","subtitle":"Maintainer_1","highlights":["x^2"]}]}]})");
  out = render(titled.data);
  ExpectInOrder(out,
                {"{Papers \\& Talks}", "A\\_B", "X\\#Y", "50\\% Press", "{Honours}", "Prize", "\\$ Fund",
                 "{Service}", "Host\\textasciitilde{}", "Club \\{1\\}", "{Pastimes}", "openings \\& endgames",
                 "{open-source}", "quillet", "Maintainer\\_1", "x\\textasciicircum{}2"},
                "titles");

  // Every other newer field goes through the escaping too.
  auto fields = loadJSON(R"({"contact":{"name":"A","email":"a@x.org","headline":"R&D_Lead",
      "profiles":[{"network":"A&B","username":"x_y#1"},{"url":"https://ex.org/~me_1"}]},
    "experience":{"positions":[{"company":"C&Co","title":"T","url":"https://ex.org/c","summary":"50% of {it}",
                                "dates":{"start":"2020"}}]},
    "education":{"institutions":[{"institution":"U","degree":{"name":"D"},"dates":{"start":"2010"},
                                  "courses":["C#","F_1"]}]},
    "skills":{"categories":[{"category":"K","items":["x"],"level":"100%"}]},
    "projects":{"projects":[{"name":"P","type":"lib_x","description":"A & B","roles":["R$1"],"entity":"E#2",
                             "keywords":["k~w"]}]},
    "references":{"items":[{"name":"N&M","reference":"Said $5","contact":"n_m@x.org"}]}})");
  out = render(fields.data);
  ExpectInOrder(out,
                {"R\\&D\\_Lead", "A\\&B: x\\_y\\#1", "\\href{https://ex.org/~me_1}{ex.org/\\textasciitilde{}me\\_1}",
                 "\\href{https://ex.org/c}{C\\&Co}", "50\\% of \\{it\\}", "C\\#, F\\_1", "100\\%", "lib\\_x",
                 "R\\$1\\qlsep E\\#2", "A \\& B", "k\\textasciitilde{}w", "N\\&M", "Said \\$5", "n\\_m@x.org"},
                "fields");
}

}  // namespace
}  // namespace quillet::generators
