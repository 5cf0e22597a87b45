// HTMLToPDFCompiler against a stand-in browser: this test binary itself,
// started again with QUILLET_TEST_FAKE_BROWSER set, speaking the DevTools
// protocol on descriptors 3 and 4. It shows what is sent, and drives the
// failure paths that a real browser does not take on demand.
#include "src/compilers/html_to_pdf.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/compilers/browser.h"
#include "src/compilers/devtools.h"
#include "src/compilers/test_util.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// Two programs share this binary, and a static initializer that looks at the mode variable picks
// which one runs. As the browser it loops over commands from the pipe, answers them with canned
// replies, and misbehaves at the command the mode names. As the test program it sets the mode in
// its own environment, runs a conversion that starts the browser as a child, and checks the
// result, the log and what was left behind. The two sides share no memory, so what the browser saw
// comes back through a record file and small marker files beside it. The mode must therefore be
// set before the conversion that starts the browser.
constexpr char kModeVar[] = "QUILLET_TEST_FAKE_BROWSER";
// Holds the path of the record file. The same path with a suffix gives the start log (.starts) and
// the markers (.exited, .hung, .died), so the folder must already exist and be writable.
constexpr char kRecordVar[] = "QUILLET_TEST_FAKE_RECORD";

// ---- the stand-in browser ----

void writeMessage(const json& message) {
  // A message on the pipe ends with a zero byte. The JSON dump escapes control characters, so a
  // zero byte inside a string cannot be mistaken for the end.
  std::string text = message.dump();
  text.push_back('\0');
  // A pipe may take fewer bytes than offered, so the loop carries on from where the last write
  // stopped.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(4, text.data() + done, text.size() - done);
    // There is nobody left to report to once the pipe fails, so the process just ends, with a
    // status of its own that differs from those of the planned exits.
    if (n <= 0) _exit(9);
    done += static_cast<size_t>(n);
  }
}

// Whether this is the first start of the browser in the test: the first
// call (in any start) leaves a marker beside the record file.
bool firstTime(const char* what) {
  // A file is used because each start is a new process that remembers nothing of the one before.
  // The record variable must be set, since its value goes into the path unchecked. Callers test
  // the mode first, so a marker appears only in the mode that needs it.
  std::string marker = std::string(std::getenv(kRecordVar)) + "." + what;
  if (fs::exists(marker)) return false;
  std::ofstream(marker) << what << "\n";
  return true;
}

