// Text helpers of the Markdown reader: Go's strings semantics, folding for
// keyword tests, Markdown markup (headings, bold lines, links, tables).

#include "src/resume/markdown_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "src/base/gofmt.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/resume/loader.h"

namespace quillet::resume {

namespace md {

// ---------------------------------------------------------------------------
// Text helpers with Go's strings semantics.

// strings.TrimSpace: Unicode white space at both ends; a malformed byte is
// never space.
std::string_view trimSpace(std::string_view s) { return base::TrimSpaceView(s); }

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// strings.Split: n separators give n+1 pieces; "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Lower-cases a heading for keyword tests. Only ASCII letters and the two
// runes whose lower case is ASCII (U+0130 İ and U+212A Kelvin sign) can
// change what an ASCII keyword test sees; other bytes are kept as they are.
std::string lowerForKeywords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, n] = base::DecodeRune(s);
    if (r == 0x130) {
      out.push_back('i');
    } else if (r == 0x212A) {
      out.push_back('k');
    } else if (n == 1 && r < 0x80) {
      char c = s[0];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    } else {
      out.append(s.substr(0, n == 0 ? 1 : n));
    }
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

// strings.TrimLeft(s, "–—-").
std::string_view trimLeadingDashes(std::string_view s) {
  for (;;) {
    if (s.starts_with("-")) {
      s.remove_prefix(1);
    } else if (s.starts_with("\u2013") || s.starts_with("\u2014")) {
      s.remove_prefix(3);
    } else {
      return s;
    }
  }
}

void appendPieces(std::string_view list, Slice<std::string>& out) {
  for (std::string_view piece : split(list, ',')) {
    piece = trimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
}

bool isThematicBreak(std::string_view line) { return line == "---" || line == "***" || line == "___"; }

// ---------------------------------------------------------------------------
// Folding for keyword tests: lower case, accents dropped ("Expérience" reads
// as "experience", "Fähigkeiten" as "fahigkeiten").

std::string foldText(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return lowerForKeywords(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(u, status);
    if (U_SUCCESS(status)) u = decomposed;
  }
  // Marks are dropped from Latin, Greek and Cyrillic letters only: the
  // voiced marks of kana are part of the letter.
  icu::UnicodeString kept;
  UChar32 base = 0;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) {
      kept.append(c);
      base = c;
    } else if (base >= 0x530) {
      kept.append(c);
    }
    i += U16_LENGTH(c);
  }
  if (U_SUCCESS(status)) {
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
      icu::UnicodeString composed = nfc->normalize(kept, status);
      if (U_SUCCESS(status)) kept = composed;
    }
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

// True when `word` starts a word of `folded` (the text before it is not a
// letter or digit). CJK keywords match anywhere, those scripts having no
// blanks between words.
bool hasWord(std::string_view folded, std::string_view word) {
  bool cjk = static_cast<unsigned char>(word[0]) >= 0xE0;
  for (size_t at = folded.find(word); at != std::string_view::npos; at = folded.find(word, at + 1)) {
    if (cjk || at == 0) return true;
    unsigned char before = static_cast<unsigned char>(folded[at - 1]);
    if (!(std::isalnum(before) || before >= 0x80)) return true;
  }
  return false;
}

bool hasAnyWord(std::string_view folded, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (hasWord(folded, w)) return true;
  }
  return false;
}

// Every occurrence of each `from` replaced by `to`, in one pass.
std::string replaceAll(std::string_view s, std::initializer_list<std::string_view> from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    for (std::string_view f : from) {
      if (s.substr(i).starts_with(f)) {
        out += to;
        i += f.size();
        hit = true;
        break;
      }
    }
    if (!hit) out.push_back(s[i++]);
  }
  return out;
}

