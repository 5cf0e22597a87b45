// What a recruiter and an applicant-tracking system see of the documents the
// built program writes with the five bundled templates, for four resumes: the
// example, a long career (eight positions, 36 bullets), an international one
// (Chinese, Japanese, Korean, accented Latin, A4 in its layout) and the
// minimal one; the example is printed on A4 from the command line. Each resume is generated once over
// every template; the checks then read the files back as a user's tools do.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/generators/bundled_testing.h"
#include "testing/pdf.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
namespace bundled = generators::bundled;

struct Sample {
  std::string resume;                // a name bundled::ResumePath knows
  std::vector<std::string> args;     // beyond the file and the output folder
  std::string paper;                 // "letter" or "a4"
  std::map<std::string, int> pages;  // template → pages of its PDF; unchecked when absent
  std::vector<std::string> splits;   // templates where some entry continues on a later page
};

// The test's name shows the resume, not the record's bytes.
void PrintTo(const Sample& s, std::ostream* os) { *os << s.resume; }

const Sample kSamples[] = {
    {"resume", {"--paper", "a4"}, "a4",
     {{"classic-html", 2}, {"modern-html", 2}, {"modern-latex", 2}, {"modern-docx", 2}, {"modern-markdown", 2}}},
    // Three pages, not four: long entries continue on the next page (the
    // Markdown page's short fourth page is pulled back).
    {"long", {}, "letter",
     {{"classic-html", 3}, {"modern-html", 3}, {"modern-latex", 3}, {"modern-docx", 3}, {"modern-markdown", 3}},
     // (The LaTeX and Markdown pages' breaks happen to fall between entries,
     // and so do the Word document's, in LibreOffice as in its PDF.)
     {"classic-html", "modern-html"}},
    {"international", {}, "a4", {{"modern-html", 1}, {"modern-latex", 1}}},
    {"minimal", {}, "letter", {{"classic-html", 1}, {"modern-html", 1}, {"modern-latex", 1}}},
};

// The entries of a ZIP package by name.
std::map<std::string, std::string> zipEntries(const std::string& path) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    ADD_FAILURE() << "not a zip: " << path;
    archive_read_free(a);
    return out;
  }
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string body;
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) body.append(buf, static_cast<size_t>(n));
    out[archive_entry_pathname(e)] = std::move(body);
  }
  archive_read_free(a);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\f' || line.back() == '\r')) line.pop_back();
    size_t first = line.find_first_not_of(" \f");
    out.push_back(first == std::string::npos ? "" : line.substr(first));
    at = end + 1;
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string displayURL(std::string url) {
  for (std::string_view p : {"https://", "http://", "www."}) {
    if (url.starts_with(p)) url.erase(0, p.size());
  }
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Whether `s` holds a Chinese, Japanese or Korean letter.
bool hasCJK(const std::string& s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xF0) != 0xE0) continue;  // only three-byte sequences reach those blocks
    unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if ((cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        cp >= 0xFF00) {
      return true;
    }
  }
  return false;
}

std::string withoutHyphens(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

std::string digitsOf(const std::string& phone) {
  std::string out;
  for (char c : phone) {
    if ((c >= '0' && c <= '9') || c == '+') out += c;
  }
  return out;
}

class DocumentsTest : public ::testing::TestWithParam<Sample> {
 protected:
  quillet::testing::TempDir dir_;
  quillet::testing::ScopedEnv assets_{"RESUME_TEMPLATES_DIR", fs::current_path().string()};
  quillet::testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Join("config")};
};

