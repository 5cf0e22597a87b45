// The Markdown template with every section a resume can hold: printed by
// Chromium, its PDF holds each field's text in the resume's section order
// and links the employers, schools, certifications, publications,
// volunteering and custom entries; a resume without the newer sections
// gains no heading; and the sections' rules (custom titles, references
// standing in for the line on request, escaping) hold in the HTML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/markdown.h"
#include "src/generators/bundled_sections_testing.h"
#include "src/generators/bundled_testing.h"
#include "src/generators/generator.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

using bundled::LoadResume;
using quillet::testing::TempDir;

base::Result<Template> markdownTemplate() {
  return loadTemplateFromFS((bundled::RepoRoot() / "templates/modern-markdown").string(), "modern-markdown");
}

// The "## " headings of a Markdown document, in order.
std::vector<std::string> headings(const std::string& md) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < md.size()) {
    size_t end = md.find('\n', at);
    if (end == std::string::npos) end = md.size();
    std::string_view line(md.data() + at, end - at);
    if (line.starts_with("## ")) out.emplace_back(line.substr(3));
    at = end + 1;
  }
  return out;
}

TEST(BundledSectionsMarkdownTest, EverySectionPrintsInOrderWithLinks) {
  auto loaded = markdownTemplate();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Template& t = *loaded;
  base::Logger logger = base::Logger::Discard();
  auto data = LoadResume("every-section");
  ASSERT_TRUE(data.input);
  const resume::Resume& r = data.input->ToResume();
  for (bool a4 : {false, true}) {
    SCOPED_TRACE(a4 ? "a4" : "letter");
    auto md = Generator(logger).GenerateWithTemplate(t, data.data);
    ASSERT_TRUE(md) << md.error().message();
    compilers::MarkdownPage page;
    page.footer = r.contact.name;
    page.a4 = a4;
    auto html = compilers::MarkdownToHTML(*md, page);
    ASSERT_TRUE(html) << html.error().message();
    EXPECT_EQ(html->find("raw HTML omitted"), std::string::npos);
    TempDir dir;
    std::string pdf = dir.Join("Resume.pdf");
    auto st = compilers::NewHTMLToPDFCompiler(logger).Compile(*html, pdf);
    ASSERT_TRUE(st) << st.error().message();

    std::string text = bundled::PDFText(pdf);
    bundled::ExpectATSText(text, r, "every-section");
    bundled::ExpectInOrder(text, bundled::NewFieldPhrases(r, data.data.section_order), "every-section");
    // Each section once: its heading is not printed twice.
    for (const std::string& h : headings(*md)) {
      EXPECT_EQ(text.find(h + " "), text.rfind(h + " ")) << "heading printed twice: " << h;
    }
    // Nothing falls back to the line on request: the resume lists its references.
    EXPECT_EQ(text.find("available upon request"), std::string::npos);
    EXPECT_THAT(quillet::testing::PdfLinks(pdf), ::testing::IsSupersetOf(bundled::NewFieldLinks(r)));
  }
}

// The resumes of before the newer sections print the headings they always
// did: none for sections they do not have, and the references line only
// when the layout asks for it.
TEST(BundledSectionsMarkdownTest, ClassicResumesGainNoHeadings) {
  auto loaded = markdownTemplate();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Template& t = *loaded;
  base::Logger logger = base::Logger::Discard();
  for (const char* name : {"resume", "minimal", "special", "intl", "long", "international"}) {
    SCOPED_TRACE(name);
    auto data = LoadResume(name);
    ASSERT_TRUE(data.input);
    const resume::Resume& r = data.input->ToResume();
    auto md = Generator(logger).GenerateWithTemplate(t, data.data);
    ASSERT_TRUE(md) << md.error().message();
    std::vector<std::string> found = headings(*md);
    for (const char* added : {"Publications", "Awards", "Volunteering", "Interests"}) {
      EXPECT_THAT(found, ::testing::Not(::testing::Contains(added)));
    }
    bool on_request = r.layout && r.layout->references;
    EXPECT_EQ(std::count(found.begin(), found.end(), "References"), on_request ? 1 : 0);
    EXPECT_THAT(found, ::testing::Not(::testing::Contains("")));
  }
}

// Resume sections of the newer kinds over the rules a template must keep,
// read in the HTML the Markdown becomes.
TEST(BundledSectionsMarkdownTest, SectionRules) {
  auto loaded = markdownTemplate();
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Template& t = *loaded;
  base::Logger logger = base::Logger::Discard();
  constexpr std::string_view kBase = R"json("contact":{"name":"Ada Example","email":"ada@example.com"},
    "layout":{"references":true},
    "experience":{"positions":[{"company":"Acme & <Sons>","title":"Engineer","dates":{"start":"2020-01"},
      "url":"https://acme.example.com/a_b?x=1&y=(2)","summary":"*Not* <b>bold</b> [x](javascript:alert(1))"}]},
    "custom_sections":[{"key":"open-source","items":[{"subtitle":"Maintainer","url":"https://x.example.org/p q"}]}])json";
  struct Case {
    std::string label;
    std::string json;
    std::vector<std::string> order;
    std::vector<std::string> want_in_order;  // in the HTML
    std::vector<std::string> absent;         // from the HTML
  };
  std::vector<Case> cases = {
      {"references listed",
       std::string("{") + std::string(kBase) +
           R"(,"references":{"title":"Referees","items":[{"name":"Grace [H]","reference":"PhD <advisor>"}]}})",
       {"open-source", "references", "experience"},
       {"<h2>open-source</h2>", "Maintainer", "href=\"https://x.example.org/p%20q\"", "<h2>Referees</h2>",
        "Grace [H]", "PhD &lt;advisor&gt;", "<h2>Experience</h2>",
        "<a href=\"https://acme.example.com/a_b?x=1&amp;y=(2)\">Acme &amp; &lt;Sons&gt;</a>",
        "*Not* &lt;b&gt;bold&lt;/b&gt; [x](javascript:alert(1))"},
       {"available upon request", "raw HTML omitted", "<b>", "<em>Not</em>", "href=\"javascript"}},
      {"references on request",
       std::string("{") + std::string(kBase) + "}",
       {"experience", "open-source"},
       {"<h2>Experience</h2>", "<h2>open-source</h2>", "<h2>References</h2>", "References are available upon request."},
       {"raw HTML omitted"}},
      {"empty sections print nothing",
       std::string("{") + std::string(kBase) +
           R"(,"publications":{"items":[]},"awards":{"title":"Prizes","items":[]},"references":{"items":[]}})",
       {"experience", "publications", "awards", "references"},
       {"<h2>Experience</h2>", "<h2>References</h2>", "References are available upon request."},
       {"Publications", "Prizes", "Awards"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto in = resume::LoadResumeFromBytes(c.json, "json");
    ASSERT_TRUE(in) << in.error().message();
    TemplateData data = NewTemplateData((*in)->ToResume(), c.order);
    auto md = Generator(logger).GenerateWithTemplate(t, data);
    ASSERT_TRUE(md) << md.error().message();
    auto html = compilers::MarkdownToHTML(*md);
    ASSERT_TRUE(html) << html.error().message();
    bundled::ExpectInOrder(*html, c.want_in_order, c.label);
    for (const auto& s : c.absent) EXPECT_EQ(html->find(s), std::string::npos) << s << "\n" << *html;
  }
}

}  // namespace
}  // namespace quillet::generators
