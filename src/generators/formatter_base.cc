/*
 * Turns resume fields into the text that documents print: dates, durations, addresses, grades,
 * lists and links. Most helpers trim their input and return an empty string when there is nothing
 * to show, so callers can drop a part by testing for emptiness. The address helpers build on one
 * another, from street to postal line to plain location, and the escape function runs once, on the
 * finished line. The sorters put the latest start first, and the clock is read only when a
 * duration is asked for without a given "now".
 */
#include "src/generators/formatter_base.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "src/base/unicode.h"
#include "src/base/utf8.h"

namespace quillet::generators {

std::string TrimSpace(std::string_view s) { return base::TrimSpace(s); }

// Blank entries are dropped before joining, so a list never shows two separators in a row. Order
// and repeated entries are kept.
StringList filterStrings(const std::vector<std::string>& items) {
  StringList out;
  for (const auto& item : items) {
    std::string t = TrimSpace(item);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Trims and lower-cases both sides. A blank value would match a blank item, so the callers here
// check that the value isn't empty first.
bool containsIgnoreCase(const std::vector<std::string>& items, std::string_view value) {
  std::string want = baseFormatter::Lower(TrimSpace(value));
  for (const auto& item : items) {
    if (baseFormatter::Lower(TrimSpace(item)) == want) return true;
  }
  return false;
}

// Quotes are escaped too, so the result fits both element text and attribute values. Tabs and line
// ends become numeric references because an XML parser would otherwise turn them into spaces
// inside an attribute.
std::string xmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto [r, n] = base::DecodeRune(s.substr(i));
    // Advances before the switch, because each "continue" below goes straight to the next turn of
    // the while loop.
    i += n;
    switch (r) {
      case '"': out += "&#34;"; continue;
      case '\'': out += "&#39;"; continue;
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\t': out += "&#x9;"; continue;
      case '\n': out += "&#xA;"; continue;
      case '\r': out += "&#xD;"; continue;
      default: break;
    }
    // These are the characters XML 1.0 allows. Others, such as 0x01 or 0xFFFF, would make the
    // document ill-formed, so they are written as the error rune instead of being copied.
    bool in_range = (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
    if (!in_range || (r == base::kRuneError && n == 1)) r = base::kRuneError;
    base::AppendRune(out, r);
  }
  return out;
}

std::string_view MonthAbbrev(int month) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return "";
  return kMonths[month - 1];
}

std::string baseFormatter::formatPartialDate(const resume::PartialDate& d) {
  if (d.IsZero()) return "";
  base::CivilTime c = d.time.Civil();
  // Year precision prints "2021"; any other precision prints month and year, as "Mar 2021", so a
  // day is never shown.
  if (d.precision == resume::PrecisionYear) return fmt::format("{:04d}", c.year);
  return fmt::format("{} {:04d}", MonthAbbrev(c.month), c.year);
}

std::string baseFormatter::formatDateRangeInternal(const resume::PartialDate& start,
                                                   const std::optional<resume::PartialDate>& end) {
  return formatDateRangeWith(start, end, " \u2013 ");
}

std::string baseFormatter::formatDateRangeWith(const resume::PartialDate& start,
                                               const std::optional<resume::PartialDate>& end,
                                               std::string_view separator) {
  // An absent end and a zero end both mean "still going on", but only when there is a start: with
  // neither date the result is empty, not "Present".
  bool end_unset = !end || end->IsZero();
  if (start.IsZero() && end_unset) return "";
  std::string s = formatPartialDate(start);
  std::string e = end_unset ? "Present" : formatPartialDate(*end);
  if (s.empty()) return e;
  // Compares the printed text, not the times, so two different days in May 2021 give one "May
  // 2021" instead of a range.
  if (e.empty() || e == s) return s;
  return s + std::string(separator) + e;
}

std::string baseFormatter::FormatDateRange(const resume::DateRange& r) {
  return formatDateRangeInternal(r.start, r.end);
}

std::string baseFormatter::FormatOptionalDateRange(const std::optional<resume::DateRange>& r) {
  return r ? FormatDateRange(*r) : "";
}

// Works with fixed lengths: 365 days to a year and 30 to a month. For 400 days, 400/365 gives 1
// year and 400/30 gives 13 months, which modulo 12 leaves 1, so the text is "1 yr 1 mo". "now"
// counts only when there is no end.
std::string baseFormatter::CalculateDurationAt(const resume::PartialDate& start,
                                               const std::optional<resume::PartialDate>& end,
                                               const base::Time& now) {
  const base::Time& stop = end ? end->time : now;
  // The nanosecond part may be negative and then corrects the whole seconds: from 10.9 s to 12.1 s
  // is 2 - 0.8 = 1.2 s.
  double secs = static_cast<double>(stop.Unix() - start.time.Unix()) +
                (stop.Nanosecond() - start.time.Nanosecond()) / 1e9;
  double days = secs / 86400.0;
  auto years = static_cast<int64_t>(std::trunc(days / 365));
  auto months = static_cast<int64_t>(std::trunc(days / 30)) % 12;
  if (years > 0 && months > 0) return fmt::format("{} yr {} mo", years, months);
  if (years > 0) return fmt::format("{} yr", years);
  if (months > 0) return fmt::format("{} mo", months);
  return "< 1 mo";
}

std::string baseFormatter::CalculateDuration(const resume::PartialDate& start,
                                             const std::optional<resume::PartialDate>& end) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  base::Time t = base::Time::FromUnix(ns / 1000000000, static_cast<int32_t>(ns % 1000000000));
  return CalculateDurationAt(start, end, t);
}

