// Pages kept between conversions on a SharedBrowser, against the real
// Chromium: a script-free document prints on a page that printed another
// exactly as it prints alone, and a document with scripts never gets such a
// page. PDFs are read back with poppler-utils.
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/compilers/browser.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/process.h"
#include "src/compilers/test_util.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

std::string output(const std::vector<std::string>& argv) {
  CapturedOutput out;
  auto ran = RunCaptured(argv, "", &out);
  EXPECT_TRUE(ran) << argv[0] << ": " << (ran ? "" : ran.error().message()) << out.err;
  return out.out;
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// What a reader of a PDF sees of it: the paper of every page, the text as
// laid out, and every page rendered at 40 dpi.
struct Printed {
  std::string sizes;
  std::string text;
  std::vector<std::string> pixels;
  bool operator==(const Printed&) const = default;
};

Printed readBack(const std::string& pdf, const TempDir& dir) {
  Printed p;
  const int pages = quillet::testing::PdfPages(pdf);
  p.sizes = output({"pdfinfo", "-f", "1", "-l", std::to_string(pages), pdf});
  // Only the per-page lines: the rest names the file and its dates.
  std::string sizes;
  for (size_t at = 0; (at = p.sizes.find("Page ", at)) != std::string::npos;) {
    size_t end = p.sizes.find('\n', at);
    std::string line = p.sizes.substr(at, end - at);
    if (line.find("size") != std::string::npos) sizes += line + "\n";
    at = end;
  }
  p.sizes = sizes;
  p.text = quillet::testing::PdfText(pdf, {"-layout"});
  const std::string base = dir.Join(fs::path(pdf).stem().string() + "-page");
  output({"pdftoppm", "-r", "40", pdf, base});
  for (int i = 1; i <= pages; ++i) {
    for (const std::string& name : {fmt::format("{}-{}.ppm", base, i), fmt::format("{}-{:02}.ppm", base, i),
                                    fmt::format("{}-{:03}.ppm", base, i)}) {
      if (fs::exists(name)) {
        p.pixels.push_back(ReadFile(name));
        break;
      }
    }
  }
  EXPECT_EQ(p.pixels.size(), static_cast<size_t>(pages)) << pdf;
  return p;
}

class PageReuseTest : public ::testing::Test {
 protected:
  PageReuseTest() : tmpdir_env_("TMPDIR", tmp_.path().string()), browser_env_(kBrowserOverrideVar, std::nullopt) {}

  // The document printed on a browser of its own, as its first page.
  Printed alone(const std::string& name, const std::string& html) {
    SharedBrowser browser(log_.logger());
    auto pdf = HTMLToPDFCompiler(log_.logger(), browser).CompileToBytes(html);
    EXPECT_TRUE(pdf) << pdf.error().message();
    return readBack(out_.WriteFile(name + "-alone.pdf", pdf ? *pdf : ""), out_);
  }

  Printed on(SharedBrowser& browser, const std::string& name, const std::string& html) {
    auto pdf = HTMLToPDFCompiler(log_.logger(), browser).CompileToBytes(html);
    EXPECT_TRUE(pdf) << pdf.error().message();
    return readBack(out_.WriteFile(name + ".pdf", pdf ? *pdf : ""), out_);
  }

  void ExpectNothingLeft() const {
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
  }

  TempDir tmp_, out_;
  ScopedEnv tmpdir_env_, browser_env_;
  CapturedLog log_;
};

// A long A4 document in a web font it carries, then a short A5 one that
// names the same family without carrying it (so it must fall back to the
// monospace face, as it does alone), then the first again: each prints as
// it prints alone, and the second and third were printed on the first's
// page.
TEST_F(PageReuseTest, AScriptFreeDocumentPrintsOnAKeptPageAsItPrintsAlone) {
  const std::string font_file = output({"fc-match", "-f", "%{file}", "DejaVu Serif"});
  ASSERT_TRUE(fs::is_regular_file(font_file)) << font_file;
  std::string rows;
  for (int i = 0; i < 1500; ++i) {
    rows += fmt::format("<tr><td class=\"n\">{}</td><td>Shipped release {} of the billing service</td>"
                        "<td style=\"background: rgb({}, 200, 120)\">{} h</td></tr>",
                        i, i, i % 256, i % 40);
  }
  const std::string large =
      "<!DOCTYPE html><html><head><title>Large</title><style>"
      "@font-face { font-family: \"Resume Face\"; src: url(data:font/ttf;base64," +
      base64(ReadFile(font_file)) +
      "); }"
      "@page { size: A4; margin: 15mm; }"
      "body { font-family: \"Resume Face\"; font-size: 11pt; color: rgb(20, 40, 90); }"
      "td.n { font-weight: bold; } h1 { font-size: 30pt; }"
      "</style></head><body><h1>Many rows</h1><table>" +
      rows + "</table></body></html>";
  const std::string small =
      "<!DOCTYPE html><html><head><title>Small</title><style>"
      "@page { size: 148mm 210mm; margin: 8mm; }"
      "body { font-family: \"Resume Face\", \"DejaVu Sans Mono\"; font-size: 16pt; }"
      ".box { width: 60mm; height: 30mm; background: rgb(200, 30, 60); }"
      "</style></head><body><h1>Ada Lovelace</h1><p>Analytical engines, 1843</p><div class=\"box\"></div>"
      "</body></html>";

  const Printed large_alone = alone("large", large);
  const Printed small_alone = alone("small", small);
  ASSERT_GT(large_alone.pixels.size(), 10u);
  EXPECT_THAT(large_alone.sizes, HasSubstr("(A4)"));
  EXPECT_THAT(small_alone.sizes, HasSubstr("(A5)"));
  EXPECT_THAT(small_alone.text, HasSubstr("Analytical engines"));

  SharedBrowser browser(log_.logger());
  const Printed large_first = on(browser, "large-first", large);
  const Printed small_after = on(browser, "small-after", small);
  const Printed large_after = on(browser, "large-after", large);
  EXPECT_EQ(browser.pageCounts().reused, 2u);
  EXPECT_EQ(browser.pageCounts().opened, 1u);
  EXPECT_TRUE(large_first == large_alone);
  EXPECT_EQ(small_after.sizes, small_alone.sizes);
  EXPECT_EQ(small_after.text, small_alone.text);
  EXPECT_TRUE(small_after.pixels == small_alone.pixels) << "the second document looks different after the first";
  EXPECT_EQ(large_after.sizes, large_alone.sizes);
  EXPECT_EQ(large_after.text, large_alone.text);
  EXPECT_TRUE(large_after.pixels == large_alone.pixels) << "the first document looks different after the second";
  browser.Close();
  ExpectNothingLeft();
}

// Each way a document can run code, printed after a script-free one on the
// same browser: it gets a page of its own (the kept page waits for the
// next script-free document), and what one such document leaves in its
// window is not there for the next.
TEST_F(PageReuseTest, ADocumentWithScriptsGetsAFreshContext) {
  const std::string plain = "<!DOCTYPE html><html><body><p>plain</p></body></html>";
  // Each prints what an earlier document left in the window, then leaves
  // something itself.
  const std::string report =
      "document.getElementById('seen').textContent = 'seen:' + (window.name || 'nothing'); "
      "window.name = 'left-behind';";
  struct Case {
    const char* what;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"script element", "<p id=\"seen\">none</p><script>" + report + "</script>"},
      {"event handler", "<p id=\"seen\">none</p><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" "
                        "onerror=\"" + report + "\" onload=\"" + report + "\">"},
      {"handler in other case", "<p id=\"seen\">none</p><body ONLOAD=\"" + report + "\">"},
      {"javascript: URL", "<p id=\"seen\">none</p><a href=\" JaVa\tScRiPt:void(0)\">link</a>"},
      {"frame", "<p id=\"seen\">none</p><iframe srcdoc=\"<p>inner</p>\"></iframe>"},
      {"meta refresh", "<meta http-equiv=\"Refresh\" content=\"5\"><p id=\"seen\">none</p>"},
      {"object", "<p id=\"seen\">none</p><object data=\"data:text/html,x\"></object>"},
  };
  SharedBrowser browser(log_.logger());
  HTMLToPDFCompiler compiler(log_.logger(), browser);
  ASSERT_TRUE(compiler.CompileToBytes(plain));
  size_t opened = browser.pageCounts().opened;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pdf = compiler.CompileToBytes("<!DOCTYPE html><html><body>" + c.html + "</body></html>");
    ASSERT_TRUE(pdf) << pdf.error().message();
    EXPECT_EQ(browser.pageCounts().opened, ++opened);
    EXPECT_EQ(browser.pageCounts().reused, 0u);
    const std::string text = quillet::testing::PdfText(out_.WriteFile("scripted.pdf", *pdf));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("left-behind")));
  }
  // The kept page still serves the next script-free document.
  ASSERT_TRUE(compiler.CompileToBytes(plain));
  EXPECT_EQ(browser.pageCounts().reused, 1u);
  EXPECT_EQ(browser.pageCounts().opened, opened);
  browser.Close();
  ExpectNothingLeft();
}

}  // namespace
}  // namespace quillet::compilers
