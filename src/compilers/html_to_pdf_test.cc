// HTMLToPDFCompiler against the real Chromium; PDFs are read back with
// poppler-utils (pdfinfo, pdftotext, pdftoppm).
#include "src/compilers/html_to_pdf.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "src/compilers/browser.h"
#include "src/compilers/devtools.h"
#include "src/compilers/markdown.h"
#include "src/compilers/pdf_pages.h"
#include "src/compilers/process.h"
#include "src/compilers/test_util.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

std::string run(const std::vector<std::string>& argv) {
  CapturedOutput out;
  auto ran = RunCaptured(argv, "", &out);
  EXPECT_TRUE(ran) << argv[0] << ": " << (ran ? "" : ran.error().message()) << out.err;
  return out.out;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// Renders the first page at 72 dpi (one pixel per point) and returns the
// colour at (x, y) in points from the top left.
Rgb pixelAt(const std::string& pdf, const TempDir& dir, int x, int y) {
  std::string base = dir.Join("page");
  run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, base});
  std::string ppm = ReadFile(base + ".ppm");
  // "P6\n<w> <h>\n255\n" then RGB triples.
  int width = 0, height = 0, max = 0, header = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3) return {-1, -1, -1};
  size_t at = static_cast<size_t>(header + 1) + (static_cast<size_t>(y) * width + x) * 3;
  if (at + 2 >= ppm.size()) return {-1, -1, -1};
  auto c = [&](size_t i) { return static_cast<unsigned char>(ppm[i]); };
  return {c(at), c(at + 1), c(at + 2)};
}

class ChromiumTest : public ::testing::Test {
 protected:
  ChromiumTest() : tmpdir_env_("TMPDIR", tmp_.path().string()), browser_env_(kBrowserOverrideVar, std::nullopt) {}

  // No browser process and no profile folder outlive a conversion.
  void ExpectNothingLeft() const {
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
  }

  TempDir tmp_, out_;
  ScopedEnv tmpdir_env_, browser_env_;
  CapturedLog log_;
};

