// LaTeX compilation against stand-in engines (shell scripts), so that the
// command line, the working folder and the failure paths can be observed.
// The real engines are exercised in latex_tex_test.cc.
#include "src/compilers/latex.h"
#include "src/compilers/latex_internal.h"
#include "src/compilers/luatex_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/file_system.h"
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

// PATH is replaced for each case, so engines installed on the machine cannot change the outcome.
// The expected pair always agrees: `detected` is the first entry of `available`, or an empty
// string when the list is empty. "all four" lists its scripts in reverse order of preference yet
// expects xelatex first, so the order must come from kLaTeXEngines and not from the order of
// creation.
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
    // The "none" case writes no file under bin, so the folder is created here; for the other cases
    // it already exists and the call changes nothing.
    fs::create_directories(dir.path() / "bin");
    // A folder named like an engine is not an engine either.
    fs::create_directories(dir.path() / "bin2" / "pdflatex");
    // bin2 comes first so that a lookup of pdflatex meets the folder of that name before it
    // reaches bin. In "only lualatex and latex", accepting the folder would give pdflatex instead
    // of lualatex; in "pdflatex and latex", stopping at it would miss the real script further
    // along PATH.
    ScopedEnv path("PATH", dir.Join("bin2") + ":" + dir.Join("bin"));
    EXPECT_EQ(DetectLaTeXEngine(), c.detected) << c.name;
    EXPECT_EQ(GetAvailableLaTeXEngines(), c.available) << c.name;
  }
}

TEST(NewAutoLaTeXCompilerTest, NoEngineGivesTheInstallHelp) {
  TempDir dir;
  // PATH names one existing but empty folder, so the search runs normally and finds nothing.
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
  // The failure is reported through the returned error alone; the info entry about a detected
  // engine must not appear when there was none.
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
  // The length is given because the text begins with a zero byte: built from the literal alone,
  // the string would be empty. Three control bytes and the four letters of "font" make 7, and the
  // copy has to keep them all.
  src.WriteFile("font.ttf", std::string("\0\1\2font", 7));
  src.WriteFile("sub/inner.sty", "inner");
  fs::create_symlink(src.path() / "resume.cls", src.path() / "link.cls");
  ASSERT_TRUE(copyDir(src.path().string(), dst.path().string()));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dst.path())) names.push_back(entry.path().filename());
  // Directory iteration has no guaranteed order, so the names are sorted before they are compared
  // with a fixed list.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("font.ttf", "resume.cls"));
  EXPECT_EQ(ReadFile(dst.path() / "font.ttf"), std::string("\0\1\2font", 7));
  EXPECT_EQ(ReadFile(dst.path() / "resume.cls"), "\\ProvidesClass{resume}");
}

// The two messages show where each failure arises. A missing source fails on opening the folder
// itself, while a missing destination fails on the first file to be created in it, so copyDir does
// not create `dst` for its caller.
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
  // The parent of the requested folder is a regular file, so mkdir fails whatever the user's
  // permissions are, even for root.
  auto st = compiler.AddOutputFolder(dir.Join("file/sub"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("Error setting output folder:mkdir "));
  // The command layer finds it under the run's own context.
  base::Error wrapped = base::Wrap(base::Wrap(st.error(), "inner"), "outer");
  // The search goes through both wrappers and returns the inner error, so its message carries
  // neither "inner" nor "outer". An error without the mark gives nullptr, which is how a caller
  // tells other failures apart.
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
  // The engine is given by its full path, so `$0` in the script is that path and the records land
  // beside the script in bin. Writing them in the working folder would add them to the listing
  // that the script takes.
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
  // The listing is taken while the engine runs, so the source and the support files must be in
  // place before it starts. The fonts folder is left out because copying goes one level deep, and
  // `ls` does not list names starting with a dot, so the private .tex-home folder does not show.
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
  // The PDF proves that the engine still ran after the copy failed: a document that needs none of
  // the support files can compile without them.
  EXPECT_TRUE(fs::exists(dir.path() / "work" / "resume.pdf"));
}

