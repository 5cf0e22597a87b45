// The batch command as a user runs it: the built program over the bundled
// modern-html template, the real browser, and the lines it prints.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using quillet::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Plain calls rather than a stream: reading /proc of a process that ends
// meanwhile fails (ESRCH), which a stream would turn into an exception.
std::string readAll(const fs::path& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return out;
}

// Every regular file below `dir`, relative to it, sorted.
std::vector<std::string> files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A path with its second element (the run folder's time stamp) taken out,
// so that runs made a minute apart compare equal.
std::string withoutStamp(const std::string& rel) {
  fs::path p(rel);
  fs::path out;
  int i = 0;
  for (const auto& part : p) {
    if (i++ != 1) out /= part;
  }
  return out.string();
}

// The quillet binary in a folder of its own: its own temporary folder,
// registry and templates (the bundled ones, from the checkout).
class Sandbox {
 public:
  Sandbox() {
    fs::create_directories(tmp());
    fs::create_directories(dir_.path() / "home/.config");
  }
  std::string tmp() const { return dir_.Join("tmp"); }
  std::string out() const { return dir_.Join("out"); }
  const TempDir& dir() const { return dir_; }

  // A copy of the example resume under `rel` with `name` as the contact.
  std::string Resume(const std::string& rel, const std::string& name) const {
    json r = json::parse(readAll(fs::current_path() / "examples/resume.json"));
    r["contact"]["name"] = name;
    return dir_.WriteFile(rel, r.dump());
  }

  struct Child {
    pid_t pid = -1;
    int out_fd = -1;  // the child's standard output
  };

  // Starts quillet with `args`, standard error into err.log.
  Child Start(const std::vector<std::string>& args) const {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::string err = dir_.Join("err.log");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("TMPDIR", tmp().c_str(), 1);
      ::setenv("HOME", dir_.Join("home").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", dir_.Join("home/.config").c_str(), 1);
      ::setenv("RESUME_TEMPLATES_DIR", fs::current_path().c_str(), 1);
      ::chdir(dir_.path().c_str());
      int null = ::open("/dev/null", O_RDONLY);
      int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(log, 2);
      ::close(fds[0]);
      std::vector<char*> argv = {const_cast<char*>(QUILLET_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(QUILLET_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
  }

  // Reads one line of the child's output ("" at its end).
  static std::string ReadLine(const Child& c) {
    std::string line;
    char ch;
    while (::read(c.out_fd, &ch, 1) == 1) {
      line.push_back(ch);
      if (ch == '\n') break;
    }
    return line;
  }

  static std::vector<std::string> ReadRest(const Child& c, std::vector<std::string> lines = {}) {
    for (std::string l = ReadLine(c); !l.empty(); l = ReadLine(c)) lines.push_back(l);
    return lines;
  }

  static int Wait(const Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.out_fd);
    return status;
  }

  struct Outcome {
    std::vector<std::string> lines;
    int status = -1;
    std::string err;
  };

  Outcome Run(const std::vector<std::string>& args) const {
    Child c = Start(args);
    Outcome o;
    o.lines = ReadRest(c);
    int status = Wait(c);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = readAll(dir_.Join("err.log"));
    return o;
  }

 private:
  TempDir dir_;
};

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = readAll(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

bool gone(pid_t pid) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    std::string stat = readAll(fmt::format("/proc/{}/stat", pid));
    size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<json> parsed(const std::vector<std::string>& lines) {
  std::vector<json> out;
  for (const auto& l : lines) {
    EXPECT_TRUE(!l.empty() && l.back() == '\n') << l;
    json j = json::parse(l, nullptr, false);
    EXPECT_TRUE(j.is_object()) << l;
    // Compact: exactly what a JSON writer without indentation gives.
    EXPECT_EQ(nlohmann::ordered_json::parse(l, nullptr, false).dump() + "\n", l);
    out.push_back(j);
  }
  return out;
}

// Good, broken and missing resumes, files and a folder: one line each, in
// the order given (the folder's files in name order), results where the run
// worked and its error where it did not, exit status 1; every file a line
// names exists, and the run folders and names are those single runs give.
TEST(BatchTest, MixedInputsGiveOneLineEachInOrder) {
  Sandbox box;
  const std::string good = box.Resume("in/good.json", "Ada Lovelace");
  box.dir().WriteFile("in/broken.json", "{\"contact\": {\"name\": ");
  box.dir().WriteFile("in/noname.json", "{\"contact\": {\"email\": \"a@b.c\"}}");
  box.dir().WriteFile("in/notes.txt", "plain text");
  box.Resume("in/folder/b.json", "Bea Second");
  box.Resume("in/folder/a.json", "Al First");
  box.dir().WriteFile("in/folder/readme.md", "not a resume");
  fs::create_directories(box.dir().path() / "in/folder/nested.json");  // a folder, not a file
  fs::create_directories(box.dir().path() / "in/empty");

  auto o = box.Run({"batch", "-t", "modern-html", "-o", "out", "-j", "2", "in/good.json", "in/broken.json",
                    "in/noname.json", "in/missing.json", "in/notes.txt", "in/folder", "in/empty", "in/good.json",
                    "in/nothing-here"});
  EXPECT_EQ(o.status, 1) << o.err;
  std::vector<json> lines = parsed(o.lines);
  const std::vector<std::string> want_inputs = {"in/good.json", "in/broken.json", "in/noname.json",
                                                "in/missing.json", "in/notes.txt", "in/folder/a.json",
                                                "in/folder/b.json", "in/empty", "in/good.json", "in/nothing-here"};
  ASSERT_EQ(lines.size(), want_inputs.size()) << o.err;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["input"], want_inputs[i]) << i;

  const std::set<size_t> ok = {0, 5, 6, 8};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    if (ok.contains(i)) {
      ASSERT_TRUE(lines[i].contains("results"));
      EXPECT_FALSE(lines[i].contains("error"));
      ASSERT_EQ(lines[i]["results"].size(), 2u);
      EXPECT_EQ(lines[i]["results"][0]["format"], "html");
      EXPECT_EQ(lines[i]["results"][1]["format"], "pdf");
      EXPECT_GE(lines[i]["results"][1]["pages"].get<int>(), 1);
      for (const auto& r : lines[i]["results"]) EXPECT_TRUE(fs::is_regular_file(r["path"].get<std::string>()));
    } else {
      EXPECT_FALSE(lines[i].contains("results"));
      ASSERT_TRUE(lines[i].contains("error"));
    }
  }
  EXPECT_THAT(lines[1]["error"].get<std::string>(), HasSubstr("failed to parse JSON"));
  EXPECT_THAT(lines[2]["error"].get<std::string>(), HasSubstr("contact.name is required"));
  EXPECT_THAT(lines[3]["error"].get<std::string>(), HasSubstr("does not exist"));
  EXPECT_EQ(lines[4]["error"], "unsupported input format \".txt\" — batch accepts .json files only");
  EXPECT_THAT(lines[7]["error"].get<std::string>(), HasSubstr("no .json resume files in folder"));
  // A name that names nothing says so, whatever its extension.
  EXPECT_EQ(lines[9]["error"], "file does not exist: " + (box.dir().path() / "in/nothing-here").string());
  EXPECT_THAT(o.err, HasSubstr("batch: 4 succeeded, 6 failed in "));
  EXPECT_THAT(o.err, HasSubstr(", 8 documents ("));

  // Runs of one input in the same minute share a run folder and take
  // suffixes; two that straddle a minute get a folder each and none. So the
  // names are compared per run folder: how many folders each input's runs
  // used, and the names inside them.
  auto layout = [](const fs::path& out) {
    std::map<std::string, std::set<std::string>> stamps;  // input slug -> run folders
    std::vector<std::string> names;
    for (const auto& f : files(out)) {
      fs::path p(f);
      auto part = p.begin();
      std::string slug = (part++)->string();
      stamps[slug].insert((part++)->string());
      names.push_back(withoutStamp(f));
    }
    std::sort(names.begin(), names.end());
    std::map<std::string, size_t> folders;
    for (const auto& [slug, set] : stamps) folders[slug] = set.size();
    return std::make_pair(folders, names);
  };
  const auto batch_layout = layout(box.out());
  EXPECT_EQ(batch_layout.second.size(), 8u);
  // The same two resumes, the first one twice, through single runs; tried
  // again in a fresh folder when they straddled a minute the batch did not
  // (or the other way round).
  for (int attempt = 0;; ++attempt) {
    Sandbox single;
    single.Resume("in/good.json", "Ada Lovelace");
    single.Resume("in/folder/a.json", "Al First");
    single.Resume("in/folder/b.json", "Bea Second");
    for (const char* in : {"in/good.json", "in/folder/a.json", "in/folder/b.json", "in/good.json"}) {
      auto r = single.Run({"generate", in, "-t", "modern-html", "-o", "out"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto single_layout = layout(single.out());
    if (single_layout.first != batch_layout.first && attempt < 2) continue;
    if (single_layout.first == batch_layout.first) {
      EXPECT_EQ(batch_layout.second, single_layout.second);
    } else {
      // The batch itself straddled a minute: the same names but for the
      // suffixes the second folder did not need.
      auto stems = [](const std::vector<std::string>& names) {
        static const std::regex kSuffix(R"(_[0-9]+(\.[a-z]+)$)");
        std::set<std::string> out;
        for (const auto& n : names) out.insert(std::regex_replace(n, kSuffix, "$1"));
        return out;
      };
      EXPECT_EQ(stems(batch_layout.second), stems(single_layout.second));
    }
    break;
  }
  EXPECT_TRUE(fs::directory_iterator(box.tmp()) == fs::directory_iterator()) << "temporary folder not empty";
}

// Every resume made: exit status 0, and the summary counts them.
TEST(BatchTest, AllGoodExitsZero) {
  Sandbox box;
  for (int i = 0; i < 3; ++i) box.Resume(fmt::format("in/r{}.json", i), fmt::format("Person {}", i));
  auto o = box.Run({"batch", "in", "-t", "modern-html", "-o", "out", "--paper", "a4"});
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<json> lines = parsed(o.lines);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["input"], fmt::format("in/r{}.json", i));
  EXPECT_THAT(o.err, HasSubstr("batch: 3 succeeded, 0 failed in "));
  EXPECT_THAT(o.err, ::testing::Not(HasSubstr("Successfully converted")));

  // A --jobs far beyond the processors is brought down to a few runs per
  // processor, with a line saying so, and the batch goes on.
  {
    Sandbox many;
    many.Resume("in/r.json", "Person");
    auto r = many.Run({"batch", "in", "-t", "modern-html", "-o", "out", "-j", "100000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_THAT(r.err, ::testing::MatchesRegex("(.|\n)*batch: --jobs 100000 is more than 4 runs per processor; "
                                               "using [0-9]+\n(.|\n)*"));
  }

  // Refused before anything is read or written.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"batch", "in", "--paper", "a5"},
                                              std::vector<std::string>{"batch", "in", "-j", "0"},
                                              std::vector<std::string>{"batch", "in", "-j", "two"},
                                              std::vector<std::string>{"batch", "in", "-t", "no-such-template"},
                                              std::vector<std::string>{"batch", "in", "--skip-done", "none.jsonl"},
                                              std::vector<std::string>{"batch"}}) {
    Sandbox other;
    other.Resume("in/r.json", "Person");
    auto r = other.Run(bad);
    EXPECT_EQ(r.status, 1) << bad.back();
    ASSERT_EQ(r.lines.size(), 1u) << bad.back();
    EXPECT_TRUE(json::parse(r.lines[0]).contains("error"));
    EXPECT_FALSE(fs::exists(other.out()));
  }
}

// A browser that can never start ends the batch after a few inputs with one
// reason, instead of failing every input in turn.
TEST(BatchTest, ABrowserThatNeverStartsStopsTheBatchEarly) {
  Sandbox box;
  for (int i = 0; i < 40; ++i) box.Resume(fmt::format("in/r{:02}.json", i), fmt::format("Person {}", i));
  quillet::testing::ScopedEnv browser("QUILLET_BROWSER", box.dir().Join("no-such-browser"));
  auto o = box.Run({"batch", "in", "-t", "modern-html", "-o", "out", "-j", "2"});
  EXPECT_EQ(o.status, 1) << o.err;
  std::vector<json> lines = parsed(o.lines);
  EXPECT_LT(lines.size(), 40u) << o.err;
  for (const json& line : lines) EXPECT_TRUE(line.contains("error")) << line.dump();
  EXPECT_THAT(o.err, HasSubstr(fmt::format("batch: stopped after {} of 40 inputs: ", lines.size())));
  EXPECT_THAT(o.err, HasSubstr("failed to launch browser"));
}

// Ctrl-C midway: the lines of finished inputs are out whole, no partial
// file, temporary folder or browser process is left, and the process ends
// by the signal as an interrupted run does.
TEST(BatchTest, CtrlCMidwayLeavesNothingBehind) {
  Sandbox box;
  constexpr int kInputs = 40;
  for (int i = 0; i < kInputs; ++i) box.Resume(fmt::format("in/r{:02d}.json", i), fmt::format("Person {}", i));
  auto child = box.Start({"batch", "in", "-t", "modern-html", "-o", "out", "-j", "2"});
  ASSERT_GT(child.pid, 0);
  std::string first = Sandbox::ReadLine(child);
  ASSERT_FALSE(first.empty()) << readAll(box.dir().Join("err.log"));
  std::vector<pid_t> browsers = childrenOf(child.pid);
  ASSERT_FALSE(browsers.empty());
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  std::vector<std::string> lines = Sandbox::ReadRest(child, {first});
  int status = Sandbox::Wait(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << readAll(box.dir().Join("err.log"));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_LT(lines.size(), static_cast<size_t>(kInputs));
  std::vector<json> done = parsed(lines);
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(done[i]["input"], fmt::format("in/r{:02d}.json", i));
    ASSERT_TRUE(done[i].contains("results"));
    for (const auto& r : done[i]["results"]) EXPECT_TRUE(fs::is_regular_file(r["path"].get<std::string>()));
  }
  for (const auto& f : files(box.out())) {
    EXPECT_THAT(f, ::testing::Not(HasSubstr(".part-"))) << "partial file left";
    EXPECT_GT(fs::file_size(fs::path(box.out()) / f), 0u) << f;
  }
  EXPECT_TRUE(fs::directory_iterator(box.tmp()) == fs::directory_iterator()) << "temporary folder not empty";
  for (pid_t b : browsers) EXPECT_TRUE(gone(b)) << "browser " << b << " outlived the interrupt";
}

// Interrupted midway (SIGTERM, as a scheduler stops a job): a run folder
// is left only for an input whose line is out, holding exactly what the
// line names, and the summary says where the batch stopped. A second run
// given the first one's lines with --skip-done makes only the rest, so the
// two runs' lines name every input once and every input has its folder.
TEST(BatchTest, InterruptedBatchKeepsOnlyFinishedRunsAndARerunMakesTheRest) {
  Sandbox box;
  constexpr int kInputs = 30;
  for (int i = 0; i < kInputs; ++i) box.Resume(fmt::format("in/r{:02d}.json", i), fmt::format("Person {}", i));
  auto child = box.Start({"batch", "in", "-t", "modern-html", "-o", "out", "-j", "4"});
  ASSERT_GT(child.pid, 0);
  std::vector<std::string> first;
  for (int i = 0; i < 3; ++i) {
    first.push_back(Sandbox::ReadLine(child));
    ASSERT_FALSE(first.back().empty()) << readAll(box.dir().Join("err.log"));
  }
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  first = Sandbox::ReadRest(child, first);
  int status = Sandbox::Wait(child);
  const std::string err = readAll(box.dir().Join("err.log"));
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << err;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  ASSERT_LT(first.size(), static_cast<size_t>(kInputs)) << "the batch ended before the interrupt";
  EXPECT_THAT(err, HasSubstr(fmt::format("batch: stopped after {} of {} inputs: interrupted\n", first.size(), kInputs)));
  EXPECT_THAT(err, HasSubstr(fmt::format("batch: {} succeeded, 0 failed in ", first.size())));

  // The run folders are those of the lines, with the lines' files and nothing else.
  auto runFolders = [&] {
    std::map<std::string, std::set<std::string>> out;  // slug -> files, stamp left out
    for (const auto& f : files(box.out())) {
      fs::path p(f);
      out[p.begin()->string()].insert(p.filename().string());
    }
    std::error_code ec;
    for (const auto& slug : fs::directory_iterator(box.out(), ec)) {
      EXPECT_TRUE(out.contains(slug.path().filename().string())) << "empty folder " << slug.path();
      for (const auto& run : fs::directory_iterator(slug.path(), ec)) {
        EXPECT_FALSE(fs::is_empty(run.path())) << "empty run folder " << run.path();
      }
    }
    return out;
  };
  std::map<std::string, std::set<std::string>> want;
  std::vector<json> done = parsed(first);
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(done[i]["input"], fmt::format("in/r{:02d}.json", i));
    ASSERT_TRUE(done[i].contains("results")) << done[i].dump();
    for (const auto& r : done[i]["results"]) {
      want[fmt::format("r{:02d}", i)].insert(fs::path(r["path"].get<std::string>()).filename().string());
    }
  }
  EXPECT_EQ(runFolders(), want);
  EXPECT_TRUE(fs::directory_iterator(box.tmp()) == fs::directory_iterator()) << "temporary folder not empty";

  // The rest, and only the rest.
  std::string lines_file;
  for (const auto& l : first) lines_file += l;
  box.dir().WriteFile("lines.jsonl", lines_file + "{\"input\":\"in/r29.js");  // as a batch killed mid-line leaves it
  auto rerun = box.Run({"batch", "in", "-t", "modern-html", "-o", "out", "-j", "4", "--skip-done", "lines.jsonl"});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_THAT(rerun.err, HasSubstr(fmt::format("batch: skipping {} inputs made before (the lines of lines.jsonl)\n",
                                               first.size())));
  std::vector<json> rest = parsed(rerun.lines);
  ASSERT_EQ(first.size() + rest.size(), static_cast<size_t>(kInputs)) << rerun.err;
  for (size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(rest[i]["input"], fmt::format("in/r{:02d}.json", first.size() + i));
    ASSERT_TRUE(rest[i].contains("results")) << rest[i].dump();
    for (const auto& r : rest[i]["results"]) {
      want[fmt::format("r{:02d}", first.size() + i)].insert(fs::path(r["path"].get<std::string>()).filename().string());
    }
  }
  EXPECT_EQ(want.size(), static_cast<size_t>(kInputs));
  EXPECT_EQ(runFolders(), want);
}

// A browser killed mid-batch is replaced: only the conversions that were
// on it fail, with the conversion's message, and the rest are made.
TEST(BatchTest, KilledBrowserIsReplaced) {
  Sandbox box;
  constexpr int kInputs = 12;
  for (int i = 0; i < kInputs; ++i) box.Resume(fmt::format("in/r{:02d}.json", i), fmt::format("Person {}", i));
  auto child = box.Start({"batch", "in", "-t", "modern-html", "-o", "out", "-j", "2"});
  ASSERT_GT(child.pid, 0);
  std::string first = Sandbox::ReadLine(child);
  ASSERT_FALSE(first.empty()) << readAll(box.dir().Join("err.log"));
  std::vector<pid_t> browsers = childrenOf(child.pid);
  ASSERT_FALSE(browsers.empty());
  for (pid_t b : browsers) ::kill(-b, SIGKILL);  // the browser's whole group, as a crash takes it
  std::vector<std::string> lines = Sandbox::ReadRest(child, {first});
  int status = Sandbox::Wait(child);
  ASSERT_TRUE(WIFEXITED(status));
  std::string err = readAll(box.dir().Join("err.log"));
  std::vector<json> done = parsed(lines);
  ASSERT_EQ(done.size(), static_cast<size_t>(kInputs)) << err;
  size_t failed = 0;
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_EQ(done[i]["input"], fmt::format("in/r{:02d}.json", i));
    if (done[i].contains("error")) {
      ++failed;
      EXPECT_THAT(done[i]["error"].get<std::string>(), HasSubstr("failed to compile template modern-html to PDF"));
    }
  }
  // At most the conversions in flight (-j 2) failed; the last ones started
  // well after the kill, on the new browser.
  EXPECT_LE(failed, 2u);
  EXPECT_EQ(WEXITSTATUS(status), failed > 0 ? 1 : 0);
  EXPECT_TRUE(done.back().contains("results"));
  EXPECT_THAT(err, HasSubstr("The browser stopped; starting it again"));
  for (pid_t b : browsers) EXPECT_TRUE(gone(b));
  EXPECT_TRUE(fs::directory_iterator(box.tmp()) == fs::directory_iterator())
      << "temporary folder not empty";
}

}  // namespace
