/*
 * Turns parsed JSON into text to keep, and back. From writes a value through a writer of its own;
 * EncodeJSON parses the kept text again, so that WriteJSONValue can hand it piece by piece to the
 * outer document's writer. Empty text stands for null throughout.
 */
#include "src/base/raw_json.h"

namespace quillet::base {

void WriteJSONValue(JSONWriter& w, const JSONValue& v) {
  using K = JSONValue::Kind;
  switch (v.kind()) {
    case K::kNull: w.Null(); return;
    case K::kBool: w.Bool(v.bool_value()); return;
    case K::kNumber: w.Raw(v.text()); return;  // the number as written
    case K::kString: w.String(v.text()); return;
    case K::kArray:
      w.BeginArray();
      for (const JSONValue& e : v.array()) WriteJSONValue(w, e);
      w.EndArray();
      return;
    case K::kObject:
      w.BeginObject();
      for (const auto& [key, m] : v.object()) {
        w.Key(key);
        WriteJSONValue(w, m);
      }
      w.EndObject();
      return;
  }
}

RawJSON RawJSON::From(const JSONValue& v) {
  RawJSON out;
  // An empty JSON string is kept as its two quote characters, so it is not mistaken for null.
  if (v.is_null()) return out;
  JSONWriter w;
  WriteJSONValue(w, v);
  out.text = w.Take();
  return out;
}

Status RawJSON::UnmarshalJSON(std::string_view raw) {
  auto v = ParseJSON(raw);
  // Returning before the assignment leaves the former value in place.
  if (!v) return Fail(v.error());
  *this = From(*v);
  return {};
}

void RawJSON::EncodeJSON(JSONWriter& w) const {
  if (text.empty()) {
    w.Null();
    return;
  }
  auto v = ParseJSON(text);
  if (!v) {
    w.Raw(text);  // never happens: the text was written by From
    return;
  }
  WriteJSONValue(w, *v);
}

Result<JSONValue> RawJSON::Parse() const {
  if (text.empty()) return JSONValue();
  return ParseJSON(text);
}

}  // namespace quillet::base
