#include "src/compilers/pdf_pages.h"

#include <string>

#include <zlib.h>

namespace quillet::compilers {

namespace {

constexpr std::string_view kNeedle = "/Type /Page";

int countMatches(std::string_view bytes, std::string_view needle = kNeedle) {
  int count = 0;
  size_t pos = 0;
  while ((pos = bytes.find(needle, pos)) != std::string_view::npos) {
    pos += needle.size();
    if (pos < bytes.size() && bytes[pos] == 's') continue;
    ++count;
  }
  return count;
}

// Inflates a zlib stream; stops quietly at the first error, keeping what came
// out until then, and at `limit` bytes.
std::string inflateStream(std::string_view in, size_t limit) {
  std::string out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < limit) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (zs.avail_out != 0 && rc == Z_OK && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  return out;
}

// The same search inside the Flate-compressed streams, where PDF 1.5
// writers (xelatex, pdflatex) keep their page objects. Inside them names are
// often written without the blank (xdvipdfmx writes "/Type/Page"), so both
// spellings count there.
int countInObjectStreams(std::string_view pdf) {
  constexpr size_t kLimit = 64u << 20;  // per stream, against decompression bombs
  int count = 0;
  size_t pos = 0;
  while ((pos = pdf.find("stream", pos)) != std::string_view::npos) {
    size_t start = pos + 6;
    // "endstream" also contains "stream"; only a keyword at a line start counts.
    if (pos >= 3 && pdf.substr(pos - 3, 3) == "end") {
      pos = start;
      continue;
    }
    if (start < pdf.size() && pdf[start] == '\r') ++start;
    if (start < pdf.size() && pdf[start] == '\n') ++start;
    size_t end = pdf.find("endstream", start);
    if (end == std::string_view::npos) break;
    std::string text = inflateStream(pdf.substr(start, end - start), kLimit);
    count += countMatches(text) + countMatches(text, "/Type/Page");
    pos = end + 9;
  }
  return count;
}

}  // namespace

int CountPDFPages(std::string_view pdf) {
  int count = countMatches(pdf);
  if (count > 0) return count;
  return countInObjectStreams(pdf);
}

}  // namespace quillet::compilers
