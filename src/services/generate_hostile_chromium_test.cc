// The built program driven as a hostile but realistic user drives it: many
// runs at once into one folder, a file system that fills up, pasted text
// with control characters, odd names, links with a tilde, engines that are
// not what they seem. Real TeX engines and the real browser throughout.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/compilers/process.h"
#include "src/services/generate_test_util.h"
#include "testing/pdf.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Outcome = quillet::testing::ProcessResult;
using quillet::testing::ScopedTmpfs;

Outcome runQuillet(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUILLET_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return quillet::testing::RunProcess(argv);
}

// Tests run from the source tree's root (the build registers them so).
std::string repoRoot() { return fs::current_path().string(); }

std::string envelopeMessage(const std::string& out) {
  auto doc = nlohmann::json::parse(out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("error")) return "";
  return doc["error"].get<std::string>();
}

// The paths of a results document.
std::vector<std::string> resultPaths(const std::string& out) {
  std::vector<std::string> paths;
  auto doc = nlohmann::json::parse(out, nullptr, false);
  if (doc.is_discarded() || !doc.contains("results")) return paths;
  for (const auto& r : doc["results"]) paths.push_back(r["path"].get<std::string>());
  return paths;
}

// Every entry under `root`, relative to it, sorted.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string debugFolderOf(const std::string& message) {
  static constexpr std::string_view kMark = "(debug artifacts: ";
  size_t at = message.rfind(kMark);
  if (at == std::string::npos || message.empty() || message.back() != ')') return "";
  return message.substr(at + kMark.size(), message.size() - at - kMark.size() - 1);
}

// A plain LaTeX document and a plain HTML page, each showing the summary.
constexpr std::string_view kLaTeXPage =
    "\\documentclass{article}\n\\begin{document}\n{{ escape .Contact.Name }}\n\n{{ escape .Summary }}\n"
    "\\end{document}\n";
constexpr std::string_view kHTMLPage =
    "<!DOCTYPE html><html><body><h1>{{ .Contact.Name }}</h1><p>{{ .Summary }}</p></body></html>\n";

std::string resumeWith(std::string_view summary) {
  nlohmann::json r = nlohmann::json::parse(kSandboxResume);
  r["summary"] = summary;
  return r.dump();
}

