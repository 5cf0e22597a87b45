/*
 * Runs the loaders and ResolvePhoto on real files in temporary folders and compares error texts
 * whole, so a reworded message in the service or the loader breaks a test here. Many expected
 * texts hold temporary paths and are therefore built at run time. Log output is checked by giving
 * the logger a temporary file and reading it back through logged.
 */
#include "src/services/resume_service.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "src/base/file_system.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

using quillet::testing::ScopedCwd;
using quillet::testing::TempDir;

TEST(ResumeServiceTest, LoadResumeThroughRelativePath) {
  TempDir d;
  d.WriteFile("cv/me.json", R"({"contact":{"name":"Ada","email":"a@b"},"skills":{},"summary":"x"})");
  // With cv as the working folder the path climbs out and comes back in, covering both the .. and
  // the . part.
  ScopedCwd cwd(d.path() / "cv");
  auto r = LoadResume("../cv/./me.json");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->resume.contact.name, "Ada");
  EXPECT_EQ(r->format, "json");
  // Sections are listed as their keys stand in the JSON, without contact; the empty skills object
  // still counts.
  EXPECT_EQ(r->section_order, (std::vector<std::string>{"skills", "summary"}));
}

TEST(ResumeServiceTest, LoadResumeErrors) {
  TempDir d;
  // A missing name already fails in the loader, a missing email only in validation, which is why
  // the two messages begin differently.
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
               "of object key string (" + broken + ":1:26)"},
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

// Generate, watch and batch read their resume through LoadResume: a named
// pipe or a link to a device is refused at once instead of waiting for a
// writer or reading without end, and a pipe replaced by a file is read.
TEST(ResumeServiceTest, SpecialFilesAreRefusedWithoutWaiting) {
  TempDir d;
  const std::string fifo = d.Join("pipe.json");
  // No process holds the writing end, so a plain blocking open for reading would hang the test
  // here rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string zero = d.Join("zero.json");
  // The device is reached through a link and never runs out of bytes, so a read to the end would
  // not finish.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string huge = d.Join("huge.md");
  {
    std::FILE* f = std::fopen(huge.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // One byte past the limit, set by length alone so that no 16 MiB have to be written.
    ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(base::kMaxInputFileBytes) + 1), 0);  // sparse
    std::fclose(f);
  }
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {fifo, "error loading resume data: failed to read file: " + fifo + " is not a regular file (a named pipe)"},
      {zero, "error loading resume data: failed to read file: " + zero + " is not a regular file (a character device)"},
      {huge, "error loading resume data: failed to read file: " + huge +
                 " is larger than 16 MiB, the most a resume file may hold"},
  };
  for (const auto& c : cases) {
    auto r = LoadResume(c.path, base::Logger::Discard());
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
    auto v = ValidateResume(c.path);
    ASSERT_FALSE(v) << c.path;
    // ValidateResume reports the same cause behind its own prefix, so the expected text is the
    // case's with LoadResume's prefix cut off.
    EXPECT_EQ(v.error().message(), "failed to load resume data: failed to read file: " +
                                       c.message.substr(std::string("error loading resume data: failed to read file: ").size()));
  }
  // The pipe has to go first: opening it for writing would wait for a reader.
  std::filesystem::remove(fifo);
  d.WriteFile("pipe.json", R"({"contact":{"name":"Ada","email":"a@b"}})");
  auto now = LoadResume(fifo, base::Logger::Discard());
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_EQ(now->resume.contact.name, "Ada");
}

