// HTMLToPDFCompiler against the real Chromium; PDFs are read back with
// poppler-utils (pdfinfo, pdftotext, pdftoppm).
#include "src/compilers/html_to_pdf.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Failure is recorded with EXPECT, which unlike ASSERT is allowed in a function that returns a
// value, so the caller goes on with whatever the program had printed.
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
  // The -singlefile option makes pdftoppm write exactly base.ppm, with no page number in the name.
  // A later call with the same folder overwrites that picture, so it is read back at once.
  std::string base = dir.Join("page");
  run({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, base});
  std::string ppm = ReadFile(base + ".ppm");
  // "P6\n<w> <h>\n255\n" then RGB triples.
  int width = 0, height = 0, max = 0, header = 0;
  // %n stores how many characters were consumed and doesn't count towards the result, hence 3 and
  // not 4. The colour of -1s matches no real pixel, so a bad picture fails the caller's
  // comparison.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3) return {-1, -1, -1};
  // The extra 1 skips the single newline after the maximum value. For a letter page the header
  // "P6\n612 792\n255" has 14 characters, so (10, 10) starts at byte 15 + (10 * 612 + 10) * 3 =
  // 18405.
  size_t at = static_cast<size_t>(header + 1) + (static_cast<size_t>(y) * width + x) * 3;
  if (at + 2 >= ppm.size()) return {-1, -1, -1};
  // Plain char may be signed, in which case a channel of 204 would come out as -52.
  auto c = [&](size_t i) { return static_cast<unsigned char>(ppm[i]); };
  return {c(at), c(at + 1), c(at + 2)};
}

class ChromiumTest : public ::testing::Test {
 protected:
  ChromiumTest() : tmpdir_env_("TMPDIR", tmp_.path().string()), browser_env_(kBrowserOverrideVar, std::nullopt) {}

  // No browser process and no profile folder outlive a conversion.
  void ExpectNothingLeft() const {
    // With WNOHANG a child still running gives 0 and an exited but unreaped one gives its pid. The
    // result -1 with ECHILD therefore means that this process has no children at all, helpers such
    // as pdftoppm included.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
  }

