// LaTeX compilation against stand-in engines (shell scripts), so that the
// command line, the working folder and the failure paths can be observed.
// The real engines are exercised in latex_tex_test.cc.
#include "src/compilers/latex.h"
#include "src/compilers/latex_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/compilers/test_util.h"
#include "testing/subprocess.h"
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
  EXPECT_EQ(LaTeXCompilerInternals::Command(*latex), "lualatex");
  EXPECT_EQ(LaTeXCompilerInternals::OutputFolder(*latex), "");
  EXPECT_EQ(LaTeXCompilerInternals::Classes(*latex), "");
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

TEST(AddOutputFolderTest, EmptyFolderMakesATemporaryOne) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  LaTeXCompiler compiler("xelatex", base::Logger::Discard());
  ASSERT_TRUE(compiler.AddOutputFolder(""));
  fs::path folder = LaTeXCompilerInternals::OutputFolder(compiler);
  EXPECT_EQ(folder.parent_path(), tmp.path());
  EXPECT_THAT(folder.filename().string(), StartsWith("quillet"));
  EXPECT_GT(folder.filename().string().size(), std::string("quillet").size());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(AddOutputFolderTest, RelativeFolderIsMadeAbsoluteAndCreated) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  LaTeXCompiler compiler("xelatex", base::Logger::Discard());
  ASSERT_TRUE(compiler.AddOutputFolder("a/b/../c"));
  EXPECT_EQ(LaTeXCompilerInternals::OutputFolder(compiler), dir.Join("a/c"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "c"));
  struct stat st;
  ASSERT_EQ(::stat(dir.Join("a/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(AddOutputFolderTest, UnpreparableFolderIsATeXRunFailure) {
  TempDir dir;
  dir.WriteFile("file", "x");
  LaTeXCompiler compiler("xelatex", base::Logger::Discard());
  auto st = compiler.AddOutputFolder(dir.Join("file/sub"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("Error setting output folder:mkdir "));
  // The command layer finds it under the run's own context.
  base::Error wrapped = base::Wrap(base::Wrap(st.error(), "inner"), "outer");
  const base::Error* found = FindTeXRunFailure(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->message(), st.error().message());
  EXPECT_EQ(FindTeXRunFailure(base::Error("unrelated")), nullptr);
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
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  auto compiled = compiler.Compile("\\documentclass{resume}", "Jane_Doe_Resume");
  ASSERT_TRUE(compiled) << compiled.error().message();
  std::string tex = *compiled;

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
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  ASSERT_TRUE(compiler.Compile("x", "resume"));
  EXPECT_THAT(log.Text(), HasSubstr("\"level\":\"warn\",\"ts\":"));
  EXPECT_THAT(log.Text(), HasSubstr("\"msg\":\"Failed to copy LaTeX support files from " +
                                    dir.Join("missing") + ": open " + dir.Join("missing") +
                                    ": no such file or directory\""));
  EXPECT_TRUE(fs::exists(dir.path() / "work" / "resume.pdf"));
}

// The failures that used to end the process from here come back, marked as
// TeX run failures, with the text of the fatal log entry the command layer
// writes.
TEST(LaTeXCompilerTest, FailuresComeBackAsTeXRunFailures) {
  TempDir dir;
  std::string failing = WriteScript(dir, "bin/failing", "echo 'out text'\necho 'err text' >&2\nexit 3\n");
  std::string recording = WriteScript(dir, "bin/engine", kRecordingEngine);
  std::string work = dir.Join("work");
  struct Case {
    std::string name;
    std::string engine;
    std::string base;
    std::string path;  // PATH while compiling; empty keeps it
    std::string want;
  };
  const std::vector<Case> cases = {
      {"engine run fails", failing, "Jane_Doe_Resume", "",
       "LaTeX compilation failed with " + failing +
           ": exit status 3\n\nStdout:\nout text\n\n\nStderr:\nerr text\n\n\n"
           "For detailed error information, check the log file at: " + work + "/Jane_Doe_Resume.log"},
      {"engine cannot start", "auto", "resume", dir.path().string(),
       "LaTeX compilation failed with auto: exec: \"auto\": executable file not found in $PATH\n\nStdout:\n\n\n"
       "Stderr:\n\n\nFor detailed error information, check the log file at: " + work + "/resume.log"},
      {"source cannot be written", recording, "missing/resume", "",
       "Error creating LaTeX file:open " + work + "/missing/resume.tex: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> path;
    if (!c.path.empty()) path.emplace("PATH", c.path);
    LaTeXCompiler compiler(c.engine, base::Logger::Discard());
    ASSERT_TRUE(compiler.AddOutputFolder(work));
    auto compiled = compiler.Compile("x", c.base);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error().message(), c.want);
    EXPECT_TRUE(compiled.error().Is(ErrTeXRunFailed));
  }
  EXPECT_FALSE(fs::exists(recording + ".args"));
}

// A stand-in engine that hangs, with a helper of its own that would outlive
// it if only the engine were stopped.
TEST(LaTeXCompilerTest, EngineThatNeverFinishesIsStoppedWithItsHelpers) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/hanging-tex",
                                   "sleep 300 &\necho $! > \"$0.helper\"\necho started\nwait\n");
  LaTeXCompiler compiler(engine, base::Logger::Discard());
  compiler.SetTimeout(std::chrono::milliseconds(300));
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  auto compiled = compiler.Compile("x", "resume");
  ASSERT_FALSE(compiled);
  EXPECT_TRUE(compiled.error().Is(ErrTeXRunFailed));
  EXPECT_THAT(compiled.error().message(),
              StartsWith("LaTeX engine " + engine + " timed out after 300ms (the time limit of one TeX run) and was "
                         "stopped with every process it started\n\nStdout:\nstarted\n"));
  pid_t helper = std::stoi(ReadFile(engine + ".helper"));
  EXPECT_TRUE(testing::ProcessEnds(helper)) << "helper " << helper << " still runs";
}

// Nothing the engine writes to its home, temporary or cache folders lands
// outside the working folder, and the private folder it gets is gone after.
TEST(LaTeXCompilerTest, EngineWritesOnlyInsideTheWorkingFolder) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/env-tex",
                                   "env | grep -E '^(HOME|TMPDIR|TEXMFVAR|TEXMFCONFIG|XDG_CACHE_HOME)=' | sort > \"$0.env\"\n"
                                   "touch \"$TMPDIR/dvipdfmx.leftover\" \"$HOME/.texlive-stuff\"\n"
                                   "printf '%%PDF-fake' > \"$(basename \"$2\" .tex).pdf\"\n");
  std::string work = dir.Join("work");
  LaTeXCompiler compiler(engine, base::Logger::Discard());
  ASSERT_TRUE(compiler.AddOutputFolder(work));
  ASSERT_TRUE(compiler.Compile("x", "resume"));
  std::string env = ReadFile(engine + ".env");
  for (std::string_view var : {"HOME=", "TMPDIR=", "TEXMFVAR=", "TEXMFCONFIG=", "XDG_CACHE_HOME="}) {
    EXPECT_THAT(env, HasSubstr(std::string(var) + work + "/.tex-home")) << var;
  }
  EXPECT_FALSE(fs::exists(work + "/.tex-home"));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("resume.pdf", "resume.tex"));
}

