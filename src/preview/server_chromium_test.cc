// The preview page in the real Chromium, driven through our own DevTools
// client: what a person sees while editing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "src/compilers/browser.h"
#include "src/compilers/html_to_pdf.h"
#include "src/preview/server.h"
#include "src/services/generate_test_util.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::preview {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;
using services::GenerateSandbox;

// The name goes into the JSON unescaped, so it must hold no quote or backslash.
std::string resumeNamed(std::string_view name) {
  return R"({"contact": {"name": ")" + std::string(name) +
         R"(", "email": "someone@example.com"}, "summary": "Edits and sees."})";
}

// A save as editors make one: written beside, renamed over.
void save(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    // The block closes, and so flushes, the file before the rename; otherwise the new name could
    // briefly show an incomplete resume.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(tmp, path);
}

// The page the preview shows, in a tab of a real browser.
class PreviewPage {
 public:
  // Opens the address in a new tab and attaches to it. In flat mode the tab shares the browser's
  // connection, and the session id kept here tells later calls which tab they mean.
  explicit PreviewPage(const std::string& url) {
    auto location = compilers::FindBrowser();
    EXPECT_TRUE(location) << location.error().message();
    compilers::BrowserOptions options;
    options.executable = location->path;
    // Chromium refuses to start as root with its sandbox on, so the effective user matters as well
    // as the CI variable.
    options.no_sandbox = compilers::browserSandboxDisabled(std::getenv("CI"), ::geteuid() == 0);
    auto browser = compilers::Browser::Launch(options);
    EXPECT_TRUE(browser) << browser.error().message();
    browser_ = std::move(*browser);
    auto target = browser_->devtools().Call("Target.createTarget", {{"url", url}});
    EXPECT_TRUE(target) << target.error().message();
    auto attached = browser_->devtools().Call(
        "Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
    EXPECT_TRUE(attached) << attached.error().message();
    session_ = (*attached)["sessionId"].get<std::string>();
  }
  ~PreviewPage() { browser_->Close(); }

  // The value of a JavaScript expression, as text ("" when it throws).
  std::string Eval(const std::string& expression) {
    // Takes an expression, not statements, which is why the test wraps longer scripts in a
    // function it calls at once. String() turns every result into text, so a scroll position of
    // 700 reads as "700". An exception gives "", which lets WaitFor poll for a frame that does not
    // exist yet.
    auto r = browser_->devtools().Call("Runtime.evaluate",
                                       {{"expression", "String((() => { try { return " + expression +
                                                           "; } catch (e) { return ''; } })())"},
                                        {"returnByValue", true}},
                                       session_);
    if (!r || !(*r).contains("result")) return "";
    return (*r)["result"].value("value", "");
  }

  // Waits until `expression` reads as something containing `want`; returns
  // what it read last. The deadline is a safety net, not a measurement.
  std::string WaitFor(const std::string& expression, const std::string& want) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string got;
    // Reads at least once, and looks for a part of the text: "700" would also be found in "1700",
    // so callers compare the returned value again. Returning the last reading at the deadline
    // makes a failed check show what the page held.
    while ((got = Eval(expression)).find(want) == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }

  // The value of `expression` in the browser's PDF viewer shown in the tab
  // ("" while there is none, or more than one), where `viewer` is its
  // element: what the person sees in the PDF view.
  std::string EvalInViewer(const std::string& expression) {
    auto targets = browser_->devtools().Call("Target.getTargets", nlohmann::json::object());
    if (!targets) return "";
    std::vector<std::string> viewers;
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info.value("url", "").starts_with("chrome-extension://")) viewers.push_back(info["targetId"]);
    }
    if (viewers.size() != 1) return "";
    auto attached = browser_->devtools().Call("Target.attachToTarget", {{"targetId", viewers[0]}, {"flatten", true}});
    if (!attached) return "";
    const std::string session = (*attached)["sessionId"];
    auto r = browser_->devtools().Call(
        "Runtime.evaluate",
        {{"expression", "String((() => { try { const viewer = document.querySelector('pdf-viewer'); return " +
                            expression + "; } catch (e) { return ''; } })())"},
         {"returnByValue", true}},
        session);
    (void)browser_->devtools().Call("Target.detachFromTarget", {{"sessionId", session}});
    if (!r || !(*r).contains("result")) return "";
    return (*r)["result"].value("value", "");
  }
  std::string WaitInViewer(const std::string& expression, const std::string& want) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::string got;
    while ((got = EvalInViewer(expression)).find(want) == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }

  // A turn of the mouse wheel over the point (x, y) of the tab, with Ctrl
  // held when `ctrl`.
  void Wheel(int x, int y, int delta_y, bool ctrl = false) {
    (void)browser_->devtools().Call("Input.dispatchMouseEvent",
                                    {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", 0}, {"deltaY", delta_y},
                                     {"modifiers", ctrl ? 2 : 0}},
                                    session_);
  }

  pid_t pid() const { return browser_->pid(); }

 private:
  std::unique_ptr<compilers::Browser> browser_;
  std::string session_;
};

