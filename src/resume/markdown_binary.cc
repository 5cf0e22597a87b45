// Telling a file that is not text from a Markdown resume before reading it:
// a picture or a PDF named ".md" must be refused, saying what it is, rather
// than read into a resume named after its first bytes.

#include <string>
#include <string_view>

#include "src/base/utf8.h"
#include "src/resume/markdown_internal.h"

namespace quillet::resume::md {

namespace {

struct Signature {
  std::string_view magic;
  size_t at;
  std::string_view what;
};

// File signatures of what people mistake for their resume's text: the
// pictures, documents and archives a resume is saved as.
constexpr Signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 0, "a PNG image"},
    {"%PDF-", 0, "a PDF document"},
    {"\xFF\xD8\xFF", 0, "a JPEG image"},
    {"GIF87a", 0, "a GIF image"},
    {"GIF89a", 0, "a GIF image"},
    {"WEBP", 8, "a WebP image"},
    {"II*\0", 0, "a TIFF image"},
    {"MM\0*", 0, "a TIFF image"},
    {"ftypheic", 4, "a HEIC image"},
    {"ftyp", 4, "a video or an image (ISO media)"},
    {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0, "an old Office document (.doc, .xls)"},
    {"{\\rtf", 0, "an RTF document (save it as plain text or Markdown)"},
    {"\x1F\x8B", 0, "a gzip archive"},
    {"7z\xBC\xAF\x27\x1C", 0, "a 7-Zip archive"},
    {"Rar!\x1A\x07", 0, "a RAR archive"},
    {"\x7F" "ELF", 0, "a program (ELF)"},
    {"MZ", 0, "a Windows program"},
    {"\xFF\xFE", 0, "UTF-16 text (save it as UTF-8)"},
    {"\xFE\xFF", 0, "UTF-16 text (save it as UTF-8)"},
};

}  // namespace

std::optional<std::string> binaryKind(std::string_view data) {
  for (const Signature& s : kSignatures) {
    if (data.size() >= s.at + s.magic.size() && data.substr(s.at, s.magic.size()) == s.magic) {
      // "MZ" alone starts words too ("MZ Consulting"): a program has NUL
      // bytes right after it.
      if (s.magic == "MZ" && data.substr(0, 64).find('\0') == std::string_view::npos) continue;
      return std::string(s.what);
    }
  }
  if (data.starts_with("PK\x03\x04")) {
    std::string_view head = data.substr(0, 4096);
    if (head.find("word/") != std::string_view::npos) return std::string("a Word document (.docx)");
    if (head.find("[Content_Types].xml") != std::string_view::npos) return std::string("an Office document");
    if (head.find("mimetypeapplication/vnd.oasis.opendocument") != std::string_view::npos) {
      return std::string("an OpenDocument file (.odt)");
    }
    return std::string("a ZIP archive");
  }
  // Text holds no NUL bytes, and malformed UTF-8 stays rare in it even in
  // another encoding (Latin-1 accents): past one byte in ten of the first
  // 64 KiB it is no text the reader can read.
  std::string_view head = data.substr(0, 64 << 10);
  if (head.find('\0') != std::string_view::npos) return std::string("a binary file (it holds NUL bytes)");
  size_t bad = 0;
  for (std::string_view rest = head; !rest.empty();) {
    auto [r, n] = base::DecodeRune(rest);
    if (n == 0) n = 1;
    if (r == 0xFFFD && !rest.starts_with("\xEF\xBF\xBD")) bad += n;
    rest.remove_prefix(n);
  }
  if (bad > 16 && bad * 10 > head.size()) return std::string("a binary file (it is not UTF-8 text)");
  return std::nullopt;
}

}  // namespace quillet::resume::md
