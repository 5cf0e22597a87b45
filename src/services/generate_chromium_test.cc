// Generation runs that print through the real Chromium.
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/log.h"
#include "src/services/generate_internal.h"
#include "src/services/generate_test_util.h"
#include "testing/http_server.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The Markdown file is the native document and comes first in the results. Its PDF is a second
// result made from the same template in the same run.
TEST(GenerateChromiumTest, MarkdownTemplateGivesTheMarkdownAndItsPrintedPage) {
  GenerateSandbox box;
  box.AddMarkdown("notes");
  auto results = Generate({.input_file = box.resume(), .output_dir = box.out(), .template_names = {"notes"}, .latex_engine = ""});
  ASSERT_TRUE(results) << results.error().message();
  // An assertion rather than an expectation, since the two references below index the vector and
  // must not be taken from a shorter one.
  ASSERT_EQ(results->size(), 2u);
  const GenerationResult& md = (*results)[0];
  const GenerationResult& pdf = (*results)[1];
  EXPECT_EQ(md.output_format, OutputFormat::kMarkdown);
  EXPECT_EQ(md.template_type, generators::TemplateType::kMarkdown);
  // File names are built from a normalised contact name: "Jane   van der BERG" becomes
  // Jane_Van_Der_Berg, with each run of spaces turned into one underscore and each word
  // recapitalised. The document itself keeps the name as typed, three spaces included.
  EXPECT_EQ(fs::path(md.output_path).filename(), "Jane_Van_Der_Berg.notes.md");
  EXPECT_THAT(testing::ReadFile(md.output_path), StartsWith("# Jane   van der BERG\n"));
  EXPECT_EQ(pdf.output_format, OutputFormat::kPDF);
  // The type stays that of the template even for the PDF; only output_format tells the two files
  // apart.
  EXPECT_EQ(pdf.template_type, generators::TemplateType::kMarkdown);
  EXPECT_EQ(fs::path(pdf.output_path).filename(), "Jane_Van_Der_Berg.notes.pdf");
  EXPECT_EQ(quillet::testing::PdfPages(pdf.output_path), 1);
  EXPECT_EQ(pdf.page_count, 1);
  EXPECT_THAT(quillet::testing::PdfText(pdf.output_path), HasSubstr("Acme"));
  // A successful run must leave nothing behind in the temporary folder.
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
}

TEST(GenerateChromiumTest, HTMLTemplateAndWordTemplatePrintedThroughTheFallback) {
  GenerateSandbox box;
  constexpr std::string_view kPage =
      "<!DOCTYPE html><html><body><h1>{{ .Contact.Name }}</h1><p>{{ .Summary }}</p></body></html>";
  box.AddTemplate("page", "html", "template.html", kPage);
  // Not requested below, so it yields no results of its own; it is there because the Word
  // template's PDF is printed through it.
  box.AddTemplate("modern-html", "html", "template.html", kPage);
  box.AddDOCX("word");
  box.WriteConfig("templates: []\n");
  auto results = Generate({.input_file = box.resume(), .output_dir = box.out(), .template_names = {"word", "page"},
                           .latex_engine = ""});
  ASSERT_TRUE(results) << results.error().message();
  std::vector<std::string> got;
  for (const auto& r : *results) {
    // Each result is flattened to template/format/file name/pages, so one comparison covers the
    // order, the names and the page counts.
    got.push_back(r.template_name + "/" + std::string(OutputFormatName(r.output_format)) + "/" +
                  fs::path(r.output_path).filename().string() + "/" + std::to_string(r.page_count));
  }
  // The run is asked for word before page, yet page is expected first. Native documents carry a
  // page count of 0, and each one-page PDF carries 1.
  EXPECT_THAT(got, ElementsAre("page/html/Jane_Van_Der_Berg.page.html/0", "page/pdf/Jane_Van_Der_Berg.page.pdf/1",
                               "word/docx/Jane_Van_Der_Berg.word.docx/0", "word/pdf/Jane_Van_Der_Berg.word.pdf/1"));
  EXPECT_EQ((*results)[3].template_type, generators::TemplateType::kDOCX);
  // Resume text is escaped into the page.
  EXPECT_THAT(testing::ReadFile((*results)[0].output_path), HasSubstr("tools &amp; writes"));
  // Indexes 1 and 3 are the two PDFs in the order checked above. The name is sought with single
  // spaces because HTML collapses the run of three when the page is laid out.
  for (int i : {1, 3}) {
    EXPECT_EQ(quillet::testing::PdfPages((*results)[i].output_path), 1);
    EXPECT_THAT(quillet::testing::PdfText((*results)[i].output_path), HasSubstr("Jane van der BERG"));
  }
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
}