// Markdown links replaced by their text, in one pass.
std::string replaceLinks(std::string_view text, bool keep_target) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece g[3];
  while (pos <= text.size() && re().reLink.Match(text, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    out.append(text.substr(pos, at - pos));
    out.append(g[1].data(), g[1].size());
    if (keep_target) out.append(" ").append(g[2].data(), g[2].size());
    pos = at + g[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// ---------------------------------------------------------------------------
// Headings.

// Emphasis, code and link markup out of a heading or name: "**Ada**",
// "[Ada](https://ada.dev)", "`Ada`"; emoji and other symbols at the ends;
// a closing run of "#" and a final ":".
std::string cleanHeadingText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Links keep their text.
  std::string tmp = replaceLinks(text, /*keep_target=*/false);
  for (char c : tmp) {
    if (c == '*' || c == '`' || c == '_') continue;
    out.push_back(c);
  }
  std::string_view v = trimSpace(out);
  while (v.ends_with('#')) v = trimSpace(v.substr(0, v.size() - 1));
  while (v.ends_with(':')) v = trimSpace(v.substr(0, v.size() - 1));
  // Symbols (emoji, pictographs, dingbats) at either end.
  auto isSymbol = [](char32_t r) {
    return (r >= 0x2190 && r <= 0x2BFF) || (r >= 0x1F000 && r <= 0x1FAFF) || r == 0xFE0F || r == 0x200D ||
           (r >= 0x2600 && r <= 0x27BF);
  };
  for (;;) {
    auto [r, n] = base::DecodeRune(v);
    if (n == 0 || !isSymbol(r)) break;
    v = trimSpace(v.substr(n));
  }
  for (;;) {
    size_t k = v.size();
    while (k > 0 && (static_cast<unsigned char>(v[k - 1]) & 0xC0) == 0x80) --k;
    if (k == 0) break;
    auto [r, n] = base::DecodeRune(v.substr(k - 1));
    if (!isSymbol(r)) break;
    v = trimSpace(v.substr(0, k - 1));
  }
  return std::string(v);
}

// An ATX heading ("## Skills", "#Name" without the blank, "## Skills ##").
std::optional<Heading> atxHeading(std::string_view line) {
  size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  std::string_view rest = line.substr(level);
  if (rest.empty()) return std::nullopt;
  unsigned char next = static_cast<unsigned char>(rest[0]);
  // "#Name" is a heading; "#1" or "#hashtag-like" numbers are not.
  if (!(next == ' ' || next == '\t' || next >= 0x80 || std::isalpha(next) || next == '*' || next == '[' ||
        next == '_')) {
    return std::nullopt;
  }
  std::string text = cleanHeadingText(rest);
  if (text.empty()) return std::nullopt;
  std::string_view raw = trimSpace(rest);
  while (raw.ends_with('#')) raw = trimSpace(raw.substr(0, raw.size() - 1));
  return Heading{static_cast<int>(level), std::move(text), std::string(raw)};
}

bool isUnderline(std::string_view line, char c) {
  if (line.size() < 2) return false;
  return std::all_of(line.begin(), line.end(), [c](char x) { return x == c; });
}

bool isTableDivider(std::string_view line) {
  if (!line.starts_with('|') && !line.starts_with(":-") && !line.starts_with("--")) return false;
  return std::all_of(line.begin(), line.end(), [](char c) { return c == '|' || c == '-' || c == ':' || c == ' '; });
}

std::vector<std::string> tableCells(std::string_view line) {
  line = trimSpace(line);
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|') && !line.ends_with("\\|")) line.remove_suffix(1);
  std::vector<std::string> cells;
  for (std::string_view cell : split(line, '|')) {
    std::string c = replaceAll(cell, {"<br>", "<br/>", "<br />", "<BR>"}, " ");
    c = replaceAll(c, {"<b>", "</b>", "<strong>", "</strong>", "<i>", "</i>", "<em>", "</em>"}, "");
    cells.push_back(trimmed(c));
  }
  return cells;
}

// A line that is only bold ("**Ada Lovelace**") gives its text.
std::optional<std::string> boldOnly(std::string_view line) {
  for (std::string_view mark : {"**", "__"}) {
    if (line.size() > 4 && line.starts_with(mark) && line.ends_with(mark)) {
      std::string_view inner = line.substr(2, line.size() - 4);
      if (inner.find(mark) == std::string_view::npos && !trimSpace(inner).empty()) return trimmed(inner);
    }
  }
  return std::nullopt;
}

// A first line that can be a person's name in a plain-text resume: a few
// words, no digits, no address, no sentence.
bool looksLikeName(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.size() > 60 || digitCount(text) > 0) return false;
  if (text.find_first_of("#@:/|()[]{}<>=") != std::string_view::npos) return false;
  if (std::none_of(text.begin(), text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80); })) {
    return false;
  }
  size_t words = base::Fields(text).size();
  return words >= 1 && words <= 5 && !text.ends_with('.');
}

std::string clip(std::string_view s) {
  std::string out(trimSpace(s));
  if (out.size() > 60) {
    size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "...";
  }
  return base::GoQuote(out);
}

}  // namespace md

}  // namespace quillet::resume
