#include "src/resume/markdown.h"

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

namespace {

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

// ---------------------------------------------------------------------------
// Patterns.
//
// The patterns run on bytes (Latin-1 mode) rather than UTF-8 so that text
// with malformed UTF-8 is matched the way Go's regexp matches it, where each
// bad byte is one character: in UTF-8 mode RE2 refuses to match across such
// bytes and a name like "Jos\xE9" would leave the document without an H1.
// Every class here is ASCII or negated ASCII, so on valid UTF-8 the two modes
// find the same spans; the en and em dashes are spelled as their UTF-8 bytes.
// \s and \d are ASCII in both RE2 and Go. One difference remains: Go's (?i)
// would also let U+017F (long s) stand for "s" in "Thesis".

#define QUILLET_DASH R"((?:\xE2\x80[\x93\x94]|-))"

RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  const RE2::Options opts = byteOptions();
  const RE2 reH1{R"(^#\s+(.+)$)", opts};
  const RE2 reH2{R"(^##\s+(.+)$)", opts};
  const RE2 reH3{R"(^###\s+(.+)$)", opts};
  const RE2 reBold{R"(\*\*(.+?)\*\*)", opts};
  const RE2 reItalic{R"(^\*(.+)\*$)", opts};
  const RE2 reLink{R"(\[([^\]]*)\]\(([^)]+)\))", opts};
  const RE2 reMailtoLink{R"(\[([^\]]*)\]\(mailto:([^)]+)\))", opts};
  const RE2 reBullet{R"(^[-*]\s+(.+)$)", opts};
  const RE2 reGPA{R"((?i)GPA:\s*([^\s/]+)\s*/\s*([^\s|]+))", opts};
  const RE2 reDateRange{R"(([A-Za-z]+\.?\s+\d{4})\s*)" QUILLET_DASH R"(\s*([A-Za-z]+\.?\s+\d{4}|Present))", opts};
  const RE2 reDateSingle{R"(^([A-Za-z]+\.?\s+\d{4})$)", opts};
  const RE2 rePhone{R"(^[+]?[\d()\s.-]+$)", opts};
  const RE2 reBoldPrefix{R"(^\*\*(.+?):?\*\*\s*:?\s*(.*)$)", opts};
  const RE2 reDashSplit{R"(\s+)" QUILLET_DASH R"(\s+)", opts};
  const RE2 reThesisLine{R"((?i)^\*\*Thesis:\*\*\s*(.+)$)", opts};
  // A bare address on the contact line, "ada@example.com".
  const RE2 reBareEmail{R"(^[^\s@,]+@[^\s@,]+\.[^\s@,]+$)", opts};
};

#undef QUILLET_DASH

const Patterns& re() {
  static const Patterns patterns;
  return patterns;
}

// A leftmost-first search anywhere in `text`. m[0] is the whole match and
// m[i] the i-th group (empty when it did not take part).
template <size_t N>
using Groups = std::array<std::string_view, N>;

template <size_t N>
bool find(const RE2& pattern, std::string_view text, Groups<N>& m) {
  re2::StringPiece pieces[N];
  if (!pattern.Match(text, 0, text.size(), RE2::UNANCHORED, pieces, static_cast<int>(N))) return false;
  for (size_t i = 0; i < N; ++i) m[i] = std::string_view(pieces[i].data(), pieces[i].size());
  return true;
}

