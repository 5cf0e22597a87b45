// The metadata writer on a PDF the real Chromium printed: the fields read
// back with poppler, and the pages' text is what it was.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/pdf_metadata.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using quillet::testing::PdfInfoField;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

TEST(PDFMetadataChromiumTest, FieldsReadBackAndTextIsUnchanged) {
  TempDir dir;
  const std::string pdf = dir.Join("cv.pdf");
  auto printed = NewHTMLToPDFCompiler(base::Logger::Discard())
                     .Compile("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>about:blank</title></head>"
                              "<body><h1>李明华 Zoë</h1><p>Distributed systems, twenty-two years.</p>"
                              "<p style=\"break-before: page\">Second page</p></body></html>",
                              pdf);
  ASSERT_TRUE(printed) << printed.error().message();
  const std::string text = quillet::testing::PdfText(pdf, {"-enc", "UTF-8"});
  const std::string layout = quillet::testing::PdfText(pdf, {"-enc", "UTF-8", "-layout"});
  const std::string producer = PdfInfoField(pdf, "Producer");
  ASSERT_FALSE(text.empty());

  PDFMetadata meta{.title = "李明华 Zoë \u2013 Resume",
                   .author = "李明华 Zoë",
                   .subject = "Staff Engineer",
                   .keywords = {"Go", "C++", "分布式数据库"},
                   .creator = "quillet 9.9"};
  ASSERT_TRUE(SetPDFMetadata(pdf, meta));
  EXPECT_EQ(PdfInfoField(pdf, "Title"), "李明华 Zoë \u2013 Resume");
  EXPECT_EQ(PdfInfoField(pdf, "Author"), "李明华 Zoë");
  EXPECT_EQ(PdfInfoField(pdf, "Subject"), "Staff Engineer");
  EXPECT_EQ(PdfInfoField(pdf, "Keywords"), "Go, C++, 分布式数据库");
  EXPECT_EQ(PdfInfoField(pdf, "Creator"), "quillet 9.9");
  EXPECT_EQ(PdfInfoField(pdf, "Producer"), producer);  // the engine's own
  EXPECT_EQ(PdfInfoField(pdf, "Pages"), "2");
  EXPECT_EQ(PdfInfoField(pdf, "Metadata Stream"), "yes");
  std::string xmp = quillet::testing::PdfXMP(pdf);
  EXPECT_THAT(xmp, HasSubstr("<dc:creator><rdf:Seq><rdf:li>李明华 Zoë</rdf:li></rdf:Seq></dc:creator>"));
  EXPECT_THAT(xmp, HasSubstr("<pdf:Producer>" + producer + "</pdf:Producer>"));
  EXPECT_THAT(xmp, HasSubstr("<xmp:CreateDate>"));
  // The pages are untouched: the same text, in the same places.
  EXPECT_EQ(quillet::testing::PdfText(pdf, {"-enc", "UTF-8"}), text);
  EXPECT_EQ(quillet::testing::PdfText(pdf, {"-enc", "UTF-8", "-layout"}), layout);

  // Writing again replaces, never adds: the same document gives the same
  // bytes, and an empty field is removed.
  std::string once = ReadFile(pdf);
  ASSERT_TRUE(SetPDFMetadata(pdf, meta));
  EXPECT_EQ(ReadFile(pdf), once);
  meta.subject.clear();
  ASSERT_TRUE(SetPDFMetadata(pdf, meta));
  EXPECT_EQ(PdfInfoField(pdf, "Subject"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace quillet::compilers
