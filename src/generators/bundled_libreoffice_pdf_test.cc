// The Word template opened by LibreOffice: the package is accepted, and the
// PDF it prints holds every name, company, title, institution and skill in
// order, in any script.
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
  for (const char* name : {"resume", "minimal", "special", "intl"}) {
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
    if (std::string(name) == "resume") {
      EXPECT_EQ(quillet::testing::PdfPages(pdf), 2);
    }
  }
}

}  // namespace
}  // namespace quillet::generators
