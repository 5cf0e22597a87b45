// A JSON value kept as it was read, for data a record carries without
// knowing its shape (Go's json.RawMessage): written back through the same
// writer as the rest of the document, so that it is indented with it.
#ifndef QUILLET_SRC_BASE_RAW_JSON_H_
#define QUILLET_SRC_BASE_RAW_JSON_H_

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/json.h"

namespace quillet::base {

struct RawJSON {
  static constexpr std::string_view kGoType = "json.RawMessage";

  // The value as compact JSON text; empty when there is none.
  std::string text;

  bool IsEmptyValue() const { return text.empty(); }
  bool IsZeroValue() const { return text.empty(); }
  bool operator==(const RawJSON&) const = default;

  // The compact text, or null when empty.
  std::string MarshalJSON() const { return text.empty() ? "null" : text; }
  // Keeps any JSON value in compact form; null leaves it empty. Text that is
  // not JSON is refused with the reader's error.
  Status UnmarshalJSON(std::string_view raw);
  // Writes the value through `w` (indented as `w` indents); null when empty.
  void EncodeJSON(JSONWriter& w) const;

  // The value, parsed; null when empty.
  Result<JSONValue> Parse() const;
  // The compact text of `v`.
  static RawJSON From(const JSONValue& v);
};

// Writes a parsed value through `w`, members in their order.
void WriteJSONValue(JSONWriter& w, const JSONValue& v);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_RAW_JSON_H_
