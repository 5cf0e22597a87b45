// JSON values of the agent vocabulary: tool arguments, marker metadata and
// approval overrides are JSON objects.
#ifndef ORVANE_AGENT_TYPES_JSON_H_
#define ORVANE_AGENT_TYPES_JSON_H_

#include <nlohmann/json.hpp>

namespace orvane::agent::types {

// Any JSON value.
using JSON = nlohmann::json;
// A JSON object: string keys to JSON values. Where a field may be absent it
// is a std::optional<JSONObject>; absent and empty are different states.
using JSONObject = nlohmann::json::object_t;

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_JSON_H_
