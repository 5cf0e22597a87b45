// Timestamp text: RFC 3339 with the fraction of a second to nanosecond
// precision, as the tree document and session records carry it.
//
//   2026-12-18T12:24:28.5Z            (trailing zeros of the fraction dropped)
//   2026-12-18T12:24:28Z              (a zero fraction is left out)
//   2026-12-18T14:24:28.5+02:00       (accepted; the same instant as the first)
//
// A Timestamp is an instant without a zone, so it is always written in UTC
// ("Z"); an offset in the text read is applied and then forgotten.
#ifndef ORVANE_AGENT_TREE_TIMESTAMP_H_
#define ORVANE_AGENT_TREE_TIMESTAMP_H_

#include <string>
#include <string_view>

#include "orvane/agent/types/message.h"
#include "orvane/base/error.h"

namespace orvane::agent::tree {

// The instant as "YYYY-MM-DDTHH:MM:SS[.fraction]Z".
std::string FormatTimestamp(types::Timestamp t);

// Reads "YYYY-MM-DDTHH:MM:SS[.digits](Z|+HH:MM|-HH:MM)" strictly: every
// field must have its digits and lie in its range (the day in its month),
// the 'T' and 'Z' are upper case. Digits of the fraction beyond the ninth
// are dropped. Instants outside what a Timestamp holds (about the years
// 1678 to 2262) are refused, never wrapped.
base::Result<types::Timestamp> ParseTimestamp(std::string_view text);

}  // namespace orvane::agent::tree

#endif  // ORVANE_AGENT_TREE_TIMESTAMP_H_
