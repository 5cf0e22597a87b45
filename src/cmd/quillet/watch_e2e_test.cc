// The quillet binary kept running while someone edits: generate --watch and
// preview, stopped with Ctrl-C.
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/services/generate_test_util.h"
#include "testing/pdf.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using quillet::services::GenerateSandbox;

// Lists the file names in a folder, sorted because directory iteration has no defined order. The
// error code overload makes a folder that does not exist or cannot be opened give an empty list
// instead of an exception.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces a file by writing a sibling and renaming it over the target, so the watched path gets a
// new file in one step and a reader never finds it half written.
void save(const std::string& path, const std::string& text) {
  std::string tmp = path + ".swp";
  {
    // The inner block closes the stream, and so flushes it, before the rename; otherwise the new
    // file could appear under its final name without its text.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, path);
}

// quillet started with its standard output on a pipe read line by line,
// in the sandbox's environment (which the test process has set).
class Running {
 public:
  // Forks and executes the binary directly, without a shell, so that pid_ is quillet's own process
  // and a signal sent to it reaches quillet itself.
  explicit Running(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(fds[1], 1);
      ::dup2(null, 2);
      ::close(fds[0]);
      // The pointers refer to strings in the child's copy of `args`, which stay valid until execv
      // replaces the process; execv needs the null entry at the end.
      std::vector<char*> argv = {const_cast<char*>("quillet")};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(QUILLET_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has just closed its copy of the write end, so once no other process holds that
    // end, reads give end of file instead of blocking.
    out_ = fds[0];
  }
  // Covers a test that returns early from a failed ASSERT: the process is killed and reaped. After
  // Interrupt pid_ is -1 and only the pipe is left to close.
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // The next line of standard output, or "" when none comes within a minute.
  std::string NextLine() {
    // One deadline covers the whole call, so output that arrives in small pieces without a newline
    // does not restart the minute.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Lines already buffered are served before the pipe is read, since one read may bring
      // several lines, and whatever follows the first stays for later calls.
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // End of file and a read error both give "", like a timeout. An unfinished last line stays
      // in the buffer and is not returned.
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Interrupts and reaps it; the status waitpid gave.
  int Interrupt() {
    // The signal goes to this one process and not to a process group, so anything quillet started
    // has to be ended by quillet itself.
    EXPECT_EQ(::kill(pid_, SIGINT), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    // The pid has been reaped and may be reused, so the destructor must not signal it any more.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // Bytes read from the pipe but not yet returned as a line.
  std::string buffer_;
};

// template/format/file name of each result of one line.
std::vector<std::string> described(const std::string& line) {
  // Parsing without exceptions turns bad input into a value that is not an object. The raw line is
  // then returned as the only element, so a failed comparison shows what quillet really printed.
  auto doc = nlohmann::json::parse(line, nullptr, false);
  std::vector<std::string> out;
  if (!doc.is_object() || !doc.contains("results")) return {line};
  for (const auto& r : doc["results"]) {
    // A result with template "card", format "pdf" and path "/out/x/Jane.card.pdf" becomes
    // "card/pdf/Jane.card.pdf"; the folder is dropped because it differs from run to run.
    out.push_back(r["template"].get<std::string>() + "/" + r["format"].get<std::string>() + "/" +
                  fs::path(r["path"].get<std::string>()).filename().string());
  }
  return out;
}

// The steps build on each other: each save is followed by exactly one NextLine, so an extra or
// missing render shifts the lines and fails a later check. The files `broken` and `slow` switch
// the engine's behaviour while the watch is running.
TEST(WatchTest, EachSaveRendersTheRightTemplatesIntoTheSameNamesUntilCtrlC) {
  GenerateSandbox box;
  std::string card = box.AddTemplate("card", "html", "template.html",
                                     "<!DOCTYPE html><html><body><h1>{{ .Contact.Name }}</h1></body></html>");
  std::string letter = box.AddLaTeX("letter");
  // A stand-in TeX engine that fails while the file `broken` exists, and
  // takes its time while `slow` does.
  const std::string broken = box.dir().Join("broken");
  const std::string slow = box.dir().Join("slow");
  // The script takes the document from its second argument and writes the PDF under the same base
  // name in its working folder. It looks for the two switch files on every run, so they must be in
  // place before the save that triggers the render.
  std::string engine = box.dir().WriteFile(
      "bin/fake-tex", "#!/bin/sh\nbase=$(basename \"$2\" .tex)\n[ -e '" + broken +
                          "' ] && { echo '! Undefined control sequence.'; exit 1; }\n[ -e '" + slow +
                          "' ] && sleep 60\nprintf '%s' '" + quillet::services::FakePDF(1) + "' > \"$base.pdf\"\n");
  ::chmod(engine.c_str(), 0755);
  Running q({"generate", box.resume(), "--watch", "-t", "card,letter", "-e", engine, "-o", box.out()});

  // The HTML template yields a page and its PDF, the LaTeX one its source and its PDF, in the
  // order the templates are named after -t.
  const std::vector<std::string> all = {"card/html/Jane_Van_Der_Berg.card.html", "card/pdf/Jane_Van_Der_Berg.card.pdf",
                                        "letter/latex/Jane_Van_Der_Berg.letter.tex",
                                        "letter/pdf/Jane_Van_Der_Berg.letter.pdf"};
  std::string first = q.NextLine();
  ASSERT_EQ(described(first), all) << first;
  EXPECT_EQ(first.find('\n'), std::string::npos);
  // Checks the raw text, because parsing would hide the order of the keys and the spacing.
  EXPECT_THAT(first, StartsWith("{\"results\":[{\"template\":\"card\""));
  // The folder of the first render. Later steps read the same paths in it, which shows that
  // renders replace files and do not start a new folder.
  const std::string run = fs::path(nlohmann::json::parse(first)["results"][0]["path"].get<std::string>())
                              .parent_path()
                              .string();

  // The documents are a run's: the same PDF properties as generate gives.
  {
    auto once = quillet::testing::RunProcess(
        {QUILLET_BINARY, "generate", box.resume(), "-t", "card", "-o", box.dir().Join("once")});
    ASSERT_EQ(once.status, 0) << once.out;
    // Element 0 is the HTML page and element 1 its PDF, the same order as in `all`.
    std::string pdf = nlohmann::json::parse(once.out)["results"][1]["path"].get<std::string>();
    for (const char* field : {"Title", "Author", "Creator", "Producer", "Page size"}) {
      EXPECT_EQ(quillet::testing::PdfInfoField(run + "/Jane_Van_Der_Berg.card.pdf", field),
                quillet::testing::PdfInfoField(pdf, field))
          << field;
    }
    // Without this, two PDFs that both lack the field would compare equal above and prove nothing.
    EXPECT_THAT(quillet::testing::PdfInfoField(pdf, "Title"), HasSubstr("Jane"));
  }

  // Between renders the browser stays up, and the next render uses it.
  auto browsers = [&] {
    // Each launched browser has its own folder named quillet-browser- plus a random suffix, so
    // these names tell one browser from another.
    std::vector<std::string> profiles;
    for (const std::string& name : entries(box.tmp())) {
      if (name.starts_with("quillet-browser-")) profiles.push_back(name);
    }
    return profiles;
  };
  const std::vector<std::string> warm = browsers();
  ASSERT_EQ(warm.size(), 1u) << "one browser, kept between renders";
  // A folder could outlive its browser, so a running process that uses this profile is looked for
  // as well.
  EXPECT_GT(quillet::testing::ProcessesMentioning("--user-data-dir=" + (fs::path(box.tmp()) / warm[0]).string()), 0);

  // The resume saved the way editors save: every template again.
  std::string resume(quillet::services::kSandboxResume);
  // The marker word must occur in the sandbox resume; if find gave npos, replace would throw.
  resume.replace(resume.find("Acme"), 4, "Initech");
  save(box.resume(), resume);
  EXPECT_EQ(described(q.NextLine()), all);
  // A second launch would have made a folder with another suffix, so an unchanged list means no
  // browser was started or closed in between.
  EXPECT_EQ(browsers(), warm) << "the same browser printed the second render";
  // The result lines carry only names, so the file is read to see that the new text got into it.
  EXPECT_THAT(quillet::testing::ReadFile(run + "/Jane_Van_Der_Berg.letter.tex"), HasSubstr("Initech"));

  // One template's file: that template only.
  save(card + "/template.html", "<!DOCTYPE html><html><body><h2>EDITED {{ .Contact.Email }}</h2></body></html>");
  EXPECT_THAT(described(q.NextLine()),
              ElementsAre("card/html/Jane_Van_Der_Berg.card.html", "card/pdf/Jane_Van_Der_Berg.card.pdf"));
  EXPECT_THAT(quillet::testing::ReadFile(run + "/Jane_Van_Der_Berg.card.html"), HasSubstr("EDITED jane@example.com"));

  // A TeX run that fails: its error line, and the watch goes on.
  box.dir().WriteFile("broken", "");
  // The added TeX comment makes the content differ. `broken` was created first, so the render this
  // save sets off is the one that fails.
  save(letter + "/template.tex", std::string(quillet::services::kSandboxLaTeX) + "% edited\n");
  EXPECT_THAT(q.NextLine(), StartsWith("{\"error\":\"failed to compile template letter to PDF: "));
  // Removed before the next save, or that render would fail too.
  fs::remove(broken);
  save(letter + "/template.tex", std::string(quillet::services::kSandboxLaTeX));
  EXPECT_THAT(described(q.NextLine()),
              ElementsAre("letter/latex/Jane_Van_Der_Berg.letter.tex", "letter/pdf/Jane_Van_Der_Berg.letter.pdf"));

  // Half-way through an edit: an error line, and the watch goes on.
  save(box.resume(), "{\"contact\": {");
  EXPECT_THAT(q.NextLine(), StartsWith("{\"error\":\"error loading resume data: "));
  save(box.resume(), std::string(quillet::services::kSandboxResume));
  // The resume feeds every template, so the good save renders all four files, unlike the saves of
  // a single template above.
  EXPECT_EQ(described(q.NextLine()), all);
  // An exact list, so a temporary or partial file left by any render so far, the failed ones
  // included, would show up here.
  EXPECT_THAT(entries(run), ElementsAre("Jane_Van_Der_Berg.card.html", "Jane_Van_Der_Berg.card.pdf",
                                        "Jane_Van_Der_Berg.letter.pdf", "Jane_Van_Der_Berg.letter.tex"));

  // Ctrl-C in the middle of a render, with TeX running and the browser up.
  box.dir().WriteFile("slow", "");
  save(box.resume(), resume);
  // The engine's own process (quillet's command line names the engine too).
  const std::string tex_run = engine + std::string(1, '\0') + "-interaction=nonstopmode";
  // The interrupt must land while TeX is running; sent earlier, it would only test a watch that is
  // idle.
  bool compiling = quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning(tex_run) > 0; }, std::chrono::seconds(60));
  ASSERT_TRUE(compiling) << "the TeX run never began";
  ASSERT_GT(quillet::testing::ProcessesMentioning("--user-data-dir=" + box.tmp()), 0);
  int status = q.Interrupt();
  // The process has to die of the signal itself, not exit with a code, so that whoever waits for
  // it can see it was interrupted.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The render the interrupt cut short is no failure: nothing more is said.
  EXPECT_EQ(q.NextLine(), "");
  // Checked without waiting: quillet has already been reaped, so its temporary folders must have
  // been removed before it died.
  EXPECT_THAT(entries(box.tmp()), IsEmpty());
  // Killed processes may take a moment to disappear, hence the polling.
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning("--user-data-dir=" + box.tmp()) == 0; },
                         std::chrono::seconds(10)))
      << "browser processes outlived the interrupt";
  // The engine sleeps for 60 seconds and this waits 10, so a run that is gone by then was ended
  // and did not finish by itself.
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning(tex_run) == 0; }, std::chrono::seconds(10)))
      << "the TeX run outlived the interrupt";
  for (const std::string& name : entries(run)) EXPECT_THAT(name, StartsWith("Jane_Van_Der_Berg.")) << name;
}