bool matches(const RE2& pattern, std::string_view text) {
  return pattern.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// regexp.Split(s, 2) for a pattern that never matches empty: the text before
// and after the first match, or just the text.
std::pair<std::string_view, std::optional<std::string_view>> splitOnce(const RE2& pattern, std::string_view s) {
  Groups<1> m;
  if (!find(pattern, s, m)) return {s, std::nullopt};
  size_t at = static_cast<size_t>(m[0].data() - s.data());
  return {s.substr(0, at), s.substr(at + m[0].size())};
}

// ---------------------------------------------------------------------------
// Month-year dates, read like Go's time.Parse with reference-date layouts.

constexpr std::string_view kDateFormats[] = {"January 2006", "Jan 2006", "Jan. 2006", "1/2006", "01/2006"};

constexpr std::string_view kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The month whose name `value` begins with, in any letter case.
std::optional<int> lookupMonth(const std::string_view (&names)[12], std::string_view& value) {
  for (int i = 0; i < 12; ++i) {
    std::string_view name = names[i];
    if (value.size() >= name.size() && equalFoldASCII(value.substr(0, name.size()), name)) {
      value.remove_prefix(name.size());
      return i + 1;
    }
  }
  return std::nullopt;
}

// Reads `value` with a layout made of the elements January, Jan, 1, 01 and
// 2006 and literal text. A blank in the layout requires a blank in the value
// (unless the value is used up) and skips any run of blanks in both.
std::optional<base::Time> parseWithLayout(std::string_view layout, std::string_view value) {
  int year = 0, month = 1;
  while (!layout.empty()) {
    if (layout.starts_with("January")) {
      layout.remove_prefix(7);
      auto m = lookupMonth(kLongMonths, value);
      if (!m) return std::nullopt;
      month = *m;
    } else if (layout.starts_with("Jan")) {
      layout.remove_prefix(3);
      auto m = lookupMonth(kShortMonths, value);
      if (!m) return std::nullopt;
      month = *m;
    } else if (layout.starts_with("2006")) {
      layout.remove_prefix(4);
      if (value.size() < 4) return std::nullopt;
      for (size_t i = 0; i < 4; ++i) {
        if (!isDigit(value, i)) return std::nullopt;
      }
      year = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
      value.remove_prefix(4);
    } else if (layout.starts_with("01") || layout.starts_with("1")) {
      bool fixed = layout[0] == '0';
      layout.remove_prefix(fixed ? 2 : 1);
      if (!isDigit(value, 0)) return std::nullopt;
      if (!isDigit(value, 1)) {
        if (fixed) return std::nullopt;
        month = value[0] - '0';
        value.remove_prefix(1);
      } else {
        month = (value[0] - '0') * 10 + (value[1] - '0');
        value.remove_prefix(2);
      }
      if (month < 1 || month > 12) return std::nullopt;
    } else if (layout[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return std::nullopt;
      while (layout.starts_with(' ')) layout.remove_prefix(1);
      while (value.starts_with(' ')) value.remove_prefix(1);
    } else {
      if (value.empty() || value[0] != layout[0]) return std::nullopt;
      layout.remove_prefix(1);
      value.remove_prefix(1);
    }
  }
  if (!value.empty()) return std::nullopt;
  return base::Time::Date(year, month, 1, 0, 0, 0, 0, 0);
}

std::string withoutDots(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

Location locationFrom(std::string_view text) {
  std::vector<std::string_view> pieces = split(text, ',');
  for (auto& p : pieces) p = trimSpace(p);
  Location loc;
  loc.city = pieces[0];
  if (pieces.size() >= 2) loc.state = pieces[1];
  if (pieces.size() >= 3) loc.country = pieces[2];
  return loc;
}

// The "**Bold** – rest" form shared by certifications and languages: the
// bold text and what follows the bold part, without leading dashes.
struct BoldItem {
  std::string name;
  std::string_view rest;
};

std::optional<BoldItem> boldItem(std::string_view text) {
  Groups<2> m;
  if (!find(re().reBold, text, m)) return std::nullopt;
  size_t end = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
  std::string_view rest = trimSpace(trimLeadingDashes(trimSpace(text.substr(end))));
  return BoldItem{trimmed(m[1]), rest};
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

// Words that mark a job title ("Senior Software Engineer") rather than an
// employer, in the languages the section words cover.
bool looksLikeJobTitle(std::string_view text) {
  std::string f = foldText(text);
  return hasAnyWord(f, {"engineer", "developer", "programmer", "manager", "director", "lead", "head of", "intern",
                        "consultant", "analyst", "designer", "architect", "scientist", "specialist", "administrator",
                        "officer", "assistant", "associate", "coordinator", "technician", "teacher", "researcher",
                        "professor", "lecturer", "student", "chief", "cto", "ceo", "cfo", "vp ", "vice president",
                        "president", "founder", "co-founder", "owner", "tester", "writer", "editor", "nurse",
                        "accountant", "advisor", "adviser", "sre", "devops", "staff", "principal", "senior",
                        "junior", "trainee", "apprentice", "freelance", "contractor", "postdoc", "fellow",
                        "ingenieur", "entwickler", "leiter", "berater", "werkstudent", "praktikant", "softwareentwickler",
                        "developpeur", "chef de", "stagiaire", "responsable", "desarrollador", "ingeniero",
                        "gerente", "jefe", "becario", "desenvolvedor", "engenheiro", "analista", "estagiario",
                        "sviluppatore", "ingegnere", "responsabile", "stagista", "ontwikkelaar", "medewerker",
                        "stagiair", "\xE5\xB7\xA5\xE7\xA8\x8B\xE5\xB8\x88" /* 工程师 */,
                        "\xE7\xBB\x8F\xE7\x90\x86" /* 经理 */, "\xE5\xBC\x80\xE5\x8F\x91" /* 开发 */,
                        "\xE4\xB8\xBB\xE7\xAE\xA1" /* 主管 */, "\xE3\x82\xA8\xE3\x83\xB3\xE3\x82\xB8\xE3\x83\x8B\xE3\x82\xA2" /* エンジニア */,
                        "\xE9\x96\x8B\xE7\x99\xBA" /* 開発 */, "\xE3\x83\x9E\xE3\x83\x8D\xE3\x83\xBC\xE3\x82\xB8\xE3\x83\xA3\xE3\x83\xBC" /* マネージャー */,
                        "\xE4\xB8\xBB\xE4\xBB\xBB" /* 主任 */});
}

// Words that mark a degree ("B.Sc. Computer Science") rather than a school.
bool looksLikeDegree(std::string_view text) {
  std::string f = foldText(text);
  return hasAnyWord(f, {"bachelor", "master", "b.s", "bs ", "b.sc", "bsc", "b.a", "ba ", "m.s", "ms ", "m.sc", "msc",
                        "m.a", "mba", "phd", "ph.d", "doctor", "diploma", "diplom", "degree", "licence", "licenciatura",
                        "licenciado", "laurea", "abitur", "associate", "certificate", "b.eng", "m.eng", "beng", "meng",
                        "hnd", "bts", "dut", "bsn", "bba", "llb", "llm", "mphil", "mestrado", "doutorado", "grado", "maestria", "dottorato", "ingenieur",
                        "\xE5\xAD\xA6\xE5\xA3\xAB" /* 学士 */, "\xE7\xA1\x95\xE5\xA3\xAB" /* 硕士 */,
                        "\xE5\x8D\x9A\xE5\xA3\xAB" /* 博士 */, "\xE4\xBF\xAE\xE5\xA3\xAB" /* 修士 */});
}

// ---------------------------------------------------------------------------
// Dates as people write them: month names and abbreviations in English,
// German, French, Spanish, Portuguese, Italian and Dutch, MM/YYYY, YYYY-MM,
// YYYY年M月 and bare years; ranges joined by dashes, "to" and its
// translations, open at the end with "present" and its translations.

struct MonthName {
  std::string_view name;  // lower case
  int month;
};

constexpr MonthName kMonthNames[] = {
    {"january", 1},    {"february", 2},  {"march", 3},     {"april", 4},      {"may", 5},        {"june", 6},
    {"july", 7},       {"august", 8},    {"september", 9}, {"october", 10},   {"november", 11},  {"december", 12},
    {"sept", 9},       {"jan", 1},       {"feb", 2},       {"mar", 3},        {"apr", 4},        {"jun", 6},
    {"jul", 7},        {"aug", 8},       {"sep", 9},       {"oct", 10},       {"nov", 11},       {"dec", 12},
    {"januar", 1},     {"j\xC3\xA4nner", 1}, {"februar", 2}, {"m\xC3\xA4rz", 3}, {"maerz", 3},    {"mai", 5},
    {"juni", 6},       {"juli", 7},      {"oktober", 10},  {"dezember", 12},  {"m\xC3\xA4r", 3}, {"mrz", 3},
    {"okt", 10},       {"dez", 12},      {"janvier", 1},   {"f\xC3\xA9vrier", 2}, {"fevrier", 2}, {"mars", 3},
    {"avril", 4},      {"juin", 6},      {"juillet", 7},   {"ao\xC3\xBBt", 8}, {"aout", 8},      {"septembre", 9},
    {"octobre", 10},   {"novembre", 11}, {"d\xC3\xA9" "cembre", 12}, {"decembre", 12}, {"janv", 1},
    {"f\xC3\xA9vr", 2}, {"fevr", 2},     {"f\xC3\xA9v", 2}, {"avr", 4},       {"juil", 7},       {"d\xC3\xA9" "c", 12},
    {"enero", 1},      {"febrero", 2},   {"marzo", 3},     {"abril", 4},      {"mayo", 5},       {"junio", 6},
    {"julio", 7},      {"agosto", 8},    {"septiembre", 9}, {"setiembre", 9}, {"octubre", 10},   {"noviembre", 11},
    {"diciembre", 12}, {"ene", 1},       {"abr", 4},       {"ago", 8},        {"dic", 12},       {"janeiro", 1},
    {"fevereiro", 2},  {"mar\xC3\xA7o", 3}, {"marco", 3},  {"maio", 5},       {"junho", 6},      {"julho", 7},
    {"setembro", 9},   {"outubro", 10},  {"novembro", 11}, {"dezembro", 12},  {"fev", 2},        {"set", 9},
    {"out", 10},       {"gennaio", 1},   {"febbraio", 2},  {"aprile", 4},     {"maggio", 5},     {"giugno", 6},
    {"luglio", 7},     {"settembre", 9}, {"ottobre", 10},  {"dicembre", 12},  {"gen", 1},        {"mag", 5},
    {"giu", 6},        {"lug", 7},       {"ott", 10},      {"januari", 1},    {"februari", 2},   {"maart", 3},
    {"mei", 5},        {"augustus", 8},  {"mrt", 3},
};

std::string monthAlternation() {
  std::vector<std::string_view> names;
  for (const auto& m : kMonthNames) names.push_back(m.name);
  // Longer names first: RE2's alternation prefers the earlier branch.
  std::stable_sort(names.begin(), names.end(), [](auto a, auto b) { return a.size() > b.size(); });
  std::string out;
  for (auto n : names) {
    if (!out.empty()) out += '|';
    out += n;
  }
  return out;
}

int monthNumber(std::string_view token) {
  std::string lower(token);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // Capital accented letters (É, Ä) as their lower-case forms.
  for (auto [upper, low] : {std::pair{"\xC3\x89", "\xC3\xA9"}, std::pair{"\xC3\x84", "\xC3\xA4"}}) {
    for (size_t at = lower.find(upper); at != std::string::npos; at = lower.find(upper)) lower.replace(at, 2, low);
  }
  for (const auto& m : kMonthNames) {
    if (m.name == lower) return m.month;
  }
  return 0;
}

struct DatePatterns {
  const RE2::Options opts = byteOptions();
  const std::string months = monthAlternation();
  // One date; with groups, they tell the form: 1 month name, 2 its year;
  // 3 month number, 4 its year; 5 year, 6 month number; 7 year, 8 month
  // (CJK); 9 a bare year. Without groups, for use inside a range.
  static std::string datePattern(const std::string& months, bool groups) {
    std::string g = groups ? "(" : "(?:";
    return "(?:\\b" + g + months + ")\\.?,?(?:\\s*[/-]\\s*|\\s*)(?:de\\s+)?" + g + "\\d{4})\\b" +
           "|\\b" + g + "0?[1-9]|1[0-2])\\s*[/.]\\s*" + g + "\\d{4})\\b" +
           "|\\b" + g + "\\d{4})\\s*[-/.]\\s*" + g + "0[1-9]|1[0-2])\\b" +
           "|" + g + "\\d{4})\\s*\xE5\xB9\xB4\\s*" + g + "\\d{1,2})\\s*\xE6\x9C\x88" +
           "|\\b" + g + "(?:1[5-9]|20)\\d{2})\\b)";
  }
  const std::string date = datePattern(months, true);
  const std::string bare = datePattern(months, false);
  const std::string open_end =
      "(?:present|current(?:ly)?|now|today|ongoing|heute|aktuell|jetzt|derzeit|aujourd'hui|"
      "pr\xC3\xA9sent|present|actuel(?:lement)?|en cours|actualidad|presente|actual(?:mente)?|hoy|atual(?:mente)?|"
      "oggi|in corso|heden|nu|\xE8\x87\xB3\xE4\xBB\x8A|\xE7\x8E\xB0\xE5\x9C\xA8|\xE7\x8F\xBE\xE5\x9C\xA8|\xE4\xBB\x8A)";
  const std::string sep =
      "(?:\\s*(?:\xE2\x80\x93|\xE2\x80\x94|\xE2\x80\x90|\xE2\x88\x92|-{1,2}|~|\xE3\x80\x9C|\xEF\xBD\x9E|\xE8\x87\xB3)\\s*"
      "|\\s+(?:to|till|until|bis|au|\xC3\xA0|a|al|hasta|at\xC3\xA9|ate|tot|fino a)\\s+)";
  const RE2 range{"(?i)(" + bare + ")" + sep + "(" + bare + "|" + open_end + ")", opts};
  const RE2 since{"(?i)\\b(?:since|seit|depuis|desde|dal|sinds)\\s+(" + bare + ")", opts};
  const RE2 single{"(?i)" + date, opts};
  const RE2 one{"(?i)^" + date + "$", opts};
};

const DatePatterns& dates() {
  static const DatePatterns patterns;
  return patterns;
}

// One date token as a partial date: month precision with a month, year
// precision for a bare year; the zero date when it is none.
PartialDate dateFromToken(std::string_view token) {
  token = trimSpace(token);
  std::array<re2::StringPiece, 10> g;
  if (!dates().one.Match(token, 0, token.size(), RE2::ANCHOR_BOTH, g.data(), static_cast<int>(g.size()))) {
    return PartialDate{};
  }
  auto num = [](re2::StringPiece p) {
    int v = 0;
    for (char c : p) v = v * 10 + (c - '0');
    return v;
  };
  int year = 0, month = 0;
  if (!g[1].empty()) {
    month = monthNumber(std::string_view(g[1].data(), g[1].size()));
    year = num(g[2]);
  } else if (!g[3].empty()) {
    month = num(g[3]);
    year = num(g[4]);
  } else if (!g[5].empty()) {
    year = num(g[5]);
    month = num(g[6]);
  } else if (!g[7].empty()) {
    year = num(g[7]);
    month = num(g[8]);
  } else if (!g[9].empty()) {
    year = num(g[9]);
    return PartialDate{base::Time::Date(year, 1, 1, 0, 0, 0, 0, 0), PrecisionYear};
  }
  if (month < 1 || month > 12 || year == 0) return PartialDate{};
  return PartialDate{base::Time::Date(year, month, 1, 0, 0, 0, 0, 0), PrecisionMonth};
}

struct FoundDates {
  size_t begin = 0, end = 0;  // byte span of the dates in the text searched
  PartialDate start;
  std::optional<PartialDate> finish;  // nullopt: ongoing, or not given
  bool range = false;                 // a span ("2019 – 2021", "since 2018"), not one date
};

// The first date range in `text` ("Jan 2020 – Present", "2019 to 2021",
// "since 2018"), else the first single date when `single` is set.
std::optional<FoundDates> findDates(std::string_view text, bool single) {
  re2::StringPiece g[3];
  FoundDates out;
  if (dates().range.Match(text, 0, text.size(), RE2::UNANCHORED, g, 3)) {
    out.begin = static_cast<size_t>(g[0].data() - text.data());
    out.end = out.begin + g[0].size();
    out.start = dateFromToken(std::string_view(g[1].data(), g[1].size()));
    PartialDate to = dateFromToken(std::string_view(g[2].data(), g[2].size()));
    if (!to.IsZero()) out.finish = to;
    out.range = true;
    if (!out.start.IsZero()) return out;
  }
  if (dates().since.Match(text, 0, text.size(), RE2::UNANCHORED, g, 2)) {
    out.begin = static_cast<size_t>(g[0].data() - text.data());
    out.end = out.begin + g[0].size();
    out.start = dateFromToken(std::string_view(g[1].data(), g[1].size()));
    out.finish.reset();
    out.range = true;
    if (!out.start.IsZero()) return out;
  }
  out.range = false;
  if (single && dates().single.Match(text, 0, text.size(), RE2::UNANCHORED, g, 1)) {
    out.begin = static_cast<size_t>(g[0].data() - text.data());
    out.end = out.begin + g[0].size();
    out.start = dateFromToken(std::string_view(g[0].data(), g[0].size()));
    out.finish.reset();
    if (!out.start.IsZero()) return out;
  }
  return std::nullopt;
}

void applyDates(const FoundDates& found, DateRange& range) {
  range.start = found.start;
  if (found.finish) range.end = found.finish;
}

// The text around a span, with the brackets, commas and separators that
// held the span dropped: "Engineer (2019 – 2021), Acme" less the dates is
// "Engineer, Acme".
std::string without(std::string_view text, size_t begin, size_t end) {
  std::string left, right;
  // Works on a view, so that a long run of separators costs one pass.
  auto trimEnds = [](std::string_view v, bool at_end) {
    const std::string_view junk = " \t,;:|()[]{}*_-";
    for (;;) {
      v = trimSpace(v);
      if (v.empty()) return std::string();
      char c = at_end ? v.back() : v.front();
      if (junk.find(c) != std::string_view::npos) {
        // A bracket that closes (or opens) one inside the text stays.
        auto count = [&](char b) { return std::count(v.begin(), v.end(), b); };
        if ((c == ')' && count('(') >= count(')')) || (c == '(' && count(')') >= count('('))) return std::string(v);
        v = at_end ? v.substr(0, v.size() - 1) : v.substr(1);
        continue;
      }
      bool cut = false;
      for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7"}) {
        if (at_end ? v.ends_with(mark) : v.starts_with(mark)) {
          v = at_end ? v.substr(0, v.size() - mark.size()) : v.substr(mark.size());
          cut = true;
          break;
        }
      }
      if (!cut) return std::string(v);
    }
  };
  left = trimEnds(text.substr(0, begin), true);
  right = trimEnds(text.substr(end), false);
  if (left.empty()) return right;
  if (right.empty()) return left;
  return left + " | " + right;
}

// ---------------------------------------------------------------------------
// Contact details found by pattern anywhere in a line.

struct ContactPatterns {
  const RE2::Options opts = byteOptions();
  const RE2 email{R"(([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}))", opts};
  const RE2 url{R"(((?:https?://|www\.)[^\s<>()\[\]|,;]+|\b(?:[a-z0-9-]+\.)*(?:github|gitlab|linkedin|bitbucket|codeberg|twitter|x|medium|behance|dribbble|stackoverflow)\.com/[^\s<>()\[\]|,;]*))", opts};
  const RE2 phone{R"(((?:\+|00)?\(?\d[\d\s().\-/]{5,}\d))", opts};
  const RE2 html_tag{R"(<[^>]*>)", opts};
};

const ContactPatterns& contactRe() {
  static const ContactPatterns patterns;
  return patterns;
}

size_t digitCount(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// The label a bare profile address gets: the network's name for the
// well-known ones, none otherwise.
std::string labelForURL(std::string_view url) {
  std::string lower = lowerForKeywords(url);
  struct Known {
    std::string_view host, label;
  } known[] = {{"github.com", "GitHub"},       {"gitlab.com", "GitLab"},     {"linkedin.com", "LinkedIn"},
               {"bitbucket.org", "Bitbucket"}, {"codeberg.org", "Codeberg"}, {"twitter.com", "Twitter"},
               {"x.com/", "X"},                {"medium.com", "Medium"},     {"stackoverflow.com", "Stack Overflow"}};
  for (const auto& k : known) {
    if (lower.find(k.host) != std::string::npos) return std::string(k.label);
  }
  return "";
}

// Whether a short piece of text reads as a place: "Berlin", "Austin, TX",
// "São Paulo, Brasil"; not a job title, an address of some kind, or a
// sentence.
bool looksLikeLocation(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.size() > 60) return false;
  if (text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos ||
      text.starts_with("www.")) {
    return false;
  }
  std::vector<std::string> words = base::Fields(text);
  if (words.size() > 7) return false;
  bool comma = text.find(',') != std::string_view::npos;
  size_t digits = digitCount(text);
  // Digits belong to postal codes and house numbers: beside a comma
  // ("12 Main St, Austin, TX 78701"), or a code in front of the city
  // ("10115 Berlin").
  bool postal_first = digits >= 4 && digits <= 5 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                      digitCount(text.substr(0, digits)) == digits && text.size() > digits + 1 &&
                      text[digits] == ' ';
  if (digits > 0 && !comma && !postal_first) return false;
  if (digits > 10) return false;
  if (looksLikeJobTitle(text)) return false;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (first < 0x80 && !(std::isupper(first) || std::isdigit(first))) return false;
  if (text.back() == '.' || text.back() == '!' || text.back() == '?') return false;
  return true;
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

struct Heading {
  int level = 0;     // 1..6
  std::string text;  // without markup
  std::string raw;   // as written, without the "#" marks
};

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

// ---------------------------------------------------------------------------
// Entries of the sections that list things: publications, awards,
// interests, references and the person's own sections.

// `text` without `span` (a view into it), a blank in its place.
std::string eraseSpanOf(std::string_view text, std::string_view span) {
  size_t at = static_cast<size_t>(span.data() - text.data());
  return std::string(text.substr(0, at)) + " " + std::string(text.substr(at + span.size()));
}

bool startsWithSep(std::string_view v, bool closing, size_t& n) {
  for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7"}) {
    if (v.starts_with(mark)) {
      n = mark.size();
      return true;
    }
  }
  std::string_view set = closing ? " \t,;:|)]}./-" : " \t,;:|([{/-";
  n = 1;
  return !v.empty() && set.find(v.front()) != std::string_view::npos;
}

bool endsWithSep(std::string_view v, size_t& n) {
  for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7"}) {
    if (v.ends_with(mark)) {
      n = mark.size();
      return true;
    }
  }
  n = 1;
  return !v.empty() && std::string_view(" \t,;:|([{/-").find(v.back()) != std::string_view::npos;
}

// `text` less [begin, end), with the separators that held the span (on the
// side it was joined to) dropped; emphasis marks stay.
std::string cutSpan(std::string_view text, size_t begin, size_t end) {
  std::string_view left = text.substr(0, begin), right = text.substr(end);
  size_t n = 0;
  while (endsWithSep(left, n)) left.remove_suffix(n);
  while (startsWithSep(right, true, n)) right.remove_prefix(n);
  left = trimSpace(left);
  right = trimSpace(right);
  if (left.empty()) return std::string(right);
  if (right.empty()) return std::string(left);
  return std::string(left) + " " + std::string(right);
}

bool isLabelWord(std::string_view piece) {
  std::string f = foldText(trimSpace(piece));
  while (!f.empty() && (f.back() == '.' || f.back() == ':')) f.pop_back();
  for (std::string_view w : {"email", "e-mail", "mail", "phone", "tel", "telephone", "mobile", "cell", "contact",
                             "telefon", "telefono", "telefone", "handy", "courriel", "correo"}) {
    if (f == w) return true;
  }
  return false;
}

// A list item's text: "- x", "* x", "+ x", "1. x" or "1) x".
std::optional<std::string_view> listItemText(std::string_view line) {
  auto blank = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
  if (!line.empty() && (line[0] == '-' || line[0] == '*' || line[0] == '+') && blank(1)) {
    return trimSpace(line.substr(2));
  }
  size_t k = 0;
  while (k < line.size() && k < 3 && line[k] >= '0' && line[k] <= '9') ++k;
  if (k > 0 && k < line.size() && (line[k] == '.' || line[k] == ')') && blank(k + 1)) {
    return trimSpace(line.substr(k + 2));
  }
  return std::nullopt;
}

// Brackets, separators and stops around a piece of text say nothing.
std::string_view trimJunk(std::string_view v) {
  const std::string_view junk = " \t,;:|()[]{}*_-.\"'";
  for (;;) {
    v = trimSpace(v);
    bool cut = false;
    for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7", "\xE2\x80\x9C", "\xE2\x80\x9D"}) {
      if (v.starts_with(mark)) {
        v.remove_prefix(mark.size());
        cut = true;
      }
      if (v.ends_with(mark)) {
        v.remove_suffix(mark.size());
        cut = true;
      }
    }
    if (!v.empty() && junk.find(v.front()) != std::string_view::npos) {
      v.remove_prefix(1);
      cut = true;
    }
    if (!v.empty() && junk.find(v.back()) != std::string_view::npos) {
      // A closing bracket whose opening one is inside stays: "Talk (keynote)".
      bool paired = v.back() == ')' && v.find('(') != std::string_view::npos;
      if (!paired) {
        v.remove_suffix(1);
        cut = true;
      }
    }
    if (!cut) return v;
  }
}

// Separators at the ends of a piece; stops and quotes stay ("Lovelace, A.").
std::string_view trimSeps(std::string_view v) {
  size_t n = 0;
  for (;;) {
    v = trimSpace(v);
    if (startsWithSep(v, false, n) && !v.starts_with('(') && !v.starts_with('[') && !v.starts_with('{')) {
      v.remove_prefix(n);
    } else if (endsWithSep(v, n) && !v.ends_with('(') && !v.ends_with('[') && !v.ends_with('{')) {
      v.remove_suffix(n);
    } else {
      return v;
    }
  }
}

// A sentence rather than a name or a title.
bool isSentence(std::string_view text) {
  size_t words = base::Fields(text).size();
  bool stop = text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
  return words > 14 || (stop && words > 6);
}

// Link text that only labels the link ("PDF", "DOI", the address itself).
bool isLinkLabel(std::string_view label, std::string_view target) {
  std::string f = foldText(trimSpace(label));
  if (f.empty() || f == lowerForKeywords(target) || f.starts_with("http") || f.starts_with("www.")) return true;
  for (std::string_view w : {"pdf", "doi", "link", "paper", "preprint", "arxiv", "slides", "video", "code",
                             "website", "web", "here", "html", "url", "abstract", "full text", "recording", "site",
                             "github", "details", "more"}) {
    if (f == w) return true;
  }
  return false;
}

// A text with its Markdown links and bare addresses taken out: the first
// address is `url`; a link keeps its text in place unless the text only
// labels it.
struct Linked {
  std::string text;
  std::string url;
};

Linked pullLinks(std::string_view text) {
  Linked out;
  size_t pos = 0;
  re2::StringPiece g[3];
  while (pos <= text.size() && re().reLink.Match(text, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    out.text.append(text.substr(pos, at - pos));
    std::string target = trimmed(std::string_view(g[2].data(), g[2].size()));
    std::string_view label = trimSpace(std::string_view(g[1].data(), g[1].size()));
    if (out.url.empty() && !target.starts_with("mailto:") && !target.starts_with("tel:")) out.url = target;
    if (!isLinkLabel(label, target)) out.text.append(label);
    pos = at + g[0].size();
  }
  if (pos < text.size()) out.text.append(text.substr(pos));
  if (out.url.empty()) {
    Groups<2> m;
    if (find(contactRe().url, out.text, m)) {
      std::string url(m[1]);
      while (!url.empty() && (url.back() == '.' || url.back() == ')')) url.pop_back();
      out.url = url.find("://") == std::string::npos ? "https://" + url : url;
      out.text = eraseSpanOf(out.text, m[0]);
    } else if (size_t at = lowerForKeywords(out.text).find("doi:"); at != std::string::npos) {
      // "doi:10.1145/3357713" names the address the DOI resolver gives it.
      size_t begin = at + 4;
      while (begin < out.text.size() && out.text[begin] == ' ') ++begin;
      size_t end = begin;
      while (end < out.text.size() && !std::isspace(static_cast<unsigned char>(out.text[end]))) ++end;
      std::string doi = out.text.substr(begin, end - begin);
      while (!doi.empty() && (doi.back() == '.' || doi.back() == ',' || doi.back() == ')')) doi.pop_back();
      if (doi.starts_with("10.")) {
        out.url = "https://doi.org/" + doi;
        out.text = out.text.substr(0, at) + " " + out.text.substr(end);
      }
    }
  }
  return out;
}

// A single date (or year) at the start or the end of `text`, with only
// brackets and separators between it and that end, taken out of `text`:
// "Best Paper Award (2019)", "2019: Dean's List". A date inside the text
// ("Lessons from 2020 and beyond") stays where it is.
std::optional<PartialDate> takeEdgeDate(std::string& text) {
  re2::StringPiece g[1];
  size_t pos = 0;
  std::optional<std::pair<size_t, size_t>> first, last;
  while (pos < text.size() && dates().single.Match(text, pos, text.size(), RE2::UNANCHORED, g, 1)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    if (!first) first = {at, at + g[0].size()};
    last = {at, at + g[0].size()};
    pos = at + std::max<size_t>(g[0].size(), 1);
  }
  std::optional<std::pair<size_t, size_t>> span;
  if (last && trimJunk(std::string_view(text).substr(last->second)).empty()) {
    span = last;
  } else if (first && trimJunk(std::string_view(text).substr(0, first->first)).empty()) {
    span = first;
  }
  if (!span) return std::nullopt;
  PartialDate d = dateFromToken(std::string_view(text).substr(span->first, span->second - span->first));
  if (d.IsZero()) return std::nullopt;
  // "2019年" is the year with its counter.
  if (std::string_view(text).substr(span->second).starts_with("\xE5\xB9\xB4")) span->second += 3;
  text = cutSpan(text, span->first, span->second);
  return d;
}

// The pieces of a head at the first separator people put between a title
// and what it belongs to: "Title | Venue", "Title — Venue", "Title - Venue".
std::optional<std::pair<std::string, std::string>> splitHead(std::string_view text,
                                                             std::initializer_list<std::string_view> seps) {
  size_t best = std::string_view::npos;
  std::string_view best_sep;
  for (std::string_view sep : seps) {
    size_t at = text.find(sep);
    if (at != std::string_view::npos && at < best) {
      best = at;
      best_sep = sep;
    }
  }
  if (best == std::string_view::npos || best == 0) return std::nullopt;
  return std::pair{trimmed(text.substr(0, best)), trimmed(text.substr(best + best_sep.size()))};
}


// Bold ("**Title** rest") or quoted ("“Title,” rest") text that sets a
// title off: what stands before it, the title and what follows.
struct Marked {
  std::string before, title, after;
};

std::optional<Marked> markedTitle(std::string_view text, bool italic) {
  Groups<2> m;
  if (find(re().reBold, text, m)) {
    size_t at = static_cast<size_t>(m[0].data() - text.data());
    return Marked{std::string(text.substr(0, at)), trimmed(m[1]), std::string(text.substr(at + m[0].size()))};
  }
  static const std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"\xE2\x80\x9C", "\xE2\x80\x9D"}, {"\"", "\""},         {"\xE2\x80\x9E", "\xE2\x80\x9C"},
      {"\xC2\xAB", "\xC2\xBB"},         {"\xE3\x80\x8C", "\xE3\x80\x8D"} /* 「」 */, {"\xE3\x80\x8E", "\xE3\x80\x8F"} /* 『』 */};
  for (const auto& [open, close] : kQuotes) {
    size_t at = text.find(open);
    if (at == std::string_view::npos) continue;
    size_t end = text.find(close, at + open.size());
    if (end == std::string_view::npos || end == at + open.size()) continue;
    return Marked{std::string(text.substr(0, at)), trimmed(text.substr(at + open.size(), end - at - open.size())),
                  std::string(text.substr(end + close.size()))};
  }
  if (italic && (text.starts_with('*') || text.starts_with('_'))) {
    char mark = text[0];
    size_t end = text.find(mark, 1);
    if (end != std::string_view::npos && end > 1) {
      return Marked{"", trimmed(text.substr(1, end - 1)), std::string(text.substr(end + 1))};
    }
  }
  return std::nullopt;
}

