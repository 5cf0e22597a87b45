#include "src/services/naming.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/utf8.h"
#include "src/utils/paths.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

using quillet::testing::TempDir;

TEST(NamingTest, Slugs) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"~/cv/Jane Doe-CV.json", "jane_doe_cv"}, {"Résumé.json", "rsum"},
      {".json", "resume"},                      {"!!!.json", "resume"},
      {"", "resume"},                           {"/a/b/My Resume-2024.JSON", "my_resume_2024"},
      {"noext", "noext"},                       {"a.b.c", "ab"},
      // Files convert wrote are named after the file they came from.
      {"cv/plain.quillet.json", "plain"},       {"Jane Doe.jsonresume.json", "jane_doe"},
      {"/x/CV.Quillet.JSON", "cv"},             {".quillet.json", "quillet"},
      {"plainquillet.json", "plainquillet"},    {"a.quillet.json.json", "aquilletjson"},
  };
  for (const auto& c : cases) EXPECT_EQ(GenerateFilenameSlug(c.in), c.want) << c.in;
  EXPECT_EQ(sanitizeNameComponent("Ab-c d\tE.f"), "ab_c_def");
}

TEST(NamingTest, BaseNames) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"jane  van der BERG", "Jane_Van_Der_Berg"},
      {"", "Resume"},
      {" \t\u00a0 ", "Resume"},
      {"ÉMILE zola", "Émile_Zola"},
      {"o'neil mary-jane", "O'neil_Mary-jane"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"a/b c", "A_b_C"},
      // Nothing hidden, nothing that reorders or hides text, no markup.
      {".", "Resume"},
      {"...hidden file", "Hidden_File"},
      {"jane\x0b doe\x7f\x01", "Jane_Doe"},
      {"cv\u202Efdp.exe", "Cvfdp.exe"},
      {"<b>jane</b> \"doe\"", "_b_jane__b___doe_"},
      {"\u2067\u202E\u200F", "Resume"},
      {"jane \xF0\x9F\x98\x80", "Jane_\xF0\x9F\x98\x80"},
      // Mixed case is the person's own spelling and stays; a single case
      // is raised as before.
      {"Amélie Lefèvre-Dubois", "Amélie_Lefèvre-Dubois"},
      {"Jean-Luc McDonald", "Jean-Luc_McDonald"},
      {"Mary O'Neil", "Mary_O'Neil"},
      {"JEAN-LUC mcdonald", "Jean-luc_Mcdonald"},
      {"Ada deLacy", "Ada_deLacy"},
  };
  for (const auto& c : cases) EXPECT_EQ(GenerateOutputBaseName(c.in), c.want) << c.in;
  EXPECT_EQ(toProperCase(""), "");
  EXPECT_EQ(toProperCase("ßtraße"), "SStraße");
}

TEST(NamingTest, RunDir) {
  base::Time t = base::Time::Date(2025, 3, 14, 9, 5, 59, 0, 3600);
  // Seconds are cut, not rounded: 09:05:59 gives 09-05, so two runs within one minute get the same
  // folder name.
  EXPECT_EQ(GenerateRunDir("/home/u/out/jane_doe_cv", t), "/home/u/out/jane_doe_cv/2025-03-14_09-05");
}

TEST(NamingTest, UniquePaths) {
  TempDir d;
  std::string run = d.path().string();
  auto first = EnsureUniqueOutputPath(run, "Jane_Van_Der_Berg", "modern-html", ".html");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, run + "/Jane_Van_Der_Berg.modern-html.html");
  // The name is taken by creating it, so asking again gives the next one.
  EXPECT_TRUE(std::filesystem::is_regular_file(*first));
  // The extension is accepted with or without its dot, and numbering starts at _2.
  EXPECT_EQ(*EnsureUniqueOutputPath(run, "Jane_Van_Der_Berg", "modern-html", "html"),
            run + "/Jane_Van_Der_Berg.modern-html_2.html");
  // Blank parts fall back one by one: the base to "Resume", the template to "template", the
  // extension to ".pdf".
  EXPECT_EQ(*EnsureUniqueOutputPath(run, " ", "", ""), run + "/Resume.template.pdf");
  // Anything of that name counts as taken, a folder too.
  std::filesystem::create_directories(d.path() / "Resume.template.html");
  EXPECT_EQ(*EnsureUniqueOutputPath(run, "", "", "html"), run + "/Resume.template_2.html");
  // A base cannot make a hidden file.
  EXPECT_EQ(*EnsureUniqueOutputPath(run, "..", "t", ".md"), run + "/Resume.t.md");
  // A template name cannot lead outside the run folder.
  auto sneaky = EnsureUniqueOutputPath(run, "A", "../../x", ".pdf");
  ASSERT_TRUE(sneaky);
  EXPECT_EQ(std::filesystem::path(*sneaky).parent_path(), d.path());

  TempDir full;
  full.WriteFile("B.t.md", "");
  // Together with the plain name this takes every suffix up to _9999, the point at which the
  // search gives up.
  for (int n = 2; n <= 9999; ++n) full.WriteFile("B.t_" + std::to_string(n) + ".md", "");
  auto none = EnsureUniqueOutputPath(full.path().string(), "B", "t", ".md");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "failed to find unique output filename in " + full.path().string());

  TempDir gone;
  std::filesystem::remove_all(gone.path());
  // A failure other than a taken name ends the search at once: the message names the first
  // candidate, without a suffix.
  auto unmade = EnsureUniqueOutputPath(gone.path().string(), "B", "t", ".md");
  ASSERT_FALSE(unmade);
  EXPECT_EQ(unmade.error().message(), "open " + gone.path().string() + "/B.t.md: no such file or directory");
}