  // Tests write their own files to out_, because tmp_ is what TMPDIR names and has to be empty at
  // the end. tmp_ must stay declared before tmpdir_env_, whose initializer reads its path.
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
  // 10 points is less than 28 on both axes, so this pixel lies in the corner of the margin.
  EXPECT_EQ(pixelAt(letter, out_, 10, 10), (Rgb{255, 255, 255}));
  EXPECT_THAT(log_.Text(), HasSubstr("\"msg\":\"Successfully converted HTML to PDF: " + letter + "\""));
  // The compiler object is still alive here, so a conversion without a SharedBrowser has to end
  // its browser before it returns and can't leave that to a destructor.
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, WaitsForTheDOMToSettle) {
  // Changes every 150 ms, each within the quiet period of the one before.
  HTMLToPDFCompiler compiler(log_.logger());
  // The fifth tick, about 750 ms after the script starts, writes the final text and sets no
  // further timer. Printing after any earlier pause would show "start" or one of "step 1" to "step
  // 4".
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

// A listener on the loopback address that counts every connection made to
// it, whatever is said over it (HTTP, a WebSocket handshake, a preconnect),
// and answers anything with a page that would show in the PDF.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        ++connections_;
        {
          pollfd q{conn, POLLIN, 0};
          char buf[200] = {};
          if (::poll(&q, 1, 200) > 0) (void)::recv(conn, buf, sizeof buf - 1, 0);
          std::lock_guard lock(mu_);
          first_lines_.push_back(std::string(buf).substr(0, std::string(buf).find('\r')));
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
            "Content-Length: 6\r\nConnection: close\r\n\r\nLEAKED";
        (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(conn);
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  // The first line of what each connection said, "" for a silent one.
  std::vector<std::string> firstLines() const {
    std::lock_guard lock(mu_);
    return first_lines_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> first_lines_;
  std::thread thread_;
};

TEST_F(ChromiumTest, PrintingMakesNoRequestButForEmbeddedData) {
  CountingListener listener;
  const std::string origin = "http://127.0.0.1:" + std::to_string(listener.port());
  const std::string named = "http://localhost:" + std::to_string(listener.port());
  const std::string secret = out_.WriteFile("secret.html", "<p>FILE CONTENT</p>");
  // Every way a page asks for something: markup that loads, a font, scripts
  // that fetch, send, open sockets and frames, and a late request after the
  // load event; the one data: image must still print.
  const std::string html =
      "<!DOCTYPE html><html><head>"
      "<link rel=\"stylesheet\" href=\"" + origin + "/style.css\">"
      "<link rel=\"preload\" as=\"image\" href=\"" + named + "/preload.png\">"
      "<style>@font-face { font-family: Far; src: url(" + origin + "/font.woff2); }"
      "body { font-family: Far, sans-serif; background-image: url(" + origin + "/bg.png); }"
      // Asked for only once the page is laid out for printing.
      "@font-face { font-family: Printed; src: url(" + origin + "/printed.woff2); }"
      "@media print { p { font-family: Printed, serif; background: url(" + named + "/printed.png); } }</style>"
      "<script src=\"" + origin + "/script.js\"></script>"
      "</head><body style=\"margin:0\">"
      "<img src=\"data:image/svg+xml," +
      "%3Csvg xmlns='http://www.w3.org/2000/svg' width='200' height='200'%3E"
      "%3Crect width='200' height='200' fill='rgb(0,160,0)'/%3E%3C/svg%3E\" width=\"200\" height=\"200\">"
      "<img src=\"" + origin + "/image.png\"><img src=\"" + named + "/image.png\">"
      "<img src=\"file://" + secret + "\">"
      "<iframe src=\"" + origin + "/frame.html\"></iframe>"
      "<iframe src=\"file://" + secret + "\"></iframe>"
      "<object data=\"" + origin + "/object.html\"></object>"
      "<p id=\"p\">waiting</p><p id=\"x\">xhr waiting</p>"
      "<script>"
      "fetch('" + origin + "/fetch').then((r) => r.text())"
      "  .then((t) => { document.getElementById('p').textContent = 'answer ' + t; },"
      "        () => { document.getElementById('p').textContent = 'fetch refused'; });"
      "const x = new XMLHttpRequest(); x.open('GET', '" + named + "/xhr');"
      "x.onload = () => { document.getElementById('x').textContent = 'xhr ' + x.responseText; };"
      "x.onerror = () => { document.getElementById('x').textContent = 'xhr refused'; }; x.send();"
      "try { new WebSocket('ws://127.0.0.1:" + std::to_string(listener.port()) + "/socket'); } catch (e) {}"
      "navigator.sendBeacon('" + origin + "/beacon', 'b');"
      "window.addEventListener('load', () => fetch('" + origin + "/late').catch(() => {}));"
      "</script></body></html>";
  SharedBrowser shared(log_.logger());
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  auto pdf = compiler.CompileToBytes(html);
  ASSERT_TRUE(pdf) << pdf.error().message();
  // A second page after the first: nothing of the first's set-up is assumed.
  auto second = compiler.CompileToBytes("<img src=\"" + origin + "/second.png\"><p>second</p>");
  ASSERT_TRUE(second) << second.error().message();
  // Whatever the browser may still do after printing has had its chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shared.Close();
  EXPECT_EQ(listener.connections(), 0) << ::testing::PrintToString(listener.firstLines());
  std::string path = out_.WriteFile("isolated.pdf", *pdf);
  const std::string text = quillet::testing::PdfText(path, {"-layout"});
  EXPECT_THAT(text, HasSubstr("fetch refused"));
  EXPECT_THAT(text, HasSubstr("xhr refused"));
  EXPECT_THAT(text, Not(HasSubstr("LEAKED")));
  EXPECT_THAT(text, Not(HasSubstr("FILE CONTENT")));
  // Inside the 1 cm (28 pt) margin and the 150 pt the square covers there.
  EXPECT_EQ(pixelAt(path, out_, 80, 80), (Rgb{0, 160, 0}));
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, DeclaredHostsOpenNothingElse) {
  // A page whose template declared https hosts goes online, and still
  // reaches neither a loopback listener (by address or name) nor a declared
  // host over plain http.
  CountingListener listener;
  const std::string port = std::to_string(listener.port());
  const std::string html =
      "<!DOCTYPE html><html><head>"
      "<link rel=\"stylesheet\" href=\"http://127.0.0.1:" + port + "/style.css\">"
      "<link rel=\"stylesheet\" href=\"https://fonts.quillet.invalid/css\">"
      "</head><body><img src=\"http://localhost:" + port + "/image.png\">"
      "<img src=\"http://fonts.quillet.invalid:" + port + "/plain.png\">"
      "<p id=\"p\">waiting</p><script>"
      "fetch('https://127.0.0.1:" + port + "/fetch').then(() => {}, () => {"
      "  document.getElementById('p').textContent = 'fetch refused'; });"
      "</script></body></html>";
  SharedBrowser shared(log_.logger());
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  compiler.SetAllowedHosts({"fonts.quillet.invalid", "localhost"});
  auto pdf = compiler.CompileToBytes(html);
  ASSERT_TRUE(pdf) << pdf.error().message();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shared.Close();
  EXPECT_EQ(listener.connections(), 0) << ::testing::PrintToString(listener.firstLines());
  EXPECT_THAT(quillet::testing::PdfText(out_.WriteFile("declared.pdf", *pdf), {"-layout"}), HasSubstr("fetch refused"));
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, OverrideNamesTheBrowserLaunched) {
  // The script writes its arguments one per line to a file beside itself, then uses exec, so
  // Chromium takes over the shell's process id and the inherited pipe descriptors.
  std::string wrapper = WriteScript(out_, "my-browser",
                                    "printf '%s\\n' \"$@\" > \"$0.args\"\nexec chromium \"$@\"\n");
  ScopedEnv browser(kBrowserOverrideVar, wrapper);
  HTMLToPDFCompiler compiler(log_.logger());
  auto pdf = compiler.CompileToBytes("<p>override</p>");
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  // The newline in the expected text makes sure the argument ends there, since a longer one with
  // the same beginning would not match.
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
  // Parent folders are created for a successful conversion, as the letter test shows, so this
  // checks that a failed launch doesn't leave an empty one behind.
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
  // More than one page is needed for the next check to mean something: a counter that answered 1
  // for every document would pass on a short one.
  EXPECT_GT(pages, 1);
  EXPECT_EQ(CountPDFPages(*pdf), pages);
  // The loop ends at 119, so finding this item shows that the list was printed to its end.
  EXPECT_THAT(quillet::testing::PdfText(path, {"-layout"}), HasSubstr("Achievement number 119"));
}

TEST_F(ChromiumTest, PagesArePrintedInTheirFinalState) {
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
  // A page without scripts whose image is decoded after the page loads.
  auto image = compiler.CompileToBytes(
      "<!DOCTYPE html><html><body style=\"margin:0\"><img decoding=\"async\" src=\"data:image/svg+xml,"
      "%3Csvg xmlns='http://www.w3.org/2000/svg' width='200' height='200'%3E"
      "%3Crect width='200' height='200' fill='rgb(255,0,0)'/%3E%3C/svg%3E\" width=\"200\" height=\"200\">"
      "<p>static</p></body></html>");
  ASSERT_TRUE(image) << image.error().message();
  std::string path = out_.WriteFile("image.pdf", *image);
  // Inside the 1 cm (28 pt) margin and the 150 pt the square covers there.
  EXPECT_EQ(pixelAt(path, out_, 80, 80), (Rgb{255, 0, 0}));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Page stability wait")));
  shared.Close();
  ExpectNothingLeft();
}

TEST_F(ChromiumTest, BrowserKilledMidConversionIsStartedAgainForTheNext) {
  SharedBrowser shared(log_.logger());
  auto browser = shared.Acquire();
  ASSERT_TRUE(browser) << browser.error().message();
  const pid_t first = (*browser)->pid();
  browser->reset();
  HTMLToPDFCompiler compiler(log_.logger(), shared);
  // A page whose script never ends never loads: the browser is killed while
  // the conversion waits for it.
  std::thread killer([pid = first] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::kill(pid, SIGKILL);
  });
  auto killed = compiler.CompileToBytes("<!DOCTYPE html><html><body><script>for (;;) {}</script></body></html>");
  killer.join();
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
    // The inner block removes this folder before ExpectNothingLeft runs. TMPDIR points to tmp_ at
    // this time, and a home folder left there would fail that check.
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    // With these two variables set, settings and caches could go to the places they name, and
    // looking through HOME would not reveal them.
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv cache_env("XDG_CACHE_HOME", std::nullopt);
    HTMLToPDFCompiler compiler(log_.logger());
    auto pdf = compiler.CompileToBytes("<!DOCTYPE html><html><body><p>home</p></body></html>");
    ASSERT_TRUE(pdf) << pdf.error().message();
    // Paths are collected instead of counted, so a failure names the files that were written.
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(home.path())) written.push_back(e.path().string());
    EXPECT_THAT(written, ::testing::IsEmpty());
  }
  ExpectNothingLeft();
}

}  // namespace
}  // namespace quillet::compilers