// Never returns: it ends through _exit, at a planned failure, at Browser.close, or when the pipe
// closes. This matters because it runs during static initialization, and returning would let the
// child go on to run the tests itself.
[[noreturn]] void runFakeBrowser(const std::string& mode) {
  if (const char* path = std::getenv(kRecordVar)) {
    // Written before any failure mode acts and in append mode, so starts that fail at once are
    // counted too.
    std::ofstream(std::string(path) + ".starts", std::ios::app) << "start\n";
  }
  // Browsers whose start fails: once, or every time.
  if ((mode == "exit-first-start" && firstTime("exited")) || mode == "exit-always") {
    // The compiler quotes this text in its error, after the exit status; the tests for failed
    // starts compare it word for word.
    std::fputs("cannot open display\n", stderr);
    _exit(1);
  }
  // Stays closed when no record path is given, and the command loop checks for that before it
  // writes.
  std::ofstream record;
  if (const char* path = std::getenv(kRecordVar)) {
    // Opening truncates the file, so after several starts the record describes the latest browser,
    // while the .starts file still counts them all.
    record.open(path);
    json args = json::array();
    // Main has not run yet and its arguments are not at hand, so they are read from the kernel,
    // which separates them with zero bytes.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0')) args.push_back(arg);
    json env = json::object();
    std::ifstream environ_file("/proc/self/environ", std::ios::binary);
    std::string entry;
    while (std::getline(environ_file, entry, '\0')) {
      // Splits at the first equals sign, so a value may hold more of them: A=b=c gives A the value
      // b=c. An entry without one is skipped.
      if (size_t eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // This is the first line of the record, and tests read it as element 0. It is flushed at once
    // because _exit does not flush C++ streams, and the process may also be killed.
    record << json{{"argv", args}, {"env", env}}.dump() << "\n" << std::flush;
  }
  // Holds bytes that do not yet make a whole command, carried over from one read to the next.
  std::string buffer;
  char chunk[65536];
  std::map<std::string, int> reads;  // by stream handle
  int streams = 0;
  // Counts within one process, so a restarted browser begins again at S1.
  int sessions = 0;
  for (;;) {
    ssize_t n = ::read(3, chunk, sizeof chunk);
    if (n <= 0) _exit(0);
    buffer.append(chunk, static_cast<size_t>(n));
    // One read may bring half a command or several. Each pass takes one complete command off the
    // front, and what follows the last zero byte waits for the next read.
    for (size_t nul; (nul = buffer.find('\0')) != std::string::npos;) {
      json command = json::parse(buffer.substr(0, nul));
      buffer.erase(0, nul + 1);
      // Recorded before the mode has its say, so a command that is refused, left hanging or died
      // on still shows up.
      if (record.is_open()) record << command.dump() << "\n" << std::flush;
      const std::string method = command["method"];
      json reply = {{"id", command["id"]}};
      // Replies carry back the session they were asked in, so that answers for pages open at the
      // same time can be told apart.
      if (command.contains("sessionId")) reply["sessionId"] = command["sessionId"];
      // Turns the reply into a protocol error. The code shows up in the compiler's message, as in
      // "printing failed (-32000)".
      auto fail = [&](const char* message) {
        reply["error"] = {{"code", -32000}, {"message", message}};
      };
      // A command with no branch below succeeds with this empty object, which is how settings such
      // as the Emulation overrides and IO.close are answered.
      json result = json::object();
      // A browser that stops answering at one command.
      if ((mode == "hang-version" && method == "Browser.getVersion") ||
          (mode == "hang-first-start" && method == "Browser.getVersion" && firstTime("hung")) ||
          (mode == "hang-load" && method == "Runtime.evaluate") ||
          (mode == "hang-print" && method == "Page.printToPDF")) {
        // Skips the reply but keeps the process and its pipe alive, so the compiler meets silence
        // and must fall back on its own time limit rather than notice a closed pipe.
        continue;
      }
      // One that dies while printing, the first time only.
      if (mode == "die-on-first-print" && method == "Page.printToPDF") {
        // The marker is left before the exit, so the browser started next finds it and prints
        // normally.
        std::string marker = std::string(std::getenv(kRecordVar)) + ".died";
        if (!fs::exists(marker)) {
          std::ofstream(marker) << "died\n";
          _exit(3);
        }
      }
      if (mode == "die-on-every-print" && method == "Page.printToPDF") _exit(3);
      if (method == "Browser.getVersion") {
        if (mode == "version-error") {
          fail("no version today");
        } else {
          // The user agent given here must come back in Emulation.setUserAgentOverride, which a
          // test compares.
          result = {{"product", "Fake/1.0"}, {"userAgent", "FakeAgent/1.0"}};
        }
      } else if (method == "Target.createBrowserContext") {
        // Every context gets the same id, so tests with several conversions count commands instead
        // of comparing ids.
        result = {{"browserContextId", "C1"}};
      } else if (method == "Target.disposeBrowserContext") {
      } else if (method == "Target.createTarget") {
        // The exit comes at this command, not right after the version reply, so that the launch
        // and the connection succeed and the failure falls on the page creation step.
        if (mode == "exit-after-version") _exit(0);
        if (mode == "create-error") fail("no targets here");
        result = {{"targetId", "T1"}};
      } else if (method == "Target.attachToTarget") {
        // Each attachment gets a new session id, starting at S1, since conversions on a shared
        // browser may have pages open side by side.
        result = {{"sessionId", "S" + std::to_string(++sessions)}};
      } else if (method == "Page.getFrameTree") {
        result = {{"frameTree", {{"frame", {{"id", "F1"}}}}}};
      } else if (method == "Page.setDocumentContent") {
        if (mode == "content-error") fail("content refused");
      } else if (method == "Page.createIsolatedWorld") {
        result = {{"executionContextId", 7}};
      } else if (method == "Runtime.evaluate") {
        // The script gets its answer in this mode, but the request R9 is announced and never
        // finished. A page with a request in flight does not count as settled, so the settle limit
        // has to end the wait.
        if (mode == "hang-settle") {
          // A request that never ends.
          writeMessage({{"method", "Network.requestWillBeSent"},
                        {"sessionId", command["sessionId"]},
                        {"params", {{"requestId", "R9"}}}});
          result = {{"result", {{"type", "string"}, {"value", "static"}}}};
        } else if (mode == "settle-error") {
          // A script that throws is still a successful command in the protocol: the exception
          // travels inside the result, not as an error reply. This checks that the compiler looks
          // there.
          result = {{"result", {{"type", "object"}}},
                    {"exceptionDetails", {{"text", "Uncaught"},
                                          {"exception", {{"description", "TypeError: nope"}}}}}};
        } else {
          // The page reports its observer, a request comes and goes, then
          // the load promise resolves.
          writeMessage({{"method", "Runtime.bindingCalled"},
                        {"sessionId", command["sessionId"]},
                        {"params", {{"name", "quilletDomChanged"}, {"payload", "ready"}}}});
          // Events go out before the reply, and the pipe keeps their order, so the compiler hears
          // of R1 starting and finishing before the evaluation is answered.
          writeMessage({{"method", "Network.requestWillBeSent"},
                        {"sessionId", command["sessionId"]},
                        {"params", {{"requestId", "R1"}}}});
          writeMessage({{"method", "Network.loadingFinished"},
                        {"sessionId", command["sessionId"]},
                        {"params", {{"requestId", "R1"}}}});
          result = {{"result", {{"type", "boolean"}, {"value", true}}}};
        }
      } else if (method == "Page.printToPDF") {
        if (mode == "print-error") fail("printing failed");
        // The PDF is not in this reply. The handle names a stream that IO.read then empties, and
        // the first print of a process gets H1.
        std::string handle = "H" + std::to_string(++streams);
        reads[handle] = 0;
        result = {{"data", ""}, {"stream", handle}};
      } else if (method == "IO.read") {
        if (mode == "read-error") {
          // Printing has already succeeded here, so the failure belongs to the reading step and
          // carries that step's message.
          fail("Invalid stream handle");
        } else if (reads[command["params"]["handle"].get<std::string>()]++ == 0) {
          // The first chunk is base64 and the second is plain text, so the compiler must obey the
          // flag of each chunk, go on reading until eof, and join the parts in order.
          result = {{"base64Encoded", true}, {"data", "JVBERi0xLjcgZmFrZSA="}, {"eof", false}};
        } else {
          result = {{"base64Encoded", false}, {"data", "tail"}, {"eof", true}};
        }
      } else if (method == "Browser.close") {
        // Neither answers nor exits, so the process ends only when its pipe closes or it is
        // killed.
        if (mode == "ignore-close") continue;
        // Replies here because the process exits before reaching the common write below.
        writeMessage(reply);
        _exit(0);
      }
      // An error wins over a result: branches that call fail may still fill in the result, and it
      // is dropped here.
      if (!reply.contains("error")) reply["result"] = result;
      writeMessage(reply);
    }
  }
}

// Runs before main when this binary is started as the stand-in browser.
const bool kIsFakeBrowser = [] {
  // The test process starts without the variable, so it goes on to main. The tests set it later,
  // when this check is already past, and only the children they start inherit it.
  if (const char* mode = std::getenv(kModeVar)) runFakeBrowser(mode);
  return false;
}();

// ---- the tests ----

class FakeBrowserTest : public ::testing::Test {
 protected:
  // Points the browser override at this very executable, found through /proc/self/exe, and sends
  // temporary files to a folder that nothing else in the test uses.
  FakeBrowserTest()
      : browser_env_(kBrowserOverrideVar, fs::read_symlink("/proc/self/exe").string()),
        tmpdir_env_("TMPDIR", tmp_.path().string()),
        record_env_(kRecordVar, out_.Join("record.jsonl")) {}

  // Every line the stand-in browser recorded: its command line, then each command.
  std::vector<json> Recorded() const {
    // A missing file gives an empty list. Element 0 is the line with the command line and
    // environment, and the commands follow in the order they arrived.
    std::vector<json> lines;
    std::ifstream in(out_.Join("record.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  json Command(const std::string& method) const {
    // Returns the first match only. The line with the command line has no method, so the empty
    // default passes over it.
    for (const auto& line : Recorded()) {
      if (line.value("method", "") == method) return line;
    }
    // Null stands for a command that was never sent, which tests can check for directly.
    return json();
  }

  // Nothing may outlive a conversion: no child process, no profile folder.
  void ExpectNothingLeft() const {
    // With no children at all, waitpid gives -1 and ECHILD. A child still running would give 0 and
    // one that ended unreaped would give its pid, so both kinds of leftover fail here. The errno
    // check must follow directly, before another call changes it.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The message looks at the first entry only when the check has failed, and then the folder has
    // one.
    EXPECT_TRUE(fs::is_empty(tmp_.path())) << "left in TMPDIR: " << fs::directory_iterator(tmp_.path())->path();
  }

  // Declared before the environment settings because members are built in this order and those
  // settings use both paths. The record lives in out_, not tmp_, since tmp_ must end up empty.
  TempDir tmp_, out_;
  ScopedEnv browser_env_, tmpdir_env_, record_env_;
  CapturedLog log_;
};

TEST_F(FakeBrowserTest, SendsTheDocumentAndPrintSettings) {
  ScopedEnv mode(kModeVar, "normal");
  HTMLToPDFCompiler compiler(log_.logger());
  // Neither new nor dir exists yet, so this also checks that Compile creates missing ancestors.
  std::string out = out_.Join("new/dir/resume.pdf");
  auto done = compiler.Compile("<p>caf\xc3\xa9</p>", out);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(ReadFile(out), "%PDF-1.7 fake tail");

  json print = Command("Page.printToPDF");
  // Compares the whole parameter object, so an option added to the print command fails the test
  // even if the listed ones are unchanged.
  EXPECT_EQ(print["params"], (json{{"printBackground", true},
                                   {"preferCSSPageSize", true},
                                   {"transferMode", "ReturnAsStream"}}));
  EXPECT_EQ(print["sessionId"], "S1");
  json content = Command("Page.setDocumentContent");
  // The document must arrive unchanged; the accented letter, two bytes in UTF-8, would show an
  // encoding slip.
  EXPECT_EQ(content["params"], (json{{"frameId", "F1"}, {"html", "<p>caf\xc3\xa9</p>"}}));
  EXPECT_EQ(Command("Target.attachToTarget")["params"],
            (json{{"targetId", "T1"}, {"flatten", true}}));
  json device = Command("Emulation.setDeviceMetricsOverride")["params"];
  EXPECT_EQ(device["width"], 1280);
  EXPECT_EQ(device["height"], 800);
  EXPECT_EQ(device["deviceScaleFactor"], 1);
  EXPECT_EQ(device["mobile"], false);
  EXPECT_EQ(Command("Emulation.setUserAgentOverride")["params"],
            (json{{"userAgent", "FakeAgent/1.0"}, {"acceptLanguage", "en"}}));
  EXPECT_EQ(Command("IO.close")["params"], (json{{"handle", "H1"}}));
  // The page lives in a context of its own, disposed of afterwards; the
  // browser is ended without being asked (its folder is removed anyway).
  EXPECT_EQ(Command("Target.createTarget")["params"], (json{{"url", "about:blank"}, {"browserContextId", "C1"}}));
  EXPECT_EQ(Command("Target.disposeBrowserContext")["params"], (json{{"browserContextId", "C1"}}));
  EXPECT_TRUE(Command("Browser.close").is_null());

  std::string text = log_.Text();
  EXPECT_THAT(text, HasSubstr("\"msg\":\"Using browser from QUILLET_BROWSER\",\"path\":\"" +
                              fs::read_symlink("/proc/self/exe").string() + "\""));
  EXPECT_THAT(text, HasSubstr("\"msg\":\"Successfully converted HTML to PDF: " + out + "\""));
  EXPECT_THAT(text, Not(HasSubstr("Page stability wait")));
  ExpectNothingLeft();
}

TEST_F(FakeBrowserTest, CommandLine) {
  ScopedEnv mode(kModeVar, "normal");
  // Set so that --no-sandbox is expected whether or not the test runs as root.
  ScopedEnv ci("CI", "true");
  HTMLToPDFCompiler compiler(log_.logger());
  ASSERT_TRUE(compiler.CompileToBytes("<p>x</p>"));
  std::vector<std::string> argv = Recorded().at(0)["argv"];
  for (const char* flag : {"--headless", "--remote-debugging-pipe", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--no-sandbox", "--disable-breakpad",
                           "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                           "--no-startup-window"}) {
    EXPECT_THAT(argv, Contains(flag));
  }
  EXPECT_THAT(argv, Contains(StartsWith("--user-data-dir=" + tmp_.path().string() + "/quillet-browser-")));
  // The pipe must be the only way in: a debugging port would be open to other programs on the
  // machine.
  EXPECT_THAT(argv, Not(Contains(StartsWith("--remote-debugging-port"))));
  // Both conditions have to hold for one and the same argument; two separate flags that meet one
  // each would not pass.
  EXPECT_THAT(argv, Contains(AllOf(StartsWith("--disable-features="), HasSubstr("WebUIOmniboxPopup"))));
  ExpectNothingLeft();
}

TEST(BrowserSandboxTest, OffForCIOrRoot) {
  // The cases take the two reasons apart: an empty CI counts as unset, and root is enough without
  // CI.
  struct Case {
    const char* ci;
    bool root;
    bool disabled;
  } cases[] = {
      {nullptr, false, false}, {"", false, false}, {"true", false, true},
      {"1", false, true},      {nullptr, true, true}, {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browserSandboxDisabled(c.ci, c.root), c.disabled)
        << "CI=" << (c.ci ? c.ci : "(unset)") << " root=" << c.root;
  }
}

TEST_F(FakeBrowserTest, FailuresAreWrappedAndWriteNothing) {
  // Each mode breaks a later step than the one before, so the prefix shows which step failed.
  // Refused commands carry the code of the error reply; the closed pipe has none.
  struct Case {
    const char* mode;
    std::string error;
  } cases[] = {
      {"version-error", "failed to connect to browser: no version today (-32000)"},
      {"exit-after-version", "failed to create page: the browser closed the DevTools pipe"},
      {"create-error", "failed to create page: no targets here (-32000)"},
      {"content-error", "failed to set page content: content refused (-32000)"},
      {"print-error", "failed to generate PDF: printing failed (-32000)"},
      {"read-error", "failed to read PDF bytes: Invalid stream handle (-32000)"},
  };
  for (const auto& c : cases) {
    ScopedEnv mode(kModeVar, c.mode);
    HTMLToPDFCompiler compiler(log_.logger());
    // A folder for each mode, so that its absence afterwards proves Compile did not even create
    // the directory for a PDF it never obtained.
    std::string out = out_.Join(std::string(c.mode) + "/resume.pdf");
    auto done = compiler.Compile("<p>x</p>", out);
    ASSERT_FALSE(done) << c.mode;
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_FALSE(fs::exists(fs::path(out).parent_path())) << c.mode;
    ExpectNothingLeft();
  }
}

TEST_F(FakeBrowserTest, UnsettledPageOnlyWarns) {
  // The settle script throws here, yet the document is printed all the same and the reason appears
  // in the log.
  ScopedEnv mode(kModeVar, "settle-error");
  HTMLToPDFCompiler compiler(log_.logger());
  auto pdf = compiler.CompileToBytes("<p>x</p>");
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_EQ(*pdf, "%PDF-1.7 fake tail");
  EXPECT_THAT(log_.Text(), HasSubstr("\"level\":\"warn\",\"ts\":"));
  EXPECT_THAT(log_.Text(), HasSubstr("\"msg\":\"Page stability wait timed out, proceeding anyway: "
                                     "settle script failed: TypeError: nope\""));
}

TEST_F(FakeBrowserTest, BrowserThatWillNotQuitIsKilled) {
  ScopedEnv mode(kModeVar, "ignore-close");
  HTMLToPDFCompiler compiler(log_.logger());
  ASSERT_TRUE(compiler.CompileToBytes("<p>x</p>"));
  ExpectNothingLeft();
}

TEST_F(FakeBrowserTest, BrowserFilesStayInItsOwnFolder) {
  ScopedEnv mode(kModeVar, "normal");
  HTMLToPDFCompiler compiler(log_.logger());
  ASSERT_TRUE(compiler.CompileToBytes("<p>x</p>"));
  json env = Recorded().at(0)["env"];
  // TMPDIR is on the list below although the fixture sets it: the browser must be given a folder
  // inside its own, not the caller's.
  const std::string prefix = tmp_.path().string() + "/quillet-browser-";
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR", "TMPDIR"}) {
    ASSERT_TRUE(env.contains(var)) << var;
    EXPECT_THAT(env[var].get<std::string>(), StartsWith(prefix)) << var;
  }
  // The rest of the environment is the caller's.
  EXPECT_EQ(env.value("PATH", ""), std::getenv("PATH"));
  ExpectNothingLeft();
}

TEST_F(FakeBrowserTest, EveryStepHasItsLimit) {
  using std::chrono::milliseconds;
  // Only the step that hangs gets a short limit: the others keep their
  // generous defaults, so that a loaded machine (or a sanitizer build)
  // cannot make a healthy step time out.
  struct Case {
    const char* mode;
    // A pointer to member picks which limit the case shortens, so one loop can serve limits held
    // in different fields.
    std::chrono::milliseconds base::Timeouts::*limit;
    milliseconds value;
    std::string error;  // empty: the conversion succeeds
    std::string warning;
  } cases[] = {
      {"hang-version", &base::Timeouts::browser_start, milliseconds(300),
       "failed to connect to browser: the browser did not answer within 300ms (the browser start limit)", ""},
      {"hang-load", &base::Timeouts::page_load, milliseconds(400),
       "failed to set page content: the page did not finish loading within 400ms (the page load limit)", ""},
      {"hang-print", &base::Timeouts::print, milliseconds(600),
       "failed to generate PDF: printing did not finish within 600ms (the print limit)", ""},
      {"hang-settle", &base::Timeouts::page_settle, milliseconds(500), "",
       "Page stability wait timed out, proceeding anyway: the page did not settle within 500ms (the page settle "
       "limit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ScopedEnv mode(kModeVar, c.mode);
    // A log for each case, so a warning left by an earlier one cannot satisfy the check.
    CapturedLog log;
    base::Timeouts limits;
    // Writes the single field the case names: for hang-version this sets browser_start to 300 ms
    // and leaves the rest at their defaults.
    limits.*c.limit = c.value;
    HTMLToPDFCompiler compiler(log.logger(), limits);
    auto pdf = compiler.CompileToBytes("<p>x</p>");
    // Only the settle limit leads here: passing it costs a warning, while the other limits fail
    // the conversion.
    if (c.error.empty()) {
      ASSERT_TRUE(pdf) << pdf.error().message();
      EXPECT_THAT(log.Text(), HasSubstr("\"msg\":\"" + c.warning + "\""));
    } else {
      ASSERT_FALSE(pdf);
      EXPECT_EQ(pdf.error().message(), c.error);
    }
    ExpectNothingLeft();
  }
}

TEST_F(FakeBrowserTest, SharedBrowserServesManyConversionsAndIsStartedAgainOnce) {
  {
    ScopedEnv mode(kModeVar, "normal");
    SharedBrowser shared(log_.logger());
    HTMLToPDFCompiler compiler(log_.logger(), shared);
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own element without a lock and the
    // vector never moves. The initial failure would expose a slot that was never filled.
    std::vector<base::Result<std::string>> pdfs(6, base::Fail(base::Error("not run")));
    for (size_t i = 0; i < pdfs.size(); ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] { pdfs[i] = compiler.CompileToBytes("<p>" + std::to_string(i) + "</p>"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& pdf : pdfs) {
      ASSERT_TRUE(pdf) << pdf.error().message();
      EXPECT_EQ(*pdf, "%PDF-1.7 fake tail");
    }
    // The browser stays up between conversions, so it has to be closed before the check that no
    // child is left.
    shared.Close();
    // One browser started: one command line recorded, six contexts.
    std::vector<json> lines = Recorded();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const json& l) { return l.contains("argv"); }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const json& l) { return l.value("method", "") == "Target.disposeBrowserContext"; }),
              6);
    ExpectNothingLeft();
  }
  {
    // Dies under the first conversion: that one fails, the next gets a new browser.
    ScopedEnv mode(kModeVar, "die-on-first-print");
    SharedBrowser shared(log_.logger());
    HTMLToPDFCompiler compiler(log_.logger(), shared);
    auto first = compiler.CompileToBytes("<p>1</p>");
    ASSERT_FALSE(first);
    // The conversion that was printing is not retried on the new browser; it reports the loss and
    // the caller decides.
    EXPECT_EQ(first.error().message(), "failed to generate PDF: the browser closed the DevTools pipe");
    auto second = compiler.CompileToBytes("<p>2</p>");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, "%PDF-1.7 fake tail");
    EXPECT_THAT(log_.Text(), HasSubstr("The browser stopped; starting it again"));
  }
  ExpectNothingLeft();
  {
    // Dies every time: one new start, then every conversion fails at once.
    ScopedEnv mode(kModeVar, "die-on-every-print");
    // One restart is allowed by default. The first conversion loses the first browser, the second
    // loses its replacement, and from the third on no start is made.
    SharedBrowser shared(log_.logger());
    HTMLToPDFCompiler compiler(log_.logger(), shared);
    EXPECT_FALSE(compiler.CompileToBytes("<p>1</p>"));
    EXPECT_FALSE(compiler.CompileToBytes("<p>2</p>"));
    // Asked twice to show that the refusal lasts and is not used up by the conversion that first
    // meets it.
    for (int i = 0; i < 2; ++i) {
      auto again = compiler.CompileToBytes("<p>3</p>");
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(),
                "failed to launch browser: the browser stopped again after being restarted");
    }
  }
  ExpectNothingLeft();
  {
    // Replaced every time it dies: each conversion fails only for itself,
    // and a new browser is started for the next one, however many died.
    ScopedEnv mode(kModeVar, "die-on-every-print");
    auto starts = [&] {
      // Every start after the first says so in the log.
      const std::string text = log_.Text();
      size_t n = 0;
      for (size_t at = text.find("starting it again"); at != std::string::npos;
           at = text.find("starting it again", at + 1)) {
        ++n;
      }
      return n;
    };
    // The log also holds the restarts of the blocks above, so only the difference from this count
    // is meaningful.
    const auto before = starts();
    SharedBrowser shared(log_.logger(), {}, SharedBrowser::kUnlimitedRestarts);
    HTMLToPDFCompiler compiler(log_.logger(), shared);
    for (int i = 0; i < 4; ++i) {
      auto pdf = compiler.CompileToBytes("<p>" + std::to_string(i) + "</p>");
      ASSERT_FALSE(pdf);
      EXPECT_EQ(pdf.error().message(), "failed to generate PDF: the browser closed the DevTools pipe");
    }
    shared.Close();
    // Four conversions lose four browsers, but the first start is not a restart, which leaves
    // three messages.
    EXPECT_EQ(starts() - before, 3u);
  }
  ExpectNothingLeft();
}