// The names of one template share their suffix: a suffix under which any of
// them is taken is skipped for all, and what a skipped try created is gone.
TEST(NamingTest, ReservedNamesShareOneSuffix) {
  TempDir d;
  std::string run = d.path().string();
  d.WriteFile("A.t.tex", "left by a failed run");
  d.WriteFile("A.t_2.pdf", "");
  {
    // The plain suffix fails on the .tex and _2 fails on the .pdf, so _3 is the first one free for
    // both.
    auto names = ReserveOutputPaths(run, "A", "t", {".tex", ".pdf"});
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(names->suffix(), "_3");
    EXPECT_EQ(names->path(0), run + "/A.t_3.tex");
    EXPECT_EQ(names->path(1), run + "/A.t_3.pdf");
    EXPECT_FALSE(std::filesystem::exists(run + "/A.t.pdf"));
    EXPECT_FALSE(std::filesystem::exists(run + "/A.t_2.tex"));
    ASSERT_TRUE(names->WriteOutput(0, "source", 0644));
    // The PDF is never made: its placeholder goes when the reservation does.
  }
  // A name that was written to outlives the reservation.
  EXPECT_EQ(testing::ReadFile(run + "/A.t_3.tex"), "source");
  EXPECT_FALSE(std::filesystem::exists(run + "/A.t_3.pdf"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(run)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ::testing::ElementsAre("A.t.tex", "A.t_2.pdf", "A.t_3.tex"));
}

// However long the person's name (or the template's), every output of a
// template can be written and installed: the name is cut between whole
// UTF-8 characters, and what is left still says whose it is.
TEST(NamingTest, LongNamesAreShortenedWhole) {
  struct Case {
    std::string name;
    std::string tmpl;
    std::string starts;
  } cases[] = {
      {std::string(400, 'a'), "modern-html", "Aaaa"},
      {"Zo\u00eb " + std::string(398, 'x'), "modern-latex", "Zo\u00eb_Xxx"},
      // Two-, three- and four-byte characters around every cut point.
      {std::string(119, 'a') + "\u00e9\u00e9\u00e9", "t", "Aaa"},
      {std::string(118, 'b') + "\u20ac\u20ac\u20ac", "t", "Bbb"},
      {std::string(117, 'c') + "\U0001F600\U0001F600", "t", "Ccc"},
      {"Jane " + std::string(200, '.'), std::string(300, 'T'), "Jane.TTT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    TempDir d;
    const std::string base = GenerateOutputBaseName(c.name);
    const std::string stem = OutputStem(base, c.tmpl);
    EXPECT_THAT(stem, ::testing::StartsWith(c.starts));
    EXPECT_LE(stem.size(), kMaxOutputBaseBytes + 1 + kMaxOutputTemplateBytes);
    // Whole characters only: the text decodes as it was written.
    for (size_t i = 0; i < stem.size();) {
      auto [r, n] = base::DecodeRune(std::string_view(stem).substr(i));
      ASSERT_FALSE(r == base::kRuneError && n == 1) << "cut inside a character at byte " << i;
      i += n;
    }
    auto names = ReserveOutputPaths(d.path().string(), base, c.tmpl, {".html", ".pdf", ".docx"});
    ASSERT_TRUE(names) << names.error().message();
    for (size_t i = 0; i < names->size(); ++i) {
      ASSERT_TRUE(names->WriteOutput(i, "whole", 0644)) << names->path(i);
      EXPECT_EQ(testing::ReadFile(names->path(i)), "whole");
    }
    // A second run in the same folder gets the suffixed names, still in reach.
    auto again = ReserveOutputPaths(d.path().string(), base, c.tmpl, {".html"});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->suffix(), "_2");
    ASSERT_TRUE(again->WriteOutput(0, "second", 0644));
  }
}

TEST(NamingTest, TemplateNames) {
  EXPECT_EQ(sanitizeTemplateNames({"b", "  a ", "", "a"}), (std::vector<std::string>{"a", "b"}));
  // A versioned name and its plain form count as different templates, so neither is merged away.
  EXPECT_EQ(sanitizeTemplateNames({"modern-html:v1.0.0", "modern-html"}),
            (std::vector<std::string>{"modern-html", "modern-html:v1.0.0"}));
}

}  // namespace
}  // namespace quillet::services