// Started on a resume that does not read yet, the watch says why and keeps
// watching; the first good save renders.
TEST(WatchTest, StartsOnABrokenResumeAndRendersOnTheFirstGoodSave) {
  GenerateSandbox box;
  box.AddTemplate("card", "html", "template.html",
                  "<!DOCTYPE html><html><body><h1>{{ .Contact.Name }}</h1></body></html>");
  save(box.resume(), "{ \"contact\": { \"name\": \"Jane\", ");
  Running q({"generate", box.resume(), "--watch", "-t", "card", "-o", box.out()});
  std::string first = q.NextLine();
  // Parsed without exceptions, so that a line that is not JSON fails the assertion below and is
  // printed.
  auto doc = nlohmann::json::parse(first, nullptr, false);
  ASSERT_TRUE(doc.is_object() && doc.contains("error")) << first;
  EXPECT_THAT(doc["error"].get<std::string>(), StartsWith("error loading resume data: failed to parse JSON: "));
  save(box.resume(), std::string(quillet::services::kSandboxResume));
  EXPECT_EQ(described(q.NextLine()),
            (std::vector<std::string>{"card/html/Jane_Van_Der_Berg.card.html", "card/pdf/Jane_Van_Der_Berg.card.pdf"}));
  int status = q.Interrupt();
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
}