// A new document loads in a second frame marked `loading`; leaving that one out reads what the
// user sees during a swap.
constexpr char kShownText[] =
    "document.querySelector('#viewer iframe:not(.loading)').contentDocument.body.innerText";
constexpr char kShownScroll[] = "document.querySelector('#viewer iframe:not(.loading)').contentWindow.scrollY";

TEST(PreviewChromiumTest, ThePageFollowsEachSaveKeepsItsPlaceShowsErrorsAndSwitchesTemplates) {
  GenerateSandbox box;
  // Tall enough to scroll, so that keeping the place can be seen.
  box.AddTemplate("card", "html", "template.html",
                  "<!DOCTYPE html><html><body><h1>{{ .Contact.Name }}</h1>"
                  "<div style=\"height: 4000px\"></div><p>{{ .Summary }}</p></body></html>");
  box.AddMarkdown("notes");
  save(box.resume(), resumeNamed("Ada Lovelace"));
  PreviewOptions options;
  options.input_file = box.resume();
  options.template_ref = "card";
  auto server = PreviewServer::Start(options);
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_EQ((*server)->templates()[(*server)->initialTemplate()].name, "card");

  auto tab = std::make_unique<PreviewPage>((*server)->url() + "?t=" + std::to_string((*server)->initialTemplate()));
  PreviewPage& page = *tab;
  EXPECT_THAT(page.WaitFor(kShownText, "Ada Lovelace"), HasSubstr("Ada Lovelace"));
  const std::string file = std::string(fs::path(box.resume()).filename());
  EXPECT_EQ(page.Eval("document.title"), file + " \u00b7 card \u2014 quillet preview");
  EXPECT_EQ(page.Eval("document.getElementById('file').textContent"), file);
  page.Eval("document.querySelector('#viewer iframe').contentWindow.scrollTo(0, 700)");
  ASSERT_EQ(page.WaitFor(kShownScroll, "700"), "700");

  // The change arrives by itself, in place of the old document.
  auto saved = Clock::now();
  save(box.resume(), resumeNamed("Grace Hopper"));
  EXPECT_THAT(page.WaitFor(kShownText, "Grace Hopper"), HasSubstr("Grace Hopper"));
  auto shown_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - saved);
  std::printf("save to page: %lld ms\n", static_cast<long long>(shown_after.count()));
  EXPECT_EQ(page.Eval(kShownScroll), "700") << "the page keeps its place";
  EXPECT_EQ(page.Eval("document.querySelectorAll('#viewer iframe').length"), "1");

  // A half-made edit is shown as an error above the last good document.
  save(box.resume(), "{\"contact\": {\"name\": \"Grace");
  EXPECT_THAT(page.WaitFor("document.getElementById('error').textContent", "failed to parse JSON"),
              HasSubstr("error loading resume data"));
  EXPECT_EQ(page.Eval("getComputedStyle(document.getElementById('error')).display"), "block");
  EXPECT_THAT(page.Eval(kShownText), HasSubstr("Grace Hopper"));
  save(box.resume(), resumeNamed("Grace Brewster Hopper"));
  EXPECT_THAT(page.WaitFor(kShownText, "Grace Brewster Hopper"), HasSubstr("Grace Brewster Hopper"));
  EXPECT_EQ(page.WaitFor("getComputedStyle(document.getElementById('error')).display", "none"), "none");

  // The switcher: every template, and the page of the one chosen.
  EXPECT_EQ(page.Eval("Array.from(document.querySelectorAll('#template option')).map(o => o.text).join('|')"),
            "card|notes");
  page.Eval("(() => { const s = document.getElementById('template'); s.value = '1'; "
            "s.dispatchEvent(new Event('change')); return 1; })()");
  EXPECT_EQ(page.WaitFor("document.title", "notes"), file + " \u00b7 notes \u2014 quillet preview");
  EXPECT_THAT(page.WaitFor(kShownText, "Grace Brewster Hopper"), HasSubstr("Grace Brewster Hopper"));
  EXPECT_EQ(page.Eval("document.querySelector('#viewer iframe').contentDocument.querySelector('h1').textContent"),
            "Grace Brewster Hopper");

  // The PDF view: the browser's own viewer shows the printed template.
  page.Eval("(() => { location.href = '/?t=1&view=pdf'; return 1; })()");
  EXPECT_THAT(page.WaitFor("document.querySelector('#viewer embed').src", "/document.pdf?t=1&v="),
              HasSubstr("/document.pdf?t=1&v="));
  EXPECT_EQ(page.Eval("document.body.dataset.view"), "pdf");
  EXPECT_EQ(page.Eval("document.querySelector('#views a.on').textContent"), "PDF");

  httplib::Client client("127.0.0.1", (*server)->port());
  auto pdf = client.Get("/document.pdf?t=1");
  ASSERT_TRUE(pdf);
  ASSERT_EQ(pdf->status, 200);
  std::string notes_pdf = box.dir().Join("notes.pdf");
  {
    std::ofstream out(notes_pdf, std::ios::binary);
    out << pdf->body;
  }
  EXPECT_THAT(testing::PdfText(notes_pdf), HasSubstr("Grace Brewster Hopper"));

  tab.reset();
  server->reset();
  EXPECT_TRUE(fs::is_empty(box.tmp())) << "the preview's folder and every browser profile are gone";
}

