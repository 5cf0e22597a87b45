/*
 * Formats string lists in Go's quoted style and measures how many single-byte edits separate two
 * strings; the functions share no state.
 */
#include "src/cli/strconv.h"

#include <algorithm>
#include <cctype>

#include "src/base/gofmt.h"

namespace quillet::cli {

std::string GoQuoteListBackquoted(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    if (base::GoCanBackquote(items[i])) {
      out += '`';
      out += items[i];
      out += '`';
    } else {
      out += base::GoQuote(items[i]);
    }
  }
  out += ']';
  return out;
}

size_t Levenshtein(std::string_view a, std::string_view b, bool ignore_case) {
  auto same = [ignore_case](char x, char y) {
    if (!ignore_case) return x == y;
    // A plain char may be negative, which tolower does not accept, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  // Two rows stand in for the full table: prev[j] is the distance from a's first i-1 bytes to b's
  // first j.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev; with a empty it still holds 0..b.size(), giving
  // b's length.
  return prev[b.size()];
}

}  // namespace quillet::cli