// Two engines with different output are set up, one in the configuration and one on the command
// line, so the PDF served shows which of them ran.
TEST(PreviewCommandTest, HandsOverToTheServerThatServesUntilCtrlC) {
  GenerateSandbox box;
  box.AddLaTeX("letter");
  box.WriteConfig("defaults:\n  latex_engine: " + box.AddFakeEngine("fake-tex", quillet::services::FakePDF(1)) + "\n");
  // Generate's document flags reach the server: the engine named by -e
  // (not the registry's) prints, on the paper --paper names.
  const std::string engine = box.AddFakeEngine("other-tex", quillet::services::FakePDF(2));
  Running q({"preview", box.resume(), "-t", "letter", "--paper", "a4", "-e", engine});
  std::string url = q.NextLine();
  ASSERT_THAT(url, StartsWith("http://127.0.0.1:"));
  // The port follows the 17 characters of the prefix; stoi stops at the first character that is
  // not a digit, so a path after it does no harm.
  int port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("<option value=\"0\" selected>letter</option>"));
  auto pdf = client.Get("/document.pdf?t=0");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->body, quillet::services::FakePDF(2));
  std::string events;
  httplib::Client stream("127.0.0.1", port);
  // The event stream has no end of its own to wait for: returning false from the receiver ends the
  // request once the wanted text is in. Chunks are joined first, as that text may be split between
  // two.
  stream.Get("/events?t=0", [&](const char* data, size_t n) {
    events.append(data, n);
    return events.find("\"warnings\"") == std::string::npos;
  });
  EXPECT_THAT(events, HasSubstr("\"paper\":\"a4\""));
  // A single folder also means that no browser folder was made for this LaTeX template. The size
  // is asserted because the next line indexes the list.
  ASSERT_EQ(entries(box.tmp()).size(), 1u);
  EXPECT_THAT(entries(box.tmp())[0], StartsWith("quillet-preview-"));

  int status = q.Interrupt();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_THAT(entries(box.tmp()), IsEmpty());
}

