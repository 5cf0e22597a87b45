// The Markdown template turned into a printed page by Chromium: the text of
// the PDF holds every name, company, title, institution and skill in order,
// in any script.
#include <gtest/gtest.h>

#include <string>

#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/markdown.h"
#include "src/generators/bundled_testing.h"
#include "src/generators/generator.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

using bundled::LoadResume;
using quillet::testing::TempDir;

TEST(BundledMarkdownPDFTest, PrintedPagesReadBackInOrder) {
  auto t = loadTemplateFromFS((bundled::RepoRoot() / "templates/modern-markdown").string(), "modern-markdown");
  ASSERT_TRUE(t) << t.error().message();
  base::Logger logger = base::Logger::Discard();
  for (const char* name : {"resume", "minimal", "special", "intl"}) {
    SCOPED_TRACE(name);
    auto data = LoadResume(name);
    auto md = Generator(logger).GenerateWithTemplate(*t, data.data);
    ASSERT_TRUE(md) << md.error().message();
    auto html = compilers::MarkdownToHTML(*md);
    ASSERT_TRUE(html) << html.error().message();
    // Escaped text must never turn into markup the converter drops.
    EXPECT_EQ(html->find("raw HTML omitted"), std::string::npos);
    TempDir dir;
    std::string pdf = dir.Join("Resume.pdf");
    auto st = compilers::NewHTMLToPDFCompiler(logger).Compile(*html, pdf);
    ASSERT_TRUE(st) << st.error().message();
    std::string text = bundled::PDFText(pdf);
    bundled::ExpectATSText(text, data.input->ToResume(), name);
  }
}

}  // namespace
}  // namespace quillet::generators
