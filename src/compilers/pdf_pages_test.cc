#include "src/compilers/pdf_pages.h"

#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

namespace quillet::compilers {
namespace {

TEST(CountPDFPagesTest, CountsPageObjectsByByteSearch) {
  struct Case {
    const char* name;
    std::string pdf;
    int pages;
  } cases[] = {
      {"empty", "", 0},
      {"no pages", "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n", 0},
      {"tree node and three pages",
       "1 0 obj << /Type /Pages /Kids [2 0 R 3 0 R 4 0 R] /Count 3 >> endobj\n"
       "2 0 obj << /Type /Page /Parent 1 0 R >> endobj\n"
       "3 0 obj << /Type /Page\n/Parent 1 0 R >> endobj\n"
       "4 0 obj << /Type /Page/Parent 1 0 R >> endobj\n",
       3},
      {"match at the very end", "<< /Type /Pages >> << /Type /Page", 1},
      {"written without the blank", "<< /Type/Page >> << /Type /Page >>", 1},
      {"only a tree node at the end", "<< /Type /Pages", 0},
      {"binary around", std::string("\0\xff/Type /Page\0", 14), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CountPDFPages(c.pdf), c.pages) << c.name;
}

std::string deflated(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
           static_cast<uLong>(text.size()));
  out.resize(size);
  return out;
}

// PDF 1.5 writers keep page objects in compressed object streams; a count of
// zero for such a file would be plainly wrong.
TEST(CountPDFPagesTest, LooksInsideCompressedObjectStreams) {
  std::string objects = "<< /Type /Pages /Count 2 >> << /Type /Page /Parent 1 0 R >> <</Type/Page>> <</Type/Pages>>";
  std::string pdf = "%PDF-1.5\n5 0 obj << /Type /ObjStm /Filter /FlateDecode >>\nstream\r\n" + deflated(objects) +
                    "\nendstream\nendobj\n6 0 obj << /Filter /FlateDecode >>\nstream\n" + deflated("BT (x) Tj ET") +
                    "\nendstream\nendobj\n";
  EXPECT_EQ(CountPDFPages(pdf), 2);
  // Plain page objects win: the compressed streams are only read when there are none.
  EXPECT_EQ(CountPDFPages(pdf + "<< /Type /Page >>"), 1);
  // A stream that does not inflate counts nothing and does not stop the search.
  EXPECT_EQ(CountPDFPages("stream\nnot zlib\nendstream stream\n" + deflated("/Type /Page ") + "\nendstream"), 1);
  EXPECT_EQ(CountPDFPages("stream\n" + deflated(objects)), 0);  // cut off before endstream
}

}  // namespace
}  // namespace quillet::compilers
