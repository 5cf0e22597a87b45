/*
 * Turns bytes, tool definitions and text into the pieces that requests are built from. The schema
 * functions call each other: a parameter schema expands its properties, and each property expands
 * its items and nested properties in turn. Parsing reports malformed text as nullopt and dumping
 * replaces bad bytes, so callers handle a value instead of an exception.
 */
#include "orvane/agent/provider/wire.h"

#include <cstdlib>

namespace orvane::agent::provider {

using types::JSON;

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 is unsigned and would wrap around for inputs shorter
  // than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts, bytes from 0x80 up would be sign-extended where char is signed and
    // overwrite the higher bits.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives two characters and "==", two give three and "=". For "f" (0x66) the
  // indices are 25 and 32, hence "Zg==".
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

JSON PropertyToSchema(const types::PropertyDef& p) {
  JSON s = JSON::object();
  s["type"] = p.Type;
  if (!p.Description.empty()) s["description"] = p.Description;
  if (!p.Enum.empty()) s["enum"] = p.Enum;
  // Tests that a default is present, not what it is, so a default of false is still written.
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
  JSON j = JSON::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  // The text "null" is valid JSON and comes back as a null value, not as nullopt.
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<types::JSONObject> ParseObject(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  // The reference points into the local j, so the returned optional takes its own copy.
  return j->get_ref<const types::JSONObject&>();
}

std::string Dump(const JSON& j) { return j.dump(-1, ' ', false, JSON::error_handler_t::replace); }

std::string JoinURL(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

EnvLookup ProcessEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    // Copied at once, since a later change to the environment may invalidate the pointer from
    // getenv.
    return std::string(v);
  };
}

}  // namespace orvane::agent::provider