// LuaTeX gets the font caches it would have read as copies in its private
// cache folder (so it does not index the fonts anew), the first cache listed
// winning; what it writes there never reaches the originals. Every engine
// keeps the user's TEXMFHOME.
TEST(LaTeXCompilerTest, LuaTeXStartsFromCopiesOfItsCaches) {
  TempDir dir;
  dir.WriteFile("sys/luatex-cache/generic/names/names.luc", "system index");
  dir.WriteFile("sys/luatex-cache/generic/fonts/otl/dejavu.luc", "system font");
  dir.WriteFile("user/luatex-cache/generic/names/names.luc", "user index");
  // kpsewhich -expand-var prints TEXMFHOME, then TEXMFCACHE.
  WriteScript(dir, "bin/kpsewhich",
              "echo '" + dir.Join("home/texmf") + "'\necho '" + dir.Join("user") + ":" + dir.Join("missing") + ":" +
                  dir.Join("sys") + "'\n");
  std::string engine = WriteScript(dir, "bin/lualatex",
                                   "c=\"$TEXMFCACHE/luatex-cache/generic\"\n"
                                   "echo \"$TEXMFHOME\" > \"$0.home\"\n"
                                   "cat \"$c/names/names.luc\" \"$c/fonts/otl/dejavu.luc\" > \"$0.seen\"\n"
                                   "echo rewritten > \"$c/names/names.luc\"\n"
                                   "printf '%%PDF-fake' > \"$(basename \"$2\" .tex).pdf\"\n");
  LaTeXCompiler compiler(engine, base::Logger::Discard());
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  ASSERT_TRUE(compiler.Compile("x", "resume"));
  EXPECT_EQ(ReadFile(engine + ".seen"), "user indexsystem font");
  // The user's own TeX tree stays found although HOME moved.
  EXPECT_EQ(ReadFile(engine + ".home"), dir.Join("home/texmf") + "\n");
  EXPECT_EQ(ReadFile(dir.Join("user/luatex-cache/generic/names/names.luc")), "user index");
  EXPECT_FALSE(fs::exists(dir.Join("work/.tex-home")));
}

