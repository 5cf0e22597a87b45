#include "src/compilers/pdf_fill.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillet::compilers {
namespace {

// A PDF of US Letter pages, one content stream (uncompressed) each, with a
// right cross-reference table.
std::string pdfOfPages(const std::vector<std::string>& contents) {
  std::vector<std::string> objects;
  const size_t n = contents.size();
  std::string kids;
  for (size_t i = 0; i < n; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
  for (size_t i = 0; i < n; ++i) {
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R >>", 4 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", contents[i].size(), contents[i]));
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010d} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

TEST(PageFillTest, LowestLineOfTextPerPage) {
  const std::vector<std::string> pages = {
      // Positioned by Tm, then moved down by Td, TD and T*.
      "BT /F1 10 Tf 1 0 0 1 72 700 Tm (top) Tj 0 -20 Td (next) Tj 0 -30 TD (after) Tj T* (last) Tj ET",
      // Chromium's way: the page flipped by cm, text placed from the top.
      "q 1 0 0 -1 0 792 cm BT 1 0 0 -1 40 100 Tm [(a) -20 (b)] TJ 1 0 0 -1 40 500 Tm <0041> Tj ET Q",
      // A footer in the bottom band, an empty string and an image do not count.
      "BT 1 0 0 1 72 600 Tm (body) Tj 1 0 0 1 72 20 Tm (Page 2 of 2) Tj 1 0 0 1 72 100 Tm () Tj ET "
      "q 100 0 0 100 72 60 cm /Im1 Do Q BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI",
      // No text at all.
      "0 0 1 rg 0 0 612 792 re f",
  };
  auto fills = MeasurePageFill(pdfOfPages(pages));
  ASSERT_TRUE(fills) << fills.error().message();
  ASSERT_EQ(fills->size(), 4u);
  for (const PageFill& f : *fills) EXPECT_DOUBLE_EQ(f.height, 792);
  // 700 - 20 - 30 - 30 (T* moves by the leading TD set).
  EXPECT_DOUBLE_EQ((*fills)[0].lowest_text, 620);
  EXPECT_DOUBLE_EQ((*fills)[1].lowest_text, 292);
  EXPECT_DOUBLE_EQ((*fills)[2].lowest_text, 600);
  EXPECT_DOUBLE_EQ((*fills)[3].lowest_text, 792);
  EXPECT_DOUBLE_EQ((*fills)[3].Reach(), 0);
  EXPECT_NEAR((*fills)[1].Reach(), 500.0 / 792, 1e-9);
}

TEST(PageFillTest, FooterBandIsAParameter) {
  auto fills = MeasurePageFill(pdfOfPages({"BT 1 0 0 1 72 20 Tm (foot) Tj ET"}), 0);
  ASSERT_TRUE(fills);
  EXPECT_DOUBLE_EQ((*fills)[0].lowest_text, 20);
}

TEST(PageFillTest, NotAPDF) {
  auto fills = MeasurePageFill("hello");
  ASSERT_FALSE(fills);
  EXPECT_EQ(fills.error().message().rfind("failed to read PDF for page fill: ", 0), 0u) << fills.error().message();
}

}  // namespace
}  // namespace quillet::compilers
