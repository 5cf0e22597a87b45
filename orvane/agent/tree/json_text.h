// JSON text as the tree document and the session record are written and
// read.
#ifndef ORVANE_AGENT_TREE_JSON_TEXT_H_
#define ORVANE_AGENT_TREE_JSON_TEXT_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/base/error.h"

namespace orvane::agent::tree {

// Compact text of `v`. Strings are quoted as base::AppendJSONString does:
// besides the usual escaping, '<', '>', '&', U+2028 and U+2029 are written as
// \u escapes, so the text can be embedded in HTML or JavaScript as it is;
// invalid UTF-8 in strings becomes U+FFFD (\ufffd).
std::string EncodeJSON(const nlohmann::ordered_json& v);

// The deepest nesting of arrays and objects a document may have. Copying and
// writing a JSON value recurses, so deep nesting could exhaust the stack after
// the document was accepted; 1000 levels stay far inside a thread's stack
// even with the larger frames of sanitizer builds, and far beyond what any
// tool's arguments need.
inline constexpr int kMaxJSONNestingDepth = 1000;

// Parses one JSON document (nothing may follow it). Errors are the parser's
// messages ("parse error at line 1, column 2: ..."), or "json: exceeded max
// depth" for nesting beyond kMaxJSONNestingDepth.
template <typename JSONType>
base::Result<JSONType> DecodeJSON(std::string_view data);

namespace internal {
bool NestedTooDeep(std::string_view data);
std::string CodecMessage(const std::exception& e);
}  // namespace internal

template <typename JSONType>
base::Result<JSONType> DecodeJSON(std::string_view data) {
  if (internal::NestedTooDeep(data)) return base::Fail(base::Error("json: exceeded max depth"));
  try {
    return JSONType::parse(data.begin(), data.end());
  } catch (const std::exception& e) {
    return base::Fail(base::Error(internal::CodecMessage(e)));
  }
}

}  // namespace orvane::agent::tree

#endif  // ORVANE_AGENT_TREE_JSON_TEXT_H_
