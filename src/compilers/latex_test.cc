// LaTeX compilation against stand-in engines (shell scripts), so that the
// command line, the working folder and the failure paths can be observed.
// The real engines are exercised in latex_tex_test.cc.
#include "src/compilers/latex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/compilers/test_util.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quillet::testing::ReadFile;
using quillet::testing::ScopedCwd;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

TEST(DetectLaTeXEngineTest, FollowsThePreferenceOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> executables;
    std::vector<std::string> other_files;  // present but not executable engines
    std::string detected;
    std::vector<std::string> available;
  } cases[] = {
      {"only lualatex and latex", {"lualatex", "latex"}, {}, "lualatex", {"lualatex", "latex"}},
      {"all four", {"latex", "lualatex", "pdflatex", "xelatex"}, {}, "xelatex",
       {"xelatex", "pdflatex", "lualatex", "latex"}},
      {"pdflatex and latex", {"latex", "pdflatex"}, {}, "pdflatex", {"pdflatex", "latex"}},
      {"none", {}, {}, "", {}},
      {"not executable", {"latex"}, {"xelatex"}, "latex", {"latex"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& exe : c.executables) WriteScript(dir, "bin/" + exe, "exit 0\n");
    for (const auto& file : c.other_files) dir.WriteFile("bin/" + file, "#!/bin/sh\n");
    fs::create_directories(dir.path() / "bin");
    // A folder named like an engine is not an engine either.
    fs::create_directories(dir.path() / "bin2" / "pdflatex");
    ScopedEnv path("PATH", dir.Join("bin2") + ":" + dir.Join("bin"));
    EXPECT_EQ(DetectLaTeXEngine(), c.detected) << c.name;
    EXPECT_EQ(GetAvailableLaTeXEngines(), c.available) << c.name;
  }
}

TEST(NewAutoLaTeXCompilerTest, NoEngineGivesTheInstallHelp) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  CapturedLog log;
  auto compiler = NewAutoLaTeXCompiler(log.logger());
  ASSERT_FALSE(compiler);
  EXPECT_EQ(compiler.error().message(),
            "no LaTeX engine found\n"
            "\n"
            "Please install one of the following:\n"
            "  - TeX Live:   https://www.tug.org/texlive/\n"
            "  - MiKTeX:     https://miktex.org/download\n"
            "  - MacTeX:     https://www.tug.org/mactex/ (macOS)");
  EXPECT_EQ(log.Text(), "");
}

TEST(NewAutoLaTeXCompilerTest, UsesAndLogsTheDetectedEngine) {
  TempDir dir;
  WriteScript(dir, "bin/lualatex", "exit 0\n");
  WriteScript(dir, "bin/latex", "exit 0\n");
  ScopedEnv path("PATH", dir.Join("bin"));
  CapturedLog log;
  auto compiler = NewAutoLaTeXCompiler(log.logger());
  ASSERT_TRUE(compiler) << compiler.error().message();
  auto* latex = dynamic_cast<LaTeXCompiler*>(compiler->get());
  ASSERT_NE(latex, nullptr);
  EXPECT_EQ(latex->command(), "lualatex");
  EXPECT_EQ(latex->outputFolder(), "");
  EXPECT_EQ(latex->classes(), "");
  EXPECT_THAT(log.Text(),
              AllOf(HasSubstr("\"level\":\"info\""), HasSubstr("\"msg\":\"Auto-detected LaTeX engine: lualatex\"")));
}

