/*
 * Compares property schemas field by field, following Items to the value it points to.
 */
#include "orvane/agent/types/tool_def.h"

namespace orvane::agent::types {

bool operator==(const PropertyDef& a, const PropertyDef& b) {
  // Two nulls match and one null does not; otherwise the comparison recurses.
  bool items_equal = (a.Items == nullptr && b.Items == nullptr) ||
                     (a.Items != nullptr && b.Items != nullptr && *a.Items == *b.Items);
  return a.Type == b.Type && a.Description == b.Description && a.Enum == b.Enum && items_equal &&
         a.Properties == b.Properties && a.Required == b.Required && a.Default == b.Default;
}

}  // namespace orvane::agent::types