TEST(PreviewCommandTest, RefusesWhatItCannotShow) {
  GenerateSandbox box;
  box.AddLaTeX("letter");
  // The contents of these two files do not matter; the extension alone is refused.
  const std::string yaml = box.dir().WriteFile("resume.yaml", "name: x\n");
  const std::string md = box.dir().WriteFile("resume.md", "# X\n");
  const std::string folder = box.dir().Join("drafts");
  std::filesystem::create_directories(folder);
  const std::string missing = box.dir().Join("nowhere");
  struct Case {
    std::vector<std::string> args;
    // A part of standard error, not the whole of it; some cases end where a longer explanation
    // follows.
    std::string err;
  } cases[] = {
      {{"preview", yaml}, "unsupported input format \".yaml\" \u2014 preview accepts .json files only"},
      {{"preview", md},
       "unsupported input format \".md\" \u2014 preview accepts .json files only; for a Markdown or plain-text "
       "resume, first run: quillet convert " + md},
      {{"preview", folder}, "input is a folder, not a resume file: " + folder},
      {{"preview", missing}, "file does not exist: " + missing},
      {{"preview", box.resume(), "--port", "70000"}, "invalid port 70000: use 0 to 65535"},
      {{"preview", box.resume(), "--paper", "b5"}, "invalid paper size \"b5\": use \"letter\" or \"a4\""},
      {{"preview", box.resume(), "-e", "latex"}, "LaTeX engine \"latex\" writes DVI, not PDF"},
      {{"preview", box.resume(), "-t", "nope"}, "failed to resolve templates: failed to load template nope: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {QUILLET_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = quillet::testing::RunProcess(argv);
    // The label is the input path, which is the same resume in the last four cases; there the
    // message check tells them apart.
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(r.out, "");
  }
  // A refused command must not leave a preview or browser folder behind.
  EXPECT_THAT(entries(box.tmp()), IsEmpty());
}

}  // namespace