// A person's name: two to five words, each capitalised or a particle, no
// digits or addresses.
bool looksLikePersonName(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.size() > 60 || digitCount(text) > 0 || isSentence(text)) return false;
  if (text.find_first_of("@:/|()[]{}<>=&") != std::string_view::npos) return false;
  std::vector<std::string> words = base::Fields(text);
  if (words.size() < 2 || words.size() > 5) return false;
  for (const std::string& w : words) {
    unsigned char c = static_cast<unsigned char>(w[0]);
    if (c >= 0x80 || std::isupper(c)) continue;
    std::string f = lowerForKeywords(w);
    bool particle = false;
    for (std::string_view p : {"de", "da", "do", "dos", "van", "von", "der", "den", "du", "la", "le", "di", "del",
                               "bin", "al", "y", "e", "ten", "ter", "zu"}) {
      if (f == p) particle = true;
    }
    if (!particle) return false;
  }
  return true;
}

// "Lovelace, A., Babbage, C.", "Ada Lovelace and Charles Babbage", "A.
// Lovelace; C. Babbage": a list of people.
std::vector<std::string> splitAuthors(std::string_view text) {
  std::string s(trimSeps(text));
  s = replaceAll(s, {", and ", " and ", " & ", " und ", " et ", " y ", " e ", " en "}, ", ");
  char sep = s.find(';') != std::string::npos ? ';' : ',';
  std::vector<std::string> out;
  for (std::string_view piece : split(s, sep)) {
    piece = trimSpace(piece);
    if (piece.empty()) continue;
    // "A." or "A. B." after a surname: its initials.
    std::vector<std::string> words = base::Fields(piece);
    bool initials = sep == ',' && !out.empty() && std::all_of(words.begin(), words.end(), [](const std::string& w) {
      std::string letters;
      for (char c : w) {
        if (c != '.' && c != '-') letters.push_back(c);
      }
      return !letters.empty() && letters.size() <= 2 &&
             std::all_of(letters.begin(), letters.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    });
    if (initials && out.back().find(',') == std::string::npos) {
      out.back() += ", " + std::string(piece);
    } else {
      out.emplace_back(piece);
    }
  }
  // The stop after the list ("C. Babbage.") is no part of the last name; an
  // initial's is.
  if (!out.empty() && out.back().ends_with('.')) {
    std::string_view last = out.back();
    size_t blank = last.find_last_of(" ,");
    std::string_view word = blank == std::string_view::npos ? last : last.substr(blank + 1);
    if (word.size() > 3 && word != "al.") out.back().pop_back();
  }
  return out;
}

bool looksLikeAuthorList(std::string_view text) {
  std::string_view t = trimSeps(text);
  if (t.empty() || t.size() > 300 || digitCount(t) > 0) return false;
  if (t.find('@') != std::string_view::npos || t.find("://") != std::string_view::npos) return false;
  std::vector<std::string> authors = splitAuthors(t);
  if (authors.empty()) return false;
  bool several = authors.size() > 1 || t.find("et al") != std::string_view::npos;
  for (const std::string& a : authors) {
    if (a == "et al." || a == "et al") continue;
    std::string plain = replaceAll(a, {","}, " ");
    std::vector<std::string> words = base::Fields(plain);
    if (words.empty() || words.size() > 5) return false;
    for (const std::string& w : words) {
      unsigned char c = static_cast<unsigned char>(w[0]);
      if (!(c >= 0x80 || std::isupper(c) || w == "et" || w == "al." || w == "van" || w == "von" || w == "de" ||
            w == "der" || w == "da" || w == "di" || w == "du" || w == "le" || w == "la")) {
        return false;
      }
    }
  }
  // One name alone ("A. Lovelace") is a list only when it is plainly a name.
  return several || looksLikePersonName(authors[0]) ||
         (authors[0].find(',') != std::string::npos && base::Fields(authors[0]).size() <= 3);
}

// Keywords after a colon, split at the separators people use.
void appendKeywords(std::string_view text, Slice<std::string>& out) {
  std::string normalized =
      replaceAll(text, {";", "|", "\xE3\x80\x81", "\xEF\xBC\x8C", "\xC2\xB7", "\xE2\x80\xA2"}, ",");
  for (std::string_view piece : split(normalized, ',')) {
    std::string item = cleanHeadingText(piece);
    if (!item.empty()) out.push_back(item);
  }
}

std::string joinLines(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + "\n" + std::string(b);
}

// The contact details of a referee: e-mail addresses and phone numbers,
// taken out of `text`, "," joined.
std::string takeRefereeContacts(std::string& text) {
  std::vector<std::string> found;
  std::string kept;
  size_t pos = 0;
  re2::StringPiece g[3];
  while (pos <= text.size() && re().reLink.Match(text, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    kept.append(text, pos, at - pos);
    std::string target = trimmed(std::string_view(g[2].data(), g[2].size()));
    std::string label = trimmed(std::string_view(g[1].data(), g[1].size()));
    if (target.starts_with("mailto:")) {
      found.push_back(target.substr(7));
    } else if (target.starts_with("tel:")) {
      found.push_back(label.empty() || digitCount(label) < 7 ? target.substr(4) : label);
    } else {
      kept.append(label);
    }
    pos = at + g[0].size();
  }
  if (pos < text.size()) kept.append(text, pos, std::string::npos);
  // Addresses, then numbers, each in one pass over the text.
  auto takeAll = [&](const RE2& pattern, bool phone) {
    std::string rest;
    size_t at = 0;
    re2::StringPiece m[2];
    while (at < kept.size() && pattern.Match(kept, at, kept.size(), RE2::UNANCHORED, m, 2)) {
      size_t begin = static_cast<size_t>(m[0].data() - kept.data());
      std::string_view value(m[1].data(), m[1].size());
      rest.append(kept, at, begin - at);
      if (!phone || (digitCount(value) >= 7 && !findDates(value, false))) {
        found.push_back(trimmed(value));
        rest.push_back(' ');
      } else {
        rest.append(m[0].data(), m[0].size());
      }
      at = begin + std::max<size_t>(m[0].size(), 1);
    }
    if (at < kept.size()) rest.append(kept, at, std::string::npos);
    kept = std::move(rest);
  };
  takeAll(contactRe().email, false);
  takeAll(contactRe().phone, true);
  // Brackets that held an address, and "Email:" and "Tel.:" labels, left behind.
  kept = replaceAll(kept, {"( )", "()", "[ ]", "[]", "<>", "< >"}, " ");
  std::string out;
  for (const std::string& f : found) out += (out.empty() ? "" : ", ") + f;
  if (!found.empty()) {
    std::string cleaned;
    for (std::string_view piece : split(kept, ' ')) {
      if (isLabelWord(piece)) continue;
      cleaned += (cleaned.empty() ? "" : " ") + std::string(piece);
    }
    kept = cleaned;
  }
  text = kept;
  return out;
}

// ---------------------------------------------------------------------------
// The document walk.

// One line of the document after the first pass.
struct Line {
  std::string_view text;  // trimmed
  size_t indent = 0;      // blanks before the text (a nested list item has some)
  std::optional<Heading> heading;
  bool skip = false;      // an underline, a table divider, front matter
};

class Parser {
 public:
  base::Result<MarkdownResume> run(std::string_view data);

 private:
  void frontMatter(std::vector<Line>& lines);
  size_t findName(const std::vector<Line>& lines);
  void readContactBlock(const std::vector<Line>& lines, size_t& i);
  void contactLine(std::string_view line, size_t number);
  void startSection(std::string_view title, int level, size_t number, std::string_view raw);
  void startEntry(std::string_view title, const std::vector<Line>& lines, size_t i);
  void startExperienceFromHead(std::string_view head, const std::vector<Line>& lines, size_t i, bool heading);
  void addLine(std::string_view line, size_t number);
  void addSkillText(std::string_view text);
  void finishSummary();
  void flushExperience();
  void flushEducation();
  void flushProject();
  void flushEntries();
  void addEntryLine(std::string_view line, size_t number);
  void entryDetail(std::string_view line, bool item);
  bool entryOpen() const {
    return publication_ || award_ || interest_ || reference_ || custom_entry_;
  }
  void openEntry(std::string_view head, bool headed);
  void unplaced(size_t number, std::string_view text, std::string_view why) {
    out_unplaced_.push_back(fmt::format("line {} {}: {}", number, clip(text), why));
  }

  Resume resume_;
  section current_ = sectionNone;
  int section_level_ = 2;
  std::optional<Experience> experience_;
  int experience_lines_ = 0;  // lines read since the open position's head
  std::optional<Education> education_;
  std::optional<Project> project_;
  bool expect_meta_ = false;
  std::vector<std::string> summary_lines_;
  std::vector<std::string> block_paragraph_;  // long lines of the contact block
  bool summary_section_seen_ = false;
  std::string skill_category_;  // a category heading inside the skills section
  std::vector<std::string> order_;
  std::vector<std::string> out_unplaced_;
  std::string front_name_;
  // The entry of a listing section being read: its kind follows current_.
  std::optional<Publication> publication_;
  std::optional<AwardEntry> award_;
  std::optional<Interest> interest_;
  std::optional<Reference> reference_;
  std::optional<CustomEntry> custom_entry_;
  // Whether the open entry was headed (an entry heading or a bold line of its
  // own), so that the lines under it are its details; and how many it has.
  bool entry_headed_ = false;
  int entry_lines_ = 0;
  // The custom section being read, when current_ is sectionCustom.
  size_t custom_index_ = 0;
  // Whether the open position belongs to the volunteer section.
  bool experience_volunteer_ = false;
  const std::vector<Line>* lines_ = nullptr;
  // Whether the current section gives its entries headings of their own;
  // when it does not, a plain line can head an entry.
  bool entry_headings_ = false;
};

void Parser::frontMatter(std::vector<Line>& lines) {
  if (lines.empty() || lines[0].text != "---") return;
  size_t close = 0;
  for (size_t k = 1; k < lines.size() && k < 80; ++k) {
    if (lines[k].text == "---" || lines[k].text == "...") {
      close = k;
      break;
    }
  }
  if (close == 0) return;
  for (size_t k = 0; k <= close; ++k) {
    lines[k].skip = true;
    lines[k].heading.reset();
  }
  for (size_t k = 1; k < close; ++k) {
    std::string_view t = lines[k].text;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = lowerForKeywords(trimSpace(t.substr(0, colon)));
    std::string value = trimmed(t.substr(colon + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) continue;
    Contact& c = resume_.contact;
    if (key == "name" || key == "author" || key == "fullname" || key == "full_name") {
      front_name_ = value;
    } else if (key == "email" || key == "e-mail" || key == "mail") {
      c.email = value;
    } else if (key == "phone" || key == "tel" || key == "telephone" || key == "mobile") {
      c.phone = value;
    } else if (key == "location" || key == "city" || key == "address") {
      parseLocation(value, c);
    } else if (key == "website" || key == "url" || key == "homepage" || key == "github" || key == "linkedin" ||
               key == "gitlab" || key == "twitter") {
      std::string label = key == "github" ? "GitHub" : key == "linkedin" ? "LinkedIn" : key == "gitlab" ? "GitLab"
                          : key == "twitter" ? "Twitter" : "";
      if (value.find('.') == std::string::npos && !label.empty()) {
        value = std::string(key == "linkedin" ? "https://www.linkedin.com/in/" : "https://" + key + ".com/") + value;
      }
      c.links.push_back(Link{value, label});
    } else if (key == "summary" || key == "about") {
      resume_.summary = value;
    } else if (key != "title" && key != "layout" && key != "lang" && key != "date") {
      unplaced(k + 1, t, "front matter key not recognised");
    }
  }
}

// The line that names the person: the first H1; else the name in front
// matter (kNoLine); else the first heading that opens no section, or a bold
// line, or (for plain text) a line that reads as a name, before the first
// section.
constexpr size_t kNoLine = static_cast<size_t>(-1);
constexpr size_t kFrontName = static_cast<size_t>(-2);

// "Resume", "Curriculum Vitae", "Lebenslauf": a title over the document,
// not the person's name.
bool isDocumentTitle(std::string_view text) {
  std::string f = foldText(text);
  for (std::string_view t : {"resume", "cv", "c.v.", "curriculum vitae", "curriculum", "lebenslauf", "my resume",
                             "curriculo", "hoja de vida", "\xE7\xAE\x80\xE5\x8E\x86" /* 简历 */,
                             "\xE5\xB1\xA5\xE6\xAD\xB4\xE6\x9B\xB8" /* 履歴書 */}) {
    if (f == t) return true;
  }
  return false;
}

size_t Parser::findName(const std::vector<Line>& lines) {
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].heading && lines[k].heading->level == 1 && !isDocumentTitle(lines[k].heading->text)) return k;
  }
  if (!front_name_.empty()) return kFrontName;
  Resume scratch;
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    if (l.skip || l.text.empty() || isThematicBreak(l.text)) continue;
    if (l.heading) {
      if (isDocumentTitle(l.heading->text)) continue;
      if (classifySection(l.heading->text, scratch) != sectionNone) return kNoLine;
      return k;
    }
    if (boldOnly(l.text)) return k;
    // Plain text: the first line, when it reads as a name.
    if (classifySection(cleanHeadingText(l.text), scratch) != sectionNone) return kNoLine;
    return looksLikeName(l.text) ? k : kNoLine;
  }
  return kNoLine;
}

