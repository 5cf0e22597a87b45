// The metadata writer without outside programs: XMP dates and the packet,
// and the failures that must leave the file as it was.
#include "src/compilers/pdf_metadata.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/file_system.h"
#include "testing/pdf.h"
#include "testing/temp_dir.h"
#include "testing/tmpfs.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

// The rows cover how much of a date survives. Shorter input gives a shorter result, except that an
// hour without minutes gains them: D:2026010203 becomes 2026-01-02T03:00. A lone fifth digit, as
// in D:20261, makes the result empty, while an unreadable offset such as +0x'00' costs only the
// offset and keeps the date and time.
TEST(PDFMetadataTest, XMPDatesFromPDFDates) {
  struct Case {
    const char* pdf;
    const char* xmp;
  } cases[] = {
      {"D:20261218204000+00'00'", "2026-12-18T20:40:00+00:00"},
      {"D:20260102030405-05'30'", "2026-01-02T03:04:05-05:30"},
      {"D:20260102030405Z", "2026-01-02T03:04:05Z"},
      {"D:20260102030405Z00'00'", "2026-01-02T03:04:05Z"},
      {"20260102030405", "2026-01-02T03:04:05"},
      {"D:202601020304", "2026-01-02T03:04"},
      {"D:2026010203", "2026-01-02T03:00"},
      {"D:20260102", "2026-01-02"},
      {"D:2026", "2026"},
      {"D:20261", ""},
      {"D:", ""},
      {"", ""},
      {"yesterday", ""},
      {"D:20260102030405+0x'00'", "2026-01-02T03:04:05"},
  };
  // Streaming the input names the failing row, as the loop goes on after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(XMPDate(c.pdf), c.xmp) << c.pdf;
}

TEST(PDFMetadataTest, PacketHoldsEveryFieldEscaped) {
  PDFMetadata meta{.title = "Zoë <O'Brien> & \"Sons\" \u2013 Resume",
                   .author = "Zoë <O'Brien>",
                   .subject = "R&D lead",
                   .keywords = {"C++", "", "a<b", "Go"},
                   .creator = "quillet 1.2.3"};
  // The two dates differ by one second, so a packet that swapped creation and modification would
  // fail the checks below.
  std::string x = XMPPacket(meta, "Skia/PDF m156", "D:20260102030405+01'00'", "D:20260102030406+01'00'");
  EXPECT_THAT(x, StartsWith("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"));
  EXPECT_THAT(x, HasSubstr("<?xpacket end=\"w\"?>"));
  // The subject lands in dc:description, while dc:subject lists the keywords one by one and
  // pdf:Keywords joins them with a comma and a blank. The empty second keyword must leave no trace
  // in either.
  for (const char* want : {
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Zoë &lt;O'Brien&gt; &amp; &quot;Sons&quot; \u2013 "
           "Resume</rdf:li></rdf:Alt></dc:title>",
           "<dc:creator><rdf:Seq><rdf:li>Zoë &lt;O'Brien&gt;</rdf:li></rdf:Seq></dc:creator>",
           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">R&amp;D lead</rdf:li></rdf:Alt></dc:description>",
           "<dc:subject><rdf:Bag><rdf:li>C++</rdf:li><rdf:li>a&lt;b</rdf:li><rdf:li>Go</rdf:li></rdf:Bag></dc:subject>",
           "<pdf:Keywords>C++, a&lt;b, Go</pdf:Keywords>", "<pdf:Producer>Skia/PDF m156</pdf:Producer>",
           "<xmp:CreatorTool>quillet 1.2.3</xmp:CreatorTool>", "<xmp:CreateDate>2026-01-02T03:04:05+01:00</xmp:CreateDate>",
           "<xmp:ModifyDate>2026-01-02T03:04:06+01:00</xmp:ModifyDate>"}) {
    EXPECT_THAT(x, HasSubstr(want));
  }
  // Empty fields are left out, and so are control characters XML cannot hold.
  std::string bare = XMPPacket({.title = "A\x01" "B"}, "", "", "");
  // The literal is split because \x takes as many hex digits as follow, so an unsplit B would
  // become part of the escape.
  EXPECT_THAT(bare, HasSubstr(">AB</rdf:li>"));
  for (const char* absent : {"dc:creator", "dc:description", "dc:subject", "pdf:Keywords", "pdf:Producer",
                             "xmp:CreatorTool", "xmp:CreateDate"}) {
    EXPECT_THAT(bare, Not(HasSubstr(absent)));
  }
}

TEST(PDFMetadataTest, FailuresLeaveTheFileAsItWas) {
  TempDir dir;
  PDFMetadata meta{.title = "T"};
  // Nothing may be created at the missing path either: the count of one at the end allows for
  // notes.pdf alone.
  auto missing = SetPDFMetadata(dir.Join("none.pdf"), meta);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("failed to read PDF: "));

  std::string text = dir.WriteFile("notes.pdf", "not a PDF at all\n");
  auto bad = SetPDFMetadata(text, meta);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("failed to read PDF: "));
  EXPECT_EQ(ReadFile(text), "not a PDF at all\n");
  // Nothing staged beside it is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A disk that fills while the stamped copy is written: across PDFs of