// The failures that used to end the process from here come back, marked as
// TeX run failures, with the text of the fatal log entry the command layer
// writes.
TEST(LaTeXCompilerTest, FailuresComeBackAsTeXRunFailures) {
  TempDir dir;
  std::string failing = WriteScript(dir, "bin/failing", "echo 'out text'\necho 'err text' >&2\nexit 3\n");
  // Fails after writing its log, as TeX does on an error in the document.
  std::string logging =
      WriteScript(dir, "bin/logging", "for a; do f=$a; done\necho '! Undefined control sequence.' > \"${f%.tex}.log\"\n"
                                      "echo 'out text'\nexit 1\n");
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
      {"engine run fails after writing its log", logging, "Jane_Doe_Resume", "",
       "LaTeX compilation failed with " + logging +
           ": exit status 1\n\nStdout:\nout text\n\n\nStderr:\n\n\n"
           "For detailed error information, check the log file at: " + work + "/Jane_Doe_Resume.log"},
      // A log that was never written is not named.
      {"engine run fails without a log", failing, "No_Log", "",
       "LaTeX compilation failed with " + failing +
           ": exit status 3\n\nStdout:\nout text\n\n\nStderr:\nerr text\n\n\n" + failing +
           " wrote no log file: the lines above are all it said"},
      {"engine cannot start", "auto", "resume", dir.path().string(),
       "LaTeX compilation failed with auto: exec: \"auto\": executable file not found in $PATH\n\nStdout:\n\n\n"
       "Stderr:\n\n\nauto wrote no log file: the lines above are all it said"},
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
  // `$!` is the process id of the background sleep, saved so that the test can look for it later,
  // and `wait` keeps the engine itself alive. The helper inherits the engine's standard output, so
  // anything reading that to its end would be held up for as long as the helper lives. "started"
  // is printed before the hang to show that output captured up to the stop is still reported.
  std::string engine = WriteScript(dir, "bin/hanging-tex",
                                   "sleep 300 &\necho $! > \"$0.helper\"\necho started\nwait\n");
  LaTeXCompiler compiler(engine, base::Logger::Discard());
  // The limit is 300 milliseconds against a sleep of 300 seconds, so a run that finishes by itself
  // cannot be mistaken for one that was stopped.
  compiler.SetTimeout(std::chrono::milliseconds(300));
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  auto compiled = compiler.Compile("x", "resume");
  ASSERT_FALSE(compiled);
  EXPECT_TRUE(compiled.error().Is(ErrTeXRunFailed));
  EXPECT_THAT(compiled.error().message(),
              StartsWith("LaTeX engine " + engine + " timed out after 300ms (the time limit of one TeX run) and was "
                         "stopped with every process it started\n\nStdout:\nstarted\n"));
  // The file holds the number and a newline; stoi stops at the newline.
  pid_t helper = std::stoi(ReadFile(engine + ".helper"));
  EXPECT_TRUE(testing::ProcessEnds(helper)) << "helper " << helper << " still runs";
}

// Nothing the engine writes to its home, temporary or cache folders lands
// outside the working folder, and the private folder it gets is gone after.
TEST(LaTeXCompilerTest, EngineWritesOnlyInsideTheWorkingFolder) {
  TempDir dir;
  // The script records the five variables that decide where TeX and its helpers write, then leaves
  // a file in the temporary folder and another in the home folder, so that the cleanup has
  // something to remove.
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
  // The exact listing shows that nothing but the source and the PDF stays behind, including the
  // two files the script left in its private folders.
  EXPECT_THAT(left, ElementsAre("resume.pdf", "resume.tex"));
}

// A stand-in for LuaTeX's font loader: it writes into the first folder of
// TEXMFCACHE, reads its index from there alone and fonts from every folder
// listed, and builds (logging "built …") what it does not find whole. With
// $0.together present it waits until a second run has started; with $0.fail
// present it fails after building.
constexpr char kFakeLuaTeX[] = R"sh(echo "$TEXMFCACHE" > "$0.path"
echo "$TEXMFHOME" > "$0.home"
w="${TEXMFCACHE%%:*}/luatex-cache/generic"
case "$(cat "$w/names/index.luc" 2>/dev/null)" in
  index*) cat "$w/names/index.luc" >> "$0.seen" ;;
  *) mkdir -p "$w/names" && echo index > "$w/names/index.luc" && echo "built index" >> "$0.log" ;;