base::Result<MarkdownResume> Parser::run(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  const std::vector<std::string_view> raw = split(data, '\n');
  std::vector<Line> lines(raw.size());
  for (size_t k = 0; k < raw.size(); ++k) {
    lines[k].text = trimSpace(raw[k]);
    while (lines[k].indent < raw[k].size() && (raw[k][lines[k].indent] == ' ' || raw[k][lines[k].indent] == '\t')) {
      ++lines[k].indent;
    }
    if (lines[k].text.starts_with('#')) lines[k].heading = atxHeading(lines[k].text);
  }
  frontMatter(lines);
  // Setext headings: a text line underlined with "=" (level 1) or "-"
  // (level 2). A line right under the name is its contact line, never a
  // heading, so "London\n---" there stays a contact line and a break.
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    Line& l = lines[k];
    Groups<2> bullet;
    if (l.skip || l.heading || l.text.empty() || isThematicBreak(l.text) || find(re().reBullet, l.text, bullet)) {
      continue;
    }
    std::string_view next = lines[k + 1].text;
    bool eq = isUnderline(next, '=');
    bool dash = isUnderline(next, '-');
    if (!eq && !dash) continue;
    if (dash && k > 0 && lines[k - 1].heading && lines[k - 1].heading->level == 1) continue;
    if (dash && l.text.find('|') != std::string_view::npos) continue;  // a table head
    std::string text = cleanHeadingText(l.text);
    if (text.empty()) continue;
    l.heading = Heading{eq ? 1 : 2, std::move(text), std::string(l.text)};
    lines[k + 1].skip = true;
  }

  // Plain-text resumes mark sections with a line in capitals ("EXPERIENCE"),
  // a section word with a colon ("Skills:"), or, in a text without any
  // Markdown heading, a short line of section words ("Experience").
  bool plain_text = std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.heading.has_value(); });
  for (size_t k = 0; k < lines.size(); ++k) {
    Line& l = lines[k];
    if (l.skip || l.heading || l.text.empty() || l.text.size() > 40) continue;
    Groups<2> bullet;
    if (find(re().reBullet, l.text, bullet)) continue;
    std::string_view t = l.text;
    bool colon = t.ends_with(':');
    bool letters = std::any_of(t.begin(), t.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    bool capitals = letters && std::none_of(t.begin(), t.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    bool short_line = plain_text && base::Fields(t).size() <= 3 && k > 0 && lines[k - 1].text.empty();
    if (!colon && !capitals && !short_line) continue;
    std::string text = cleanHeadingText(t);
    Resume scratch;
    section kind = text.empty() ? sectionNone : classifySection(text, scratch);
    if (kind == sectionNone) continue;
    // A short line in mixed case that names one of the listing sections
    // must be nothing but section words: "Honors & Awards" heads a section,
    // "Paper Mill Co" (an employer) or "Volunteer Coordinator" does not.
    if (!colon && !capitals && kind >= sectionPublications && !onlySectionWords(text)) continue;
    l.heading = Heading{2, text, text};
  }

  lines_ = &lines;
  size_t name_at = findName(lines);
  if (name_at == kFrontName) resume_.contact.name = front_name_;
  bool block_after_front = name_at == kFrontName;

  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    std::string_view line = l.text;
    if (l.skip || isThematicBreak(line)) continue;
    if (l.heading && l.heading->level == 1 && i < name_at && name_at != kNoLine && name_at != kFrontName &&
        isDocumentTitle(l.heading->text)) {
      continue;
    }
    if (i == name_at) {
      resume_.contact.name = l.heading ? l.heading->text : boldOnly(line) ? *boldOnly(line) : trimmed(line);
      readContactBlock(lines, i);
      continue;
    }
    if (block_after_front && !line.empty()) {
      // With the name in front matter, the lines before the first heading
      // are the contact block.
      block_after_front = false;
      if (!l.heading) {
        size_t before = i - 1;
        readContactBlock(lines, before);
        i = before;
        continue;
      }
    }
    // "## Curriculum Vitae" under the name is a title over the document,
    // not a section of the person's own.
    if (l.heading && current_ == sectionNone && isDocumentTitle(l.heading->text)) continue;
    if (l.heading) {
      const Heading& h = *l.heading;
      Resume scratch;
      section s = classifySection(h.text, scratch);
      // A heading no deeper than the one that opened the current section
      // opens a section; a deeper one is an entry, unless it names a
      // section at level two or outside any section.
      bool deeper = h.level > section_level_;
      if (!deeper || (s != sectionNone && (h.level <= 2 || current_ == sectionNone))) {
        startSection(h.text, h.level, i + 1, line);
      } else if (current_ == sectionNone) {
        unplaced(i + 1, line, "heading outside any section");
      } else {
        bool plain = current_ == sectionExperience || current_ == sectionVolunteer || current_ == sectionSkills;
        startEntry(plain ? h.text : h.raw, lines, i);
      }
    } else if (line.empty()) {
      if (current_ == sectionSummary) summary_lines_.emplace_back();
    } else if (!isTableDivider(line)) {
      addLine(line, i + 1);
    }
  }
  finishSummary();
  flushExperience();
  flushEducation();
  flushProject();
  flushEntries();
  if (resume_.summary.empty() && !summary_section_seen_ && !block_paragraph_.empty()) {
    std::string joined;
    for (const auto& p : block_paragraph_) joined += (joined.empty() ? "" : "\n") + p;
    resume_.summary = joined;
  }
  if (resume_.contact.name.empty()) {
    return base::Fail(base::Error("markdown parse error: no H1 heading found for contact name"));
  }
  return MarkdownResume{std::move(resume_), std::move(order_), std::move(out_unplaced_)};
}

// Every line from the name to the first heading holds contact details.
void Parser::readContactBlock(const std::vector<Line>& lines, size_t& i) {
  size_t j = i + 1;
  for (; j < lines.size(); ++j) {
    const Line& l = lines[j];
    if (l.heading) break;
    if (l.skip || l.text.empty() || isThematicBreak(l.text) || isTableDivider(l.text)) continue;
    contactLine(l.text, j + 1);
  }
  i = j - 1;
}

void Parser::contactLine(std::string_view line, size_t number) {
  Groups<2> bullet;
  if (find(re().reBullet, line, bullet)) line = trimSpace(bullet[1]);
  std::string before_email = resume_.contact.email, before_phone = resume_.contact.phone;
  size_t before_links = resume_.contact.links.size();
  bool before_location = resume_.contact.location.has_value();
  std::optional<Location> kept = resume_.contact.location;
  std::string rest = parseContactDetails(line, resume_.contact);
  // The first line that gives a place gives the place; later ones in the
  // block (a second office, a city in a sentence) do not replace it.
  if (before_location) resume_.contact.location = kept;
  bool found = resume_.contact.email != before_email || resume_.contact.phone != before_phone ||
               resume_.contact.links.size() != before_links || resume_.contact.location.has_value() != before_location;
  rest = base::TrimSpace(rest);
  if (rest.empty()) return;
  if (base::Fields(rest).size() >= 8) {
    block_paragraph_.push_back(rest);
    return;
  }
  if (!found || !rest.empty()) unplaced(number, rest, "not a contact detail");
}

void Parser::startSection(std::string_view title, int level, size_t number, std::string_view raw) {
  flushExperience();
  flushEducation();
  flushProject();
  finishSummary();
  flushEntries();
  current_ = classifySection(title, resume_);
  if (current_ == sectionNone) {
    // A section of the person's own: a heading repeated with the same title
    // continues the same section, as a repeated built-in one does.
    current_ = sectionCustom;
    auto& customs = resume_.custom_sections;
    auto same = std::find_if(customs.begin(), customs.end(), [&](const CustomSection& c) { return c.title == title; });
    if (same == customs.end()) {
      CustomSection added;
      added.key = customSectionKey(title, customs);
      added.title = title;
      customs.push_back(std::move(added));
      custom_index_ = customs.size() - 1;
    } else {
      custom_index_ = static_cast<size_t>(same - customs.begin());
    }
  }
  // A recognised section opened by an H1 takes H2 entries.
  section_level_ = current_ != sectionNone && level == 1 ? 1 : std::max(level, 2);
  skill_category_.clear();
  if (current_ == sectionSummary) summary_section_seen_ = true;
  entry_headings_ = false;
  if (lines_) {
    for (size_t k = number; k < lines_->size(); ++k) {
      const auto& h = (*lines_)[k].heading;
      if (!h) continue;
      if (h->level <= section_level_) break;
      entry_headings_ = true;
      break;
    }
  }
  if (current_ == sectionCustom) {
    order_.push_back(resume_.custom_sections[custom_index_].key);
  } else if (current_ != sectionContact) {
    order_.emplace_back(sectionKey(current_));
  }
  expect_meta_ = false;
}

void Parser::startEntry(std::string_view title, const std::vector<Line>& lines, size_t i) {
  switch (current_) {
    case sectionExperience:
    case sectionVolunteer:
      startExperienceFromHead(title, lines, i, true);
      break;
    case sectionPublications:
    case sectionAwards:
    case sectionInterests:
    case sectionReferences:
    case sectionCustom:
      openEntry(title, /*headed=*/true);
      break;
    case sectionEducation: {
      flushEducation();
      education_.emplace();
      std::string head(title);
      if (auto d = findDates(head, true)) {
        applyDates(*d, education_->dates);
        head = without(head, d->begin, d->end);
      }
      parseEducationH3(head, *education_);
      expect_meta_ = true;
      break;
    }
    case sectionProjects: {
      flushProject();
      project_.emplace();
      std::string head(title);
      if (auto d = findDates(head, false)) {
        project_->dates = DateRange{d->start, d->finish};
        head = without(head, d->begin, d->end);
      }
      parseProjectH3(head, *project_);
      break;
    }
    case sectionSkills:
      skill_category_ = title;
      break;
    default:
      unplaced(i + 1, lines[i].text, "heading not placed in this section");
      break;
  }
}

// An entry's head: the heading (or bold line) text with a date range found
// in it or in the next two lines, the rest split into title and company.
void Parser::startExperienceFromHead(std::string_view head_text, const std::vector<Line>& lines, size_t i,
                                     bool heading) {
  flushExperience();
  experience_.emplace();
  experience_lines_ = 0;
  experience_volunteer_ = current_ == sectionVolunteer;
  Experience& e = *experience_;
  // A bold head ("**Acme** Engineer 2017 - 2020") splits where the bold
  // part ends.
  std::string bold_part;
  if (!heading && head_text.starts_with("**")) {
    Groups<2> m;
    if (find(re().reBold, head_text, m)) {
      size_t end = static_cast<size_t>(m[0].data() - head_text.data()) + m[0].size();
      std::string after = trimmed(head_text.substr(end));
      if (!after.empty() && after.find('|') == std::string::npos && !after.starts_with(',') &&
          !after.starts_with("@") && !after.starts_with("(")) {
        bold_part = trimmed(m[1]);
        head_text = head_text.substr(end);
      }
    }
  }
  std::string head = cleanHeadingText(head_text);
  if (auto d = findDates(head, true)) {
    applyDates(*d, e.dates);
    head = without(head, d->begin, d->end);
  } else {
    size_t seen = 0;
    for (size_t k = i + 1; k < lines.size() && seen < 2; ++k) {
      if (lines[k].heading) break;
      if (lines[k].text.empty() || lines[k].skip) continue;
      ++seen;
      if (auto d = findDates(lines[k].text, true)) {
        applyDates(*d, e.dates);
        break;
      }
    }
  }
  // Title and company: "Title | Company", "Title at Company", "Title @
  // Company", "Title – Company", "Title - Company".
  std::vector<std::string> pieces;
  std::string_view rest = head;
  static const std::string_view kSplits[] = {"|", " at ", " @ ", "@", " \xE2\x80\x93 ", " \xE2\x80\x94 ", " - ",
                                             " bei ", " chez ", " en ", " presso ", " na ", " \xC2\xB7 ", ", "};
  for (std::string_view sep : kSplits) {
    size_t at = rest.find(sep);
    if (at == std::string_view::npos) continue;
    // A comma splits only a title from its employer ("Staff Engineer, Acme
    // Inc"), never a name like "Acme, Inc.".
    if (sep == ", " && !looksLikeJobTitle(rest.substr(0, at)) && !looksLikeJobTitle(rest.substr(at + 2))) continue;
    pieces.push_back(trimmed(rest.substr(0, at)));
    std::string_view tail = rest.substr(at + sep.size());
    // A third piece after another separator is the place.
    size_t again = std::string_view::npos;
    std::string_view again_sep;
    for (std::string_view sep2 : kSplits) {
      size_t at2 = tail.find(sep2);
      if (at2 != std::string_view::npos && at2 < again) {
        again = at2;
        again_sep = sep2;
      }
    }
    if (again != std::string_view::npos && (sep == "|" || again_sep == "|" || again_sep == sep)) {
      pieces.push_back(trimmed(tail.substr(0, again)));
      pieces.push_back(trimmed(tail.substr(again + again_sep.size())));
    } else {
      pieces.push_back(trimmed(tail));
    }
    break;
  }
  if (!bold_part.empty()) {
    pieces.insert(pieces.begin(), bold_part);
    if (pieces.size() == 1) pieces.push_back(trimmed(head));
  }
  if (pieces.empty()) {
    std::string only = trimmed(head);
    if (heading || looksLikeJobTitle(only)) {
      e.title = only;
    } else {
      e.company = only;
    }
    return;
  }
  std::string first = pieces[0], second = pieces.size() > 1 ? pieces[1] : "";
  if (!looksLikeJobTitle(first) && looksLikeJobTitle(second)) std::swap(first, second);
  e.title = first;
  e.company = second;
  if (pieces.size() > 2 && looksLikeLocation(pieces[2])) e.location = locationFrom(pieces[2]);
}

void Parser::addSkillText(std::string_view text) {
  // "Category: a, b" (with or without bold), or a list of items.
  Groups<3> m;
  if (find(re().reBoldPrefix, text, m)) {
    parseSkillLine(text, resume_.skills);
    return;
  }
  std::string_view t = trimSpace(text);
  size_t colon = t.find(':');
  SkillCategory cat;
  std::string_view items = t;
  if (colon != std::string_view::npos && colon < 40 && colon + 1 < t.size()) {
    cat.category = cleanHeadingText(t.substr(0, colon));
    items = t.substr(colon + 1);
  } else {
    cat.category = skill_category_;
  }
  Slice<std::string> parsed;
  std::string normalized = replaceAll(items, {";", "|", "\xE3\x80\x81", "\xEF\xBC\x8C", "\xC2\xB7", "\xE2\x80\xA2"}, ",");
  for (std::string_view piece : split(normalized, ',')) {
    std::string item = cleanHeadingText(piece);
    if (!item.empty()) parsed.push_back(item);
  }
  if (parsed.empty()) return;
  // Items without a category of their own join the last list of the same
  // category, so a plain list stays one list.
  auto& cats = resume_.skills.categories;
  if (!cats.empty() && cats.back().category == cat.category) {
    for (auto& item : parsed) cats.back().items.push_back(std::move(item));
    return;
  }
  cat.items = std::move(parsed);
  cats.push_back(std::move(cat));
}