std::string baseFormatter::FormatLocation(const std::optional<resume::Location>& loc, const EscapeFunc& escape) {
  if (!loc) return "";
  StringList parts;
  if (std::string c = TrimSpace(loc->city); !c.empty()) parts.push_back(std::move(c));
  if (std::string s = TrimSpace(loc->state); !s.empty()) parts.push_back(std::move(s));
  // The country is left out when it repeats the city or state in any letter case, so city
  // "Singapore" with country "SINGAPORE" prints one "Singapore".
  if (std::string c = TrimSpace(loc->country); !c.empty() && !containsIgnoreCase(parts, c)) {
    parts.push_back(std::move(c));
  }
  if (parts.empty()) return "";
  std::string line = Join(", ", parts);
  return escape ? escape(line) : line;
}

namespace {

// Countries whose addresses put the postal code after the town (and its
// state or province): "San Francisco, CA 94115", "London SW1A 1AA",
// "Singapore 018956". Most of the world writes it first: "0155 Oslo",
// "10115 Berlin", "75002 Paris".
bool postalCodeAfterCity(std::string_view country) {
  // Entries must be in lower case, since the country is lower-cased before an exact comparison.
  // Dots count, which is why "us" and "u.s." are both listed.
  static constexpr std::string_view kAfter[] = {
      "us", "usa", "u.s.", "u.s.a.", "united states", "united states of america", "canada", "ca",
      "united kingdom", "uk", "gb", "great britain", "england", "scotland", "wales", "northern ireland",
      "ireland", "ie", "australia", "au", "new zealand", "nz", "india", "in", "singapore", "sg",
      "south africa", "za"};
  std::string c = baseFormatter::Lower(TrimSpace(country));
  for (std::string_view a : kAfter) {
    if (c == a) return true;
  }
  return false;
}

}  // namespace

std::string baseFormatter::FormatPostalCityLine(const std::optional<resume::Location>& loc, const EscapeFunc& escape) {
  if (!loc) return "";
  std::string zip = TrimSpace(loc->postal_code);
  // Without a postal code there is nothing to place, so the plain location line serves.
  if (zip.empty()) return FormatLocation(loc, escape);
  std::string city = TrimSpace(loc->city);
  std::string state = TrimSpace(loc->state);
  std::string head = city;
  if (!state.empty()) head = head.empty() ? state : head + ", " + state;
  // A state or province names the North American form whatever the
  // country says; without one the country decides.
  if (head.empty()) {
    head = zip;
  } else if (!state.empty() || postalCodeAfterCity(loc->country)) {
    head = head + " " + zip;
  } else {
    head = zip + " " + head;
  }
  StringList parts = {head};
  std::string country = TrimSpace(loc->country);
  // Compares with the bare city and state, not with the head, which by now holds the postal code:
  // "Singapore 018956" would not match "Singapore" and the country would be printed twice.
  if (!country.empty() && !containsIgnoreCase({city, state}, country)) parts.push_back(std::move(country));
  std::string line = Join(", ", parts);
  return escape ? escape(line) : line;
}

std::string baseFormatter::FormatPostalAddress(const std::optional<resume::Location>& loc, const EscapeFunc& escape) {
  if (!loc) return "";
  std::string street = TrimSpace(loc->address);
  if (street.empty()) return FormatPostalCityLine(loc, escape);
  // Asks for the city line without escaping, because the whole line is escaped below; passing the
  // function here would escape that part twice.
  std::string city_line = FormatPostalCityLine(loc);
  std::string line = city_line.empty() ? street : street + ", " + city_line;
  return escape ? escape(line) : line;
}

std::string baseFormatter::FormatGPA(std::string_view gpa_in, std::string_view max_in) {
  std::string gpa = TrimSpace(gpa_in);
  std::string max = TrimSpace(max_in);
  if (gpa.empty()) return "";
  // A scale of "4.0" is taken as understood and not printed. The test is on the text, so "3.8"
  // with "5.0" gives "3.8 / 5.0", and a scale written "4.00" is printed as well.
  if (max.empty() || max == "4.0") return gpa;
  return gpa + " / " + max;
}

