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
      // A folder is named as one, not as missing.
      {d.path().string(), "input is a folder, not a resume file: " + d.path().string()},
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

// Reads what a logger wrote into a temporary file.
std::string logged(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(ResumeServiceTest, JSONResumeIsReadThroughItsMapping) {
  TempDir d;
  std::string path = d.WriteFile("resume.json", R"({"basics":{"name":"Ada","email":"ada@example.com",
    "summary":"Engines."},"work":[{"name":"Acme","position":"Engineer","startDate":"2020-01"}],
    "hobbies":[{"name":"Chess"}]})");
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  auto r = LoadResume(path, base::Logger(log));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->format, "jsonresume");
  EXPECT_EQ(r->resume.contact.email, "ada@example.com");
  ASSERT_EQ(r->resume.experience.positions.size(), 1u);
  EXPECT_EQ(r->resume.experience.positions[0].company, "Acme");
  EXPECT_EQ(r->section_order, (std::vector<std::string>{"summary", "experience"}));
  EXPECT_EQ(r->unplaced, std::vector<std::string>{"hobbies[0] \"Chess\": no place in the resume record"});
  std::string text = logged(log);
  std::fclose(log);
  EXPECT_NE(text.find(R"("msg":"Reading a JSON Resume document","file":")" + path + "\""), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("level":"warn")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(hobbies[0] \"Chess\": no place in the resume record)"), std::string::npos) << text;

  // A quillet file logs nothing, with or without a byte-order mark.
  std::string own = d.WriteFile("own.json", "\xEF\xBB\xBF{\"contact\":{\"name\":\"Ada\",\"email\":\"a@b\"}}");
  std::FILE* quiet = std::tmpfile();
  auto q = LoadResume(own, base::Logger(quiet));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->format, "json");
  EXPECT_EQ(logged(quiet), "");
  std::fclose(quiet);

  // The mapping's result still has to pass validation.
  std::string no_email = d.WriteFile("ne.json", R"({"basics":{"name":"Ada"}})");
  EXPECT_EQ(LoadResume(no_email, base::Logger::Discard()).error().message(),
            "validation error: validation failed with 1 errors: Email is required");
}

}  // namespace
}  // namespace quillet::services