// growing size on a 16 KiB file system, stamping either succeeds with the
// whole stamped file (the same bytes as where there is room) or fails and
// leaves the original untouched, and nothing is left beside it.
TEST(PDFMetadataTest, FullDiskWhileStampingKeepsTheOriginal) {
  TempDir dir;
  PDFMetadata meta{.title = "Jane Doe \u2013 Resume", .author = "Jane Doe", .keywords = {"C++", "Go"},
                   .creator = "quillet test"};
  int failed = 0, stamped_ok = 0;
  for (size_t padding = 0; padding <= 12 * 1024; padding += 256) {
    SCOPED_TRACE(fmt::format("padding {}", padding));
    const std::string original = quillet::testing::HandWrittenPDF(padding);
    std::string roomy = dir.WriteFile(fmt::format("roomy/{}.pdf", padding), original);
    ASSERT_TRUE(SetPDFMetadata(roomy, meta));
    const std::string want = ReadFile(roomy);

    std::string disk = dir.Join(fmt::format("disk-{}", padding));
    quillet::testing::ScopedTmpfs tmpfs(disk, "16k");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << tmpfs.error() << "); needs root";
    const std::string path = disk + "/resume.pdf";
    if (!base::WriteFile(path, original, 0644)) break;  // the original itself no longer fits
    auto done = SetPDFMetadata(path, meta);
    if (done) {
      ++stamped_ok;
      EXPECT_EQ(ReadFile(path), want);
    } else {
      ++failed;
      EXPECT_THAT(done.error().message(), StartsWith("failed to write PDF: "));
      EXPECT_EQ(base::ErrnoOf(done.error()), ENOSPC) << done.error().message();
      EXPECT_EQ(ReadFile(path), original);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(disk)) left.push_back(e.path().filename().string());
    EXPECT_THAT(left, ::testing::ElementsAre("resume.pdf"));
  }
  // The sweep went from PDFs that leave room for the stamped copy to PDFs
  // that do not.
  EXPECT_GT(stamped_ok, 0);
  EXPECT_GT(failed, 0);
}

// A batch stamps its workers' PDFs at the same time: every file gets its own
// metadata (and under ThreadSanitizer, the library's shared state is not
// raced on).
// The document's language: the catalogue's /Lang and XMP's dc:language;
// without one the file keeps what it had and the packet names none.
TEST(PDFMetadataTest, LanguageInTheCatalogueAndThePacket) {
  TempDir dir;
  std::string path = dir.WriteFile("de.pdf", quillet::testing::HandWrittenPDF());
  ASSERT_TRUE(SetPDFMetadata(path, {.title = "Jonas Weber \u2013 Lebenslauf", .language = "de-CH"}));
  std::string got = ReadFile(path);
  EXPECT_THAT(got, HasSubstr("/Lang (de-CH)"));
  EXPECT_THAT(got, HasSubstr("<dc:language><rdf:Bag><rdf:li>de-CH</rdf:li></rdf:Bag></dc:language>"));
  EXPECT_EQ(quillet::testing::PdfPages(path), 1);

  std::string plain = dir.WriteFile("plain.pdf", quillet::testing::HandWrittenPDF());
  ASSERT_TRUE(SetPDFMetadata(plain, {.title = "A"}));
  EXPECT_THAT(ReadFile(plain), Not(HasSubstr("/Lang")));
  EXPECT_THAT(XMPPacket({.title = "A"}, "", "", ""), Not(HasSubstr("dc:language")));
}

TEST(PDFMetadataTest, ManyThreadsStampAtOnce) {
  TempDir dir;
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  std::vector<std::string> paths;
  for (int i = 0; i < kThreads * kEach; ++i) paths.push_back(dir.WriteFile(fmt::format("r{:02d}.pdf", i), quillet::testing::HandWrittenPDF()));
  std::vector<std::string> errors(paths.size());
  std::vector<std::thread> threads;
  std::latch start(kThreads);  // all begin together, while the library is still untouched
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int k = 0; k < kEach; ++k) {
        size_t i = static_cast<size_t>(t * kEach + k);
        PDFMetadata meta;
        meta.title = fmt::format("Resume number {:02d}", i);
        auto done = SetPDFMetadata(paths[i], meta);
        if (!done) errors[i] = done.error().message();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(errors[i], "") << paths[i];
    std::string got = ReadFile(paths[i]);
    EXPECT_THAT(got, HasSubstr(fmt::format("<rdf:li xml:lang=\"x-default\">Resume number {:02d}</rdf:li>", i)));
    EXPECT_THAT(got, StartsWith("%PDF-"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(paths.size()));
}

}  // namespace
}  // namespace quillet::compilers
