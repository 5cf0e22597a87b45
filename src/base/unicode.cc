/*
 * Scans UTF-8 rune by rune to find white space, and maps case through ICU. Trimming and splitting
 * share one helper that decodes a rune, tests it and reports its length, so a multi-byte space is
 * cut whole and a malformed byte advances the scan by one. Lower and upper case use a byte loop
 * for pure ASCII and otherwise go through ICU's UTF-16 string and back; title case goes through a
 * word iterator kept per thread.
 */
#include "src/base/unicode.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "src/base/utf8.h"

namespace quillet::base {

namespace {

// Sets *n even when the answer is false, since callers step over other runes by it too. Needs i <
// s.size(): at the end the length would be 0 and a scan would stand still.
bool spaceAt(std::string_view s, size_t i, size_t* n) {
  auto [r, len] = DecodeRune(s.substr(i));
  *n = len;
  return !(r == kRuneError && len == 1) && IsSpace(r);
}

bool isASCII(std::string_view s) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // below 0x80.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string toUTF8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString fromUTF8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
    default:
      return r > 0xFF && u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
  }
}

std::string_view TrimSpaceView(std::string_view s) {
  size_t b = 0, n = 0;
  while (b < s.size() && spaceAt(s, b, &n)) b += n;
  size_t end = b;
  for (size_t i = b; i < s.size(); i += n) {
    // `end` follows the last rune that is not space: for "a b " it stops at 3, keeping the inner
    // space. All-space input leaves it at `b`, giving an empty view.
    if (!spaceAt(s, i, &n)) end = i + n;
  }
  return s.substr(b, end - b);
}

std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0, n = 0;
  while (i < s.size()) {
    while (i < s.size() && spaceAt(s, i, &n)) i += n;
    size_t start = i;
    while (i < s.size() && !spaceAt(s, i, &n)) i += n;
    // Trailing space leaves start == i == s.size(), so no empty word is added.
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string ToLower(std::string_view s) {
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  icu::UnicodeString u = fromUTF8(s);
  // The root locale keeps the result independent of the process's locale, such as Turkish with its
  // dotless i.
  u.toLower(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string ToUpper(std::string_view s) {
  if (isASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  icu::UnicodeString u = fromUTF8(s);
  u.toUpper(icu::Locale::getRoot());
  return toUTF8(u);
}

std::string ToTitle(std::string_view s) {
  // Making a word-break iterator loads and compiles its rules, which costs
  // more than title-casing a heading; each thread keeps one and re-targets it.
  thread_local std::unique_ptr<icu::BreakIterator> words = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
    // The null stays for the thread's life, so ToTitle then returns its input unchanged there.
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  if (!words) return std::string(s);
  icu::UnicodeString u = fromUTF8(s);
  u.toTitle(words.get(), icu::Locale::getEnglish());
  return toUTF8(u);
}

}  // namespace quillet::base