// The PDF view (all that LaTeX and Word templates have) stays on the page
// and at the zoom the person chose while each save is shown.
TEST(PreviewChromiumTest, ThePDFViewKeepsItsPageAndZoomAcrossSaves) {
  GenerateSandbox box;
  box.AddTemplate("pages", "html", "template.html",
                  "<!DOCTYPE html><html><body>"
                  "<section style=\"break-after: page\"><h1>{{ .Contact.Name }}</h1></section>"
                  "<section style=\"break-after: page\"><h2>Second page</h2><p>{{ .Summary }}</p></section>"
                  "<section><h2>Third page</h2></section></body></html>");
  save(box.resume(), resumeNamed("Ada Lovelace"));
  PreviewOptions options;
  options.input_file = box.resume();
  options.template_ref = "pages";
  auto server = PreviewServer::Start(options);
  ASSERT_TRUE(server) << server.error().message();

  auto tab = std::make_unique<PreviewPage>((*server)->url() + "?t=" + std::to_string((*server)->initialTemplate()) +
                                           "&view=pdf");
  PreviewPage& page = *tab;
  ASSERT_EQ(page.WaitFor("document.body.dataset.shown", "1"), "1");
  ASSERT_EQ(page.WaitInViewer("viewer.viewport_.getMostVisiblePage()", "0"), "0");

  // The person zooms in a step and scrolls down to the second page (the
  // viewer's own pane, right of its page thumbnails).
  const std::string fitted = page.WaitFor("document.body.dataset.zoom || ''", "");
  page.Wheel(600, 300, -100, true);
  ASSERT_EQ(page.WaitFor("String((document.body.dataset.zoom || '" + fitted + "') !== '" + fitted + "')", "true"),
            "true");
  const std::string zoom = page.EvalInViewer("viewer.viewport_.getZoom().toFixed(2)");
  for (int i = 0; i < 4; ++i) {
    page.Wheel(600, 300, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Once the scrolling has come to rest, the page knows where the viewer is.
  std::string at = page.EvalInViewer("JSON.stringify(viewer.viewport_.position)");
  for (std::string then; (then = page.EvalInViewer("JSON.stringify(viewer.viewport_.position)")) != at;) {
    at = then;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const std::string shown_page = page.EvalInViewer("viewer.viewport_.getMostVisiblePage()");
  ASSERT_NE(shown_page, "0");
  const double x = std::stod(page.EvalInViewer("viewer.viewport_.position.x"));
  const double y = std::stod(page.EvalInViewer("viewer.viewport_.position.y"));
  ASSERT_EQ(page.WaitFor("document.body.dataset.page", std::to_string(std::stoi(shown_page) + 1)),
            std::to_string(std::stoi(shown_page) + 1));

  // A save: the new version opens where the old one was.
  save(box.resume(), resumeNamed("Grace Hopper"));
  ASSERT_EQ(page.WaitFor("String(Number(document.body.dataset.shown) >= 2)", "true"), "true");
  EXPECT_EQ(page.Eval("document.querySelectorAll('#viewer embed').length"), "1");
  EXPECT_EQ(page.WaitInViewer("viewer.viewport_.getMostVisiblePage()", shown_page), shown_page);
  EXPECT_EQ(page.EvalInViewer("viewer.viewport_.getZoom().toFixed(2)"), zoom);
  EXPECT_NEAR(std::stod(page.EvalInViewer("viewer.viewport_.position.x")), x, 20.0);
  EXPECT_NEAR(std::stod(page.EvalInViewer("viewer.viewport_.position.y")), y, 20.0);

  httplib::Client client("127.0.0.1", (*server)->port());
  auto pdf = client.Get("/document.pdf?t=" + std::to_string((*server)->initialTemplate()));
  ASSERT_TRUE(pdf);
  std::string file = box.dir().Join("pages.pdf");
  {
    std::ofstream out(file, std::ios::binary);
    out << pdf->body;
  }
  EXPECT_THAT(testing::PdfText(file), HasSubstr("Grace Hopper"));
  tab.reset();
  server->reset();
}

}  // namespace
}  // namespace quillet::preview
