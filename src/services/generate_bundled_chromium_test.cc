// The built program over the bundled templates and the example resume, with
// the real browser and TeX engine, as a user runs it.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/subprocess.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

using Outcome = quillet::testing::ProcessResult;

Outcome runQuillet(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUILLET_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return quillet::testing::RunProcess(argv);
}

// Tests run from the source tree's root (the build registers them so).
std::string repoRoot() { return fs::current_path().string(); }

// Whether this build renders HTML templates: until it does, the HTML
// templates are left out and the Word template's PDF, printed through
// modern-html, is silently missing.
bool rendersHTML() {
  static const bool renders = [] {
    testing::TempDir dir;
    testing::ScopedEnv assets("RESUME_TEMPLATES_DIR", repoRoot());
    testing::ScopedEnv config("XDG_CONFIG_HOME", dir.Join("config"));
    std::string resume = dir.WriteFile("resume.json", testing::ReadFile(repoRoot() + "/examples/resume.json"));
    Outcome html = runQuillet({"generate", resume, "-t", "modern-html", "-o", dir.Join("out")});
    return html.status == 0 || html.out.find("HTML template engine is not available") == std::string::npos;
  }();
  return renders;
}

std::vector<std::string> selectedTemplates() {
  if (rendersHTML()) return {"classic-html", "modern-docx", "modern-html", "modern-latex", "modern-markdown"};
  return {"modern-docx", "modern-latex", "modern-markdown"};
}

class BundledTemplatesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv assets_{"RESUME_TEMPLATES_DIR", repoRoot()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Join("config")};
  testing::ScopedEnv tmp_{"TMPDIR", dir_.Join("tmp")};
  std::string resume_ = dir_.WriteFile("resume.json", testing::ReadFile(repoRoot() + "/examples/resume.json"));

  void SetUp() override { fs::create_directories(dir_.path() / "tmp"); }

  // One run over selectedTemplates() into `out` (a folder under the test's own).
  nlohmann::json run(const std::string& out = "out") {
    std::string list;
    for (const auto& t : selectedTemplates()) list += (list.empty() ? "" : ",") + t;
    Outcome o = runQuillet({"generate", resume_, "-t", list, "-o", dir_.Join(out)});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    return nlohmann::json::parse(o.out, nullptr, false);
  }
};

TEST_F(BundledTemplatesTest, EveryTemplateWritesItsDocumentThenItsPDF) {
  nlohmann::json doc = run();
  ASSERT_TRUE(doc.is_object());
  const nlohmann::json& results = doc["results"];
  std::vector<std::string> got;
  for (const auto& r : results) {
    got.push_back(r["template"].get<std::string>() + "/" + r["type"].get<std::string>() + "/" +
                  r["format"].get<std::string>());
  }
  std::vector<std::string> want;
  for (const auto& t : selectedTemplates()) {
    std::string type = t.substr(t.rfind('-') + 1);
    want.push_back(t + "/" + type + "/" + type);
    if (type != "docx" || rendersHTML()) want.push_back(t + "/" + type + "/pdf");
  }
  EXPECT_THAT(got, ElementsAreArray(want));
  for (const auto& r : results) {
    std::string path = r["path"].get<std::string>();
    SCOPED_TRACE(path);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_GT(fs::file_size(path), 0u);
    if (r["format"] == "pdf") {
      int pages = quillet::testing::PdfPages(path);
      EXPECT_GE(pages, 1);
      // The browser's PDFs are always counted. TeX engines put their pages
      // into compressed object streams, where the counter finds none and
      // the key is left out.
      if (r["type"] != "latex" || r.contains("pages")) {
        ASSERT_TRUE(r.contains("pages"));
        EXPECT_EQ(r["pages"].get<int>(), pages);
      }
    } else {
      EXPECT_FALSE(r.contains("pages"));
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

TEST_F(BundledTemplatesTest, SecondRunInTheSameMinuteGetsSuffixes) {
  // Two runs land in one folder unless a minute boundary falls between them;
  // then the pair is run again into a fresh folder (the earlier pair's files
  // would otherwise take the first suffixes).
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string out = "out" + std::to_string(attempt);
    nlohmann::json first = run(out);
    nlohmann::json second = run(out);
    ASSERT_TRUE(first.is_object() && second.is_object());
    std::string a = first["results"][0]["path"], b = second["results"][0]["path"];
    if (fs::path(a).parent_path() != fs::path(b).parent_path()) continue;
    ASSERT_EQ(first["results"].size(), second["results"].size());
    for (size_t i = 0; i < first["results"].size(); ++i) {
      fs::path p1 = first["results"][i]["path"].get<std::string>();
      fs::path p2 = second["results"][i]["path"].get<std::string>();
      EXPECT_EQ(p2.parent_path(), p1.parent_path());
      EXPECT_EQ(p2.stem().string(), p1.stem().string() + "_2");
      EXPECT_EQ(p2.extension(), p1.extension());
    }
    return;
  }
  FAIL() << "every pair of runs straddled a minute boundary";
}

// A JSON Resume user's file, as it is: every bundled template renders it.
TEST_F(BundledTemplatesTest, JSONResumeDocumentGivesEveryTemplate) {
  std::string jr = dir_.Join("jsonresume.json");
  Outcome converted = runQuillet({"convert", resume_, "--to", "jsonresume", "-o", jr});
  ASSERT_EQ(converted.status, 0) << converted.err;
  std::string list;
  for (const auto& t : selectedTemplates()) list += (list.empty() ? "" : ",") + t;
  Outcome o = runQuillet({"generate", jr, "-t", list, "-o", dir_.Join("out")});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find("Reading a JSON Resume document"), std::string::npos) << o.err;
  auto doc = nlohmann::json::parse(o.out);
  size_t pdfs = 0;
  for (const auto& r : doc["results"]) {
    if (r["format"] != "pdf") continue;
    ++pdfs;
    std::string text = quillet::testing::PdfText(r["path"].get<std::string>());
    EXPECT_NE(text.find("Northwind Payments"), std::string::npos) << r["path"];
  }
  EXPECT_GE(pdfs, selectedTemplates().size() - (rendersHTML() ? 0 : 1));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
}

}  // namespace
}  // namespace quillet::services