// Many runs at once, all into the same run folder (same input name, same
// contact, same minute), each with its own text: every run must get names of
// its own, and every PDF it reports must hold its own text.
TEST(HostileUserTest, ParallelRunsKeepEveryDocument) {
  struct Case {
    int runs;
    std::vector<std::string> templates;
  };
  const std::vector<Case> cases = {{2, {"page-tex", "page-html"}}, {20, {"page-tex"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} runs", c.runs));
    GenerateSandbox box;
    box.AddLaTeX("page-tex", kLaTeXPage);
    box.AddTemplate("page-html", "html", "template.html", std::string(kHTMLPage));
    std::vector<std::string> inputs;
    for (int i = 0; i < c.runs; ++i) {
      inputs.push_back(box.dir().WriteFile(fmt::format("in/{}/resume.json", i),
                                           resumeWith(fmt::format("Marker{:02d}marker of run {}", i, i))));
    }
    struct Child {
      pid_t pid = -1;
      std::string out_path;
    };
    std::vector<Child> children;
    for (int i = 0; i < c.runs; ++i) {
      Child child;
      child.out_path = box.dir().Join(fmt::format("run-{}.out", i));
      int out = ::open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int err = ::open(box.dir().Join(fmt::format("run-{}.err", i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                       0644);
      ASSERT_GE(out, 0);
      ASSERT_GE(err, 0);
      compilers::SpawnOptions spawn;
      spawn.argv = {QUILLET_BINARY, "generate", inputs[i], "-o", box.out(), "-e", "pdflatex"};
      for (const auto& t : c.templates) spawn.argv.insert(spawn.argv.end(), {"-t", t});
      spawn.fds = {{1, out}, {2, err}};
      auto pid = compilers::Spawn(spawn);
      ::close(out);
      ::close(err);
      ASSERT_TRUE(pid) << pid.error().message();
      child.pid = *pid;
      children.push_back(child);
    }
    std::set<std::string> all;
    size_t reported = 0;
    for (int i = 0; i < c.runs; ++i) {
      ASSERT_TRUE(compilers::WaitProcess(children[i].pid)) << testing::ReadFile(box.dir().Join(fmt::format("run-{}.err", i)));
      std::vector<std::string> paths = resultPaths(testing::ReadFile(children[i].out_path));
      ASSERT_EQ(paths.size(), 2 * c.templates.size()) << i;
      std::string marker = fmt::format("Marker{:02d}marker", i);
      for (size_t k = 0; k < paths.size(); k += 2) {
        const std::string& native = paths[k];
        const std::string& pdf = paths[k + 1];
        // The document and its PDF share their name up to the extension.
        EXPECT_EQ(fs::path(native).replace_extension().string(), fs::path(pdf).replace_extension().string());
        EXPECT_THAT(testing::ReadFile(native), HasSubstr(marker)) << native;
        EXPECT_THAT(testing::PdfText(pdf), HasSubstr(marker)) << pdf;
      }
      reported += paths.size();
      all.insert(paths.begin(), paths.end());
    }
    EXPECT_EQ(all.size(), reported) << "a path was reported by two runs";
    // Nothing else is in the run folders (one, or two when the runs straddle
    // a minute): no placeholder, partial or debug folder.
    std::set<std::string> run_dirs;
    for (const auto& path : all) run_dirs.insert(fs::path(path).parent_path().string());
    size_t present = 0;
    for (const auto& run_dir : run_dirs) present += tree(run_dir).size();
    EXPECT_EQ(present, reported);
    EXPECT_THAT(tree(box.tmp()), IsEmpty());
  }
}

// A file system that fills up leaves no partial file under a final name and
// nothing half-written beside it; the error names the debug folder that is
// really there (kept in the temporary folder when the run folder is full).
TEST(HostileUserTest, FullFileSystemLeavesNoPartialFile) {
  struct Case {
    std::string name;
    std::string tmpl;
    std::string size;
    std::string summary;
    std::string want_prefix;
    std::vector<std::string> left;  // in the run folder afterwards
  };
  const std::string big(64 * 1024, 'x');
  const std::vector<Case> cases = {
      {"LaTeX PDF does not fit", "page-tex", "8k", "Fits", "failed to compile template page-tex to PDF: ",
       {"Jane_Van_Der_Berg.page-tex.tex"}},
      {"browser PDF does not fit", "page-html", "8k", "Fits", "failed to compile template page-html to PDF: ",
       {"Jane_Van_Der_Berg.page-html.html"}},
      {"source does not fit", "page-tex", "16k", big, "failed to write LaTeX file: write ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateSandbox box;
    box.AddLaTeX("page-tex", kLaTeXPage);
    box.AddTemplate("page-html", "html", "template.html", std::string(kHTMLPage));
    std::string input = box.dir().WriteFile("in/resume.json", resumeWith(c.summary));
    std::string disk = box.dir().Join("disk");
    ScopedTmpfs tmpfs(disk, c.size);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << tmpfs.error() << "); needs root";

    Outcome o = runQuillet({"generate", input, "-t", c.tmpl, "-e", "pdflatex", "-o", disk});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    std::string message = envelopeMessage(o.out);
    EXPECT_THAT(message, StartsWith(c.want_prefix));
    EXPECT_THAT(message, HasSubstr("no space left on device"));
    std::string run_dir;
    for (const auto& e : fs::recursive_directory_iterator(disk)) {
      if (e.is_directory() && e.path().parent_path().parent_path() == disk) run_dir = e.path().string();
    }
    ASSERT_FALSE(run_dir.empty());
    std::string debug = debugFolderOf(message);
    if (!c.left.empty()) ASSERT_TRUE(fs::is_directory(debug)) << message;
    // The debug folder the message names is the only one: in the run folder
    // when it still fitted there, else in the temporary folder.
    std::vector<std::string> outputs, in_tmp;
    for (const std::string& e : tree(run_dir)) {
      if (debug.empty() || (run_dir + "/" + e).rfind(debug, 0) != 0) outputs.push_back(e);
    }
    for (const auto& e : fs::directory_iterator(box.tmp())) in_tmp.push_back(e.path().string());
    EXPECT_EQ(outputs, c.left);
    if (debug.empty() || fs::path(debug).parent_path() == run_dir) {
      EXPECT_THAT(in_tmp, IsEmpty());
    } else {
      EXPECT_THAT(in_tmp, ElementsAre(debug));
    }
    // What is left is whole.
    for (const std::string& f : c.left) {
      EXPECT_THAT(testing::ReadFile(run_dir + "/" + f), HasSubstr("Fits")) << f;
    }
  }
}

// Pasted text (a vertical tab from a Word soft line break, other C0 controls,
// DEL), an emoji and leading dots in the name, a bidirectional override and
// a link with a tilde: every bundled template writes its document and its
// PDF, the text reaches each PDF, no file is hidden, and the link target is
// intact. (HOME is a folder of the test's own, for the browser's sake.)
TEST(HostileUserTest, OddTextReachesEveryBundledTemplate) {
  testing::TempDir home;
  GenerateSandbox box;
  box.WriteConfig("templates: []\n");  // the bundled modern-html prints the Word template
  testing::ScopedEnv assets("RESUME_TEMPLATES_DIR", repoRoot());
  testing::ScopedEnv home_env("HOME", home.path().string());
  nlohmann::json r = nlohmann::json::parse(testing::ReadFile(repoRoot() + "/examples/resume.json"));
  r["contact"]["name"] = ".. Jos\u00e9 \U0001F600 Doe\u202E";
  r["contact"]["links"] = nlohmann::json::array({{{"uri", "https://www.cs.example.edu/~jdoe/cv.pdf"}}});
  r["summary"] = "Line one\u000Bline two\u0001 with DEL\u007F and form\u000Cfeed, bell\u0007.";
  std::string input = box.dir().WriteFile("in/odd.json", r.dump());

  Outcome o = runQuillet({"generate", input, "-o", box.out()});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> paths = resultPaths(o.out);
  ASSERT_EQ(paths.size(), 10u) << o.out;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    std::string name = fs::path(p).filename().string();
    EXPECT_THAT(name, StartsWith("Jos\u00e9_\U0001F600_Doe."));
    std::string ext = fs::path(p).extension().string();
    if (ext == ".pdf") {
      std::string text = testing::PdfText(p);
      EXPECT_THAT(text, HasSubstr("Line one line two with DEL and form feed, bell."));
    } else if (ext != ".docx") {
      std::string doc = testing::ReadFile(p);
      EXPECT_EQ(doc.find_first_of(std::string("\x01\x07\x0B\x0C\x7F")), std::string::npos);
    }
  }
  std::string latex_pdf = fs::path(paths[0]).parent_path().string() + "/" +
                          fs::path(paths[0]).stem().replace_extension(".modern-latex.pdf").string();
  EXPECT_THAT(testing::RunProcess({"pdfinfo", "-url", latex_pdf}).out,
              HasSubstr("https://www.cs.example.edu/~jdoe/cv.pdf"));
  EXPECT_THAT(tree(box.tmp()), IsEmpty());
}

// Each PDF engine puts the link target into the PDF intact, warns about the
// characters its fonts lack (pdflatex has no Greek in its 8-bit fonts), and
// leaves nothing in HOME or the temporary folder; latex is refused up front.
TEST(HostileUserTest, EnginesLinksAndMissingCharacters) {
  struct Case {
    std::string engine;
    bool warns;  // whether the fonts lack Greek
  };
  const std::vector<Case> cases = {{"pdflatex", true}, {"xelatex", false}, {"lualatex", false}, {"auto", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    testing::TempDir home;
    GenerateSandbox box;
    testing::ScopedEnv assets("RESUME_TEMPLATES_DIR", repoRoot());
    testing::ScopedEnv home_env("HOME", home.path().string());
    nlohmann::json r = nlohmann::json::parse(kSandboxResume);
    r["summary"] = "Greek: \u03A9\u03BC\u03AD\u03B3\u03B1.";
    r["contact"]["links"] = nlohmann::json::array(
        {{{"uri", "https://www.cs.example.edu/~jdoe/cv.pdf"}}, {{"uri", "https://a.example/x_y?q=1&r=2#top"}}});
    std::string input = box.dir().WriteFile("in/links.json", r.dump());
    Outcome o = runQuillet({"generate", input, "-t", "modern-latex", "-e", c.engine, "-o", box.out()});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::vector<std::string> paths = resultPaths(o.out);
    ASSERT_EQ(paths.size(), 2u);
    std::string urls = testing::RunProcess({"pdfinfo", "-url", paths[1]}).out;
    EXPECT_THAT(urls, AllOf(HasSubstr("https://www.cs.example.edu/~jdoe/cv.pdf"),
                            HasSubstr("https://a.example/x_y?q=1&r=2#top")));
    if (c.warns) {
      EXPECT_THAT(o.err, AllOf(HasSubstr("\"level\":\"warn\""), HasSubstr("lack 5 character(s) of the document"),
                               HasSubstr("\u03A9 (U+03A9)")));
    } else {
      EXPECT_THAT(o.err, Not(HasSubstr("character(s) of the document")));
    }
    EXPECT_THAT(tree(home.path().string()), IsEmpty());
    EXPECT_THAT(tree(box.tmp()), IsEmpty());
  }
}

// A run stopped while its TeX engine works (Ctrl-C, or SIGTERM from a
// supervisor) leaves nothing behind: the engine and its helpers are gone, the
// files a helper made in its temporary folder (dvipdfmx.*) went with the
// run's own, and the PDF name it held is free again.
TEST(HostileUserTest, InterruptedTeXRunLeavesNothingBehind) {
  GenerateSandbox box;
  box.AddLaTeX("page-tex", kLaTeXPage);
  std::string helper_file = box.dir().Join("helper.pid");
  std::string engine = box.dir().WriteFile(
      "bin/slow-tex", "#!/bin/sh\ntouch \"$TMPDIR/dvipdfmx.a1b2c3\"\nsleep 300 &\necho $! > " + helper_file + "\nwait\n");
  ::chmod(engine.c_str(), 0755);
  std::string input = box.dir().WriteFile("in/resume.json", resumeWith("Fits"));
  compilers::SpawnOptions spawn;
  spawn.argv = {QUILLET_BINARY, "generate", input, "-t", "page-tex", "-e", engine, "-o", box.out()};
  auto pid = compilers::Spawn(spawn);
  ASSERT_TRUE(pid) << pid.error().message();
  // Waits for the engine to be at work (not a timing check: generous, and
  // only there so that a broken run cannot hang the test).
  for (int i = 0; i < 600 && !fs::exists(helper_file); ++i) ::usleep(50'000);
  ASSERT_TRUE(fs::exists(helper_file));
  ::usleep(100'000);  // the pid is written before the file is closed
  ASSERT_EQ(::kill(*pid, SIGTERM), 0);
  auto ended = compilers::WaitProcess(*pid);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "signal: terminated");

  pid_t helper = std::stoi(testing::ReadFile(helper_file));
  EXPECT_TRUE(testing::ProcessEnds(helper)) << "the engine's helper " << helper << " still runs";
  EXPECT_THAT(tree(box.tmp()), IsEmpty());
  std::vector<std::string> run = tree(box.out());
  ASSERT_EQ(run.size(), 3u) << ::testing::PrintToString(run);
  EXPECT_THAT(run[2], ::testing::EndsWith("/Jane_Van_Der_Berg.page-tex.tex"));
  EXPECT_THAT(testing::ReadFile(box.out() + "/" + run[2]), HasSubstr("Fits"));
}

}  // namespace
}  // namespace quillet::services