void Parser::addLine(std::string_view line, size_t number) {
  Groups<2> m;
  switch (current_) {
    case sectionSummary:
      summary_lines_.emplace_back(line);
      break;
    case sectionContact:
      contactLine(line, number);
      break;
    case sectionSkills:
      if (find(re().reBullet, line, m)) {
        addSkillText(m[1]);
      } else if (auto bold = boldOnly(line)) {
        skill_category_ = cleanHeadingText(*bold);
      } else {
        addSkillText(line);
      }
      break;
    case sectionExperience:
    case sectionVolunteer: {
      bool bullet = find(re().reBullet, line, m);
      // A bold line starts a position when none is open or the open one is
      // complete; otherwise it is the company line of the open one.
      auto onlyDates = [&] {
        auto d = findDates(line, true);
        return d && cleanHeadingText(without(line, d->begin, d->end)).empty();
      };
      bool complete = experience_ && ((!experience_->company.empty() && !experience_->title.empty()) ||
                                      !experience_->highlights.empty());
      if (auto bold = boldOnly(line); bold && experience_ && complete && experience_->highlights.empty() &&
                                       !experience_->location && looksLikeLocation(*bold)) {
        experience_->location = locationFrom(*bold);  // "**Berlin**" under a complete head
        break;
      }
      if (!bullet && line.starts_with("**") && (!experience_ || complete) && !onlyDates()) {
        startExperienceFromHead(line, *lines_, number - 1, false);
        break;
      }
      // In plain text a position starts with a line of its own
      // ("Analyst, Evergreen Health") before its dates and bullets.
      bool filled = experience_ && !experience_->title.empty() && !experience_->company.empty() &&
                    !experience_->dates.start.IsZero();
      // The dates the head already found ("Jan 2019 - Present (5 years)")
      // belong to the open position.
      if (auto d = findDates(line, true); d && experience_ && d->start == experience_->dates.start) filled = false;
      if (!entry_headings_ && !bullet && (!experience_ || !experience_->highlights.empty() || filled) &&
          line.size() <= 100 && !line.ends_with('.') && !onlyDates() && base::Fields(line).size() <= 12 &&
          !(experience_ && !experience_->location && looksLikeLocation(line) && !looksLikeJobTitle(line) &&
            line.find(',') != std::string_view::npos)) {
        startExperienceFromHead(line, *lines_, number - 1, false);
        break;
      }
      if (!experience_) {
        unplaced(number, line, "not part of any position");
        break;
      }
      ++experience_lines_;
      Experience& e = *experience_;
      if (line.starts_with("**") || bullet) {
        bool had_company = !e.company.empty();
        parseExperienceLine(line, e);
        // "### Summit Gear, Denver" over "**Operations Manager** · 2016":
        // the heading named the employer and the bold line the role.
        if (!had_company && !e.company.empty() && looksLikeJobTitle(e.company) && !looksLikeJobTitle(e.title)) {
          std::swap(e.company, e.title);
          if (size_t comma = e.company.find(", "); comma != std::string::npos) {
            std::string place = e.company.substr(comma + 2);
            if (looksLikeLocation(place) && !e.location) e.location = locationFrom(place);
            if (looksLikeLocation(place)) e.company = trimmed(e.company.substr(0, comma));
          }
        }
        break;
      }
      // A date line, or an italic or plain line right under the head that
      // names the other half of it.
      if (auto d = findDates(line, true)) {
        applyDates(*d, e.dates);
        std::string rest = cleanHeadingText(without(line, d->begin, d->end));
        std::string_view place = rest;
        if (size_t bar = rest.find('|'); bar != std::string::npos) {
          std::string first = trimmed(rest.substr(0, bar));
          place = trimSpace(std::string_view(rest).substr(bar + 1));
          if (e.company.empty()) {
            e.company = first;
          } else if (e.title.empty()) {
            e.title = first;
          }
        } else if (!rest.empty() && (e.company.empty() || e.title.empty()) && !looksLikeLocation(rest)) {
          (e.company.empty() ? e.company : e.title) = rest;
          place = {};
        }
        if (!place.empty() && looksLikeLocation(place)) e.location = locationFrom(place);
        break;
      }
      Groups<2> it;
      bool italic = find(re().reItalic, line, it) || (line.starts_with('_') && line.ends_with('_') && line.size() > 2);
      std::string inner = cleanHeadingText(line);
      if (experience_lines_ <= 2 && (e.company.empty() || e.title.empty()) && inner.find(',') == std::string::npos &&
          inner.size() <= 80) {
        if (e.title.empty() || (looksLikeJobTitle(inner) && !looksLikeJobTitle(e.title))) {
          if (!e.title.empty()) e.company = e.title;
          e.title = inner;
        } else {
          e.company = inner;
        }
        break;
      }
      if (italic) {
        parseExperienceLine(line, e);
        break;
      }
      if (!e.location && inner.find(',') != std::string::npos && looksLikeLocation(inner)) {
        e.location = locationFrom(inner);
        break;
      }
      if (!e.notes.empty()) e.notes += "\n";
      e.notes += inner;
      break;
    }
    case sectionEducation: {
      // Without entry headings, a bold or plain line that is no list item
      // heads an entry: "**DePaul University** — B.S. Statistics, 2016".
      Groups<2> item;
      bool is_item = find(re().reBullet, line, item);
      bool head = !entry_headings_ && !is_item && line.size() <= 160 &&
                  (!education_ || line.starts_with("**") || (!expect_meta_ && !findDates(line, true)));
      if (head) {
        flushEducation();
        education_.emplace();
        std::string text = replaceAll(line, {"**", "__"}, "");
        if (auto d = findDates(text, true)) {
          applyDates(*d, education_->dates);
          text = without(text, d->begin, d->end);
        }
        parseEducationH3(trimSpace(text), *education_);
        expect_meta_ = true;
        break;
      }
      if (!education_) {
        unplaced(number, line, "not part of any education entry");
        break;
      }
      if (expect_meta_ && !education_->dates.start.IsZero() && !line.starts_with('-') && findDates(line, true) &&
          !entry_headings_) {
        // A second line under a plain head: its degree and dates.
        std::string text(line);
        if (auto d = findDates(text, true)) {
          applyDates(*d, education_->dates);
          text = without(text, d->begin, d->end);
        }
        if (education_->degree.name.empty()) education_->degree.name = cleanHeadingText(text);
        expect_meta_ = false;
        break;
      }
      if (expect_meta_ && !line.starts_with('-') && !entry_headings_ && education_->degree.name.empty() &&
          findDates(line, true)) {
        std::string text(line);
        auto d = findDates(text, true);
        applyDates(*d, education_->dates);
        text = without(text, d->begin, d->end);
        if (!text.empty()) education_->degree.name = cleanHeadingText(text);
        expect_meta_ = false;
        break;
      }
      if (expect_meta_ && !line.starts_with('-')) {
        parseEducationMeta(line, *education_);
        expect_meta_ = false;
      } else {
        parseEducationLine(line, *education_);
      }
      break;
    }
    case sectionProjects: {
      // Without entry headings, each "**Name** — what it is" line or item
      // is a project of its own.
      Groups<2> item;
      std::string_view body = find(re().reBullet, line, item) ? trimSpace(item[1]) : line;
      Groups<2> bold;
      if (!entry_headings_ && body.starts_with("**") && find(re().reBold, body, bold)) {
        flushProject();
        project_.emplace();
        size_t end = static_cast<size_t>(bold[0].data() - body.data()) + bold[0].size();
        std::string rest(body.substr(end));
        project_->name = cleanHeadingText(bold[1]);
        Groups<3> link;
        if (find(re().reLink, rest, link)) project_->link = Link{trimmed(link[2]), trimmed(link[1])};
        rest = replaceLinks(rest, false);
        if (auto d = findDates(rest, false)) {
          project_->dates = DateRange{d->start, d->finish};
          rest = without(rest, d->begin, d->end);
        }
        rest = without(rest, 0, 0);
        if (!rest.empty()) project_->highlights.push_back(rest);
        break;
      }
      if (project_) {
        parseProjectLine(line, *project_);
      } else {
        unplaced(number, line, "not part of any project");
      }
      break;
    }
    case sectionCertifications:
      if (find(re().reBullet, line, m)) {
        parseCertificationLine(m[1], resume_);
      } else {
        unplaced(number, line, "not a list item");
      }
      break;
    case sectionLanguages:
      if (find(re().reBullet, line, m)) {
        parseLanguageLine(m[1], resume_);
      } else if (line.find(',') != std::string_view::npos) {
        // "English (native), German (fluent)".
        for (std::string_view piece : split(line, ',')) {
          if (!trimSpace(piece).empty()) parseLanguageLine(trimSpace(piece), resume_);
        }
      } else {
        unplaced(number, line, "not a list item");
      }
      break;
    case sectionPublications:
    case sectionAwards:
    case sectionInterests:
    case sectionReferences:
    case sectionCustom:
      addEntryLine(line, number);
      break;
    case sectionNone:
      unplaced(number, line, "outside any section");
      break;
  }
}

void Parser::finishSummary() {
  if (current_ != sectionSummary || summary_lines_.empty()) return;
  std::string joined;
  for (size_t k = 0; k < summary_lines_.size(); ++k) {
    if (k > 0) joined.push_back('\n');
    joined += summary_lines_[k];
  }
  resume_.summary = trimmed(joined);
  summary_lines_.clear();
}

// Words of the roles people take in unpaid work, beside the words of job
// titles: they tell the role from the organisation in a volunteering head.
bool looksLikeVolunteerRole(std::string_view text) {
  if (looksLikeJobTitle(text)) return true;
  std::string f = foldText(text);
  return hasAnyWord(f, {"volunteer", "mentor", "tutor", "coach", "organizer", "organiser", "co-organizer",
                        "board member", "treasurer", "chair", "secretary", "member", "ambassador", "helper",
                        "trainer", "leader", "ehrenamtlich", "betreuer", "benevole", "voluntari", "volontari",
                        "vrijwilliger", "\xE5\xBF\x97\xE6\x84\xBF\xE8\x80\x85" /* 志愿者 */,
                        "\xE3\x82\xB9\xE3\x82\xBF\xE3\x83\x83\xE3\x83\x95" /* スタッフ */});
}

void Parser::flushExperience() {
  if (!experience_) return;
  if (!experience_volunteer_) {
    resume_.experience.positions.push_back(std::move(*experience_));
    experience_.reset();
    return;
  }
  // Unpaid work is read as a position is, then given the volunteering's
  // shape: the title is the role, the employer the organisation.
  Experience& e = *experience_;
  Volunteering v;
  v.role = std::move(e.title);
  v.organization = std::move(e.company);
  if (v.organization.empty() && !v.role.empty() && !looksLikeVolunteerRole(v.role)) std::swap(v.role, v.organization);
  if (looksLikeVolunteerRole(v.organization) && !looksLikeVolunteerRole(v.role)) std::swap(v.role, v.organization);
  if (!e.dates.start.IsZero()) v.dates = e.dates;
  v.location = std::move(e.location);
  // "**Institute**" over "Tutor | 1838 – 1840": the word beside the dates
  // was the role, not a place.
  if (v.role.empty() && v.location && v.location->state.empty() && v.location->country.empty() &&
      looksLikeVolunteerRole(v.location->city)) {
    v.role = std::move(v.location->city);
    v.location.reset();
  }
  v.url = std::move(e.url);
  v.summary = joinLines(e.summary, e.notes);
  if (!e.technologies.empty()) {
    std::string listed;
    for (const std::string& t : e.technologies) listed += (listed.empty() ? "" : ", ") + t;
    v.summary = joinLines(v.summary, listed);
  }
  v.highlights = std::move(e.highlights);
  for (std::string& d : e.duties) v.highlights.push_back(std::move(d));
  if (!resume_.volunteer) resume_.volunteer.emplace();
  resume_.volunteer->items.push_back(std::move(v));
  experience_.reset();
}

void Parser::flushEntries() {
  if (publication_) {
    if (!resume_.publications) resume_.publications.emplace();
    resume_.publications->items.push_back(std::move(*publication_));
  }
  if (award_) {
    if (!resume_.awards) resume_.awards.emplace();
    resume_.awards->items.push_back(std::move(*award_));
  }
  if (interest_) {
    if (!resume_.interests) resume_.interests.emplace();
    resume_.interests->items.push_back(std::move(*interest_));
  }
  if (reference_) {
    if (!resume_.references) resume_.references.emplace();
    resume_.references->items.push_back(std::move(*reference_));
  }
  if (custom_entry_ && custom_index_ < resume_.custom_sections.size()) {
    resume_.custom_sections[custom_index_].items.push_back(std::move(*custom_entry_));
  }
  publication_.reset();
  award_.reset();
  interest_.reset();
  reference_.reset();
  custom_entry_.reset();
  entry_headed_ = false;
  entry_lines_ = 0;
}

// An entry of the current listing section from its head: an entry heading,
// a bold line or a list item.
void Parser::openEntry(std::string_view head, bool headed) {
  flushEntries();
  entry_headed_ = headed;
  switch (current_) {
    case sectionPublications: parsePublicationLine(head, publication_.emplace()); break;
    case sectionAwards: parseAwardLine(head, award_.emplace()); break;
    case sectionInterests: parseInterestLine(head, interest_.emplace()); break;
    case sectionReferences: {
      Reference& r = reference_.emplace();
      parseReferenceLine(head, r);
      // A head of its own ("### Mary Somerville") names the referee.
      if (headed && r.name.empty() && !r.reference.empty() && r.reference.find('\n') == std::string::npos &&
          !isSentence(r.reference) && digitCount(r.reference) == 0) {
        r.name = std::move(r.reference);
        r.reference.clear();
      }
      break;
    }
    case sectionCustom: parseCustomEntryHead(head, custom_entry_.emplace()); break;
    default: break;
  }
}

// A line of a listing section. Under a head (an entry heading, or a bold
// line of its own where the section has no entry headings) the lines are
// the entry's details; otherwise every list item or line is an entry of its
// own, and an indented line under one adds to it.
void Parser::addEntryLine(std::string_view line, size_t number) {
  // The head of a table ("| Year | Award |" over its divider) names the
  // columns; the rows below are entries.
  if (line.starts_with('|') && lines_ && number < lines_->size() && isTableDivider((*lines_)[number].text)) return;
  if (line.starts_with('|')) {
    line = trimSpace(line.substr(1));
    if (line.ends_with('|')) line = trimSpace(line.substr(0, line.size() - 1));
  }
  std::optional<std::string_view> item = listItemText(line);
  size_t indent = lines_ && number - 1 < lines_->size() ? (*lines_)[number - 1].indent : 0;
  if (entryOpen() && (entry_headed_ || indent >= 2)) {
    entryDetail(item ? *item : line, item.has_value());
    return;
  }
  if (!entry_headings_ && !item) {
    if (auto bold = boldOnly(line)) {
      openEntry(*bold, /*headed=*/true);
      return;
    }
  }
  std::string_view text = item ? *item : line;
  // "Chess, climbing, jazz": a line of short names is several interests.
  if (current_ == sectionInterests && !item && text.find(':') == std::string_view::npos && !isSentence(text)) {
    if (text.ends_with('.')) text.remove_suffix(1);
    std::string normalized = replaceAll(text, {";", "\xE3\x80\x81", "\xEF\xBC\x8C", " \xC2\xB7 "}, ",");
    std::vector<std::string_view> names = split(normalized, ',');
    bool all_short = names.size() > 1 && std::all_of(names.begin(), names.end(), [](std::string_view n) {
      size_t words = base::Fields(n).size();
      return words >= 1 && words <= 4;
    });
    if (all_short) {
      for (std::string_view n : names) openEntry(trimSpace(n), /*headed=*/false);
      return;
    }
  }
  openEntry(text, /*headed=*/false);
}

