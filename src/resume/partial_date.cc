/*
 * Reads and writes a date together with how much of it is known. Both readers try the forms in one
 * fixed order, four-digit year, year and month, RFC 3339 timestamp, plain date, and the first
 * match sets instant and precision in one assignment. If none matches, the object keeps its old
 * value and the error quotes the text. Writing goes by precision alone, so "2019" comes back as
 * "2019", while "2019-07-04" comes back as a full timestamp.
 */
#include "src/resume/partial_date.h"

#include <cstdio>

#include <yaml-cpp/yaml.h>

#include "src/base/gofmt.h"
#include "src/base/json.h"

namespace quillet::resume {

namespace {

// ASCII digits only, so a sign, a space or an empty piece is refused before the callers do
// arithmetic on the characters.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "2006": exactly four digits.
bool parseYear(std::string_view s, base::Time& out) {
  if (s.size() != 4 || !allDigits(s)) return false;
  int y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  out = base::Time::Date(y, 1, 1, 0, 0, 0, 0, 0);
  return true;
}

// "2006-01": four-digit year, hyphen, two-digit month 01..12.
bool parseYearMonth(std::string_view s, base::Time& out) {
  // The length test comes first, which keeps s[4] and both substr calls inside the text.
  if (s.size() != 7 || s[4] != '-' || !allDigits(s.substr(0, 4)) || !allDigits(s.substr(5, 2))) {
    return false;
  }
  base::Time y;
  // The result can be ignored: the check above has already proved these four characters are
  // digits.
  parseYear(s.substr(0, 4), y);
  int m = (s[5] - '0') * 10 + (s[6] - '0');
  if (m < 1 || m > 12) return false;
  out = base::Time::Date(y.Civil().year, m, 1, 0, 0, 0, 0, 0);
  return true;
}

std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  // Blank text has no last character to cut at, so it returns an empty view here.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string PartialDate::CanonicalText() const {
  base::CivilTime c = time.Civil();
  char buf[32];
  switch (precision) {
    case PrecisionYear:
      std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
      return buf;
    case PrecisionMonth:
      std::snprintf(buf, sizeof buf, "%04lld-%02d", static_cast<long long>(c.year), c.month);
      return buf;
    default:
      return time.FormatRFC3339();
  }
}

std::string PartialDate::MarshalJSON() const {
  std::string out;
  base::AppendJSONString(out, CanonicalText());
  return out;
}

base::Status PartialDate::UnmarshalJSON(std::string_view raw) {
  // Quotes are stripped from both ends, so "2021" and 2021 read alike.
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  base::Time t;
  if (parseYear(raw, t)) {
    *this = {t, PrecisionYear};
    return {};
  }
  if (parseYearMonth(raw, t)) {
    *this = {t, PrecisionMonth};
    return {};
  }
  if (auto ts = base::Time::ParseRFC3339(raw)) {
    *this = {*ts, PrecisionFull};
    return {};
  }
  if (auto d = base::Time::ParseDate(raw)) {
    *this = {*d, PrecisionFull};
    return {};
  }
  return base::Fail(base::Error("cannot parse date " + base::GoQuote(raw)));
}

base::Status PartialDate::ParseYAMLText(std::string_view text) {
  text = trimSpace(text);
  base::Time t;
  if (parseYear(text, t)) {
    *this = {t, PrecisionYear};
    return {};
  }
  if (parseYearMonth(text, t)) {
    *this = {t, PrecisionMonth};
    return {};
  }
  // YAML timestamps: RFC 3339, or a plain date.
  if (auto ts = base::Time::ParseRFC3339(text)) {
    *this = {*ts, PrecisionFull};
    return {};
  }
  if (auto d = base::Time::ParseDate(text)) {
    *this = {*d, PrecisionFull};
    return {};
  }
  return base::Fail(base::Error("cannot parse date " + base::GoQuote(text) +
                                ": expected YYYY, YYYY-MM, or full date/timestamp"));
}

base::Status PartialDate::UnmarshalYAML(const YAML::Node& node) {
  std::string text;
  // A map, a list or a null leaves the text empty, and ParseYAMLText then reports it as a date
  // that cannot be parsed.
  if (node.IsScalar()) text = node.Scalar();
  return ParseYAMLText(text);
}

}  // namespace quillet::resume