esac
font=
IFS=:
for d in $TEXMFCACHE; do
  if [ "$(cat "$d/luatex-cache/generic/fonts/otl/font.luc" 2>/dev/null)" = font ]; then font=$d; break; fi
done
unset IFS
if [ -z "$font" ]; then
  mkdir -p "$w/fonts/otl" && echo font > "$w/fonts/otl/font.luc" && echo "built font" >> "$0.log"
fi
if [ -f "$0.together" ]; then
  touch "$0.started.$$"
  i=0
  while [ "$(ls "$0".started.* | wc -l)" -lt 2 ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done
fi
[ -f "$0.fail" ] && exit 1
printf '%%PDF-fake' > "$(basename "$2" .tex).pdf"
)sh";

constexpr char kIndex[] = "luatex-cache/generic/names/index.luc";
constexpr char kFont[] = "luatex-cache/generic/fonts/otl/font.luc";

// Runs of the stand-in LuaTeX with the user cache folder inside the test's
// own, and kpsewhich reporting `user_caches` as the caches TeX would use.
class LuaTeXCacheRunTest : public ::testing::Test {
 protected:
  LuaTeXCacheRunTest() : xdg_("XDG_CACHE_HOME", dir_.Join("xdg")) {
    engine_ = WriteScript(dir_, "bin/lualatex", kFakeLuaTeX);
    SetUserCaches("");
  }

  void SetUserCaches(const std::string& list) {
    WriteScript(dir_, "bin/kpsewhich", "echo '" + dir_.Join("home/texmf") + "'\necho '" + list + "'\n");
  }

  // Compiles in <test folder>/<work>.
  base::Result<std::string> Compile(const std::string& work, const base::Logger& logger = base::Logger::Discard()) {
    LaTeXCompiler compiler(engine_, logger);
    if (auto st = compiler.AddOutputFolder(dir_.Join(work)); !st) return base::Fail(st.error());
    return compiler.Compile("x", "resume");
  }

  std::string Shared() {
    auto folder = LuaTeXCacheFolder(engine_);
    EXPECT_TRUE(folder) << folder.error().message();
    return folder ? *folder : "";
  }
  std::string Built() { return ReadFile(engine_ + ".log"); }
  std::string Path() { return ReadFile(engine_ + ".path"); }

  TempDir dir_;
  ScopedEnv xdg_;
  std::string engine_;
};

fs::file_time_type::rep changeMark(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<fs::file_time_type::rep>(st.st_ino) * 1'000'000'007 + st.st_mtim.tv_nsec + st.st_size;
}

// The first run builds the index and the font and leaves them in the user's
// cache folder; later runs read them there and build nothing. Nothing else
// stays behind in the working folders.
TEST_F(LuaTeXCacheRunTest, CacheIsBuiltOnceAndReadByLaterRuns) {
  ASSERT_TRUE(Compile("work1"));
  std::string shared = Shared();
  EXPECT_THAT(shared, StartsWith(dir_.Join("xdg/quillet/luatex/lualatex-")));
  ASSERT_EQ(ReadFile(shared + "/" + kIndex), "index\n");
  ASSERT_EQ(ReadFile(shared + "/" + kFont), "font\n");
  auto index_mark = changeMark(shared + "/" + kIndex), font_mark = changeMark(shared + "/" + kFont);
  ASSERT_TRUE(Compile("work2"));
  ASSERT_TRUE(Compile("work3"));
  EXPECT_EQ(Built(), "built index\nbuilt font\n");
  EXPECT_EQ(ReadFile(engine_ + ".seen"), "index\nindex\n");
  EXPECT_EQ(Path(), dir_.Join("work3/.tex-home/texmf-var") + ":" + shared + "\n");
  EXPECT_EQ(changeMark(shared + "/" + kIndex), index_mark);
  EXPECT_EQ(changeMark(shared + "/" + kFont), font_mark);
  for (const char* work : {"work1", "work2", "work3"}) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.Join(work))) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("resume.pdf", "resume.tex")) << work;
  }
}

