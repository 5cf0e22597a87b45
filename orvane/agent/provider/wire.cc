/*
 * Builds JSON-schema objects from tool definitions and holds small conversions for JSON text, URLs
 * and environment lookups. ParameterSchemaToMap passes its properties to PropertiesToSchema, which
 * calls PropertyToSchema for each, and that calls back for nested ones, so recursion follows the
 * definition's depth.
 */
#include "orvane/agent/provider/wire.h"

#include <cstdlib>

namespace orvane::agent::provider {

using types::JSON;

JSON PropertyToSchema(const types::PropertyDef& p) {
  JSON s = JSON::object();
  s["type"] = p.Type;
  if (!p.Description.empty()) s["description"] = p.Description;
  if (!p.Enum.empty()) s["enum"] = p.Enum;
  if (p.Default) s["default"] = *p.Default;
  if (p.Items) s["items"] = PropertyToSchema(*p.Items);
  if (!p.Properties.empty()) s["properties"] = PropertiesToSchema(p.Properties);
  if (!p.Required.empty()) s["required"] = p.Required;
  return s;
}

JSON PropertiesToSchema(const std::map<std::string, types::PropertyDef>& props) {
  JSON out = JSON::object();
  for (const auto& [name, def] : props) out[name] = PropertyToSchema(def);
  return out;
}

JSON ParameterSchemaToMap(const types::ParameterSchema& s) {
  JSON out = JSON::object();
  out["type"] = s.Type;
  if (!s.Required.empty()) out["required"] = s.Required;
  if (!s.Properties.empty()) out["properties"] = PropertiesToSchema(s.Properties);
  return out;
}

std::optional<JSON> ParseJSON(std::string_view text) {
  // With exceptions off, bad syntax comes back as a discarded value. The text `null` is valid and
  // yields a null JSON, not nullopt.
  JSON j = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<types::JSONObject> ParseObject(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  return j->get_ref<const types::JSONObject&>();
}

std::string Dump(const JSON& j) { return j.dump(-1, ' ', false, JSON::error_handler_t::replace); }

std::string JoinURL(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

EnvLookup ProcessEnv() {
  // The environment is read at each lookup, not when ProcessEnv is called.
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
}

}  // namespace orvane::agent::provider
