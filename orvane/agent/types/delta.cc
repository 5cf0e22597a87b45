/*
 * Turns a delta into its printable name by using the variant's index as a position in a table.
 */
#include "orvane/agent/types/delta.h"

namespace orvane::agent::types {

std::string_view DeltaName(const Delta& d) {
  static constexpr std::string_view kNames[] = {
      "TextStartDelta",     "TextContentDelta", "TextEndDelta",     "ToolCallStartDelta",
      "ToolCallArgumentDelta", "ToolCallEndDelta", "UsageDelta",    "ErrorDelta",
      "DoneDelta",          "ToolExecStartDelta", "ToolExecDelta",  "ToolExecEndDelta",
      "MarkerDelta",
  };
  // Catches a kind added without a name, but not a wrong order: names must follow DeltaVariant's
  // alternatives.
  static_assert(std::size(kNames) == std::variant_size_v<DeltaVariant>);
  return kNames[d.index()];
}

}  // namespace orvane::agent::types
