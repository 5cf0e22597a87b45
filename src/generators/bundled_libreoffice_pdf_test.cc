// The Word template opened by LibreOffice: the package is accepted, and the
// PDF it prints holds every name, company, title, institution and skill in
// order, in any script, on the resume's paper, with the name and page
// numbers at the foot of every page but the first, and addresses whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "src/base/log.h"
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

TEST(BundledWordTest, LibreOfficeOpensAndPrintsIt) {
  auto t = loadTemplateFromFS((bundled::RepoRoot() / "templates/modern-docx").string(), "modern-docx");
  ASSERT_TRUE(t) << t.error().message();
  base::Logger logger = base::Logger::Discard();
  TempDir profile;  // a LibreOffice profile of this test's own
  for (const char* name : {"resume", "minimal", "special", "intl", "long", "international"}) {
    SCOPED_TRACE(name);
    auto data = LoadResume(name);
    auto pkg = Generator(logger).GenerateDOCXWithTemplate(*t, data.data);
    ASSERT_TRUE(pkg) << pkg.error().message();
    TempDir dir;
    std::string docx = dir.Join("Resume.docx");
    std::ofstream(docx, std::ios::binary) << *pkg;
    bundled::Run("soffice -env:UserInstallation=file://" + profile.path().string() +
                 " --headless --norestore --convert-to pdf --outdir " + Quote(dir.path().string()) + " " +
                 Quote(docx) + " >/dev/null 2>&1");
    std::string pdf = dir.Join("Resume.pdf");
    ASSERT_TRUE(fs::exists(pdf)) << "LibreOffice could not open the document";
    std::string text = bundled::PDFText(pdf);
    bundled::ExpectATSText(text, data.input->ToResume(), name);
    const resume::Resume& r = data.input->ToResume();
    const std::string n(name);
    const int pages = quillet::testing::PdfPages(pdf);
    if (n == "resume") {
      EXPECT_EQ(pages, 2);
    }
    if (n == "long") {
      EXPECT_EQ(pages, 3);
    }
    std::string size = quillet::testing::PdfInfoField(pdf, "Page size");
    EXPECT_THAT(size, ::testing::StartsWith(n == "international" ? "595" : "612 x 792")) << size;
    for (int p = 1; p <= pages; ++p) {
      std::string page = quillet::testing::PdfText(pdf, {"-enc", "UTF-8", "-f", std::to_string(p), "-l",
                                                         std::to_string(p)});
      std::string footer = "Page " + std::to_string(p) + " of " + std::to_string(pages);
      if (p == 1) {
        EXPECT_EQ(page.find("Page 1"), std::string::npos) << page;
      } else {
        EXPECT_NE(page.find(footer), std::string::npos) << page;
      }
    }
    // The contact line and the thesis's address never break at a hyphen,
    // which text extraction would drop.
    EXPECT_NE(text.find(r.contact.email), std::string::npos) << text;
    for (const auto& e : r.education.institutions) {
      if (e.thesis && !e.thesis->link.uri.empty()) {
        EXPECT_NE(text.find(e.thesis->link.uri), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quillet::generators
