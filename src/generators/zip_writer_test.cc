/*
 * Writes archives in memory and reads one back with libarchive to compare names, order and
 * content. The flag for non-ASCII names is checked in the raw bytes instead. Both tests also
 * confirm that a finished writer refuses further calls.
 */
#include "src/generators/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace quillet::generators {
namespace {

// Reads an archive back with libarchive: (name, content) in stored order.
std::vector<std::pair<std::string, std::string>> readZip(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* entry;
  // A warning still yields an entry, so the loop goes on; the end of the archive or a worse result
  // stops it.
  for (int r; (r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
    std::string content;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
    EXPECT_GE(n, 0) << archive_error_string(a);
    // The name can be null, and building a std::string from null is undefined.
    const char* name = archive_entry_pathname_utf8(entry);
    out.emplace_back(name ? name : "", std::move(content));
  }
  archive_read_free(a);
  return out;
}

TEST(ZipWriterTest, EntriesRoundTripInOrder) {
  ZipWriter w;
  std::string big(200000, 'x');
  // Changing every seventh byte breaks up the single long run while leaving the data easy to
  // compress.
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(w.Add("[Content_Types].xml", "<Types/>"));
  ASSERT_TRUE(w.Add("_rels/.rels", ""));
  ASSERT_TRUE(w.Add("word/document.xml", big));
  auto bytes = w.Finish();
  ASSERT_TRUE(bytes);
  EXPECT_LT(bytes->size(), big.size() / 2);  // compressed
  auto entries = readZip(*bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (std::pair<std::string, std::string>{"[Content_Types].xml", "<Types/>"}));
  EXPECT_EQ(entries[1].first, "_rels/.rels");
  EXPECT_EQ(entries[1].second, "");
  EXPECT_EQ(entries[2].second, big);
  EXPECT_FALSE(w.Add("late", "x"));
  EXPECT_FALSE(w.Finish());
}

TEST(ZipWriterTest, NonASCIINamesCarryTheUTF8Flag) {
  ZipWriter w;
  ASSERT_TRUE(w.Add("word/m\xC3\xA9" "dia.xml", "x"));
  auto bytes = w.Finish();
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 8u);
  // The local header keeps its flags in bytes 6 and 7, low byte first, so 0x800 appears as 0x08 in
  // byte 7.
  EXPECT_EQ(static_cast<unsigned char>((*bytes)[7]) & 0x08, 0x08);  // general-purpose bit 11
  EXPECT_NE(bytes->find("word/m\xC3\xA9" "dia.xml"), std::string::npos);
  EXPECT_FALSE(w.Finish());
}

}  // namespace
}  // namespace quillet::generators