// A detail line under an entry's head.
void Parser::entryDetail(std::string_view line, bool item) {
  ++entry_lines_;
  Linked linked = pullLinks(line);
  bool only_link = !linked.url.empty() && trimJunk(cleanHeadingText(linked.text)).empty();
  if (publication_) {
    Publication& p = *publication_;
    if (only_link) {
      if (p.url.empty()) p.url = linked.url;
      return;
    }
    std::string_view t = trimSpace(line);
    for (std::string_view label : {"authors:", "autoren:", "auteurs:", "autores:", "autori:"}) {
      if (t.size() > label.size() && equalFoldASCII(t.substr(0, label.size()), label)) {
        for (std::string& a : splitAuthors(t.substr(label.size()))) p.authors.push_back(std::move(a));
        return;
      }
    }
    if (!item && p.publisher.empty() && entry_lines_ <= 2 && !isSentence(t)) {
      // The venue line under a title: "*Journal of Engines*, 1843".
      std::string venue = linked.text;
      if (p.url.empty()) p.url = linked.url;
      if (!p.date) p.date = takeEdgeDate(venue);
      if (auto d = findDates(venue, true); !p.date && d && !d->range) {
        p.date = d->start;
        venue = cutSpan(venue, d->begin, d->end);
      }
      std::string cleaned = cleanHeadingText(venue);
      std::string_view v = trimJunk(cleaned);
      if (!v.empty()) p.publisher = v;
      return;
    }
    p.summary = joinLines(p.summary, cleanHeadingText(t));
    return;
  }
  if (award_) {
    AwardEntry& a = *award_;
    std::string t = replaceLinks(line, false);
    if (!item && a.awarder.empty() && entry_lines_ <= 2 && !isSentence(t)) {
      if (!a.date) a.date = takeEdgeDate(t);
      std::string cleaned = cleanHeadingText(t);
      std::string_view v = trimJunk(cleaned);
      if (!v.empty()) a.awarder = v;
      return;
    }
    a.summary = joinLines(a.summary, cleanHeadingText(t));
    return;
  }
  if (interest_) {
    std::string t = replaceLinks(line, false);
    if (size_t colon = t.find(':'); colon != std::string::npos && colon < 40 && interest_->keywords.empty() &&
                                    interest_->name.empty()) {
      parseInterestLine(t, *interest_);
      return;
    }
    appendKeywords(t, interest_->keywords);
    return;
  }
  if (reference_) {
    parseReferenceLine(line, *reference_);
    return;
  }
  if (custom_entry_) {
    CustomEntry& e = *custom_entry_;
    // A line that is only a link ("[Slides](...)") gives the entry's
    // address; a second one is a highlight like any other.
    if (only_link && e.url.empty()) {
      e.url = linked.url;
      return;
    }
    if (item || only_link) {
      e.highlights.push_back(cleanHeadingText(replaceLinks(line, false)));
      return;
    }
    // A line of facts right under the head: dates, a place, a venue, each
    // set off by bars or in italics.
    std::string t = linked.text;
    bool italic = (t.starts_with('*') || t.starts_with('_')) && !t.starts_with("**") && (t.ends_with('*') || t.ends_with('_'));
    bool facts = entry_lines_ <= 2 && e.highlights.empty() && e.summary.empty() && !isSentence(t) && !t.ends_with('.');
    std::optional<FoundDates> d = findDates(t, true);
    if (facts && (d || italic || t.find('|') != std::string::npos)) {
      if (e.url.empty()) e.url = linked.url;
      if (d && !e.dates && !e.date) {
        if (d->range) {
          e.dates = DateRange{d->start, d->finish};
        } else {
          e.date = d->start;
        }
        t = cutSpan(t, d->begin, d->end);
      }
      std::string rest;
      const std::string bars = replaceAll(t, {" \xC2\xB7 ", " \xE2\x80\xA2 "}, "|");
      for (std::string_view part : split(bars, '|')) {
        std::string piece(trimJunk(cleanHeadingText(part)));
        if (piece.empty()) continue;
        if (!e.location && looksLikeLocation(piece) && !rest.empty()) {
          e.location = locationFrom(piece);
        } else if (!e.location && looksLikeLocation(piece) && !e.subtitle.empty()) {
          e.location = locationFrom(piece);
        } else {
          rest += (rest.empty() ? "" : " | ") + piece;
        }
      }
      if (!rest.empty()) {
        if (e.subtitle.empty()) {
          e.subtitle = rest;
        } else {
          e.summary = joinLines(e.summary, rest);
        }
      }
      return;
    }
    e.summary = joinLines(e.summary, cleanHeadingText(line));
  }
}

void Parser::flushEducation() {
  if (!education_) return;
  resume_.education.institutions.push_back(std::move(*education_));
  education_.reset();
}

void Parser::flushProject() {
  if (!project_) return;
  if (!resume_.projects) resume_.projects.emplace();
  resume_.projects->projects.push_back(std::move(*project_));
  project_.reset();
}

}  // namespace

base::Result<MarkdownResume> parseMarkdown(std::string_view data) { return Parser().run(data); }

std::string_view sectionKey(section s) {
  switch (s) {
    case sectionSummary: return "summary";
    case sectionSkills: return "skills";
    case sectionExperience: return "experience";
    case sectionEducation: return "education";
    case sectionProjects: return "projects";
    case sectionCertifications: return "certifications";
    case sectionLanguages: return "languages";
    case sectionPublications: return "publications";
    case sectionAwards: return "awards";
    case sectionVolunteer: return "volunteer";
    case sectionInterests: return "interests";
    case sectionReferences: return "references";
    case sectionContact:
    case sectionCustom:
    case sectionNone: break;
  }
  return {};
}

namespace {

// A word that names a section, tested on the heading folded to lower case
// without accents, at the start of a word (CJK words anywhere).
struct SectionWord {
  section kind;
  std::string_view word;
};

// The vocabulary of section headings in English, German, French, Spanish,
// Portuguese, Italian, Dutch, Chinese and Japanese. Grouped by section; the
// first word that matches decides, so the order of the groups settles
// headings that hold words of two kinds ("Professional Summary" is a
// summary, "Volunteer Work" unpaid work, "Professional References"
// references). Experience comes last: its words (work, professional,
// career, history) are the broadest.
constexpr SectionWord kSectionWords[] = {
    // Contact and personal details.
    {sectionContact, "contact"}, {sectionContact, "kontakt"}, {sectionContact, "personal details"},
    {sectionContact, "personal information"}, {sectionContact, "personal data"}, {sectionContact, "persoenliche"},
    {sectionContact, "personliche daten"}, {sectionContact, "coordonnees"},
    {sectionContact, "informations personnelles"}, {sectionContact, "contacto"},
    {sectionContact, "datos personales"}, {sectionContact, "contato"}, {sectionContact, "dados pessoais"},
    {sectionContact, "contatti"}, {sectionContact, "dati personali"}, {sectionContact, "persoonlijke gegevens"},
    {sectionContact, "\xE8\x81\x94\xE7\xB3\xBB" /* 联系 */},
    {sectionContact, "\xE4\xB8\xAA\xE4\xBA\xBA\xE4\xBF\xA1\xE6\x81\xAF" /* 个人信息 */},
    {sectionContact, "\xE5\x9F\xBA\xE6\x9C\xAC\xE4\xBF\xA1\xE6\x81\xAF" /* 基本信息 */},
    {sectionContact, "\xE9\x80\xA3\xE7\xB5\xA1\xE5\x85\x88" /* 連絡先 */},
    {sectionContact, "\xE5\x80\x8B\xE4\xBA\xBA\xE6\x83\x85\xE5\xA0\xB1" /* 個人情報 */},
    // Summary.
    {sectionSummary, "summary"}, {sectionSummary, "profile"}, {sectionSummary, "profil"},
    {sectionSummary, "about"}, {sectionSummary, "objective"}, {sectionSummary, "overview"},
    {sectionSummary, "introduction"}, {sectionSummary, "bio"}, {sectionSummary, "personal statement"},
    {sectionSummary, "zusammenfassung"}, {sectionSummary, "uber mich"}, {sectionSummary, "a propos"},
    {sectionSummary, "perfil"}, {sectionSummary, "resumen"}, {sectionSummary, "sobre mi"},
    {sectionSummary, "resumo"}, {sectionSummary, "sobre mim"}, {sectionSummary, "profilo"},
    {sectionSummary, "riepilogo"}, {sectionSummary, "chi sono"}, {sectionSummary, "samenvatting"},
    {sectionSummary, "over mij"}, {sectionSummary, "\xE7\xAE\x80\xE4\xBB\x8B" /* 简介 */},
    {sectionSummary, "\xE6\xA6\x82\xE8\xA6\x81" /* 概要 */},
    {sectionSummary, "\xE8\x87\xAA\xE6\x88\x91\xE8\xAF\x84\xE4\xBB\xB7" /* 自我评价 */},
    {sectionSummary, "\xE8\x87\xAA\xE5\xB7\xB1pr" /* 自己pr */},
    {sectionSummary, "\xE8\x87\xAA\xE5\xB7\xB1\xE7\xB4\xB9\xE4\xBB\x8B" /* 自己紹介 */},
    // Education.
    {sectionEducation, "academic"}, {sectionEducation, "studies"}, {sectionEducation, "qualifications"},
    {sectionEducation, "ausbildung"}, {sectionEducation, "bildung"}, {sectionEducation, "studium"},
    {sectionEducation, "formation"}, {sectionEducation, "etudes"}, {sectionEducation, "educacion"},
    {sectionEducation, "formacion"}, {sectionEducation, "estudios"}, {sectionEducation, "educacao"},
    {sectionEducation, "formacao"}, {sectionEducation, "istruzione"}, {sectionEducation, "formazione"},
    {sectionEducation, "studi"}, {sectionEducation, "opleiding"}, {sectionEducation, "onderwijs"},
    {sectionEducation, "\xE6\x95\x99\xE8\x82\xB2" /* 教育 */}, {sectionEducation, "\xE5\xAD\xA6\xE5\x8E\x86" /* 学历 */},
    {sectionEducation, "\xE5\xAD\xA6\xE6\xAD\xB4" /* 学歴 */},
    // Certifications.
    {sectionCertifications, "licen"}, {sectionCertifications, "zertifi"}, {sectionCertifications, "zertifikat"},
    {sectionCertifications, "certificados"}, {sectionCertifications, "certificacoes"},
    {sectionCertifications, "certificazioni"}, {sectionCertifications, "certificaten"},
    {sectionCertifications, "\xE8\xAF\x81\xE4\xB9\xA6" /* 证书 */},
    {sectionCertifications, "\xE8\xB3\x87\xE6\xA0\xBC" /* 資格 */},
    {sectionCertifications, "\xE8\xAA\x8D\xE5\xAE\x9A" /* 認定 */},
    // Projects.
    {sectionProjects, "projekt"}, {sectionProjects, "projet"}, {sectionProjects, "proyecto"},
    {sectionProjects, "projeto"}, {sectionProjects, "progett"}, {sectionProjects, "portfolio"},
    {sectionProjects, "\xE9\xA1\xB9\xE7\x9B\xAE" /* 项目 */},
    {sectionProjects, "\xE3\x83\x97\xE3\x83\xAD\xE3\x82\xB8\xE3\x82\xA7\xE3\x82\xAF\xE3\x83\x88" /* プロジェクト */},
    // Languages.
    {sectionLanguages, "sprach"}, {sectionLanguages, "langue"}, {sectionLanguages, "idioma"},
    {sectionLanguages, "lingu"}, {sectionLanguages, "talen"},
    {sectionLanguages, "\xE8\xAF\xAD\xE8\xA8\x80" /* 语言 */}, {sectionLanguages, "\xE8\xA8\x80\xE8\xAA\x9E" /* 言語 */},
    {sectionLanguages, "\xE5\xA4\x96\xE8\xAF\xAD" /* 外语 */}, {sectionLanguages, "\xE8\xAA\x9E\xE5\xAD\xA6" /* 語学 */},
    // Skills.
    {sectionSkills, "competenc"}, {sectionSkills, "kompetenz"}, {sectionSkills, "kenntnisse"},
    {sectionSkills, "fahigkeiten"}, {sectionSkills, "expertise"}, {sectionSkills, "technolog"},
    {sectionSkills, "tech stack"}, {sectionSkills, "tools"}, {sectionSkills, "proficienc"},
    {sectionSkills, "habilidades"}, {sectionSkills, "conocimientos"}, {sectionSkills, "capacites"},
    {sectionSkills, "aptitudes"}, {sectionSkills, "conhecimentos"}, {sectionSkills, "competenze"},
    {sectionSkills, "conoscenze"}, {sectionSkills, "vaardigheden"}, {sectionSkills, "kennis"},
    {sectionSkills, "\xE6\x8A\x80\xE8\x83\xBD" /* 技能 */}, {sectionSkills, "\xE6\x8A\x80\xE6\x9C\xAF" /* 技术 */},
    {sectionSkills, "\xE6\x8A\x80\xE8\xA1\x93" /* 技術 */},
    {sectionSkills, "\xE3\x82\xB9\xE3\x82\xAD\xE3\x83\xAB" /* スキル */},
    // Unpaid work: before experience, whose words ("work", 经历) it shares.
    {sectionVolunteer, "volunt"}, {sectionVolunteer, "ehrenamt"}, {sectionVolunteer, "benevol"},
    {sectionVolunteer, "volontar"}, {sectionVolunteer, "vrijwillig"}, {sectionVolunteer, "community service"},
    {sectionVolunteer, "community involvement"}, {sectionVolunteer, "soziales engagement"},
    {sectionVolunteer, "gesellschaftliches engagement"},
    {sectionVolunteer, "\xE5\xBF\x97\xE6\x84\xBF" /* 志愿 */}, {sectionVolunteer, "\xE4\xB9\x89\xE5\xB7\xA5" /* 义工 */},
    {sectionVolunteer, "\xE3\x83\x9C\xE3\x83\xA9\xE3\x83\xB3\xE3\x83\x86\xE3\x82\xA3\xE3\x82\xA2" /* ボランティア */},
    // Publications.
    {sectionPublications, "publica"}, {sectionPublications, "publika"}, {sectionPublications, "pubblicazion"},
    {sectionPublications, "veroffentlichung"}, {sectionPublications, "paper"}, {sectionPublications, "articles"},
    {sectionPublications, "bibliograph"},
    {sectionPublications, "\xE8\xAE\xBA\xE6\x96\x87" /* 论文 */}, {sectionPublications, "\xE5\x8F\x91\xE8\xA1\xA8" /* 发表 */},
    {sectionPublications, "\xE8\x91\x97\xE4\xBD\x9C" /* 著作 */}, {sectionPublications, "\xE8\xAB\x96\xE6\x96\x87" /* 論文 */},
    {sectionPublications, "\xE6\xA5\xAD\xE7\xB8\xBE" /* 業績 */}, {sectionPublications, "\xE8\x91\x97\xE6\x9B\xB8" /* 著書 */},
    // Awards and honours.
    {sectionAwards, "award"}, {sectionAwards, "honor"}, {sectionAwards, "honour"}, {sectionAwards, "prize"},
    {sectionAwards, "scholarship"}, {sectionAwards, "auszeichnung"}, {sectionAwards, "preise"},
    {sectionAwards, "ehrung"}, {sectionAwards, "prix"}, {sectionAwards, "distinction"},
    {sectionAwards, "recompense"}, {sectionAwards, "premi"}, {sectionAwards, "reconocimiento"},
    {sectionAwards, "distinciones"}, {sectionAwards, "reconhecimento"}, {sectionAwards, "riconosciment"},
    {sectionAwards, "prijzen"}, {sectionAwards, "onderscheiding"},
    {sectionAwards, "\xE8\x8E\xB7\xE5\xA5\x96" /* 获奖 */}, {sectionAwards, "\xE8\x8D\xA3\xE8\xAA\x89" /* 荣誉 */},
    {sectionAwards, "\xE5\xA5\x96\xE9\xA1\xB9" /* 奖项 */}, {sectionAwards, "\xE5\x8F\x97\xE8\xB3\x9E" /* 受賞 */},
    {sectionAwards, "\xE8\xA1\xA8\xE5\xBD\xB0" /* 表彰 */},
    // Interests and hobbies.
    {sectionInterests, "interes"}, {sectionInterests, "interet"}, {sectionInterests, "hobb"},
    {sectionInterests, "pastime"}, {sectionInterests, "loisir"}, {sectionInterests, "freizeit"},
    {sectionInterests, "aficion"}, {sectionInterests, "passatemp"}, {sectionInterests, "tempo libero"},
    {sectionInterests, "\xE5\x85\xB4\xE8\xB6\xA3" /* 兴趣 */}, {sectionInterests, "\xE7\x88\xB1\xE5\xA5\xBD" /* 爱好 */},
    {sectionInterests, "\xE8\xB6\xA3\xE5\x91\xB3" /* 趣味 */}, {sectionInterests, "\xE8\x88\x88\xE5\x91\xB3" /* 興味 */},
    // References.
    {sectionReferences, "referen"}, {sectionReferences, "recommendation"}, {sectionReferences, "empfehlung"},
    {sectionReferences, "\xE6\x8E\xA8\xE8\x8D\x90\xE4\xBA\xBA" /* 推荐人 */},
    {sectionReferences, "\xE8\xAF\x81\xE6\x98\x8E\xE4\xBA\xBA" /* 证明人 */},
    {sectionReferences, "\xE6\x8E\xA8\xE8\x96\xA6" /* 推薦 */},
    // Experience.
    {sectionExperience, "experien"}, {sectionExperience, "work"}, {sectionExperience, "career"},
    {sectionExperience, "employment"}, {sectionExperience, "professional"}, {sectionExperience, "professionn"},
    {sectionExperience, "history"}, {sectionExperience, "jobs"}, {sectionExperience, "positions"},
    {sectionExperience, "erfahrung"}, {sectionExperience, "berufserfahrung"}, {sectionExperience, "werdegang"},
    {sectionExperience, "beruf"}, {sectionExperience, "taetigkeit"}, {sectionExperience, "experiencia"},
    {sectionExperience, "trayectoria"}, {sectionExperience, "historial"}, {sectionExperience, "empleo"},
    {sectionExperience, "carrera"}, {sectionExperience, "parcours"}, {sectionExperience, "emplois"},
    {sectionExperience, "carriere"}, {sectionExperience, "experiencia profissional"},
    {sectionExperience, "carreira"}, {sectionExperience, "esperienz"}, {sectionExperience, "carriera"},
    {sectionExperience, "lavor"}, {sectionExperience, "ervaring"}, {sectionExperience, "werkervaring"},
    {sectionExperience, "loopbaan"}, {sectionExperience, "\xE5\xB7\xA5\xE4\xBD\x9C" /* 工作 */},
    {sectionExperience, "\xE7\xBB\x8F\xE5\x8E\x86" /* 经历 */}, {sectionExperience, "\xE7\xBB\x8F\xE9\xAA\x8C" /* 经验 */},
    {sectionExperience, "\xE8\x81\xB7\xE6\xAD\xB4" /* 職歴 */}, {sectionExperience, "\xE8\x81\xB7\xE5\x8B\x99" /* 職務 */},
    {sectionExperience, "\xE7\xB5\x8C\xE6\xAD\xB4" /* 経歴 */},
};

// Where the first word of `kind` starts in `folded`, or npos.
size_t firstWordOf(std::string_view folded, section kind) {
  size_t best = std::string_view::npos;
  for (const SectionWord& w : kSectionWords) {
    if (w.kind != kind) continue;
    bool cjk = static_cast<unsigned char>(w.word[0]) >= 0xE0;
    for (size_t at = folded.find(w.word); at != std::string_view::npos && at < best;
         at = folded.find(w.word, at + 1)) {
      unsigned char before = at == 0 ? ' ' : static_cast<unsigned char>(folded[at - 1]);
      if (cjk || !(std::isalnum(before) || before >= 0x80)) {
        best = at;
        break;
      }
    }
  }
  return best;
}

}  // namespace

