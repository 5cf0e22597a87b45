#include "src/services/naming.h"

#include <filesystem>

#include <gtest/gtest.h>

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
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a/b c", "A_b_C"},
  };
  for (const auto& c : cases) EXPECT_EQ(GenerateOutputBaseName(c.in), c.want) << c.in;
  EXPECT_EQ(toProperCase(""), "");
  EXPECT_EQ(toProperCase("ßtraße"), "SStraße");
}

TEST(NamingTest, RunDir) {
  base::Time t = base::Time::Date(2025, 3, 14, 9, 5, 59, 0, 3600);
  EXPECT_EQ(GenerateRunDir("/home/u/out/jane_doe_cv", t), "/home/u/out/jane_doe_cv/2025-03-14_09-05");
}

TEST(NamingTest, UniquePaths) {
  TempDir d;
  std::string run = d.path().string();
  auto first = EnsureUniqueOutputPath(run, "Jane_Van_Der_Berg", "modern-html", ".html");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, run + "/Jane_Van_Der_Berg.modern-html.html");
  d.WriteFile("Jane_Van_Der_Berg.modern-html.html", "x");
  EXPECT_EQ(*EnsureUniqueOutputPath(run, "Jane_Van_Der_Berg", "modern-html", "html"),
            run + "/Jane_Van_Der_Berg.modern-html_2.html");
  EXPECT_EQ(*EnsureUniqueOutputPath(run, " ", "", ""), run + "/Resume.template.pdf");
  // A folder of that name does not count as taken.
  std::filesystem::create_directories(d.path() / "Resume.template.pdf");
  EXPECT_EQ(*EnsureUniqueOutputPath(run, "", "", ""), run + "/Resume.template.pdf");
  // A template name cannot lead outside the run folder.
  auto sneaky = EnsureUniqueOutputPath(run, "A", "../../x", ".pdf");
  ASSERT_TRUE(sneaky);
  EXPECT_EQ(std::filesystem::path(*sneaky).parent_path(), d.path());

  TempDir full;
  full.WriteFile("B.t.md", "");
  for (int n = 2; n <= 9999; ++n) full.WriteFile("B.t_" + std::to_string(n) + ".md", "");
  auto none = EnsureUniqueOutputPath(full.path().string(), "B", "t", ".md");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "failed to find unique output filename in " + full.path().string());
}

TEST(NamingTest, TemplateNames) {
  EXPECT_EQ(sanitizeTemplateNames({"b", "  a ", "", "a"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sanitizeTemplateNames({"modern-html:v1.0.0", "modern-html"}),
            (std::vector<std::string>{"modern-html", "modern-html:v1.0.0"}));
}

}  // namespace
}  // namespace quillet::services
