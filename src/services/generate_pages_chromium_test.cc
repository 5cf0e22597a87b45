// How the built program's PDFs fill their pages, read back with poppler as
// a reader sees them: page counts and fills on three resumes and both
// papers, --max-pages reached (and warned about when out of reach), the
// reading order an applicant tracking system gets, links without a scheme,
// and Markdown written without needless escapes.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/pdf.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using Outcome = quillet::testing::ProcessResult;

// Tests run from the source tree's root (the build registers them so).
std::string repoRoot() { return fs::current_path().string(); }

const char* const kAll = "classic-html,modern-docx,modern-html,modern-latex,modern-markdown";

struct Page {
  double height = 0;
  double lowest = 0;  // inches above the paper's bottom edge of the lowest line, the footer band left out
};

// Every page of `pdf`, from pdftotext's boxes of lines.
std::vector<Page> pagesOf(const std::string& pdf) {
  std::string xml = quillet::testing::PdfText(pdf, {"-bbox-layout"});
  std::vector<Page> out;
  static const std::regex page_re(R"re(<page width="([\d.]+)" height="([\d.]+)">)re");
  static const std::regex line_re(R"re(<line xMin="[\d.]+" yMin="[\d.]+" xMax="[\d.]+" yMax="([\d.]+)">)re");
  size_t at = 0;
  for (;;) {
    size_t start = xml.find("<page ", at);
    if (start == std::string::npos) break;
    size_t end = xml.find("</page>", start);
    std::string body = xml.substr(start, end - start);
    std::smatch m;
    std::regex_search(body, m, page_re);
    Page p;
    p.height = std::stod(m[2]);
    p.lowest = p.height / 72;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), line_re); it != std::sregex_iterator(); ++it) {
      double above = (p.height - std::stod((*it)[1])) / 72;
      if (above >= 0.4) p.lowest = std::min(p.lowest, above);
    }
    out.push_back(p);
    at = end;
  }
  return out;
}

struct Outputs {
  Outcome outcome;
  std::map<std::string, std::string> pdfs;    // template → PDF
  std::map<std::string, std::string> native;  // template → its own document
};

class PagesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv assets_{"RESUME_TEMPLATES_DIR", repoRoot()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Join("config")};
  int runs_ = 0;

  Outputs generate(const std::string& resume, std::vector<std::string> args, const std::string& templates = kAll) {
    std::vector<std::string> argv = {QUILLET_BINARY, "generate", repoRoot() + "/" + resume, "-t", templates,
                                     "-o", dir_.Join("out" + std::to_string(runs_++))};
    argv.insert(argv.end(), args.begin(), args.end());
    Outputs r;
    r.outcome = quillet::testing::RunProcess(argv);
    nlohmann::json doc = nlohmann::json::parse(r.outcome.out, nullptr, false);
    if (!doc.is_object()) return r;
    for (const auto& res : doc["results"]) {
      const std::string path = res["path"], tmpl = res["template"], format = res["format"];
      (format == "pdf" ? r.pdfs : r.native)[tmpl] = path;
    }
    return r;
  }
};

// Pages each template takes, the fill of every page but the last, and a
// last page that is no mere remnant.
TEST_F(PagesTest, PagesFillBeforeTheySpill) {
  struct Case {
    std::string resume, paper;
    std::map<std::string, int> pages;
  };
  const std::vector<Case> cases = {
      {"examples/resume.json", "letter",
       {{"classic-html", 2}, {"modern-docx", 2}, {"modern-html", 2}, {"modern-latex", 2}, {"modern-markdown", 2}}},
      {"examples/resume.json", "a4",
       {{"classic-html", 2}, {"modern-docx", 2}, {"modern-html", 2}, {"modern-latex", 2}, {"modern-markdown", 2}}},
      {"src/generators/bundled_testdata/long.json", "letter",
       {{"classic-html", 3}, {"modern-docx", 3}, {"modern-html", 3}, {"modern-latex", 3}, {"modern-markdown", 3}}},
      {"src/generators/bundled_testdata/long.json", "a4",
       {{"classic-html", 3}, {"modern-docx", 3}, {"modern-html", 3}, {"modern-latex", 3}, {"modern-markdown", 3}}},
      {"src/services/testdata/jsonresume-sample.json", "letter",
       {{"classic-html", 2}, {"modern-docx", 2}, {"modern-html", 2}, {"modern-latex", 2}, {"modern-markdown", 2}}},
      {"src/services/testdata/jsonresume-sample.json", "a4",
       {{"classic-html", 2}, {"modern-docx", 2}, {"modern-html", 2}, {"modern-latex", 2}, {"modern-markdown", 2}}},
  };
  for (const Case& c : cases) {
    Outputs run = generate(c.resume, {"--paper", c.paper});
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    ASSERT_EQ(run.pdfs.size(), 5u) << run.outcome.out;
    for (const auto& [tmpl, pdf] : run.pdfs) {
      SCOPED_TRACE(c.resume + " " + c.paper + " " + tmpl);
      std::vector<Page> pages = pagesOf(pdf);
      EXPECT_EQ(static_cast<int>(pages.size()), c.pages.at(tmpl));
      for (size_t p = 0; p + 1 < pages.size(); ++p) {
        // The bottom margins are 0.6 to 0.8 in: a page ends at most a
        // little over an inch above its margin.
        EXPECT_LE(pages[p].lowest, 2.0) << "page " << p + 1 << " ends far above its margin";
      }
      if (pages.size() > 1) {
        const Page& last = pages.back();
        EXPECT_GE((last.height / 72 - last.lowest) / (last.height / 72), 0.25) << "a nearly empty last page";
      }
    }
  }
}

