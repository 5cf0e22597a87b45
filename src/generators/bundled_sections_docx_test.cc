// The Word template with every section a resume can hold, opened by
// LibreOffice: the PDF it prints holds each field's text in the resume's
// section order and links the employers, schools, certifications,
// publications, volunteering and custom entries; a resume without the
// newer sections gains no heading; and the sections' rules (custom titles,
// references standing in for the line on request, escaping) hold.
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "src/base/log.h"
#include "src/generators/bundled_sections_testing.h"
#include "src/generators/bundled_testing.h"
#include "src/generators/generator.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

namespace fs = std::filesystem;
using bundled::LoadResume;
using bundled::Quote;
using quillet::testing::TempDir;

// The main document (word/document.xml) of a Word package.
std::string documentXML(const std::string& package) {
  std::string out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    ADD_FAILURE() << "not a zip: " << archive_error_string(a);
    archive_read_free(a);
    return out;
  }
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    if (std::string_view(archive_entry_pathname(e)) != "word/document.xml") continue;
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  archive_read_free(a);
  EXPECT_FALSE(out.empty()) << "no word/document.xml";
  return out;
}

class BundledSectionsWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = loadTemplateFromFS((bundled::RepoRoot() / "templates/modern-docx").string(), "modern-docx");
    ASSERT_TRUE(t) << t.error().message();
    template_ = *t;
  }

  // The package for `data`, and the PDF LibreOffice prints of it (empty
  // when it cannot open the package).
  std::string print(const TemplateData& data, const TempDir& dir, std::string* document_xml = nullptr) {
    auto pkg = Generator(logger_).GenerateDOCXWithTemplate(template_, data);
    EXPECT_TRUE(pkg) << pkg.error().message();
    if (!pkg) return "";
    std::string docx = dir.Join("Resume.docx");
    std::ofstream(docx, std::ios::binary) << *pkg;
    if (document_xml != nullptr) *document_xml = documentXML(*pkg);
    bundled::Run("soffice -env:UserInstallation=file://" + profile_.path().string() +
                 " --headless --norestore --convert-to pdf --outdir " + Quote(dir.path().string()) + " " +
                 Quote(docx) + " >/dev/null 2>&1");
    std::string pdf = dir.Join("Resume.pdf");
    EXPECT_TRUE(fs::exists(pdf)) << "LibreOffice could not open the document";
    return fs::exists(pdf) ? pdf : "";
  }

  base::Logger logger_ = base::Logger::Discard();
  Template template_;
  TempDir profile_;  // a LibreOffice profile of this test's own
};