bool onlySectionWords(std::string_view title) {
  std::string f = foldText(title);
  for (char& c : f) {
    if (c == '&' || c == ',' || c == '/' || c == '(' || c == ')' || c == '-') c = ' ';
  }
  for (const std::string& token : base::Fields(f)) {
    if (static_cast<unsigned char>(token[0]) >= 0x80) continue;  // CJK headings have no blanks to split at
    bool known = false;
    for (std::string_view w : {"and", "und", "et", "y", "e", "en", "selected", "other", "personal", "recent", "key",
                               "research", "academic", "my", "ausgewahlte", "autres"}) {
      if (token == w) known = true;
    }
    for (const SectionWord& w : kSectionWords) {
      if (!known && w.word.find(' ') == std::string_view::npos && token.starts_with(w.word)) known = true;
    }
    if (!known) return false;
  }
  return true;
}

section classifySection(std::string_view title, Resume& resume) {
  const std::string lower = lowerForKeywords(title);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  auto open = [&](section s) {
    auto titled = [&](auto& list) {
      if (!list) list.emplace();
      list->title = title;
    };
    switch (s) {
      case sectionSkills: resume.skills.title = title; break;
      case sectionExperience: resume.experience.title = title; break;
      case sectionEducation: resume.education.title = title; break;
      case sectionProjects: titled(resume.projects); break;
      case sectionCertifications: titled(resume.certifications); break;
      case sectionLanguages: titled(resume.languages); break;
      case sectionPublications: titled(resume.publications); break;
      case sectionAwards: titled(resume.awards); break;
      case sectionVolunteer: titled(resume.volunteer); break;
      case sectionInterests: titled(resume.interests); break;
      case sectionReferences: titled(resume.references); break;
      default: break;
    }
    return s;
  };
  const std::string f = foldText(title);
  if (lower == "summary" || lower == "profile" || lower == "about") return sectionSummary;
  if (has("skill")) return open(sectionSkills);
  // "Volunteer Experience", "Voluntariado y experiencia": the volunteer word
  // comes first; "Work Experience & Volunteering" stays work.
  if (size_t v = firstWordOf(f, sectionVolunteer); v != std::string::npos && v <= firstWordOf(f, sectionExperience)) {
    return open(sectionVolunteer);
  }
  if (has("experience") || lower == "work history" || lower == "employment") return open(sectionExperience);
  if (has("education")) return open(sectionEducation);
  if (has("project")) return open(sectionProjects);
  if (has("certif")) return open(sectionCertifications);
  if (has("language")) return open(sectionLanguages);

  // Synonyms and other languages' words, on the text folded to lower case
  // without accents, each at the start of a word.
  for (const SectionWord& w : kSectionWords) {
    if (hasWord(f, w.word)) return w.kind == sectionContact || w.kind == sectionSummary ? w.kind : open(w.kind);
  }
  return sectionNone;
}

namespace {

// The separators people put between contact details on one line.
std::vector<std::string> contactParts(std::string_view line) {
  // HTML line breaks and images are separators too.
  std::string s = replaceAll(line, {"**", "__"}, "");
  RE2::GlobalReplace(&s, contactRe().html_tag, " | ");
  s = replaceAll(s, {"\xE2\x80\xA2", "\xC2\xB7", "\xE2\x97\xA6", "\xE2\x8B\x85", " \xE2\x80\x94 ",
                     " \xE2\x80\x93 ", ";", "\t", "  ", "\xEF\xBD\x9C" /* ｜ */, " / "},
                 "|");
  std::vector<std::string> out;
  for (std::string_view p : split(s, '|')) {
    p = trimSpace(p);
    if (!p.empty()) out.emplace_back(p);
  }
  return out;
}

// Drops a leading "Email:", "Tel.:", "📍" and the like; says which kind the
// label named.
std::string_view stripContactLabel(std::string_view part, std::string& kind) {
  // Symbols in front ("📧 ", "☎ ") say what follows, as a label would.
  for (;;) {
    auto [r, n] = base::DecodeRune(part);
    bool symbol = (r >= 0x2190 && r <= 0x2BFF) || (r >= 0x1F000 && r <= 0x1FAFF) || r == 0xFE0F || r == 0x200D;
    if (n == 0 || !symbol) break;
    part = trimSpace(part.substr(n));
  }
  size_t colon = part.find(':');
  if (colon == std::string_view::npos || colon > 20) return part;
  std::string label = foldText(trimSpace(part.substr(0, colon)));
  if (part.substr(colon).starts_with("://")) return part;
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"email", "email"},       {"e-mail", "email"},     {"mail", "email"},          {"courriel", "email"},
      {"correo", "email"},      {"phone", "phone"},      {"tel", "phone"},           {"tel.", "phone"},
      {"telephone", "phone"},   {"mobile", "phone"},     {"cell", "phone"},          {"telefon", "phone"},
      {"telefono", "phone"},    {"telefone", "phone"},   {"handy", "phone"},         {"movil", "phone"},
      {"location", "location"}, {"address", "location"}, {"adresse", "location"},    {"wohnort", "location"},
      {"based in", "location"}, {"city", "location"},    {"ort", "location"},        {"direccion", "location"},
      {"ubicacion", "location"}, {"endereco", "location"}, {"indirizzo", "location"}, {"localidade", "location"},
      {"woonplaats", "location"}, {"adres", "location"},  {"web", "link"},            {"website", "link"},
      {"homepage", "link"},     {"github", "link"},      {"linkedin", "link"},       {"portfolio", "link"},
      {"blog", "link"},         {"gitlab", "link"},      {"\xE7\x94\xB5\xE8\xAF\x9D" /* 电话 */, "phone"},
      {"\xE9\x82\xAE\xE7\xAE\xB1" /* 邮箱 */, "email"},  {"\xE5\x9C\xB0\xE5\x9D\x80" /* 地址 */, "location"},
      {"\xE9\x9B\xBB\xE8\xA9\xB1" /* 電話 */, "phone"},  {"\xE4\xBD\x8F\xE6\x89\x80" /* 住所 */, "location"},
      {"\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB" /* メール */, "email"},
  };
  for (const auto& [name, k] : kLabels) {
    if (label == name) {
      kind = k;
      return trimSpace(part.substr(colon + 1));
    }
  }
  return part;
}

// A word that only names what follows it: "Call", "mail", "Tel".
bool isContactLabelWord(std::string_view text) {
  std::string f = foldText(trimSpace(text));
  while (!f.empty() && (f.back() == '.' || f.back() == ':')) f.pop_back();
  for (std::string_view w : {"call", "mail", "email", "e-mail", "phone", "tel", "cell", "mobile", "fax", "web",
                             "site", "website", "contact", "telefon", "telefono", "telefone", "handy", "portable",
                             "courriel", "correo"}) {
    if (f == w) return true;
  }
  return false;
}

std::string eraseSpan(std::string_view text, std::string_view span) {
  size_t at = static_cast<size_t>(span.data() - text.data());
  return std::string(text.substr(0, at)) + " " + std::string(text.substr(at + span.size()));
}

}  // namespace

std::string parseContactDetails(std::string_view line, Contact& contact) {
  std::string rest;
  for (const std::string& whole : contactParts(line)) {
    std::string kind;
    std::string part(stripContactLabel(whole, kind));
    bool extracted = !kind.empty();
    Groups<3> m;
    // Links first: their text and target may hold an address or a number.
    {
      std::string kept;
      size_t pos = 0;
      re2::StringPiece g[3];
      while (pos <= part.size() && re().reLink.Match(part, pos, part.size(), RE2::UNANCHORED, g, 3)) {
        size_t at = static_cast<size_t>(g[0].data() - part.data());
        kept.append(part, pos, at - pos).append(" ");
        std::string target = trimmed(std::string_view(g[2].data(), g[2].size()));
        std::string text = trimmed(std::string_view(g[1].data(), g[1].size()));
        if (target.starts_with("mailto:")) {
          contact.email = trimmed(std::string_view(target).substr(7));
        } else if (target.starts_with("tel:")) {
          contact.phone = text.empty() ? trimmed(std::string_view(target).substr(4)) : text;
        } else {
          contact.links.push_back(Link{target, text});
        }
        extracted = true;
        pos = at + g[0].size();
      }
      if (pos < part.size()) kept.append(part, pos, std::string::npos);
      part = std::move(kept);
    }
    if (find(contactRe().email, part, m)) {
      contact.email = std::string(m[1]);
      part = eraseSpan(part, m[0]);
      extracted = true;
    }
    {
      std::string kept;
      size_t pos = 0;
      re2::StringPiece g[2];
      while (pos < part.size() && contactRe().url.Match(part, pos, part.size(), RE2::UNANCHORED, g, 2)) {
        size_t at = static_cast<size_t>(g[0].data() - part.data());
        kept.append(part, pos, at - pos).append(" ");
        std::string url(g[1].data(), g[1].size());
        while (!url.empty() && (url.back() == '.' || url.back() == ')')) url.pop_back();
        std::string uri = url.find("://") == std::string::npos ? "https://" + url : url;
        contact.links.push_back(Link{uri, labelForURL(url)});
        extracted = true;
        pos = at + std::max<size_t>(g[0].size(), 1);
      }
      if (pos < part.size()) kept.append(part, pos, std::string::npos);
      part = std::move(kept);
    }
    std::string compact;
    for (char c : part) {
      if (c != ' ') compact.push_back(c);
    }
    std::string_view trimmed_part = trimSpace(part);
    if (compact.size() > 6 && matches(re().rePhone, compact) && !findDates(part, false)) {
      contact.phone = std::string(trimmed_part);
      continue;
    }
    if (find(contactRe().phone, part, m) && digitCount(m[1]) >= 7 && !findDates(m[1], false)) {
      contact.phone = trimmed(m[1]);
      part = eraseSpan(part, m[0]);
      extracted = true;
    }
    // Separators and brackets left at either end say nothing.
    std::string left = without(part, 0, 0);
    left = without(left, left.size(), left.size());
    if (left.empty()) continue;
    // The head of a contact table names the columns: "Email | Phone".
    std::string label_kind;
    if (std::string with_colon = left + ":"; stripContactLabel(with_colon, label_kind).empty() && !label_kind.empty()) {
      continue;
    }
    bool label_word = isContactLabelWord(left);
    if (kind == "location" || (!label_word && looksLikeLocation(left))) {
      parseLocation(left, contact);
    } else if (label_word || (extracted && base::Fields(left).size() <= 2)) {
      // What is left beside an address or a number is its label.
    } else {
      rest += (rest.empty() ? "" : " | ") + left;
    }
  }
  return rest;
}

void parseContactLine(std::string_view line, Contact& contact) { (void)parseContactDetails(line, contact); }

namespace {

// Fills the dates of a range or a single date found in `part`; false when
// there is none.
bool datesFrom(std::string_view part, DateRange& range) {
  auto d = findDates(part, true);
  if (!d) return false;
  applyDates(*d, range);
  return true;
}

}  // namespace

void parseLocation(std::string_view text, Contact& contact) { contact.location = locationFrom(text); }

void parseExpLocation(std::string_view text, Experience& exp) { exp.location = locationFrom(text); }

void parseSkillLine(std::string_view text, Skills& skills) {
  Groups<3> m;
  if (!find(re().reBoldPrefix, text, m)) return;
  SkillCategory category;
  category.category = trimmed(m[1]);
  appendPieces(m[2], category.items);
  skills.categories.push_back(std::move(category));
}

