#include "src/compilers/pdf_pages.h"

namespace quillet::compilers {

int CountPDFPages(std::string_view pdf) {
  constexpr std::string_view kNeedle = "/Type /Page";
  int count = 0;
  size_t pos = 0;
  while ((pos = pdf.find(kNeedle, pos)) != std::string_view::npos) {
    pos += kNeedle.size();
    if (pos < pdf.size() && pdf[pos] == 's') continue;
    ++count;
  }
  return count;
}

}  // namespace quillet::compilers
