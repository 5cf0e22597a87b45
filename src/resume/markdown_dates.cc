// Dates as the Markdown reader finds them in a line: month names in the
// languages it knows, numeric forms, ranges and their open ends.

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
  if (found.finish) {
    range.end = found.finish;
  } else if (!found.range) {
    // One date is a point in time ("2016", "May 2019"), not a span still
    // open: without an end of its own the range would print as "2016 –
    // Present", a word the input never said.
    range.end = found.start;
  }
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

}  // namespace md

using namespace md;

PartialDate parseDate(std::string_view text) {
  const std::string value = withoutDots(trimSpace(text));
  for (std::string_view format : kDateFormats) {
    if (auto t = parseWithLayout(withoutDots(format), value)) return PartialDate{*t, PrecisionMonth};
  }
  return PartialDate{};
}

}  // namespace quillet::resume