void parseExperienceLine(std::string_view line, Experience& exp) {
  line = trimSpace(line);
  Groups<3> m;
  if (line.starts_with("**")) {
    // Middle dots and bullets separate the parts as bars do.
    std::string bars = replaceAll(line, {" \xC2\xB7 ", " \xE2\x80\xA2 "}, " | ");
    std::vector<std::string_view> parts = split(bars, '|');
    if (find(re().reBold, parts[0], m)) {
      // "**2019 – Present**" is the dates in bold, not a company.
      auto d = findDates(m[1], true);
      if (d && cleanHeadingText(without(m[1], d->begin, d->end)).empty()) {
        applyDates(*d, exp.dates);
      } else {
        exp.company = trimmed(m[1]);
      }
    }
    for (size_t k = 1; k < parts.size(); ++k) {
      std::string_view part = trimSpace(parts[k]);
      // An empty part ("**Acme** | 2020 |") says nothing; read as a location
      // it would replace a real one with an empty city.
      if (part.empty()) continue;
      if (datesFrom(part, exp.dates)) continue;
      parseExpLocation(part, exp);
    }
  } else if (find(re().reItalic, line, m)) {
    appendPieces(m[1], exp.technologies);
  } else if (find(re().reBullet, line, m)) {
    exp.highlights.push_back(trimmed(m[1]));
  }
}

void parseEducationH3(std::string_view text, Education& edu) {
  std::string_view institution = text;
  std::optional<std::string_view> degree;
  if (size_t bar = text.find('|'); bar != std::string_view::npos) {
    institution = text.substr(0, bar);
    degree = text.substr(bar + 1);
  } else if (size_t comma = text.find(", "); comma != std::string_view::npos &&
             !matches(re().reDashSplit, text) && (looksLikeDegree(text.substr(0, comma)) || looksLikeDegree(text.substr(comma + 2)))) {
    institution = text.substr(0, comma);
    degree = text.substr(comma + 2);
  } else {
    std::tie(institution, degree) = splitOnce(re().reDashSplit, text);
  }
  std::string first = trimmed(institution), second = degree ? trimmed(*degree) : "";
  // "B.Sc. Computer Science — TU Berlin" names the degree first.
  if (looksLikeDegree(first) && !second.empty() && !looksLikeDegree(second)) std::swap(first, second);
  edu.institution = first;
  if (degree || !second.empty()) edu.degree.name = second;
}

void parseEducationMeta(std::string_view line, Education& edu) {
  for (std::string_view part : split(line, '|')) {
    part = trimSpace(part);
    Groups<3> m;
    if (find(re().reGPA, part, m)) {
      edu.gpa = GPA{trimmed(m[1]), trimmed(m[2])};
    } else if (datesFrom(part, edu.dates)) {
    } else if (part.find(',') != std::string_view::npos ||
               (!part.empty() && part.find_first_of("0123456789") == std::string_view::npos)) {
      edu.location = locationFrom(part);
    }
  }
}

void parseEducationLine(std::string_view line, Education& edu) {
  Groups<3> m;
  if (!find(re().reBullet, trimSpace(line), m)) return;
  std::string_view text = trimSpace(m[1]);
  if (find(re().reThesisLine, text, m)) {
    Thesis thesis;
    auto [title, rest] = splitOnce(re().reDashSplit, m[1]);
    thesis.title = trimmed(title);
    if (rest && find(re().reLink, *rest, m)) thesis.link = Link{trimmed(m[2]), trimmed(m[1])};
    edu.thesis = std::move(thesis);
  } else {
    edu.degree.descriptions.emplace_back(text);
  }
}

void parseProjectH3(std::string_view text, Project& project) {
  auto [name, rest] = splitOnce(re().reDashSplit, text);
  project.name = trimmed(name);
  Groups<3> m;
  if (rest && find(re().reLink, *rest, m)) project.link = Link{trimmed(m[2]), trimmed(m[1])};
}

void parseProjectLine(std::string_view line, Project& project) {
  line = trimSpace(line);
  Groups<3> m;
  // A bullet that mentions a range ("- Grew from Jan 2020 - Mar 2021") is a
  // highlight; only a bullet that is nothing but the range gives the dates.
  Groups<2> bullet;
  bool is_bullet = find(re().reBullet, line, bullet);
  std::optional<FoundDates> d = findDates(line, false);
  std::string_view body = is_bullet ? trimSpace(bullet[1]) : line;
  if (d && (!is_bullet || (d->begin == static_cast<size_t>(body.data() - line.data()) && d->end == line.size()))) {
    project.dates = DateRange{d->start, d->finish};
  } else if (find(re().reItalic, line, m)) {
    appendPieces(m[1], project.technologies);
  } else if (is_bullet) {
    project.highlights.push_back(trimmed(bullet[1]));
  }
}

void parseCertificationLine(std::string_view text, Resume& resume) {
  if (!resume.certifications) resume.certifications.emplace();
  Certification cert;
  if (auto item = boldItem(text)) {
    cert.name = std::move(item->name);
    std::string_view rest = item->rest;
    if (rest.ends_with(')')) {
      if (size_t open = rest.rfind('('); open != std::string_view::npos) {
        cert.notes = trimmed(rest.substr(open + 1, rest.size() - 1 - (open + 1)));
        rest = trimSpace(rest.substr(0, open));
      }
    }
    cert.issuer = trimmed(rest);
  } else {
    cert.name = trimmed(text);
  }
  resume.certifications->items.push_back(std::move(cert));
}

void parseLanguageLine(std::string_view text, Resume& resume) {
  if (!resume.languages) resume.languages.emplace();
  Language lang;
  if (auto item = boldItem(text)) {
    lang.name = std::move(item->name);
    lang.proficiency = item->rest;
  } else {
    lang.name = trimmed(text);
  }
  resume.languages->languages.push_back(std::move(lang));
}

namespace {

void fillPublication(std::string_view text, Publication& pub) {
  Linked linked = pullLinks(text);
  if (pub.url.empty()) pub.url = linked.url;
  std::string t = trimmed(linked.text);
  std::string before, after;
  if (auto m = markedTitle(t, /*italic=*/true)) {
    before = m->before;
    pub.title = std::string(trimJunk(m->title));
    after = m->after;
  } else {
    // "Lovelace, A. (1843). Notes on the engine. Scientific Memoirs."
    static const RE2 kAuthorYear{R"(^(.+?)\s*\(((?:1[5-9]|20)\d{2})[a-z]?\)\.?\s*(.+)$)", byteOptions()};
    Groups<4> ay;
    if (find(kAuthorYear, t, ay) && looksLikeAuthorList(ay[1])) {
      before = std::string(ay[1]) + " (" + std::string(ay[2]) + ")";
      std::string_view rest = ay[3];
      size_t stop = rest.find(". ");
      if (size_t q = rest.find("? "); q != std::string_view::npos && q < stop) stop = q + 1;
      pub.title = std::string(trimJunk(rest.substr(0, stop)));
      if (stop != std::string_view::npos) after = std::string(rest.substr(stop + 1));
    } else if (auto pieces = splitHead(t, {" | ", "|", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " \xC2\xB7 "})) {
      pub.title = std::string(trimJunk(cleanHeadingText(pieces->first)));
      after = pieces->second;
    } else {
      if (!pub.date) pub.date = takeEdgeDate(t);
      pub.title = std::string(trimJunk(cleanHeadingText(t)));
    }
  }
  if (!pub.date) {
    if (auto d = takeEdgeDate(after)) pub.date = d;
  }
  if (!before.empty()) {
    if (!pub.date) pub.date = takeEdgeDate(before);
    std::string_view b = trimSeps(before);
    if (looksLikeAuthorList(b)) {
      for (std::string& a : splitAuthors(b)) pub.authors.push_back(std::move(a));
    } else if (!b.empty()) {
      pub.summary = joinLines(pub.summary, b);
    }
  }
  // The venue: italics after the title, else what follows it.
  std::string venue;
  Groups<2> it;
  static const RE2 kItalic{R"((?:^|[^*])\*([^*]+)\*(?:[^*]|$))", byteOptions()};
  if (find(kItalic, after, it)) {
    venue = trimmed(it[1]);
    std::string rest = cleanHeadingText(replaceAll(after, {venue}, ""));
    if (!trimJunk(rest).empty()) venue += ", " + std::string(trimJunk(rest));
  } else {
    venue = cleanHeadingText(after);
  }
  std::string_view v = trimJunk(venue);
  if (v.empty()) return;
  if (isSentence(v) && pub.publisher.empty()) {
    pub.summary = joinLines(pub.summary, v);
  } else if (pub.publisher.empty()) {
    pub.publisher = v;
  } else {
    pub.summary = joinLines(pub.summary, v);
  }
}

}  // namespace

void parsePublicationLine(std::string_view text, Publication& pub) {
  fillPublication(text, pub);
  // A line that was all date or link keeps its text as the title.
  if (pub.title.empty()) pub.title = trimJunk(cleanHeadingText(replaceLinks(text, false)));
}

namespace {

void fillAward(std::string_view text, AwardEntry& award) {
  std::string t = replaceLinks(text, /*keep_target=*/false);
  std::string rest;
  if (auto m = markedTitle(t, /*italic=*/false); m && trimJunk(m->before).size() <= 12) {
    std::string b = m->before;
    if (!award.date) award.date = takeEdgeDate(b);
    award.title = std::string(trimJunk(m->title));
    rest = m->after;
    if (!trimJunk(b).empty()) rest = std::string(trimJunk(b)) + " " + rest;
  } else {
    if (!award.date) award.date = takeEdgeDate(t);
    if (auto pieces = splitHead(t, {" | ", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " \xC2\xB7 ", " by ", " from ",
                                    " awarded by "})) {
      award.title = std::string(trimJunk(cleanHeadingText(pieces->first)));
      rest = pieces->second;
    } else if (size_t comma = t.find(", "); comma != std::string::npos && t.find(", ", comma + 2) == std::string::npos &&
                                            !isSentence(t)) {
      award.title = std::string(trimJunk(cleanHeadingText(t.substr(0, comma))));
      rest = t.substr(comma + 2);
    } else {
      award.title = std::string(trimJunk(cleanHeadingText(t)));
      return;
    }
  }
  if (!award.date) award.date = takeEdgeDate(rest);
  std::string r = cleanHeadingText(rest);
  bool colon = trimSpace(rest).starts_with(':');
  std::string_view v = trimJunk(r);
  for (std::string_view by : {"awarded by ", "by ", "from ", "von ", "par ", "por ", "door "}) {
    if (v.size() > by.size() && equalFoldASCII(v.substr(0, by.size()), by)) v = trimSpace(v.substr(by.size()));
  }
  if (v.empty()) return;
  if (!colon && award.awarder.empty() && base::Fields(v).size() <= 10 && !isSentence(trimSeps(r))) {
    award.awarder = v;
  } else {
    award.summary = joinLines(award.summary, trimSeps(r));
  }
}

}  // namespace

void parseAwardLine(std::string_view text, AwardEntry& award) {
  fillAward(text, award);
  if (award.title.empty()) award.title = trimJunk(cleanHeadingText(replaceLinks(text, false)));
}

void parseInterestLine(std::string_view text, Interest& interest) {
  std::string t = replaceLinks(text, /*keep_target=*/false);
  Groups<3> m;
  if (find(re().reBoldPrefix, t, m)) {
    interest.name = cleanHeadingText(m[1]);
    appendKeywords(m[2], interest.keywords);
    return;
  }
  std::string_view v = trimSpace(t);
  size_t colon = v.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon < 40 && colon + 1 < v.size()) {
    interest.name = cleanHeadingText(v.substr(0, colon));
    appendKeywords(v.substr(colon + 1), interest.keywords);
    return;
  }
  interest.name = cleanHeadingText(v);
}

void parseReferenceLine(std::string_view text, Reference& ref) {
  std::string t(trimSpace(text));
  std::string contacts = takeRefereeContacts(t);
  if (!contacts.empty()) ref.contact += (ref.contact.empty() ? "" : ", ") + contacts;
  std::string rest;
  if (auto m = markedTitle(t, /*italic=*/false); m && ref.name.empty() && trimJunk(m->before).empty()) {
    ref.name = std::string(trimJunk(m->title));
    rest = m->after;
  } else if (auto pieces = splitHead(t, {" \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " | ", ", ", ": ", " \xC2\xB7 "});
             pieces && ref.name.empty() && looksLikePersonName(cleanHeadingText(pieces->first))) {
    ref.name = cleanHeadingText(pieces->first);
    rest = pieces->second;
  } else if (ref.name.empty() && !contacts.empty() && looksLikePersonName(cleanHeadingText(trimJunk(t)))) {
    ref.name = cleanHeadingText(trimJunk(t));
  } else {
    rest = t;
  }
  std::string cleaned = cleanHeadingText(rest);
  std::string_view v = trimSeps(cleaned);
  if (!v.empty()) ref.reference = joinLines(ref.reference, v);
}

namespace {
void fillCustomEntryHead(std::string_view text, CustomEntry& entry);
}  // namespace

void parseCustomEntryHead(std::string_view text, CustomEntry& entry) {
  fillCustomEntryHead(text, entry);
  // A head that was all date or link ("### 2021") keeps its text as the title.
  if (entry.title.empty()) entry.title = trimJunk(cleanHeadingText(replaceLinks(text, false)));
}

namespace {

void fillCustomEntryHead(std::string_view text, CustomEntry& entry) {
  Linked linked = pullLinks(text);
  if (entry.url.empty()) entry.url = linked.url;
  std::string t = trimmed(linked.text);
  if (auto d = findDates(t, false); d && d->range) {
    entry.dates = DateRange{d->start, d->finish};
    t = cutSpan(t, d->begin, d->end);
  }
  std::string rest;
  if (auto m = markedTitle(t, /*italic=*/false); m && trimJunk(m->before).empty()) {
    entry.title = std::string(trimJunk(m->title));
    rest = m->after;
  } else {
    if (!entry.dates && !entry.date) entry.date = takeEdgeDate(t);
    if (auto pieces = splitHead(t, {" | ", "|", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " \xC2\xB7 ", " @ "})) {
      entry.title = std::string(trimJunk(cleanHeadingText(pieces->first)));
      rest = pieces->second;
    } else {
      entry.title = std::string(trimJunk(cleanHeadingText(t)));
      return;
    }
  }
  if (!entry.dates && !entry.date) entry.date = takeEdgeDate(rest);
  // "Venue | Berlin": a last piece that reads as a place is the location.
  if (auto pieces = splitHead(rest, {" | ", "|", " \xC2\xB7 ", " \xE2\x80\x94 ", " \xE2\x80\x93 "});
      pieces && !entry.location && looksLikeLocation(cleanHeadingText(pieces->second))) {
    entry.location = locationFrom(cleanHeadingText(pieces->second));
    rest = pieces->first;
  }
  std::string cleaned = cleanHeadingText(rest);
  std::string_view v = trimJunk(cleaned);
  if (v.empty()) return;
  if (isSentence(trimSeps(cleaned))) {
    entry.summary = joinLines(entry.summary, trimSeps(cleaned));
  } else if (entry.subtitle.empty()) {
    entry.subtitle = v;
  } else {
    entry.summary = joinLines(entry.summary, v);
  }
}

}  // namespace

std::string customSectionKey(std::string_view title, const Slice<CustomSection>& taken) {
  std::string folded = foldText(title);
  std::string key;
  bool dash = false;
  for (char c : folded) {
    bool letter = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      dash = !key.empty();
      continue;
    }
    // A key starts with a letter: "2024 Talks" is "talks".
    if (key.empty() && !letter) continue;
    if (dash) key.push_back('-');
    dash = false;
    key.push_back(c);
  }
  if (key.size() > 56) {
    key.resize(56);
    while (key.ends_with('-')) key.pop_back();
  }
  auto used = [&](std::string_view k) {
    return std::any_of(taken.begin(), taken.end(), [&](const CustomSection& s) { return s.key == k; });
  };
  if (key.empty() || !IsCustomSectionKey(key)) key = fmt::format("section-{}", taken.size() + 1);
  std::string unique = key;
  for (int n = 2; used(unique) || !IsCustomSectionKey(unique); ++n) unique = fmt::format("{}-{}", key, n);
  return unique;
}

PartialDate parseDate(std::string_view text) {
  const std::string value = withoutDots(trimSpace(text));
  for (std::string_view format : kDateFormats) {
    if (auto t = parseWithLayout(withoutDots(format), value)) return PartialDate{*t, PrecisionMonth};
  }
  return PartialDate{};
}

}  // namespace quillet::resume
