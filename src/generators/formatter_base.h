// The formatting rules every output format shares: dates, date ranges,
// durations, locations, grade point averages, phone numbers, lists, case
// and the ordering of entries. Each format's formatter builds on these and
// adds its own escaping and links.
//
// Nothing here fails: missing or unexpected inputs give an empty result.
#ifndef QUILLET_SRC_GENERATORS_FORMATTER_BASE_H_
#define QUILLET_SRC_GENERATORS_FORMATTER_BASE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/slice.h"
#include "src/base/time.h"
#include "src/resume/resume.h"

namespace quillet::generators {

using StringList = std::vector<std::string>;
using EscapeFunc = std::function<std::string(std::string_view)>;

// Items trimmed of surrounding white space, empties dropped, order kept.
StringList filterStrings(const std::vector<std::string>& items);

// True when some item, trimmed and lower-cased, equals value trimmed and lower-cased.
bool containsIgnoreCase(const std::vector<std::string>& items, std::string_view value);

// Text for WordprocessingML: " ' & < > tab LF CR become character references;
// malformed UTF-8 and characters outside the XML range become U+FFFD.
std::string xmlEscape(std::string_view s);

// Unicode white space trimming (Go's strings.TrimSpace).
std::string TrimSpace(std::string_view s);

// Whether a link may point at `url`: one with the scheme http, https, mailto
// or tel (any letter case), or one without a scheme ("github.com/ada").
// Anything else (javascript:, file:, data:, ...) is shown, never linked.
bool IsSafeLinkURL(std::string_view url);

// A link target as a reader's click needs it: an address written without
// its scheme ("github.com/jane/tool", "www.example.org") gains "https://",
// and "//host/…" gains "https:"; an address with a scheme, a path, a
// fragment or a query of the page itself ("/cv", "#top", "?a"), and text
// whose first part names no host (no dot in it), stay as given. Trimmed.
std::string WebURL(std::string_view url);

class baseFormatter {
 public:
  // "" for an unset date, "2021" for a year, "Mar 2021" otherwise.
  static std::string formatPartialDate(const resume::PartialDate& d);
  // "Jan 2019 – Present", "2015 – 2019", "Mar 2021", or "".
  static std::string formatDateRangeInternal(const resume::PartialDate& start,
                                             const std::optional<resume::PartialDate>& end);
  // The same rule with another text between the two dates.
  static std::string formatDateRangeWith(const resume::PartialDate& start,
                                         const std::optional<resume::PartialDate>& end, std::string_view separator);
  static std::string FormatDateRange(const resume::DateRange& r);
  static std::string FormatOptionalDateRange(const std::optional<resume::DateRange>& r);
  // "2 yr 3 mo", "1 yr", "5 mo" or "< 1 mo"; the current time stands in for
  // an absent end.
  static std::string CalculateDuration(const resume::PartialDate& start,
                                       const std::optional<resume::PartialDate>& end);
  // As above with an explicit "now", for tests.
  static std::string CalculateDurationAt(const resume::PartialDate& start,
                                         const std::optional<resume::PartialDate>& end, const base::Time& now);
  // "City, State, Country" (country left out when it repeats a part); the
  // escaper, when given, is applied once to the whole line.
  static std::string FormatLocation(const std::optional<resume::Location>& loc, const EscapeFunc& escape = {});
  // A postal address on one line: the street, then the postal code and the
  // city in the country's order, then the country ("Storgata 12, 0155 Oslo,
  // Norway"; "2712 Broadway St, San Francisco, CA 94115": after the city
  // where a state is given or the country writes it so). Without a street
  // or a postal code, FormatLocation.
  static std::string FormatPostalAddress(const std::optional<resume::Location>& loc, const EscapeFunc& escape = {});
  // The same without the street: the city line of a postal address ("0155
  // Oslo, Norway"), for a layout that gives the street a line of its own.
  static std::string FormatPostalCityLine(const std::optional<resume::Location>& loc, const EscapeFunc& escape = {});
  // "3.7 / 4.3"; the grade alone when the maximum is empty or exactly "4.0".
  static std::string FormatGPA(std::string_view gpa, std::string_view max_gpa);
  static std::string FormatGPAStruct(const std::optional<resume::GPA>& gpa);
  // Only ASCII digits and '+', for tel: links.
  static std::string SanitizePhone(std::string_view phone);
  // filterStrings joined with ", ".
  static std::string FormatList(const std::vector<std::string>& items);
  static StringList SkillNames(const std::vector<std::string>& items);
  // Items joined with the separator, unfiltered.
  static std::string Join(std::string_view sep, const std::vector<std::string>& items);
  // Full Unicode case mapping.
  static std::string Lower(std::string_view s);
  static std::string Upper(std::string_view s);
  // English title case by Unicode word boundaries: "machine LEARNING" → "Machine Learning".
  static std::string Title(std::string_view s);

  // New lists, later start first, stable; projects without dates go last.
  static base::Slice<resume::Experience> SortExperienceByDate(const base::Slice<resume::Experience>& in);
  static base::Slice<resume::Education> SortEducationByDate(const base::Slice<resume::Education>& in);
  static base::Slice<resume::Project> SortProjectsByDate(const base::Slice<resume::Project>& in);
};

// The English three-letter month name: 1 → "Jan".
std::string_view MonthAbbrev(int month);

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_FORMATTER_BASE_H_