TEST(GenerateChromiumTest, HTMLDocumentPrintsWithItsCopyInTheDebugFolder) {
  testing::TempDir dir;
  // The forced break after "one" pushes "two" onto a second page, which is where the count of 2
  // below comes from.
  std::string html = "<!DOCTYPE html><html><body><h1>Printed</h1>"
                     "<p style=\"page-break-after: always\">one</p><p>two</p></body></html>";
  // The test does not create the run folder itself, so the call has to.
  std::string out = dir.Join("run/Jane.page.pdf");
  auto st = CompileHTMLToPDF(base::Logger::Discard(), html, out, dir.path().string());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(quillet::testing::PdfPages(out), 2);
  EXPECT_THAT(quillet::testing::PdfText(out), HasSubstr("Printed"));
  // The copy takes the PDF's name with .html in place of .pdf, and must equal the source byte for
  // byte.
  EXPECT_EQ(testing::ReadFile(dir.path() / "Jane.page.html"), html);
}

TEST(GenerateChromiumTest, ATemplateReachesTheNetworkOnlyThroughItsDeclaredHosts) {
  // Both templates ask a loopback listener for a style sheet, an image and
  // a fetch; the second declares an https host, which takes its page online
  // (navigator.onLine tells) and still opens no way to the listener.
  quillet::testing::HttpServer listener;
  GenerateSandbox box;
  // The paragraph starts as "unknown", so a script that never ran would match neither expected
  // text. The empty catch keeps a refused fetch from surfacing as an unhandled rejection.
  const std::string page =
      "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"" + listener.url() + "/style.css\"></head>"
      "<body><h1>{{ .Contact.Name }}</h1><img src=\"" + listener.url() + "/image.png\">"
      "<p id=\"o\">unknown</p><script>"
      "document.getElementById('o').textContent = navigator.onLine ? 'page online' : 'page offline';"
      "fetch('" + listener.url() + "/fetch').catch(() => {});"
      "</script></body></html>";
  box.AddTemplate("plain", "html", "template.html", page);
  box.AddTemplate("fonts", "html", "template.html", page);
  // Only this template declares a host, so the two otherwise identical pages differ in nothing
  // else. The .invalid domain is reserved and never resolves, so no real server is involved.
  box.dir().WriteFile("assets/templates/fonts/metadata.yml",
                      "format: html\nnetwork_hosts: [fonts.quillet.invalid]\n");
  auto results = Generate({.input_file = box.resume(), .output_dir = box.out(), .template_names = {"plain", "fonts"},
                           .latex_engine = ""});
  ASSERT_TRUE(results) << results.error().message();
  std::map<std::string, std::string> printed;  // template → PDF text
  for (const GenerationResult& r : *results) {
    if (r.output_format == OutputFormat::kPDF) printed[r.template_name] = quillet::testing::PdfText(r.output_path);
  }
  // Checked before the lookups, because operator[] on a map would quietly insert an empty text for
  // a template that has no PDF.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_THAT(printed["plain"], HasSubstr("page offline"));
  EXPECT_THAT(printed["fonts"], HasSubstr("page online"));
  EXPECT_THAT(printed["fonts"], HasSubstr("Jane van der BERG"));
  // One check covers both pages, as they share the listener. The streamed message is evaluated
  // only on failure, when the list has a front element to name.
  EXPECT_TRUE(listener.requests().empty()) << listener.requests().front().path;
}

}  // namespace
}  // namespace quillet::services