TEST_F(PagesTest, MaxPagesIsReached) {
  Outputs one = generate("src/services/testdata/jsonresume-sample.json", {"--max-pages", "1"});
  ASSERT_EQ(one.outcome.status, 0) << one.outcome.err;
  ASSERT_EQ(one.pdfs.size(), 5u);
  for (const auto& [tmpl, pdf] : one.pdfs) EXPECT_EQ(quillet::testing::PdfPages(pdf), 1) << tmpl;
  EXPECT_THAT(one.outcome.err, HasSubstr("within the maximum of 1 page"));
  // The document beside the PDF is the one of the step it was printed at.
  EXPECT_THAT(quillet::testing::ReadFile(one.native.at("modern-html")), HasSubstr("fit-5"));

  Outputs three = generate("src/generators/bundled_testdata/long.json", {"--max-pages", "3", "--paper", "a4"});
  ASSERT_EQ(three.outcome.status, 0) << three.outcome.err;
  for (const auto& [tmpl, pdf] : three.pdfs) EXPECT_LE(quillet::testing::PdfPages(pdf), 3) << tmpl;

  // layout.max_pages in the resume asks the same (long.json: three pages).
  std::string resume = quillet::testing::ReadFile(repoRoot() + "/src/generators/bundled_testdata/long.json");
  size_t layout = resume.find("\"layout\": {");
  ASSERT_NE(layout, std::string::npos);
  resume.insert(layout + 11, R"("max_pages": 2, )");
  dir_.WriteFile("limited.json", resume);
  std::vector<std::string> argv = {QUILLET_BINARY, "generate", dir_.Join("limited.json"), "-t", "modern-html",
                                   "-o", dir_.Join("limited")};
  Outcome limited = quillet::testing::RunProcess(argv);
  ASSERT_EQ(limited.status, 0) << limited.err;
  nlohmann::json doc = nlohmann::json::parse(limited.out);
  EXPECT_LE(quillet::testing::PdfPages(doc["results"][1]["path"]), 2);
  EXPECT_THAT(limited.err, HasSubstr("the maximum of 2 pages"));
}

TEST_F(PagesTest, AnImpossibleMaximumWarnsAndStillWrites) {
  Outputs run = generate("examples/resume.json", {"--max-pages", "1"}, "modern-html,modern-latex");
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  ASSERT_EQ(run.pdfs.size(), 2u);
  for (const auto& [tmpl, pdf] : run.pdfs) {
    SCOPED_TRACE(tmpl);
    const int pages = quillet::testing::PdfPages(pdf);
    EXPECT_GE(pages, 2);
    EXPECT_LE(pages, 2);
    EXPECT_THAT(run.outcome.err, HasSubstr(tmpl + ": takes 2 pages even at its tightest layout, 1 page over the "
                                                  "maximum of 1 page"));
  }
  EXPECT_THAT(run.outcome.err, HasSubstr(R"("level":"warn")"));
}

TEST_F(PagesTest, NothingIsTightenedWhenNothingNeedsIt) {
  Outputs run = generate("src/generators/bundled_testdata/long.json", {"--max-pages", "3"}, "modern-html,modern-latex");
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  EXPECT_THAT(run.outcome.err, Not(HasSubstr("tightened")));
  EXPECT_THAT(quillet::testing::ReadFile(run.native.at("modern-html")), Not(HasSubstr("class=\"fit-")));
  // A short last page pulled back says so, unless the resume turns it off:
  // the example with three more bullets spills a few lines onto a third
  // Markdown page.
  // (Ordered: the sections print in the order of their keys.)
  nlohmann::ordered_json longer = nlohmann::ordered_json::parse(quillet::testing::ReadFile(repoRoot() + "/examples/resume.json"));
  for (int k = 1; k <= 3; ++k) {
    longer["experience"]["positions"][0]["highlights"].push_back("Extra highlight number " + std::to_string(k) +
                                                                 " describing one more piece of work in a full sentence");
  }
  dir_.WriteFile("longer.json", longer.dump());
  auto markdownPages = [&](const std::string& file, const std::string& out, Outcome& o) {
    o = quillet::testing::RunProcess(
        {QUILLET_BINARY, "generate", dir_.Join(file), "-t", "modern-markdown", "-o", dir_.Join(out)});
    nlohmann::json doc = nlohmann::json::parse(o.out, nullptr, false);
    return doc.is_object() ? quillet::testing::PdfPages(doc["results"][1]["path"]) : -1;
  };
  Outcome pulled;
  EXPECT_EQ(markdownPages("longer.json", "pulled", pulled), 2) << pulled.err;
  EXPECT_THAT(pulled.err, HasSubstr("to 2 pages from 3 pages, pulling a short last page back"));
  longer["layout"]["tighten"] = "off";
  dir_.WriteFile("off.json", longer.dump());
  Outcome off;
  EXPECT_EQ(markdownPages("off.json", "off", off), 3) << off.err;
  EXPECT_THAT(off.err, Not(HasSubstr("tightened")));
}

