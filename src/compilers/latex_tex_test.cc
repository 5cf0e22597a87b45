// LaTeXCompiler against the installed TeX engines.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/compilers/latex.h"
#include "src/compilers/test_util.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using quillet::testing::TempDir;

// A document that needs the class shipped beside the template.
constexpr char kClass[] =
    "\\NeedsTeXFormat{LaTeX2e}\n\\ProvidesClass{quilletcv}\n\\LoadClass{article}\n"
    "\\newcommand{\\name}[1]{\\section*{#1}}\n";
// \name is defined only in quilletcv.cls, so this text compiles only when the engine really finds
// and reads that class.
constexpr char kDocument[] =
    "\\documentclass{quilletcv}\n\\begin{document}\n\\name{Jane Doe}\nEngineer.\n\\end{document}\n";

// Runs the whole path once per installed engine: class in template/, output in work/, then the
// returned path, the PDF and the log are checked.
TEST(LaTeXEngineTest, EachPDFEngineCompilesWithTheTemplateClass) {
  std::vector<std::string> engines = GetAvailableLaTeXEngines();
  // With no engines the loop below would pass without testing anything, so an empty list has to
  // fail here.
  ASSERT_FALSE(engines.empty());
  for (const std::string& engine : engines) {
    if (engine == "latex") continue;  // writes DVI, not PDF
    // A fresh directory per engine means that the PDF found below cannot be left over from the
    // engine before.
    TempDir dir;
    dir.WriteFile("template/quilletcv.cls", kClass);
    CapturedLog log;
    LaTeXCompiler compiler(engine, log.logger());
    compiler.LoadClasses(dir.Join("template"));
    ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
    // The second argument is a base name without extension: the .tex and .pdf files checked below
    // both take it.
    auto compiled = compiler.Compile(kDocument, "Jane_Doe_Resume");
    ASSERT_TRUE(compiled) << compiled.error().message();
    std::string tex = *compiled;
    EXPECT_EQ(tex, dir.Join("work/Jane_Doe_Resume.tex"));
    std::string pdf = dir.Join("work/Jane_Doe_Resume.pdf");
    ASSERT_TRUE(fs::exists(pdf)) << engine;
    EXPECT_EQ(quillet::testing::PdfPages(pdf), 1) << engine;
    EXPECT_THAT(log.Text(), HasSubstr("\"msg\":\"Successfully compiled with " + engine + "\""));
  }
}

// Needs no engine name: the factory picks one, and the PDF must appear under the base name
// "resume".
TEST(LaTeXEngineTest, AutoDetectedEngineCompiles) {
  TempDir dir;
  auto compiler = NewAutoLaTeXCompiler(base::Logger::Discard());
  ASSERT_TRUE(compiler) << compiler.error().message();
  ASSERT_TRUE((*compiler)->AddOutputFolder(dir.Join("work")));
  ASSERT_TRUE((*compiler)->Compile("\\documentclass{article}\\begin{document}Hi\\end{document}", "resume"));
  EXPECT_TRUE(fs::exists(dir.Join("work/resume.pdf")));
}

// The engines run with a HOME of their own, yet a package in the user's
// personal TeX tree (~/texmf) is still found.
TEST(LaTeXEngineTest, PackagesInTheUsersTeXTreeAreFound) {
  TempDir dir;
  dir.WriteFile("home/texmf/tex/latex/qlmine/qlmine.sty", "\\ProvidesPackage{qlmine}\n\\newcommand{\\qlmine}{Mine}\n");
  // HOME is replaced before the engines are listed and the compilers built, so everything in the
  // loop runs with it.
  quillet::testing::ScopedEnv home("HOME", dir.Join("home"));
  for (const std::string& engine : GetAvailableLaTeXEngines()) {
    if (!EngineWritesPDF(engine)) continue;
    SCOPED_TRACE(engine);
    LaTeXCompiler compiler(engine, base::Logger::Discard());
    // Each engine gets its own folder, so the PDF read below is the one that this engine wrote.
    ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work-" + engine)));
    auto compiled = compiler.Compile("\\documentclass{article}\\usepackage{qlmine}\\begin{document}\\qlmine\\end{document}",
                                     "resume");
    ASSERT_TRUE(compiled) << compiled.error().message();
    // Only the package defines \qlmine, as the word "Mine", so finding it in the PDF's text proves
    // that the package was loaded.
    EXPECT_THAT(quillet::testing::PdfText(dir.Join("work-" + engine + "/resume.pdf")), HasSubstr("Mine"));
  }
  // Nothing was written into that home either.
  std::vector<std::string> entries;
  // The iterator yields directories as well as files but not the starting directory, so an
  // untouched home gives four directories and one file.
  for (const auto& e : fs::recursive_directory_iterator(dir.Join("home"))) entries.push_back(e.path().string());
  EXPECT_EQ(entries.size(), 5u);  // texmf, tex, latex, qlmine, qlmine.sty
}

TEST(LaTeXEngineTest, EngineErrorComesBackAndNamesTheLog) {
  TempDir dir;
  std::string engine = DetectLaTeXEngine();
  ASSERT_FALSE(engine.empty());
  std::string work = dir.Join("work");
  LaTeXCompiler compiler(engine, base::Logger::Discard());
  ASSERT_TRUE(compiler.AddOutputFolder(work));
  auto compiled =
      compiler.Compile("\\documentclass{article}\\begin{document}\\nosuchcommand\\end{document}", "Jane_Doe_Resume");
  ASSERT_FALSE(compiled);
  EXPECT_TRUE(compiled.error().Is(ErrTeXRunFailed));
  // The three parts check a chain: which engine failed and how it exited, TeX's own complaint, and
  // last the path of the log.
  EXPECT_THAT(compiled.error().message(),
              AllOf(HasSubstr("LaTeX compilation failed with " + engine + ": exit status 1"),
                    HasSubstr("Undefined control sequence"),
                    ::testing::EndsWith("check the log file at: " + work + "/Jane_Doe_Resume.log")));
  // The message sends the reader to this log, so the file has to survive the failed run.
  EXPECT_TRUE(fs::exists(work + "/Jane_Doe_Resume.log"));
}

}  // namespace
}  // namespace quillet::compilers