// How many times the stand-in browser was started in this test.
size_t startsRecorded(const TempDir& out) {
  // Reads the appended file, not the record, because the record is overwritten at each start. If
  // no browser was started the file is missing and the count is 0.
  std::ifstream in(out.Join("record.jsonl.starts"));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// One start that fails (a browser that does not answer in time on a loaded
// machine, or one that exits) costs the conversion that made it, not the
// ones after: the next conversion starts the browser again, and all the
// conversions waiting meanwhile get that browser.
TEST_F(FakeBrowserTest, FailedStartIsTriedAgainForTheNextConversion) {
  struct Case {
    const char* mode;
    // The hanging start is tried with both settings to show that a failed start is retried even
    // when few restarts are allowed.
    int max_restarts;
    std::string first_error;
  } cases[] = {
      {"hang-first-start", 1,
       "failed to connect to browser: the browser did not answer within 300ms (the browser start limit)"},
      {"hang-first-start", SharedBrowser::kUnlimitedRestarts,
       "failed to connect to browser: the browser did not answer within 300ms (the browser start limit)"},
      {"exit-first-start", SharedBrowser::kUnlimitedRestarts,
       "failed to launch browser: the browser exited before it was ready (exit status 1): cannot open display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} max_restarts={}", c.mode, c.max_restarts));
    // The cases share one folder, so without this the second case would find the marker, start
    // cleanly, and also count the starts of the first. Removing a file that is not there is no
    // error.
    for (const char* marker : {".hung", ".exited", ".starts"}) fs::remove(out_.Join("record.jsonl") + marker);
    ScopedEnv mode(kModeVar, c.mode);
    base::Timeouts limits;
    // This also bounds the second start, which has to answer within the same 300 ms.
    limits.browser_start = std::chrono::milliseconds(300);
    SharedBrowser shared(log_.logger(), limits, c.max_restarts);
    HTMLToPDFCompiler compiler(log_.logger(), shared);
    auto first = compiler.CompileToBytes("<p>first</p>");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), c.first_error);
    // One failed start must not look final, or the driver of a batch would stop handing out work
    // too early.
    EXPECT_FALSE(base::Is(first.error(), ErrBrowserUnavailable));

    std::vector<std::thread> threads;
    std::vector<base::Result<std::string>> pdfs(8, base::Fail(base::Error("not run")));
    for (size_t i = 0; i < pdfs.size(); ++i) {
      threads.emplace_back([&, i] { pdfs[i] = compiler.CompileToBytes("<p>" + std::to_string(i) + "</p>"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& pdf : pdfs) {
      ASSERT_TRUE(pdf) << pdf.error().message();
      EXPECT_EQ(*pdf, "%PDF-1.7 fake tail");
    }
    shared.Close();
    // The failed start and one more: the eight conversions that arrive during the back-off share a
    // single new browser instead of starting one each.
    EXPECT_EQ(startsRecorded(out_), 2u);
    EXPECT_THAT(log_.Text(), HasSubstr("Starting the browser again after a failed start"));
    ExpectNothingLeft();
  }
}

// A browser that never starts is tried a few times, then every conversion
// fails at once with one error that says so, however long the batch.
TEST_F(FakeBrowserTest, BrowserThatNeverStartsFailsEarlyWithOneError) {
  ScopedEnv mode(kModeVar, "exit-always");
  SharedBrowser shared(log_.logger(), {}, SharedBrowser::kUnlimitedRestarts);
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  const std::string start_error =
      "failed to launch browser: the browser exited before it was ready (exit status 1): cannot open display";
  // Stops one short of the limit: with a limit of 3, two conversions fail with the plain start
  // error, and the third start is left for the threads below. The back-off doubles, so the second
  // start waits 500 ms and the third 1000 ms.
  for (int i = 0; i < SharedBrowser::kMaxFailedStarts - 1; ++i) {
    auto pdf = compiler.CompileToBytes("<p>x</p>");
    ASSERT_FALSE(pdf);
    EXPECT_EQ(pdf.error().message(), start_error);
  }
  // The launch prefix appears once, at the front; the last cause is quoted without it.
  const std::string gave_up =
      "failed to launch browser: gave up after 3 failed starts in a row; the last: the browser exited before it was "
      "ready (exit status 1): cannot open display";
  std::vector<std::thread> threads;
  std::vector<base::Result<std::string>> pdfs(50, base::Fail(base::Error("not run")));
  for (size_t i = 0; i < pdfs.size(); ++i) {
    threads.emplace_back([&, i] { pdfs[i] = compiler.CompileToBytes("<p>" + std::to_string(i) + "</p>"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& pdf : pdfs) {
    ASSERT_FALSE(pdf);
    // The conversion that makes the third start gets the final error as well, so all 50 messages
    // are alike.
    EXPECT_EQ(pdf.error().message(), gave_up);
    EXPECT_TRUE(base::Is(pdf.error(), ErrBrowserUnavailable));
  }
  // Two starts from the loop and one from the threads; the other 49 conversions add none.
  EXPECT_EQ(startsRecorded(out_), static_cast<size_t>(SharedBrowser::kMaxFailedStarts));
  ExpectNothingLeft();
}

// A conversion waiting out the back-off after a failed start ends as soon
// as it is stopped.
TEST_F(FakeBrowserTest, StoppedWhileWaitingToStartAgain) {
  ScopedEnv mode(kModeVar, "exit-always");
  SharedBrowser shared(log_.logger());
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  // This failure sets the back-off that the next conversion would have to wait out.
  ASSERT_FALSE(compiler.CompileToBytes("<p>x</p>"));
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on timing between threads.
  stop.request_stop();
  auto pdf = compiler.CompileToBytes("<p>x</p>", stop.get_token());
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().message(), "failed to launch browser: cancelled");
  // Still one start: the stopped conversion gave up without trying the browser again.
  EXPECT_EQ(startsRecorded(out_), 1u);
  ExpectNothingLeft();
}

TEST(BrowserLaunchTest, UnstartableBrowsers) {
  // Scripts go in one folder and temporary files in the other, so that the second can be checked
  // for emptiness after each failure.
  TempDir dir, tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  std::string failing = WriteScript(dir, "failing", "echo 'cannot open display' >&2\nexit 1\n");
  // Written as a plain file with no execute permission, so it exists but cannot be run, unlike the
  // missing path.
  dir.WriteFile("not-executable", "#!/bin/sh\n");
  struct Case {
    std::string browser;
    std::string error;
  } cases[] = {
      {dir.Join("missing"),
       "failed to launch browser: exec: \"" + dir.Join("missing") + "\": no such file or directory"},
      {dir.Join("not-executable"),
       "failed to launch browser: exec: \"" + dir.Join("not-executable") + "\": permission denied"},
      {failing,
       "failed to launch browser: the browser exited before it was ready (exit status 1): cannot "
       "open display"},
  };
  for (const auto& c : cases) {
    ScopedEnv browser(kBrowserOverrideVar, c.browser);
    HTMLToPDFCompiler compiler(base::Logger::Discard());
    // All cases can share this path because none of them may write it.
    std::string out = dir.Join("out/resume.pdf");
    auto done = compiler.Compile("<p>x</p>", out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(BrowserLaunchTest, NoBrowserOnPath) {
  TempDir dir;
  // An empty override counts as none, so the search goes on to PATH, which holds just an empty
  // folder. A browser installed on the machine therefore cannot affect the result.
  ScopedEnv browser(kBrowserOverrideVar, "");
  ScopedEnv path("PATH", dir.path().string());
  HTMLToPDFCompiler compiler(base::Logger::Discard());
  auto done = compiler.CompileToBytes("<p>x</p>");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "failed to launch browser: no Chromium browser found: looked for chromium, "
            "chromium-browser, google-chrome, google-chrome-stable on PATH; set QUILLET_BROWSER "
            "to the path of a Chromium executable");
}

TEST(FindBrowserTest, FirstCandidateOnPath) {
  TempDir dir;
  // The search goes by its own list of names, in which chromium-browser comes before
  // google-chrome; the order in which the files are made here plays no part.
  WriteScript(dir, "bin/google-chrome", "exit 0\n");
  WriteScript(dir, "bin/chromium-browser", "exit 0\n");
  ScopedEnv browser(kBrowserOverrideVar, std::nullopt);
  ScopedEnv path("PATH", dir.Join("bin"));
  auto found = FindBrowser();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, dir.Join("bin/chromium-browser"));
  EXPECT_FALSE(found->from_override);
}

TEST(AllowedNetworkURLTest, OnlyHttpsToADeclaredHost) {
  // Listed in lower case, as the function requires; it is the address that gets compared without
  // regard to case.
  const std::vector<std::string> hosts = {"fonts.example.com", "cdn.example.org"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://fonts.example.com/css2?family=Inter", true},
      {"https://fonts.example.com", true},
      {"HTTPS://Fonts.Example.COM/x.woff2", true},
      {"https://fonts.example.com:443/x", true},
      {"https://fonts.example.com./x", true},
      {"https://cdn.example.org#frag", true},
      // Not https, another port, another host, or a host hidden behind one.
      {"http://fonts.example.com/x", false},
      {"wss://fonts.example.com/x", false},
      {"https://fonts.example.com:8443/x", false},
      {"https://fonts.example.com:/x", false},
      {"https://evil.example.com/x", false},
      {"https://sub.fonts.example.com/x", false},
      {"https://fonts.example.com.evil.net/x", false},
      {"https://fonts.example.com@127.0.0.1/x", false},
      {"https://user:pw@fonts.example.com/x", false},
      {"https://127.0.0.1/x", false},
      {"https://localhost/x", false},
      {"https://[::1]/x", false},
      {"https://evil.net\\@fonts.example.com/", false},
      {"https:fonts.example.com/x", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"data:text/plain,x", false},  // embedded data is let through elsewhere
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedNetworkURL(c.url, hosts), c.allowed) << c.url;
  // With no hosts declared, even an address that passed above is refused, which is the state of a
  // compiler whose hosts were never set.
  EXPECT_FALSE(AllowedNetworkURL("https://fonts.example.com/x", {}));
}

}  // namespace
}  // namespace quillet::compilers