TEST(ResumeServiceTest, ValidateResumeListsBrokenRules) {
  TempDir d;
  std::string ok = d.WriteFile("ok.json", R"({"contact":{"name":"Ada","email":"a@b"}})");
  std::string no_email = d.WriteFile("e.json", R"({"contact":{"name":"Ada"}})");
  auto good = ValidateResume(ok);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->empty());
  // A missing email is a successful call with one entry, while the missing name further down is an
  // error, since the loader refuses it before the rules are run.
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
  // A stream that was written to must be flushed or repositioned before it is read; rewind also
  // takes it back to the first byte.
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
  // work has a counterpart in the record and becomes experience; hobbies has none and must show up
  // both as unplaced and as a warning.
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
  // Has to be read before fclose, because closing a tmpfile deletes it.
  std::string text = logged(log);
  std::fclose(log);
  EXPECT_NE(text.find(R"("msg":"Reading a JSON Resume document","file":")" + path + "\""), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("level":"warn")"), std::string::npos) << text;
  // In the log line the quotes around Chess are escaped as JSON, whereas the unplaced entry above
  // holds them bare.
  EXPECT_NE(text.find(R"(hobbies[0] \"Chess\": no place in the resume record)"), std::string::npos) << text;

  // A quillet file logs nothing, with or without a byte-order mark.
  std::string own = d.WriteFile("own.json", "\xEF\xBB\xBF{\"contact\":{\"name\":\"Ada\",\"email\":\"a@b\"}}");
  std::FILE* quiet = std::tmpfile();
  auto q = LoadResume(own, base::Logger(quiet));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->format, "json");
  // Compares the whole output, so a single line of any level fails the test.
  EXPECT_EQ(logged(quiet), "");
  std::fclose(quiet);

  // The mapping's result still has to pass validation.
  std::string no_email = d.WriteFile("ne.json", R"({"basics":{"name":"Ada"}})");
  EXPECT_EQ(LoadResume(no_email, base::Logger::Discard()).error().message(),
            "validation error: validation failed with 1 errors: Email is required");
}

// A photo is a picture beside the resume or a data: URI of one; anything
// else is left out with the reason, and the resume still loads.
TEST(ResumeServiceTest, PhotoIsAPictureBesideTheResume) {
  TempDir d;
  // The signature's 8 bytes and the 4 of the filler text make 12, which encode to 16 base64
  // characters without padding.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  d.WriteFile("cv/img/me.png", png);
  d.WriteFile("cv/face.jpg", "\xFF\xD8\xFF\xE0 jpeg");
  d.WriteFile("cv/notes.txt", "not a picture");
  // The signature comes on top of the 8 MiB, making the file 8 bytes too large.
  d.WriteFile("cv/big.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(8 << 20, 'x'));
  std::filesystem::create_directories(d.path() / "cv/folder.png");
  // The file itself is not written until further down: ResolvePhoto uses this path only for its
  // folder.
  const std::string resume = d.Join("cv/resume.json");
  struct Case {
    std::string image;
    std::string want;  // the data: URI, or the error's text
    bool ok;
  } cases[] = {
      {"img/me.png", "data:image/png;base64,iVBORw0KGgpyZXN0", true},
      {"./face.jpg", "data:image/jpeg;base64,/9j/4CBqcGVn", true},
      {"data:image/webp;base64,UklGRg==", "data:image/webp;base64,UklGRg==", true},
      {"data:text/html,<script>", "a data: URI of a PNG, JPEG, GIF, WebP or SVG picture is expected", false},
      {"notes.txt", d.Join("cv/notes.txt") + " is not a PNG, JPEG, GIF, WebP or SVG picture", false},
      {"missing.png", "cannot read " + d.Join("cv/missing.png"), false},
      {"folder.png", d.Join("cv/folder.png") + " is not a regular file", false},
      {"big.png", d.Join("cv/big.png") + " is larger than 8 MiB", false},
      {"https://example.com/me.png", "a path relative to the resume file or a data: URI is expected", false},
  };
  for (const auto& c : cases) {
    auto got = ResolvePhoto(c.image, resume);
    // Must stop on a mismatch, since the next line reads the value or the error according to c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.image;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.image;
  }

  d.WriteFile("cv/resume.json", R"({"contact":{"name":"Ada","email":"a@b","image":"img/me.png"}})");
  auto loaded = LoadResume(resume, base::Logger::Discard());
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->photo, "data:image/png;base64,iVBORw0KGgpyZXN0");
  // The record keeps the reference as written; only photo holds the encoded picture.
  EXPECT_EQ(loaded->resume.contact.image, "img/me.png");

  d.WriteFile("cv/resume.json", R"({"contact":{"name":"Ada","email":"a@b","image":"notes.txt"}})");
  std::FILE* log = std::tmpfile();
  auto without = LoadResume(resume, base::Logger(log));
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->photo, "");
  std::string text = logged(log);
  std::fclose(log);
  EXPECT_NE(text.find(R"("msg":"The photo is left out","image":"notes.txt")"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillet::services
