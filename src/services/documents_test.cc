#include "src/services/documents.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/file_system.h"
#include "src/compilers/test_util.h"
#include "src/services/generate.h"
#include "testing/faulty_file_system.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

// Names pasted from elsewhere reach the PDF's title and author as one clean
// line: a NUL does not cut them short, and no control character stays raw.
TEST(StampPDFsTest, PDFMetadataIsCleanText) {
  struct Case {
    std::string name;
    std::string author;
  } cases[] = {
      {std::string("Jane\0Doe", 8), "Jane Doe"},
      {"Jane\vDoe", "Jane Doe"},
      {"Jane \t\r\n Doe\x7f", "Jane Doe"},
      {"\x1b[31mJane\x1b[0m Doe", "[31mJane [0m Doe"},
      {"Zo\u00eb\u0085Smith", "Zo\u00eb Smith"},  // C1 next line
      {"Ada Lovelace", "Ada Lovelace"},
  };
  for (const Case& c : cases) {
    resume::Resume r;
    r.contact.name = c.name;
    compilers::PDFMetadata meta = PDFMetadataOf(r, "1.2.3");
    EXPECT_EQ(meta.author, c.author);
    EXPECT_EQ(meta.title, c.author + " \u2013 Resume");
    EXPECT_EQ(meta.creator, "quillet 1.2.3");
  }
}

// A PDF whose stamped copy cannot be written fails the stamping, and the
// browser's PDF stays whole under its name; one the PDF library cannot read
// only warns.
TEST(StampPDFsTest, StampingThatCannotBeWrittenFails) {
  TempDir d;
  const std::string original = quillet::testing::HandWrittenPDF(2000);
  const std::string pdf = d.WriteFile("Jane_Doe.t.pdf", original);
  const std::string notes = d.WriteFile("Notes.t.pdf", "not a PDF\n");
  std::vector<GenerationResult> results = {
      {.template_name = "t", .output_format = OutputFormat::kPDF, .output_path = notes},
      {.template_name = "t", .output_format = OutputFormat::kPDF, .output_path = pdf},
  };
  resume::Resume r;
  r.contact.name = "Jane Doe";
  const compilers::PDFMetadata meta = PDFMetadataOf(r, "1.0");
  compilers::CapturedLog log;
  {
    quillet::testing::FaultyFileSystem faulty;
    faulty.Fail(quillet::testing::FaultyFileSystem::kWrite, ENOSPC, ".tmp-");
    base::ScopedFileSystem use(faulty);
    auto st = StampPDFs(log.logger(), results, meta);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(),
                ::testing::StartsWith("failed to set the metadata of " + pdf + ": failed to write PDF: write " + pdf +
                                      ".tmp-"));
    EXPECT_EQ(base::ErrnoOf(st.error()), ENOSPC);
  }
  EXPECT_EQ(ReadFile(pdf), original);
  EXPECT_THAT(log.Text(), HasSubstr("Could not set the metadata of " + notes + ": failed to read PDF: "));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ElementsAre("Jane_Doe.t.pdf", "Notes.t.pdf"));

  // With room, the same call stamps it.
  ASSERT_TRUE(StampPDFs(base::Logger::Discard(), results, meta));
  EXPECT_EQ(quillet::testing::PdfInfoField(pdf, "Title"), "Jane Doe \u2013 Resume");
}

}  // namespace
}  // namespace quillet::services