TEST(CopyDirTest, CopiesRegularFilesOneLevelDeep) {
  TempDir src, dst;
  src.WriteFile("resume.cls", "\\ProvidesClass{resume}");
  src.WriteFile("font.ttf", std::string("\0\1\2font", 7));
  src.WriteFile("sub/inner.sty", "inner");
  fs::create_symlink(src.path() / "resume.cls", src.path() / "link.cls");
  ASSERT_TRUE(copyDir(src.path().string(), dst.path().string()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dst.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("font.ttf", "resume.cls"));
  EXPECT_EQ(ReadFile(dst.path() / "font.ttf"), std::string("\0\1\2font", 7));
  EXPECT_EQ(ReadFile(dst.path() / "resume.cls"), "\\ProvidesClass{resume}");
}

TEST(CopyDirTest, Errors) {
  TempDir src, dst;
  src.WriteFile("a.cls", "a");
  auto missing_src = copyDir(src.Join("nope"), dst.path().string());
  ASSERT_FALSE(missing_src);
  EXPECT_EQ(missing_src.error().message(), "open " + src.Join("nope") + ": no such file or directory");
  auto missing_dst = copyDir(src.path().string(), dst.Join("nope"));
  ASSERT_FALSE(missing_dst);
  EXPECT_EQ(missing_dst.error().message(), "open " + dst.Join("nope/a.cls") + ": no such file or directory");
}

TEST(CopyFileTest, TruncatesAnExistingDestination) {
  TempDir dir;
  dir.WriteFile("src", "short");
  dir.WriteFile("dst", "a much longer old content");
  ASSERT_TRUE(copyFile(dir.Join("src"), dir.Join("dst")));
  EXPECT_EQ(ReadFile(dir.Join("dst")), "short");
}

TEST(AddOutputFolderTest, EmptyFolderMakesATemporaryOne) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  LaTeXCompiler compiler("xelatex", base::Logger::Discard());
  compiler.AddOutputFolder("");
  fs::path folder = compiler.outputFolder();
  EXPECT_EQ(folder.parent_path(), tmp.path());
  EXPECT_THAT(folder.filename().string(), StartsWith("quillet"));
  EXPECT_GT(folder.filename().string().size(), std::string("quillet").size());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(AddOutputFolderTest, RelativeFolderIsMadeAbsoluteAndCreated) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  LaTeXCompiler compiler("xelatex", base::Logger::Discard());
  compiler.AddOutputFolder("a/b/../c");
  EXPECT_EQ(compiler.outputFolder(), dir.Join("a/c"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "c"));
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("a/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(AddOutputFolderDeathTest, UnpreparableFolderEndsTheProcess) {
  TempDir dir;
  dir.WriteFile("file", "x");
  EXPECT_EXIT(
      {
        LaTeXCompiler compiler("xelatex", base::Logger(stderr));
        compiler.AddOutputFolder(dir.Join("file/sub"));
      },
      ::testing::ExitedWithCode(1),
      AllOf(HasSubstr("\"level\":\"fatal\""), HasSubstr("\"msg\":\"Error setting output folder:mkdir ")));
}

// A stand-in engine that records its working folder and arguments, checks
// that the support files are already in place, and writes the PDF.
constexpr char kRecordingEngine[] =
    "pwd > \"$0.cwd\"\n"
    "printf '%s\\n' \"$@\" > \"$0.args\"\n"
    "ls > \"$0.files\"\n"
    "printf '%%PDF-fake' > \"$(basename \"$2\" .tex).pdf\"\n";

TEST(LaTeXCompilerTest, CompileRunsTheEngineOnceInTheWorkingFolder) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/engine", kRecordingEngine);
  dir.WriteFile("template/resume.cls", "class");
  dir.WriteFile("template/template.tex", "template");
  dir.WriteFile("template/fonts/skip.ttf", "font");
  CapturedLog log;
  LaTeXCompiler compiler(engine, log.logger());
  compiler.LoadClasses(dir.Join("template"));
  compiler.AddOutputFolder(dir.Join("work"));
  std::string tex = compiler.Compile("\\documentclass{resume}", "Jane_Doe_Resume");

  EXPECT_EQ(tex, dir.Join("work/Jane_Doe_Resume.tex"));
  EXPECT_EQ(ReadFile(tex), "\\documentclass{resume}");
  EXPECT_EQ(ReadFile(engine + ".args"), "-interaction=nonstopmode\n" + tex + "\n");
  EXPECT_EQ(ReadFile(engine + ".cwd"), dir.Join("work") + "\n");
  EXPECT_EQ(ReadFile(engine + ".files"), "Jane_Doe_Resume.tex\nresume.cls\ntemplate.tex\n");
  EXPECT_EQ(ReadFile(dir.Join("work/Jane_Doe_Resume.pdf")), "%PDF-fake");
  EXPECT_THAT(log.Text(), HasSubstr("\"msg\":\"Successfully compiled with " + engine + "\""));
}

TEST(LaTeXCompilerTest, SupportFileFailureOnlyWarns) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/engine", kRecordingEngine);
  CapturedLog log;
  LaTeXCompiler compiler(engine, log.logger());
  compiler.LoadClasses(dir.Join("missing"));
  compiler.AddOutputFolder(dir.Join("work"));
  compiler.Compile("x", "resume");
  EXPECT_THAT(log.Text(), HasSubstr("\"level\":\"warn\",\"ts\":"));
  EXPECT_THAT(log.Text(), HasSubstr("\"msg\":\"Failed to copy LaTeX support files from " +
                                    dir.Join("missing") + ": open " + dir.Join("missing") +
                                    ": no such file or directory\""));
  EXPECT_TRUE(fs::exists(dir.path() / "work" / "resume.pdf"));
}

TEST(LaTeXCompilerDeathTest, FailedEngineRunEndsTheProcess) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/failing", "echo 'out text'\necho 'err text' >&2\nexit 3\n");
  std::string work = dir.Join("work");
  EXPECT_EXIT(
      {
        LaTeXCompiler compiler(engine, base::Logger(stderr));
        compiler.AddOutputFolder(work);
        compiler.Compile("x", "Jane_Doe_Resume");
      },
      ::testing::ExitedWithCode(1),
      AllOf(HasSubstr("\"level\":\"fatal\""),
            HasSubstr("\"msg\":\"LaTeX compilation failed with " + engine +
                      ": exit status 3\\n\\nStdout:\\nout text\\n\\n\\nStderr:\\nerr text\\n\\n\\n"
                      "For detailed error information, check the log file at: " +
                      work + "/Jane_Doe_Resume.log\"")));
}

TEST(LaTeXCompilerDeathTest, EngineThatCannotStartEndsTheProcess) {
  TempDir dir;
  ScopedEnv path("PATH", dir.path().string());
  EXPECT_EXIT(
      {
        LaTeXCompiler compiler("auto", base::Logger(stderr));
        compiler.AddOutputFolder(dir.Join("work"));
        compiler.Compile("x", "resume");
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("LaTeX compilation failed with auto: exec: \\\"auto\\\": executable file not found "
                "in $PATH\\n\\nStdout:\\n\\n\\nStderr:\\n\\n\\n"));
}

TEST(LaTeXCompilerDeathTest, UnwritableSourceEndsTheProcess) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/engine", kRecordingEngine);
  EXPECT_EXIT(
      {
        LaTeXCompiler compiler(engine, base::Logger(stderr));
        compiler.AddOutputFolder(dir.Join("work"));
        compiler.Compile("x", "missing/resume");
      },
      ::testing::ExitedWithCode(1),
      HasSubstr("\"msg\":\"Error creating LaTeX file:open " + dir.Join("work/missing/resume.tex") +
                ": no such file or directory\""));
  EXPECT_FALSE(fs::exists(engine + ".args"));
}

}  // namespace
}  // namespace quillet::compilers