// The texts of the document's section headings (Heading 1), in order.
std::vector<std::string> headings(const std::string& document_xml) {
  static const std::regex kHeading(R"re(<w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t xml:space="preserve">([^<]*)</w:t>)re");
  std::vector<std::string> out;
  for (std::sregex_iterator it(document_xml.begin(), document_xml.end(), kHeading), end; it != end; ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

TEST_F(BundledSectionsWordTest, EverySectionPrintsInOrderWithLinks) {
  const resume::Resume* r = nullptr;
  for (const char* paper : {"letter", "a4"}) {
    SCOPED_TRACE(paper);
    auto data = LoadResume("every-section");
    ASSERT_TRUE(data.input);
    r = &data.input->ToResume();
    resume::Layout layout = r->layout.value_or(resume::Layout{});
    layout.paper = paper;
    resume::Resume copy = *r;
    copy.layout = layout;
    TemplateData td = NewTemplateData(copy, data.data.section_order);
    TempDir dir;
    std::string document;
    std::string pdf = print(td, dir, &document);
    ASSERT_FALSE(pdf.empty());
    EXPECT_THAT(quillet::testing::PdfInfoField(pdf, "Page size"),
                ::testing::StartsWith(std::string(paper) == "a4" ? "595" : "612 x 792"));
    std::string text = bundled::PDFText(pdf);
    bundled::ExpectATSText(text, copy, "every-section");
    bundled::ExpectInOrder(text, bundled::NewFieldPhrases(copy, td.section_order), "every-section");
    std::vector<std::string> found = headings(document);
    for (const std::string& h : found) {
      EXPECT_EQ(std::count(found.begin(), found.end(), h), 1) << "heading printed twice: " << h;
    }
    EXPECT_THAT(found, ::testing::Not(::testing::Contains("")));
    EXPECT_EQ(text.find("Available upon request"), std::string::npos);
    EXPECT_THAT(quillet::testing::PdfLinks(pdf), ::testing::IsSupersetOf(bundled::NewFieldLinks(copy)));
  }
}

// The resumes of before the newer sections print the headings they always
// did: none for sections they do not have, and the references line only
// when the layout asks for it.
TEST_F(BundledSectionsWordTest, ClassicResumesGainNoHeadings) {
  for (const char* name : {"resume", "minimal", "special", "intl", "long", "international"}) {
    SCOPED_TRACE(name);
    auto data = LoadResume(name);
    ASSERT_TRUE(data.input);
    const resume::Resume& r = data.input->ToResume();
    auto pkg = Generator(logger_).GenerateDOCXWithTemplate(template_, data.data);
    ASSERT_TRUE(pkg) << pkg.error().message();
    std::vector<std::string> found = headings(documentXML(*pkg));
    for (const char* added : {"Publications", "Awards", "Volunteering", "Interests"}) {
      EXPECT_THAT(found, ::testing::Not(::testing::Contains(added)));
    }
    bool on_request = r.layout && r.layout->references;
    EXPECT_EQ(std::count(found.begin(), found.end(), "References"), on_request ? 1 : 0);
    EXPECT_THAT(found, ::testing::Not(::testing::Contains("")));
  }
}

// Resume sections of the newer kinds over the rules a template must keep,
// read in the PDF LibreOffice prints.
TEST_F(BundledSectionsWordTest, SectionRules) {
  constexpr std::string_view kBase = R"("contact":{"name":"Ada Example","email":"ada@example.com"},
    "layout":{"references":true},
    "experience":{"positions":[{"company":"Acme & <Sons>","title":"Engineer","dates":{"start":"2020-01"},
      "url":"https://acme.example.com/a_b?x=1&y=2","summary":"*Not* <b>bold</b> ]]> &amp;"}]},
    "custom_sections":[{"key":"open-source","items":[{"subtitle":"Maintainer","url":"https://x.example.org/p"}]}])";
  struct Case {
    std::string label;
    std::string json;
    std::vector<std::string> order;
    std::vector<std::string> want_in_order;  // in the PDF's text
    std::vector<std::string> absent;         // from the PDF's text
    std::vector<std::string> links;
  };
  std::vector<Case> cases = {
      {"references listed",
       std::string("{") + std::string(kBase) +
           R"(,"references":{"title":"Referees","items":[{"name":"Grace [H]","reference":"PhD <advisor>"}]}})",
       {"open-source", "references", "experience"},
       {"open-source", "Maintainer", "Referees", "Grace [H]", "PhD <advisor>", "Experience",
        "Engineer", "Acme & <Sons>", "*Not* <b>bold</b> ]]> &amp;"},
       {"Available upon request"},
       {"https://acme.example.com/a_b?x=1&y=2", "https://x.example.org/p"}},
      {"references on request",
       std::string("{") + std::string(kBase) + "}",
       {"experience", "open-source"},
       {"Experience", "open-source", "References", "Available upon request."},
       {},
       {"https://x.example.org/p"}},
      {"empty sections print nothing",
       std::string("{") + std::string(kBase) +
           R"(,"publications":{"items":[]},"awards":{"title":"Prizes","items":[]},"references":{"items":[]}})",
       {"experience", "publications", "awards", "references"},
       {"Experience", "References", "Available upon request."},
       {"Publications", "Prizes", "Awards", "open-source"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto in = resume::LoadResumeFromBytes(c.json, "json");
    ASSERT_TRUE(in) << in.error().message();
    TemplateData data = NewTemplateData((*in)->ToResume(), c.order);
    TempDir dir;
    std::string pdf = print(data, dir);
    ASSERT_FALSE(pdf.empty());
    std::string text = bundled::PDFText(pdf);
    bundled::ExpectInOrder(text, c.want_in_order, c.label);
    for (const auto& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    EXPECT_THAT(quillet::testing::PdfLinks(pdf), ::testing::IsSupersetOf(c.links));
  }
}

}  // namespace
}  // namespace quillet::generators
