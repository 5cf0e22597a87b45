#include "src/compilers/pdf_pages.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quillet::compilers
