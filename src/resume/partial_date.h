// A date that may be known only to the year or to the month.
#ifndef QUILLET_SRC_RESUME_PARTIAL_DATE_H_
#define QUILLET_SRC_RESUME_PARTIAL_DATE_H_

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/time.h"

namespace YAML {
class Node;
}

namespace quillet::resume {

enum DatePrecision : int {
  PrecisionFull = 0,   // a full date (and time): 2021-03-15T00:00:00Z
  PrecisionMonth = 1,  // year and month: 2021-03
  PrecisionYear = 2,   // year only: 2021
};

struct PartialDate {
  static constexpr std::string_view kGoType = "resume.PartialDate";

  // Year and month dates hold the first instant of that year or month, UTC.
  // The zero value (what a missing key leaves) is 0001-01-01T00:00:00Z, full.
  base::Time time;
  DatePrecision precision = PrecisionFull;

  // True when the instant is the zero instant, whatever the precision.
  bool IsZero() const { return time.IsZero(); }
  // True when this instant is strictly later; precisions are not consulted.
  bool After(const PartialDate& other) const { return time.After(other.time); }

  // The canonical text by precision, as a JSON string: "2021", "2021-03",
  // "2021-03-15T00:00:00Z". Any precision other than month and year writes
  // the full form.
  std::string CanonicalText() const;
  std::string MarshalJSON() const;

  // Reads "2021", 2021, "2021-03", an RFC 3339 timestamp or "2021-03-15".
  // Error: cannot parse date "<text>".
  base::Status UnmarshalJSON(std::string_view raw);

  // The canonical text as a plain YAML scalar.
  std::string MarshalYAML() const { return CanonicalText(); }
  // Error: cannot parse date "<text>": expected YYYY, YYYY-MM, or full date/timestamp
  base::Status UnmarshalYAML(const YAML::Node& node);

  // Parses the trimmed text of a YAML scalar (the core of UnmarshalYAML).
  base::Status ParseYAMLText(std::string_view text);

  bool IsZeroValue() const { return time.IsZero() && precision == PrecisionFull; }
  bool operator==(const PartialDate&) const = default;
};

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_PARTIAL_DATE_H_
