#include "src/services/resume_service.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

using quillet::testing::ScopedCwd;
using quillet::testing::TempDir;

TEST(ResumeServiceTest, LoadResumeThroughRelativePath) {
  TempDir d;
  d.WriteFile("cv/me.json", R"({"contact":{"name":"Ada","email":"a@b"},"skills":{},"summary":"x"})");
  ScopedCwd cwd(d.path() / "cv");
  auto r = LoadResume("../cv/./me.json");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->resume.contact.name, "Ada");
  EXPECT_EQ(r->format, "json");
  EXPECT_EQ(r->section_order, (std::vector<std::string>{"skills", "summary"}));
}

TEST(ResumeServiceTest, LoadResumeErrors) {
  TempDir d;
  std::string no_name = d.WriteFile("a.json", R"({"contact":{"email":"a@b"}})");
  std::string no_email = d.WriteFile("b.json", R"({"contact":{"name":"Ada"}})");
  std::string broken = d.WriteFile("c.json", R"({"contact":{"name":"Ada",}})");
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {no_name, "error loading resume data: contact.name is required"},
      {no_email, "validation error: validation failed with 1 errors: Email is required"},
      {broken, "error loading resume data: failed to parse JSON: invalid character '}' looking for beginning "
               "of object key string"},
      {d.Join("missing.json"), "file does not exist: " + d.Join("missing.json")},
      {d.path().string(), "file does not exist: " + d.path().string()},
  };
  for (const auto& c : cases) {
    auto r = LoadResume(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ResumeServiceTest, ValidateResumeListsBrokenRules) {
  TempDir d;
  std::string ok = d.WriteFile("ok.json", R"({"contact":{"name":"Ada","email":"a@b"}})");
  std::string no_email = d.WriteFile("e.json", R"({"contact":{"name":"Ada"}})");
  auto good = ValidateResume(ok);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->empty());
  auto bad = ValidateResume(no_email);
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->size(), 1u);
  EXPECT_EQ((*bad)[0].field, "contact.email");
  EXPECT_EQ((*bad)[0].message, "Email is required");

  auto missing = ValidateResume(d.Join("nope.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "file does not exist: " + d.Join("nope.json"));
  std::string no_name = d.WriteFile("n.json", R"({"contact":{"email":"a@b"}})");
  EXPECT_EQ(ValidateResume(no_name).error().message(), "failed to load resume data: contact.name is required");
}

}  // namespace
}  // namespace quillet::services