TEST_F(ChromiumTest, PaperFollowsTheCSSPageRuleElseLetterWithBackgrounds) {
  HTMLToPDFCompiler compiler(log_.logger());
  const std::string a4 = out_.Join("a4.pdf");
  ASSERT_TRUE(compiler.Compile(
      "<!DOCTYPE html><html><head><style>@page { size: A4; }</style></head>"
      "<body><h1>Jane Doe</h1></body></html>",
      a4));
  EXPECT_THAT(quillet::testing::PdfInfoField(a4, "Page size"), HasSubstr("(A4)"));

  // Into a folder that does not exist yet.
  const std::string letter = out_.Join("not/yet/there/letter.pdf");
  ASSERT_TRUE(compiler.Compile(
      "<!DOCTYPE html><html><head><style>body { background: rgb(0, 102, 204); }</style></head><body><p>Letter</p></body></html>",
      letter));
  EXPECT_EQ(quillet::testing::PdfInfoField(letter, "Page size"), "612 x 792 pts (letter)");
  EXPECT_EQ(quillet::testing::PdfInfoField(letter, "Pages"), "1");
  // The background is printed; the 1 cm (28 pt) margin stays blank.
  EXPECT_EQ(pixelAt(letter, out_, 306, 396), (Rgb{0, 102, 204}));
  EXPECT_EQ(pixelAt(letter, out_, 10, 10), (Rgb{255, 255, 255}));
  EXPECT_THAT(log_.Text(), HasSubstr("\"msg\":\"Successfully converted HTML to PDF: " + letter + "\""));
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, WaitsForTheDOMToSettle) {
  // Changes every 150 ms, each within the quiet period of the one before.
  HTMLToPDFCompiler compiler(log_.logger());
  auto pdf = compiler.CompileToBytes(R"(<!DOCTYPE html><html><body><p id="p">start</p><script>
    let step = 0;
    const tick = () => {
      step++;
      document.getElementById("p").textContent = step < 5 ? "step " + step : "all steps done";
      if (step < 5) setTimeout(tick, 150);
    };
    setTimeout(tick, 150);
  </script></body></html>)");
  ASSERT_TRUE(pdf) << pdf.error().message();
  std::string path = out_.WriteFile("dom.pdf", *pdf);
  EXPECT_THAT(quillet::testing::PdfText(path, {"-layout"}), HasSubstr("all steps done"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Page stability wait")));
}

TEST_F(ChromiumTest, WaitsForRequestsInFlight) {
  // A request made after the load event and answered late; only when the
  // answer has arrived does the page change.
  httplib::Server server;
  std::atomic<int> hits = 0;
  server.Get("/slow", [&hits](const httplib::Request&, httplib::Response& res) {
    ++hits;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("answer arrived", "text/plain");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  HTMLToPDFCompiler compiler(log_.logger());
  auto pdf = compiler.CompileToBytes(
      "<!DOCTYPE html><html><body><p id=\"p\">waiting</p><script>"
      "window.addEventListener('load', () => {"
      "  fetch('http://127.0.0.1:" + std::to_string(port) + "/slow')"
      "    .then((r) => r.text())"
      "    .then((t) => { document.getElementById('p').textContent = t; })"
      "    .catch((e) => { document.getElementById('p').textContent = 'failed ' + e; });"
      "});</script></body></html>");
  server.stop();
  serving.join();
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_EQ(hits.load(), 1);
  EXPECT_THAT(quillet::testing::PdfText(out_.WriteFile("net.pdf", *pdf), {"-layout"}), HasSubstr("answer arrived"));
}

TEST_F(ChromiumTest, OverrideNamesTheBrowserLaunched) {
  std::string wrapper = WriteScript(out_, "my-browser",
                                    "printf '%s\\n' \"$@\" > \"$0.args\"\nexec chromium \"$@\"\n");
  ScopedEnv browser(kBrowserOverrideVar, wrapper);
  HTMLToPDFCompiler compiler(log_.logger());
  auto pdf = compiler.CompileToBytes("<p>override</p>");
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  EXPECT_THAT(ReadFile(wrapper + ".args"), HasSubstr("--remote-debugging-pipe\n"));
  EXPECT_THAT(log_.Text(), HasSubstr("\"msg\":\"Using browser from QUILLET_BROWSER\",\"path\":\"" + wrapper + "\""));
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, UnstartableBrowserWritesNothing) {
  ScopedEnv browser(kBrowserOverrideVar, out_.Join("no-such-browser"));
  HTMLToPDFCompiler compiler(log_.logger());
  std::string out = out_.Join("sub/resume.pdf");
  auto done = compiler.Compile("<p>x</p>", out);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(), ::testing::StartsWith("failed to launch browser: "));
  EXPECT_FALSE(fs::exists(out_.Join("sub")));
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, MarkdownPagePrintsAndCounts) {
  std::string markdown = "# Jane Doe\n\n";
  for (int i = 0; i < 120; ++i) markdown += "- Achievement number " + std::to_string(i) + "\n";
  auto html = MarkdownToHTML(markdown);
  ASSERT_TRUE(html);
  HTMLToPDFCompiler compiler(log_.logger());
  auto pdf = compiler.CompileToBytes(*html);
  ASSERT_TRUE(pdf) << pdf.error().message();
  std::string path = out_.WriteFile("md.pdf", *pdf);
  int pages = quillet::testing::PdfPages(path);
  EXPECT_GT(pages, 1);
  EXPECT_EQ(CountPDFPages(*pdf), pages);
  EXPECT_THAT(quillet::testing::PdfText(path, {"-layout"}), HasSubstr("Achievement number 119"));
}

// A loopback server for the pages below: /late.svg answers after 600 ms
// with a red square; /hang holds its request until released.
class SlowServer {
 public:
  SlowServer() {
    server_.Get("/late.svg", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      res.set_content(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)svg"
                      R"svg(<rect width="200" height="200" fill="rgb(255,0,0)"/></svg>)svg",
                      "image/svg+xml");
    });
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      if (on_hang_) on_hang_();
      cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~SlowServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    serving_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Called (on the server's thread) when /hang is asked for.
  void OnHang(std::function<void()> f) {
    std::lock_guard lock(mu_);
    on_hang_ = std::move(f);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  std::function<void()> on_hang_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(ChromiumTest, PagesArePrintedInTheirFinalState) {
  SlowServer server;
  SharedBrowser shared(log_.logger());
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  // A script that changes the page once, 200 ms after its load event.
  auto scripted = compiler.CompileToBytes(R"(<!DOCTYPE html><html><body><p id="p">before</p><script>
    window.addEventListener("load", () => setTimeout(() => {
      document.getElementById("p").textContent = "changed after load";
    }, 200));
  </script></body></html>)");
  ASSERT_TRUE(scripted) << scripted.error().message();
  EXPECT_THAT(quillet::testing::PdfText(out_.WriteFile("scripted.pdf", *scripted)), HasSubstr("changed after load"));
  // A page without scripts whose image arrives late.
  auto image = compiler.CompileToBytes(
      "<!DOCTYPE html><html><body style=\"margin:0\"><img src=\"" + server.url("/late.svg") +
      "\" width=\"200\" height=\"200\"><p>static</p></body></html>");
  ASSERT_TRUE(image) << image.error().message();
  std::string path = out_.WriteFile("image.pdf", *image);
  // Inside the 1 cm (28 pt) margin and the 150 pt the square covers there.
  EXPECT_EQ(pixelAt(path, out_, 80, 80), (Rgb{255, 0, 0}));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Page stability wait")));
  shared.Close();
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, BrowserKilledMidConversionIsStartedAgainForTheNext) {
  SlowServer server;
  SharedBrowser shared(log_.logger());
  auto browser = shared.Acquire();
  ASSERT_TRUE(browser) << browser.error().message();
  const pid_t first = (*browser)->pid();
  server.OnHang([pid = first] { ::kill(pid, SIGKILL); });
  browser->reset();
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  auto killed = compiler.CompileToBytes("<!DOCTYPE html><html><body><img src=\"" + server.url("/hang") +
                                        "\"></body></html>");
  ASSERT_FALSE(killed);
  EXPECT_THAT(killed.error().message(), HasSubstr("the browser closed the DevTools pipe"));
  auto next = compiler.CompileToBytes("<p>after the restart</p>");
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_THAT(quillet::testing::PdfText(out_.WriteFile("next.pdf", *next)), HasSubstr("after the restart"));
  auto again = shared.Acquire();
  ASSERT_TRUE(again);
  EXPECT_NE((*again)->pid(), first);
  again->reset();
  shared.Close();
  ExpectNothingLeft();
}

// Each page's context gets a window of its own; the browser opens nothing
// else beside it: no start-up window with its new tab page, and no web pages
// for a window's omnibox pop-ups, each of which costs a renderer.
TEST_F(ChromiumTest, TheBrowserOpensNoPagesOfItsOwn) {
  SharedBrowser shared(log_.logger());
  {
    auto browser = shared.Acquire();
    ASSERT_TRUE(browser) << browser.error().message();
    DevToolsConnection& devtools = (*browser)->devtools();
    auto context = devtools.Call("Target.createBrowserContext", {{"disposeOnDetach", true}});
    ASSERT_TRUE(context) << context.error().message();
    const std::string context_id = (*context)["browserContextId"];
    auto target = devtools.Call("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context_id}});
    ASSERT_TRUE(target) << target.error().message();
    // Every kind of target, the browser's own pages included.
    auto targets = devtools.Call("Target.getTargets", {{"filter", nlohmann::json::array({nlohmann::json::object()})}});
    ASSERT_TRUE(targets) << targets.error().message();
    std::vector<std::string> pages;
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info.value("type", "") == "tab") continue;  // the container of a page listed on its own
      pages.push_back(info.value("type", "") + " " + info.value("url", ""));
    }
    EXPECT_THAT(pages, ::testing::ElementsAre("page about:blank"));
    ASSERT_TRUE(devtools.Call("Target.disposeBrowserContext", {{"browserContextId", context_id}}));
  }
  shared.Close();
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, NothingIsWrittenInTheUsersHome) {
  {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
    HTMLToPDFCompiler compiler(log_.logger());
    auto pdf = compiler.CompileToBytes("<!DOCTYPE html><html><body><p>home</p></body></html>");
    ASSERT_TRUE(pdf) << pdf.error().message();
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) written.push_back(e.path().string());
    EXPECT_THAT(written, ::testing::IsEmpty());
  }
  ExpectNothingLeft();
}

}  // namespace
}  // namespace quillet::compilers