TEST(LaTeXCompilerTest, MissingCharactersAreReadFromTheLog) {
  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"none", "This is XeTeX\nOutput written on resume.pdf (1 page).\n", {}},
      {"each once, in order",
       "Missing character: There is no \xCE\xA9 (U+03A9) in font DejaVuSans:mapping=tex-text;!\n"
       "Missing character: There is no \xF0\x9F\x98\x80 (U+1F600) in font DejaVuSans:mapping=tex-text;!\n"
       "Missing character: There is no \xCE\xA9 (U+03A9) in font DejaVuSans-Bold:mapping=tex-text;!\n",
       {"\xCE\xA9 (U+03A9)", "\xF0\x9F\x98\x80 (U+1F600)"}},
      {"8-bit engines", "Missing character: There is no ^^b3 in font ecrm1000!\n", {"^^b3"}},
      {"cut short", "Missing character: There is no ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MissingCharacters(c.log), c.want) << c.name;
}

TEST(LaTeXCompilerTest, MissingCharactersAreWarnedAboutWithTheirCount) {
  TempDir dir;
  std::string log_lines;
  for (int i = 0; i < 7; ++i) {
    log_lines += "Missing character: There is no " + std::string(1, static_cast<char>('A' + i)) + " in font x!\\n";
  }
  std::string engine = WriteScript(dir, "bin/lossy-tex",
                                   "printf '" + log_lines + "' > \"$(basename \"$2\" .tex).log\"\n"
                                   "printf '%%PDF-fake' > \"$(basename \"$2\" .tex).pdf\"\n");
  CapturedLog log;
  LaTeXCompiler compiler(engine, log.logger());
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  ASSERT_TRUE(compiler.Compile("x", "resume"));
  EXPECT_THAT(log.Text(), HasSubstr("\"level\":\"warn\""));
  EXPECT_THAT(log.Text(), HasSubstr("lack 7 character(s) of the document, which the PDF will not show: "
                                    "A, B, C, D, E and 2 more\""));
  EXPECT_THAT(log.Text(), HasSubstr("\"missing_characters\":7"));
}

TEST(EngineWritesPDFTest, DVIEnginesAreKnownByName) {
  for (std::string_view e : {"latex", "/usr/bin/latex", "platex", "uplatex", "dvilualatex", "latex-dev", "tex"}) {
    EXPECT_FALSE(EngineWritesPDF(e)) << e;
  }
  for (std::string_view e : {"xelatex", "pdflatex", "lualatex", "/opt/tex/bin/xelatex", "my-latex-wrapper"}) {
    EXPECT_TRUE(EngineWritesPDF(e)) << e;
  }
}

}  // namespace
}  // namespace quillet::compilers
