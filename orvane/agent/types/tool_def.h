// What a model provider is told about the tools it may call, and the
// approval markers a tool can carry.
#ifndef ORVANE_AGENT_TYPES_TOOL_DEF_H_
#define ORVANE_AGENT_TYPES_TOOL_DEF_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/types/json.h"

namespace orvane::agent::types {

// A JSON-schema description of one property. Empty fields are left out of
// any encoding.
struct PropertyDef {
  std::string Type;  // "string", "integer", "number", "boolean", "array", "object"
  std::string Description;
  std::vector<std::string> Enum;
  std::shared_ptr<const PropertyDef> Items;  // array elements; null when absent
  std::map<std::string, PropertyDef> Properties;
  std::vector<std::string> Required;
  std::optional<JSON> Default;

  // Deep equality (Items compared by value).
  friend bool operator==(const PropertyDef& a, const PropertyDef& b);
};

// The parameters of a tool; Type is "object" for every tool of this library.
struct ParameterSchema {
  std::string Type;
  std::vector<std::string> Required;
  std::map<std::string, PropertyDef> Properties;  // iteration order carries no meaning
  bool operator==(const ParameterSchema&) const = default;
};

struct ToolDef {
  std::string Name;
  std::string Description;
  ParameterSchema Parameters;
  bool operator==(const ToolDef&) const = default;
};

// A condition that requires approval before a tool runs. Kind and Message
// carry no fixed vocabulary; they are relayed to whoever approves.
struct Marker {
  std::string Kind;
  std::string Message;
  JSONObject Meta;
  bool operator==(const Marker&) const = default;
};

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_TOOL_DEF_H_
