// Generation runs through the installed TeX engines.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/compilers/latex.h"
#include "src/compilers/pdf_pages.h"
#include "src/services/generate.h"
#include "src/services/generate_test_util.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A template that needs a style file from its own folder and fills two pages.
constexpr std::string_view kTwoPages =
    "\\documentclass{article}\n\\usepackage{sandboxstyle}\n\\begin{document}\n"
    "\\sandboxname{ {{- .Contact.Name -}} }\n\n{{ range .Experience.Positions }}{{ .Company }}{{ end }}\n"
    "\\newpage\nSecond page\n\\end{document}\n";

TEST(GenerateTeXTest, DetectedAndNamedEnginesProducePDFsThatReadBack) {
  for (std::string engine : {"", "pdflatex"}) {
    SCOPED_TRACE("engine: " + (engine.empty() ? std::string("detected") : engine));
    GenerateSandbox box;
    box.AddLaTeX("two", kTwoPages);
    box.dir().WriteFile("assets/templates/two/sandboxstyle.sty",
                        "\\newcommand{\\sandboxname}[1]{\\textbf{#1}}\n");
    auto results = Generate({.input_file = box.resume(), .output_dir = box.out(), .template_names = {"two"},
                             .latex_engine = engine});
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), 2u);
    const GenerationResult& pdf = (*results)[1];
    EXPECT_EQ(pdf.output_format, OutputFormat::kPDF);
    EXPECT_EQ(fs::path(pdf.output_path).filename(), "Jane_Van_Der_Berg.two.pdf");
    EXPECT_EQ(quillet::testing::PdfPages(pdf.output_path), 2);
    // TeX engines put their page objects into compressed object streams,
    // which the byte-level page counter does not look into; the run reports
    // whatever the counter finds in the file it wrote.
    EXPECT_EQ(pdf.page_count, compilers::CountPDFPages(testing::ReadFile(pdf.output_path)));
    EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
    EXPECT_THAT(GenerateSandbox::Entries(fs::path(pdf.output_path).parent_path().string()),
                ElementsAre("Jane_Van_Der_Berg.two.pdf", "Jane_Van_Der_Berg.two.tex"));
  }
}

TEST(GenerateTeXTest, ANameTeXCannotOpenStillCompiles) {
  // Backslash, dollar, tilde, percent sign and backquote are legal in a file
  // name but not in the name of a TeX source.
  GenerateSandbox box;
  box.AddLaTeX("plain", "\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n");
  std::string resume(kSandboxResume);
  resume.replace(resume.find("Jane   van der BERG"), 19, "Ann 100% \\\\$~`x");
  const std::string input = box.dir().WriteFile("in/odd.json", resume);
  auto results = Generate({.input_file = input, .output_dir = box.out(), .template_names = {"plain"},
                           .latex_engine = "xelatex"});
  ASSERT_TRUE(results) << results.error().message();
  ASSERT_EQ(results->size(), 2u);
  const GenerationResult& pdf = (*results)[1];
  EXPECT_EQ(fs::path(pdf.output_path).filename(), "Ann_100%_\\$~`x.plain.pdf");
  EXPECT_EQ(quillet::testing::PdfPages(pdf.output_path), 1);
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
}

TEST(GenerateTeXTest, SourceWithAnErrorComesBackAfterTheRunCleanedUp) {
  GenerateSandbox box;
  box.AddLaTeX("broken", "\\documentclass{article}\n\\begin{document}\n\\undefinedmacro\n\\end{document}\n");
  auto results = Generate({.input_file = box.resume(), .output_dir = box.out(), .template_names = {"broken"},
                           .latex_engine = "xelatex"});
  ASSERT_FALSE(results);
  const base::Error* tex = compilers::FindTeXRunFailure(results.error());
  ASSERT_NE(tex, nullptr);
  EXPECT_THAT(tex->message(), StartsWith("LaTeX compilation failed with xelatex"));
  EXPECT_THAT(results.error().message(), StartsWith("failed to compile template broken to PDF: LaTeX compilation failed"));
  // The debug folder named in the message is really there; nothing is left
  // in the temporary folder, and no PDF placeholder in the run folder.
  std::string message = results.error().message();
  std::string debug = message.substr(message.rfind("(debug artifacts: ") + 18);
  debug.pop_back();
  EXPECT_TRUE(fs::is_regular_file(debug + "/Jane_Van_Der_Berg.broken.log")) << debug;
  // The log the TeX failure names (what a run prints at fatal level) is the
  // one in that folder, not one in the temporary folder it ran in.
  EXPECT_THAT(tex->message(), ::testing::EndsWith("check the log file at: " + debug + "/Jane_Van_Der_Berg.broken.log"));
  EXPECT_TRUE(compilers::FindTeXRunFailure(results.error()) != nullptr);
  EXPECT_THAT(GenerateSandbox::Entries(box.tmp()), ElementsAre());
  EXPECT_THAT(GenerateSandbox::Entries(fs::path(debug).parent_path().string()),
              ElementsAre("Jane_Van_Der_Berg.broken.tex", "Jane_Van_Der_Berg.broken_debug"));
}

}  // namespace
}  // namespace quillet::services
