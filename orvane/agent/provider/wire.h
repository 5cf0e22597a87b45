// Helpers the adapters share for building wire JSON: Base64, JSON schemas
// from tool definitions, parsing that never throws, addresses and the
// environment.
#ifndef ORVANE_AGENT_PROVIDER_WIRE_H_
#define ORVANE_AGENT_PROVIDER_WIRE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/agent/types/json.h"
#include "orvane/base/base64.h"
#include "orvane/agent/types/tool_def.h"

namespace orvane::agent::provider {

// Standard Base64 (RFC 4648 alphabet, padded).
using orvane::base::Base64;

// One property as a JSON-schema object: "type" always (even when empty);
// "description", "enum", "default", "items", "properties" and "required"
// only when set.
types::JSON PropertyToSchema(const types::PropertyDef& p);

// A parameter schema as a JSON-schema object: "type"; "required" when
// non-empty; "properties" when there is at least one.
types::JSON ParameterSchemaToMap(const types::ParameterSchema& s);

// The properties of a schema as a JSON object of PropertyToSchema values
// (an empty object when there are none).
types::JSON PropertiesToSchema(const std::map<std::string, types::PropertyDef>& props);

// `text` parsed as JSON; nullopt when it is not valid JSON.
std::optional<types::JSON> ParseJSON(std::string_view text);

// `text` parsed as a JSON object; nullopt when empty, invalid or not an
// object.
std::optional<types::JSONObject> ParseObject(std::string_view text);

// Compact JSON text. Invalid UTF-8 in strings is replaced, never thrown.
std::string Dump(const types::JSON& j);

// `base` without its trailing slashes, followed by `path`.
std::string JoinURL(std::string_view base, std::string_view path);

// Looks up an environment variable; nullopt when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
EnvLookup ProcessEnv();

}  // namespace orvane::agent::provider

#endif  // ORVANE_AGENT_PROVIDER_WIRE_H_
