// Interrupting the quillet binary in the middle of a PDF conversion.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillet::testing::TempDir;

// Forks the built program on a real conversion, waits until its helper processes are seen running,
// sends SIGINT, then checks that the program died of that signal and left neither temporary
// folders nor helpers behind. The first test interrupts one HTML conversion; the second interrupts
// two endless pages and a TeX run at once. Each child gets a TMPDIR of its own inside a TempDir,
// so whatever a listing of that folder shows came from the run. The listing passes an error code,
// so a folder that cannot be opened reads as empty instead of throwing.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

TEST(InterruptTest, CtrlCDuringAConversionRemovesItsTemporaryFoldersAndStopsTheBrowser) {
  TempDir dir;
  // Kept apart from the home and output folders, so that any entry left here at the end is a
  // temporary that the interrupt did not remove.
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const std::string out = dir.Join("out");
  const std::string source = fs::current_path().string();  // tests run in the checkout

  // A direct fork keeps the pid at hand while the program runs: the test signals it and later
  // reads its wait status.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child keeps the test's working directory, against which the relative resume path resolves.
  // If exec fails it exits with 127, and the wait for the browser then runs out.
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", dir.Join("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Join("home/.config").c_str(), 1);
    ::setenv("RESUME_TEMPLATES_DIR", source.c_str(), 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(QUILLET_BINARY, "quillet", "generate", "examples/resume.json", "-o", out.c_str(), "-t",
            "modern-html", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Wait until the browser runs on its profile folder, then interrupt.
  std::string profile;
  bool running = quillet::testing::Eventually(
      [&] {
        // The path is captured by reference and outlives the polling, because the last check needs
        // it after the folder itself is gone.
        for (const auto& name : entries(tmp)) {
          if (name.starts_with("quillet-browser-")) profile = (tmp / name).string();
        }
        // The folder may exist before the browser does, so both are required. The emptiness test
        // comes first: with no profile yet, the bare flag would match any other browser on the
        // machine.
        return !profile.empty() && quillet::testing::ProcessesMentioning("--user-data-dir=" + profile) > 0;
      },
      std::chrono::seconds(60));
  // A failed ASSERT returns from the test at once, so the program is killed first rather than left
  // converting.
  if (!running) ::kill(pid, SIGKILL);
  ASSERT_TRUE(running) << "the browser never started";
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  // Once this returns the program has ended, so the folder can be checked straight away without
  // polling.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by the signal itself is required: a program that cleaned up and then called exit, even
  // with 130, would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_THAT(entries(tmp), ::testing::IsEmpty());
  // The browser's processes are not children of the test, so waitpid says nothing about them; they
  // get ten seconds to disappear.
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning("--user-data-dir=" + profile) == 0; },
                         std::chrono::seconds(10)))
      << "browser processes outlived the interrupt";
}

// How many of the browser's renderer processes descend from `root`: one
// for each page that is open.
int renderersUnder(pid_t root) {
  // The whole table is gathered before any climbing, since a renderer may be listed ahead of its
  // ancestors.
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> renderers;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "<pid> (<comm>) <state> <ppid> …", where the command may hold spaces.
    const size_t close = line.rfind(')');
    // A process can end between the listing and the read; its line is then empty and it is
    // skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find("--type=renderer") != std::string::npos) renderers.push_back(pid);
  }
  int count = 0;
  for (pid_t p : renderers) {
    // Climbs from a renderer towards `root`. With root 100, browser 120, helper 130 and renderer
    // 140, the steps are 130, 120, 100, and the third one counts it. The limit of 16 ends the
    // climb even if a pid reused during the scan made the table circular.
    for (int depth = 0; depth < 16 && p > 1; ++depth) {
      auto up = parent.find(p);
      if (up == parent.end()) break;
      p = up->second;
      if (p == root) {
        ++count;
        break;
      }
    }
  }
  return count;
}

TEST(InterruptTest, CtrlCDuringParallelConversionsLeavesNothingBehind) {
  TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const std::string out = dir.Join("out");
  const std::string source = fs::current_path().string();  // tests run in the checkout

  // Two pages whose scripts never end (printing loads nothing from the
  // network, so no request can be left hanging), and a TeX run that does
  // not end.
  const std::string page = "<p>{{ .Contact.Name }}</p><script>for (;;) {}</script>";
  for (const char* name : {"a-page", "b-page"}) {
    dir.WriteFile(std::string("assets/templates/") + name + "/metadata.yml", "format: html\n");
    dir.WriteFile(std::string("assets/templates/") + name + "/template.html", page);
  }
  dir.WriteFile("assets/templates/c-tex/metadata.yml", "format: latex\n");
  dir.WriteFile("assets/templates/c-tex/template.tex", "\\documentclass{article}\\begin{document}x\\end{document}\n");
  const std::string engine = dir.WriteFile("bin/slow-tex", "#!/bin/sh\nexec \"$(dirname \"$0\")/tex-sleep\" 60\n");
  // A copy under the test's own folder puts that path on the command line, so an unrelated sleep
  // is not counted. The script's exec replaces the shell, leaving one process to stop.
  fs::copy_file("/bin/sleep", dir.Join("bin/tex-sleep"));
  fs::permissions(engine, fs::perms::owner_all);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", dir.Join("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Join("home/.config").c_str(), 1);
    ::setenv("RESUME_TEMPLATES_DIR", dir.Join("assets").c_str(), 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string resume = source + "/examples/resume.json";
    ::execl(QUILLET_BINARY, "quillet", "generate", resume.c_str(), "-o", out.c_str(), "-t", "a-page,b-page,c-tex",
            "-e", engine.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Both pages loading in the one browser and the TeX run going: interrupt.
  bool running = quillet::testing::Eventually(
      [&] { return renderersUnder(pid) >= 2 && quillet::testing::ProcessesMentioning(dir.Join("bin/tex-sleep")) > 0; },
      std::chrono::seconds(60));
  if (!running) ::kill(pid, SIGKILL);
  ASSERT_TRUE(running) << "the conversions never ran side by side";
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_THAT(entries(tmp), ::testing::IsEmpty());
  // The profile names were not recorded here, so the search is for the temporary folder that holds
  // them.
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning(tmp.string()) == 0; }, std::chrono::seconds(10)))
      << "browser processes outlived the interrupt";
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning(dir.Join("bin/tex-sleep")) == 0; }, std::chrono::seconds(10)))
      << "the TeX run outlived the interrupt";
}

}  // namespace