// Damage found before a run is built anew by that run, which then leaves a
// sound cache for the next.
TEST_F(LuaTeXCacheRunTest, DamagedCacheIsRebuilt) {
  struct Case {
    const char* name;
    std::string file;  // relative to the shared folder
    std::string content;
    std::string rebuilt;
  } cases[] = {
      {"index rewritten", kIndex, "garbage\n", "built index\n"},
      {"font cut short", kFont, "fo", "built font\n"},
      {"manifest unreadable", "manifest", "?", "built index\nbuilt font\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.Join("xdg"));
    fs::remove(engine_ + ".log");
    ASSERT_TRUE(Compile("warm" + std::to_string(n)));
    std::string shared = Shared();
    ASSERT_TRUE(base::WriteFile(shared + "/" + c.file, c.content, 0644));
    ASSERT_TRUE(Compile("damaged" + std::to_string(n)));
    ASSERT_TRUE(Compile("after" + std::to_string(n++)));
    EXPECT_EQ(Built(), "built index\nbuilt font\n" + c.rebuilt);
    EXPECT_EQ(ReadFile(shared + "/" + kIndex), "index\n");
    EXPECT_EQ(ReadFile(shared + "/" + kFont), "font\n");
  }
}

// Only a run that succeeded adds to the cache.
TEST_F(LuaTeXCacheRunTest, FailedRunAddsNothing) {
  dir_.WriteFile("bin/lualatex.fail", "");
  ASSERT_FALSE(Compile("failed"));
  std::string shared = Shared();
  EXPECT_FALSE(fs::exists(shared + "/" + kIndex));
  EXPECT_FALSE(fs::exists(shared + "/" + kFont));
  fs::remove(dir_.Join("bin/lualatex.fail"));
  ASSERT_TRUE(Compile("work"));
  EXPECT_EQ(Built(), "built index\nbuilt font\nbuilt index\nbuilt font\n");
}

int countOf(std::string_view text, std::string_view part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two runs that start together on an empty cache both build everything and
// both succeed; what they leave is whole, and a third run builds nothing.
TEST_F(LuaTeXCacheRunTest, TwoRunsOnAnEmptyCacheBothSucceed) {
  dir_.WriteFile("bin/lualatex.together", "");
  base::Result<std::string> results[2];
  {
    std::jthread a([&] { results[0] = Compile("a"); });
    std::jthread b([&] { results[1] = Compile("b"); });
  }
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().message();
  auto builds = [&] {
    std::string log = Built();
    return std::pair(countOf(log, "built index\n"), countOf(log, "built font\n"));
  };
  EXPECT_EQ(builds(), std::pair(2, 2));
  fs::remove(dir_.Join("bin/lualatex.together"));
  ASSERT_TRUE(Compile("c"));
  EXPECT_EQ(builds(), std::pair(2, 2));
  EXPECT_EQ(ReadFile(engine_ + ".seen"), "index\n");
  EXPECT_TRUE(fs::exists(dir_.Join("a/resume.pdf")));
  EXPECT_TRUE(fs::exists(dir_.Join("b/resume.pdf")));
}

// Where the user cache folder cannot be had, a run keeps its caches in its
// working folder, as every run did before there was a shared cache.
TEST_F(LuaTeXCacheRunTest, UnusableCacheFolderFallsBackToThePrivateOne) {
  dir_.WriteFile("not-a-folder", "");
  struct Case {
    const char* name;
    std::string xdg;
    std::string reason;
  } cases[] = {
      {"under a file", dir_.Join("not-a-folder/cache"), ": mkdir " + dir_.Join("not-a-folder") + ": not a directory"},
      {"relative", "cache", "path in $XDG_CACHE_HOME is relative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
    CapturedLog log;
    fs::remove(engine_ + ".log");
    ASSERT_TRUE(Compile(c.name, log.logger()));
    EXPECT_EQ(Path(), dir_.Join(std::string(c.name) + "/.tex-home/texmf-var") + "\n");
    EXPECT_EQ(Built(), "built index\nbuilt font\n");
    EXPECT_THAT(log.Text(), AllOf(HasSubstr("\"level\":\"info\""),
                                  HasSubstr("The LuaTeX font cache is not used, so this run indexes its fonts anew: "),
                                  HasSubstr(c.reason)));
    EXPECT_FALSE(fs::exists(dir_.Join(std::string(c.name) + "/.tex-home")));
  }
  EXPECT_FALSE(fs::exists(dir_.Join("cache")));
}

// The caches TeX would use unprompted are read, never written: without an
// index in the shared cache, the first of them that has one gives its copy,
// and fonts are read where they lie. A cache that does not exist is not
// passed on (LuaTeX would make it). Every engine keeps the user's TEXMFHOME.
TEST_F(LuaTeXCacheRunTest, UsersOwnCachesAreReadNeverWritten) {
  dir_.WriteFile("user/luatex-cache/generic/names/index.luc", "index from the user's cache\n");
  dir_.WriteFile("sys/luatex-cache/generic/names/index.luc", "index from the system's cache\n");
  dir_.WriteFile("sys/luatex-cache/generic/fonts/otl/font.luc", "font\n");
  SetUserCaches(dir_.Join("user") + ":" + dir_.Join("missing") + ";" + dir_.Join("sys"));
  ASSERT_TRUE(Compile("work"));
  EXPECT_EQ(ReadFile(engine_ + ".seen"), "index from the user's cache\n");
  EXPECT_EQ(Built(), "");
  std::string shared = Shared();
  EXPECT_EQ(Path(), dir_.Join("work/.tex-home/texmf-var") + ":" + shared + ":" + dir_.Join("user") + ":" +
                        dir_.Join("sys") + "\n");
  EXPECT_EQ(ReadFile(engine_ + ".home"), dir_.Join("home/texmf") + "\n");
  EXPECT_FALSE(fs::exists(dir_.Join("missing")));
  EXPECT_EQ(ReadFile(dir_.Join("user/luatex-cache/generic/names/index.luc")), "index from the user's cache\n");
  // The index the run started from is kept for the next; the font stays
  // where it is.
  EXPECT_EQ(ReadFile(shared + "/" + kIndex), "index from the user's cache\n");
  EXPECT_FALSE(fs::exists(shared + "/" + kFont));
}

TEST(LaTeXCompilerTest, MissingCharactersAreReadFromTheLog) {
  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> want;
  };
  // Repeats are judged by the character's text and not by its font, so the omega reported for the
  // bold font is dropped. The text is kept as the log spells it, with the code point when there is
  // one and `^^b3` left undecoded. A line that ends before the font part yields nothing.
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
    // The doubled backslash puts the two characters \n into the script, where `printf` turns them
    // into a line break. The loop gives seven different characters, A to G, so none is merged as a
    // repeat.
    log_lines += "Missing character: There is no " + std::string(1, static_cast<char>('A' + i)) + " in font x!\\n";
  }
  // The log takes the base name of the .tex file and lies in the working folder, which is where
  // Compile looks for it after the run. The engine exits successfully, so the warning does not
  // depend on a failed run.
  std::string engine = WriteScript(dir, "bin/lossy-tex",
                                   "printf '" + log_lines + "' > \"$(basename \"$2\" .tex).log\"\n"
                                   "printf '%%PDF-fake' > \"$(basename \"$2\" .tex).pdf\"\n");
  CapturedLog log;
  LaTeXCompiler compiler(engine, log.logger());
  ASSERT_TRUE(compiler.AddOutputFolder(dir.Join("work")));
  ASSERT_TRUE(compiler.Compile("x", "resume"));
  EXPECT_THAT(log.Text(), HasSubstr("\"level\":\"warn\""));
  // The message names the first five characters and counts the rest, here 7 - 5 = 2, which keeps
  // the entry short for a document with many. The full count is also logged as a field of its own.
  EXPECT_THAT(log.Text(), HasSubstr("lack 7 character(s) of the document, which the PDF will not show: "
                                    "A, B, C, D, E and 2 more\""));
  EXPECT_THAT(log.Text(), HasSubstr("\"missing_characters\":7"));
}

// The names are compared whole, after any folder is dropped: "/usr/bin/latex" counts as latex,
// while "pdflatex" and "my-latex-wrapper" merely contain it and are taken to write PDF. A
// substring match would get both of those wrong.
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