TEST_P(DocumentsTest, EveryTemplateGivesADocumentARecruiterWouldNotFault) {
  const Sample& s = GetParam();
  auto loaded = bundled::LoadResume(s.resume);
  ASSERT_TRUE(loaded.input);
  const resume::Resume& r = loaded.input->ToResume();

  std::vector<std::string> argv = {QUILLET_BINARY, "generate", bundled::ResumePath(s.resume), "-o", dir_.Join("out"),
                                   "-t", "classic-html,modern-docx,modern-html,modern-latex,modern-markdown"};
  argv.insert(argv.end(), s.args.begin(), s.args.end());
  quillet::testing::ProcessResult run = quillet::testing::RunProcess(argv);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err.find("Could not set the metadata"), std::string::npos) << run.err;
  nlohmann::json results = nlohmann::json::parse(run.out)["results"];

  // What every document must say about itself and show.
  std::vector<const resume::Experience*> positions;
  for (const auto& p : r.experience.positions) positions.push_back(&p);
  std::stable_sort(positions.begin(), positions.end(),
                   [](const auto* a, const auto* b) { return a->dates.start.time.After(b->dates.start.time); });
  const std::string name = r.contact.name;
  const std::string subject = positions.empty() ? "" : positions.front()->title;
  std::string keywords;
  for (const auto& c : r.skills.categories) {
    for (const auto& item : c.items) keywords += (keywords.empty() ? "" : ", ") + item;
  }
  std::vector<std::string> links = {"mailto:" + r.contact.email};
  if (!r.contact.phone.empty()) links.push_back("tel:" + digitsOf(r.contact.phone));
  for (const auto& l : r.contact.links) links.push_back(l.uri);
  // Every address as printed, whole: a break at one of its hyphens would
  // lose the hyphen in the text (a hyphen that ends a line reads back as a
  // soft one). Words may break at their hyphens, so the bullets are compared
  // without them.
  std::vector<std::string> shown = {r.contact.email};
  if (!r.contact.phone.empty()) shown.push_back(r.contact.phone);
  std::vector<std::string> bullets;
  for (const auto* p : positions) {
    for (const auto& b : p->highlights) bullets.push_back(withoutHyphens(b));
    for (const auto& b : p->duties) bullets.push_back(withoutHyphens(b));
  }
  // Lines that must never end a page: headings of sections and of entries
  // that have more to show.
  std::vector<std::string> headings = {"summary", "experience", "projects", "education", "skills",
                                       "certifications", "languages", "references"};
  if (!r.experience.title.empty()) headings.push_back(lower(r.experience.title));
  if (r.projects && !r.projects->title.empty()) headings.push_back(lower(r.projects->title));
  for (const auto* p : positions) {
    if (!p->highlights.empty() || !p->duties.empty()) {
      headings.push_back(lower(p->title));
      headings.push_back(lower(p->company));
    }
  }
  const double want_w = s.paper == "a4" ? 595.3 : 612, want_h = s.paper == "a4" ? 841.9 : 792;

  int pdfs = 0;
  for (const auto& res : results) {
    const std::string path = res["path"], tmpl = res["template"], format = res["format"];
    SCOPED_TRACE(s.resume + " " + tmpl + " " + format);
    if (format == "docx") {
      auto parts = zipEntries(path);
      const std::string& doc = parts["word/document.xml"];
      EXPECT_NE(doc.find(s.paper == "a4" ? R"(<w:pgSz w:w="11906" w:h="16838"/>)" : R"(<w:pgSz w:w="12240" w:h="15840"/>)"),
                std::string::npos);
      EXPECT_NE(doc.find("<w:titlePg/>"), std::string::npos);
      const std::string& footer = parts["word/footer1.xml"];
      EXPECT_NE(footer.find(" PAGE "), std::string::npos);
      EXPECT_NE(footer.find(" NUMPAGES "), std::string::npos);
      EXPECT_EQ(parts["word/footer2.xml"].find("PAGE"), std::string::npos);  // page 1: nothing
      const std::string& core = parts["docProps/core.xml"];
      EXPECT_NE(core.find("<dc:creator>"), std::string::npos) << core;
      EXPECT_EQ(core.find("<dc:title>Resume</dc:title>"), std::string::npos) << core;
      continue;
    }
    if (format != "pdf") continue;
    ++pdfs;
    const bool tex = tmpl == "modern-latex";
    const int pages = quillet::testing::PdfPages(path);
    if (auto want = s.pages.find(tmpl); want != s.pages.end()) {
      EXPECT_EQ(pages, want->second);
    }

    // Paper, measured.
    std::string size = quillet::testing::PdfInfoField(path, "Page size");
    double w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%lf x %lf", &w, &h), 2) << size;
    EXPECT_LT(std::abs(w - want_w), 1.5) << size;
    EXPECT_LT(std::abs(h - want_h), 1.5) << size;

    // Metadata, in the information dictionary and as XMP.
    EXPECT_EQ(quillet::testing::PdfInfoField(path, "Title"), name + " \u2013 Resume");
    EXPECT_EQ(quillet::testing::PdfInfoField(path, "Author"), name);
    EXPECT_EQ(quillet::testing::PdfInfoField(path, "Subject"), subject);
    EXPECT_EQ(quillet::testing::PdfInfoField(path, "Keywords"), keywords);
    EXPECT_EQ(quillet::testing::PdfInfoField(path, "Creator"), "quillet dev");
    std::string xmp = quillet::testing::PdfXMP(path);
    EXPECT_NE(xmp.find("<rdf:li xml:lang=\"x-default\">" + name + " \u2013 Resume</rdf:li>"), std::string::npos);
    EXPECT_NE(xmp.find("<xmp:CreatorTool>quillet dev</xmp:CreatorTool>"), std::string::npos);

    // Links.
    std::vector<std::string> got = quillet::testing::PdfLinks(path);
    for (const auto& l : links) EXPECT_TRUE(std::find(got.begin(), got.end(), l) != got.end()) << "no link " << l;

    // The text, in reading order: every field, whole, in any script.
    std::string text = bundled::PDFText(path);
    bundled::ExpectATSText(text, r, tmpl);
    for (const auto& phrase : shown) EXPECT_NE(text.find(phrase), std::string::npos) << "missing: " << phrase;
    const std::string loose = withoutHyphens(text);
    for (const auto& b : bullets) EXPECT_NE(loose.find(b), std::string::npos) << "missing: " << b;
    for (const auto& l : r.contact.links) {
      EXPECT_NE(text.find(displayURL(l.uri)), std::string::npos) << "address broken: " << l.uri;
    }

    // The contact lines, above the first heading: none starts with a
    // separator. (Where Chinese, Japanese or Korean letters share a line with
    // Latin ones, poppler splits the line at the taller boxes of the CJK font,
    // though the page shows one line; there the check would test poppler.)
    std::vector<std::string> head = lines(quillet::testing::PdfText(path, {"-enc", "UTF-8", "-l", "1"}));
    for (const auto& line : head) {
      if (hasCJK(r.contact.name) || (r.contact.location && hasCJK(r.contact.location->city))) break;
      if (std::find(headings.begin(), headings.end(), lower(line)) != headings.end()) break;
      for (std::string_view sep : {"|", "\u2022", "\u00b7"}) EXPECT_FALSE(line.starts_with(sep)) << line;
    }

    // Page by page: the footer from page 2 on, and no page ending with a
    // heading; in a long career, some page opens inside an entry, with one
    // of its bullets (entries that never split leave pages half empty).
    bool split = false;
    for (int p = 1; p <= pages; ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      std::string page = quillet::testing::PdfText(path, {"-enc", "UTF-8", "-f", std::to_string(p), "-l",
                                                          std::to_string(p)});
      std::string number = "Page " + std::to_string(p) + (tex ? "" : " of " + std::to_string(pages));
      if (p == 1) {
        EXPECT_EQ(page.find("Page 1"), std::string::npos);
      } else {
        EXPECT_NE(page.find(number), std::string::npos) << page;
      }
      std::vector<std::string> ls = lines(page);
      for (const auto& line : ls) {
        if (line.empty()) continue;
        std::string first = withoutHyphens(line);
        if (first.starts_with("\u2022")) first = first.substr(3);
        while (first.starts_with(" ")) first.erase(0, 1);
        for (const auto& b : bullets) {
          if (p > 1 && first.size() >= 12 && b.starts_with(first.substr(0, 12))) split = true;
        }
        break;
      }
      std::string tail;
      for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
        if (it->empty() || *it == name || it->starts_with("Page ")) continue;
        if (it->find("Page " + std::to_string(p)) != std::string::npos) continue;
        tail = lower(*it);
        break;
      }
      if (p < pages) {
        for (const auto& h : headings) EXPECT_NE(tail, h) << "page " << p << " ends with a heading";
      }
    }
    if (std::find(s.splits.begin(), s.splits.end(), tmpl) != s.splits.end()) {
      EXPECT_TRUE(split) << "no entry continues on a later page";
    }
  }
  EXPECT_EQ(pdfs, 5);
}

INSTANTIATE_TEST_SUITE_P(Resumes, DocumentsTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) { return info.param.resume; });

}  // namespace
}  // namespace quillet::services