std::string baseFormatter::FormatGPAStruct(const std::optional<resume::GPA>& gpa) {
  return gpa ? FormatGPA(gpa->gpa, gpa->max_gpa) : "";
}

// Keeps ASCII digits and plus signs and drops spaces, brackets and dashes: "+1 (415) 555-0100"
// becomes "+14155550100".
std::string baseFormatter::SanitizePhone(std::string_view phone) {
  std::string out;
  for (char c : phone) {
    if ((c >= '0' && c <= '9') || c == '+') out.push_back(c);
  }
  return out;
}

std::string baseFormatter::FormatList(const std::vector<std::string>& items) {
  return Join(", ", filterStrings(items));
}

StringList baseFormatter::SkillNames(const std::vector<std::string>& items) { return filterStrings(items); }

// Puts a separator before every item but the first, even an empty one, so blanks must be filtered
// out beforehand.
std::string baseFormatter::Join(std::string_view sep, const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

std::string baseFormatter::Lower(std::string_view s) { return base::ToLower(s); }

std::string baseFormatter::Upper(std::string_view s) { return base::ToUpper(s); }

std::string baseFormatter::Title(std::string_view s) { return base::ToTitle(s); }

namespace {

template <typename T, typename Key>
base::Slice<T> stableSortedCopy(const base::Slice<T>& in, Key key) {
  base::Slice<T> out = in;
  // Later times sort first. The sort is stable, so entries with the same start keep the order they
  // have in the resume.
  std::stable_sort(out.begin(), out.end(), [&](const T& a, const T& b) { return key(a).After(key(b)); });
  return out;
}

}  // namespace

base::Slice<resume::Experience> baseFormatter::SortExperienceByDate(const base::Slice<resume::Experience>& in) {
  return stableSortedCopy(in, [](const resume::Experience& e) -> const base::Time& { return e.dates.start.time; });
}

base::Slice<resume::Education> baseFormatter::SortEducationByDate(const base::Slice<resume::Education>& in) {
  return stableSortedCopy(in, [](const resume::Education& e) -> const base::Time& { return e.dates.start.time; });
}

base::Slice<resume::Project> baseFormatter::SortProjectsByDate(const base::Slice<resume::Project>& in) {
  base::Slice<resume::Project> out = in;
  std::stable_sort(out.begin(), out.end(), [](const resume::Project& a, const resume::Project& b) {
    // Dated projects come before undated ones. Two undated projects compare false both ways, which
    // counts as equal and keeps their order, as std::stable_sort requires of a valid ordering.
    if (a.dates && !b.dates) return true;
    if (!a.dates || !b.dates) return false;
    return a.dates->start.time.After(b.dates->start.time);
  });
  return out;
}

// Adds "https" only to text that looks like a bare host name; everything else comes back trimmed
// but otherwise as written.
std::string WebURL(std::string_view url) {
  std::string t = TrimSpace(url);
  if (t.starts_with("//")) return "https:" + t;
  if (t.empty() || t[0] == '/' || t[0] == '#' || t[0] == '?' || t[0] == '.') return t;
  // Whichever delimiter comes first decides: a colon can end a scheme only if no slash, question
  // mark or hash stands before it.
  size_t end = t.find_first_of(":/?#");
  if (end != std::string::npos && t[end] == ':') {
    // "host:8080/x" has a port, not a scheme: a digit follows the colon.
    const bool port = end + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[end + 1]));
    if (!port) return t;
  }
  std::string_view host = std::string_view(t).substr(0, t.find_first_of(":/?#"));
  // A host needs a dot, and a blank or "@" points to prose or a mail address. A port alone isn't
  // enough: "host:8080/x" has the host "host", so it is returned unchanged.
  if (host.find('.') == std::string_view::npos || host.find_first_of(" \t@") != std::string_view::npos) return t;
  return "https://" + t;
}

bool IsSafeLinkURL(std::string_view url) {
  std::string t = TrimSpace(url);
  // A scheme is a letter, then letters, digits, + - and ., then a colon
  // before any / ? or #.
  size_t end = t.find_first_of(":/?#");
  // Text with no scheme, such as a relative path, is accepted; "a/b:c" counts as one because the
  // slash comes before the colon.
  if (end == std::string::npos || t[end] != ':') return true;
  std::string_view scheme = std::string_view(t).substr(0, end);
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return true;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return true;
  }
  std::string lower(scheme);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Of the well-formed schemes only these four are accepted, in any letter case, so "HTTPS" passes
  // and "ftp" does not.
  return lower == "http" || lower == "https" || lower == "mailto" || lower == "tel";
}

}  // namespace quillet::generators