// What pdftotext reads, in the order a reader reads the page.
TEST_F(PagesTest, ReadingOrder) {
  Outputs run = generate("examples/resume.json", {});
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  for (const auto& [tmpl, pdf] : run.pdfs) {
    SCOPED_TRACE(tmpl);
    std::string text = quillet::testing::PdfText(pdf);
    auto at = [&](const std::string& s) { return text.find(s); };
    // An education entry's dates before the sections after it.
    ASSERT_NE(at("Laval"), std::string::npos);
    ASSERT_NE(at("Sep 2010"), std::string::npos);
    EXPECT_LT(at("Sep 2010"), at("Kubernetes Administrator"));
    EXPECT_LT(at("Sep 2010"), at("French"));
    // A skill's name, then its items, then the next skill's name.
    size_t items = at("Go, Python");
    ASSERT_NE(items, std::string::npos);
    size_t name = text.rfind("Languages", items);
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(items - name, 16u) << "the name stands away from its items";
    EXPECT_LT(text.find("Data", items), text.find("PostgreSQL", items));
    // The degree and its fields of study on one line.
    EXPECT_THAT(text, HasSubstr("M.Sc.A. in Computer Engineering, Distributed systems, Databases"));
  }
}

TEST_F(PagesTest, SchemelessProjectLinksAreLinks) {
  Outputs run = generate("src/services/testdata/jsonresume-sample.json", {});
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  for (const auto& [tmpl, pdf] : run.pdfs) {
    SCOPED_TRACE(tmpl);
    EXPECT_THAT(quillet::testing::PdfLinks(pdf), Contains("https://github.com/tokafor/lanecache"));
  }
}

TEST_F(PagesTest, MarkdownHasNoNeedlessEscapes) {
  Outputs run = generate("examples/resume.json", {}, "modern-markdown");
  ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
  std::string md = quillet::testing::ReadFile(run.native.at("modern-markdown"));
  for (const char* needless : {"\\.", "\\-", "\\(", "\\)", "&#39;", "&amp;", "\\#", "\\+"}) {
    EXPECT_THAT(md, Not(HasSubstr(needless)));
  }
  EXPECT_THAT(md, HasSubstr("+1 (514) 555-0142"));
}

}  // namespace
}  // namespace quillet::services

namespace quillet::services {
namespace {

// The words of `pdf` in reading order, as pdftotext's layout mode gives them
// (rows kept as rows), without the footer's page counter.
std::vector<std::string> wordsOf(const std::string& pdf) {
  std::string text = quillet::testing::PdfText(pdf, {"-layout", "-enc", "UTF-8"});
  std::vector<std::string> out;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\f' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return out;
}

// The Word template's PDF is the document LibreOffice makes of the .docx:
// the same pages and the same words in the same order, by default and at a
// tightened step.
TEST_F(PagesTest, WordPDFIsTheWordDocument) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  struct Case {
    std::string resume;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"examples/resume.json", {}},
      {"src/generators/bundled_testdata/long.json", {}},
      {"src/generators/bundled_testdata/every-section.json", {}},
      {"src/generators/bundled_testdata/long.json", {"--paper", "a4"}},
      {"src/services/testdata/jsonresume-sample.json", {"--max-pages", "1"}},
  };
  testing::TempDir profile;  // a LibreOffice profile of this test's own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resume + (c.args.empty() ? "" : " " + c.args.front()));
    Outputs run = generate(c.resume, c.args, "modern-docx");
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    ASSERT_EQ(run.pdfs.count("modern-docx"), 1u) << run.outcome.out;
    const std::string docx = run.native.at("modern-docx");
    const std::string lo_dir = dir_.Join("lo" + std::to_string(runs_));
    Outcome lo = quillet::testing::RunProcess({"soffice", "-env:UserInstallation=file://" + profile.path().string(),
                                               "--headless", "--norestore", "--convert-to", "pdf", "--outdir", lo_dir,
                                               docx});
    ASSERT_EQ(lo.status, 0) << lo.err;
    const std::string lo_pdf = (fs::path(lo_dir) / fs::path(docx).stem()).string() + ".pdf";
    ASSERT_TRUE(fs::exists(lo_pdf)) << lo.out;
    const std::string ours = run.pdfs.at("modern-docx");
    EXPECT_EQ(quillet::testing::PdfPages(ours), quillet::testing::PdfPages(lo_pdf));
    EXPECT_EQ(wordsOf(ours), wordsOf(lo_pdf));
  }
}

}  // namespace
}  // namespace quillet::services
