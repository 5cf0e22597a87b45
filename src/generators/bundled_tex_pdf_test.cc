// The LaTeX template compiled by each TeX engine: no errors, no overfull
// boxes, at most two pages for the example, and text that an
// applicant-tracking system can read back in order.
#include <gtest/gtest.h>

#include <filesystem>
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
using bundled::LoadResume;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

struct Compiled {
  std::string text;  // pdftotext of the PDF, white space folded
  std::string log;   // the engine's .log
  int pages = 0;
};

Compiled compile(const std::string& engine, std::string_view resume_name) {
  Compiled out;
  auto t = loadTemplateFromFS((bundled::RepoRoot() / "templates/modern-latex").string(), "modern-latex");
  EXPECT_TRUE(t) << t.error().message();
  if (!t) return out;
  auto data = LoadResume(resume_name);
  base::Logger logger = base::Logger::Discard();
  auto source = Generator(logger).GenerateWithTemplate(*t, data.data);
  EXPECT_TRUE(source) << source.error().message();
  if (!source) return out;

  TempDir dir;
  compilers::LaTeXCompiler tex(engine, logger);
  tex.LoadClasses(fs::path(t->path).parent_path().string());
  tex.AddOutputFolder(dir.Join("out"));
  tex.Compile(*source, "Resume");  // a failed run ends the process
  std::string pdf = dir.Join("out/Resume.pdf");
  EXPECT_TRUE(fs::exists(pdf)) << engine << " wrote no PDF";
  if (!fs::exists(pdf)) return out;
  out.text = bundled::PDFText(pdf);
  out.log = ReadFile(dir.Join("out/Resume.log"));
  out.pages = quillet::testing::PdfPages(pdf);
  return out;
}

class BundledLaTeXTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BundledLaTeXTest, ExamplesCompileCleanlyAndReadBack) {
  const std::string engine = GetParam();
  for (const char* name : {"resume", "minimal", "special"}) {
    SCOPED_TRACE(std::string(engine) + " " + name);
    Compiled c = compile(engine, name);
    EXPECT_EQ(c.log.find("Overfull \\hbox"), std::string::npos) << c.log;
    EXPECT_EQ(c.log.find("Overfull \\vbox"), std::string::npos);
    EXPECT_EQ(c.log.find("LaTeX Warning"), std::string::npos);
    EXPECT_EQ(c.log.find("Missing character"), std::string::npos);
    EXPECT_GE(c.pages, 1);
    EXPECT_LE(c.pages, 2);
    auto data = LoadResume(name);
    bundled::ExpectATSText(c.text, data.input->ToResume(), name);
  }
}

TEST_P(BundledLaTeXTest, NonLatinLettersNeverStopTheRun) {
  const std::string engine = GetParam();
  Compiled c = compile(engine, "intl");
  // Accented Latin prints with every engine.
  bundled::ExpectInOrder(c.text, {"Łódź, Kraków, Ærøskøbing, Straße, Œuvre, naïve café", "Vývojář – Backend",
                                  "Škoda Digital", "Plzeň, Česko"},
                         engine);
  if (engine == "xelatex" || engine == "lualatex") {
    // With a Unicode font (DejaVu, installed by setup) Greek and Cyrillic print too.
    bundled::ExpectATSText(c.text, LoadResume("intl").input->ToResume(), engine);
  } else {
    // Letters the 8-bit fonts lack are shown as question marks, never dropped.
    EXPECT_TRUE(c.text.find("Ελένη Παπαδοπούλου") != std::string::npos ||
                c.text.find("????? ????????????") != std::string::npos)
        << c.text;
  }
}

// Chinese, Japanese and Korean print with the Unicode engines (Noto Sans CJK,
// installed by setup) and lines may end between two such letters; pdflatex
// shows question marks. The long career fills three pages, each after the
// first with the name at its foot.
TEST_P(BundledLaTeXTest, CJKAndALongCareer) {
  const std::string engine = GetParam();
  Compiled cjk = compile(engine, "international");
  if (engine == "pdflatex") {
    EXPECT_NE(cjk.text.find("??? (Minghua Li)"), std::string::npos) << cjk.text;
  } else {
    bundled::ExpectATSText(cjk.text, LoadResume("international").input->ToResume(), engine);
    EXPECT_EQ(cjk.log.find("Overfull \\hbox"), std::string::npos) << cjk.log;
    EXPECT_EQ(cjk.log.find("Missing character"), std::string::npos);
  }
  Compiled long_career = compile(engine, "long");
  EXPECT_EQ(long_career.pages, 3);
  EXPECT_EQ(long_career.log.find("Overfull \\hbox"), std::string::npos);
  EXPECT_EQ(long_career.log.find("LaTeX Warning"), std::string::npos);
  EXPECT_NE(long_career.text.find("Margaret O'Sullivan-Whitfield Page 2"), std::string::npos);
  EXPECT_NE(long_career.text.find("Margaret O'Sullivan-Whitfield Page 3"), std::string::npos);
  EXPECT_EQ(long_career.text.find("Page 1"), std::string::npos);
  bundled::ExpectATSText(long_career.text, LoadResume("long").input->ToResume(), engine);
}

INSTANTIATE_TEST_SUITE_P(Engines, BundledLaTeXTest, ::testing::Values("xelatex", "pdflatex", "lualatex"));

}  // namespace
}  // namespace quillet::generators
