/*
 * Reflects the Resume record into a JSON Schema and narrows that to the agent library's types.
 * schemaOf and recordSchema call each other to descend through nested records, writing each one
 * out in place, so a record that contained itself would recurse without end. convertPropertyDef
 * and convertProperties walk the resulting tree in the same mutual way.
 */
#include "src/ai/schema.h"

#include <string>
#include <type_traits>

#include "src/base/record.h"
#include "src/resume/resume.h"

namespace quillet::ai {
namespace {

using nlohmann::ordered_json;
using orvane::agent::types::ParameterSchema;
using orvane::agent::types::PropertyDef;

// Declared ahead because recordSchema uses it and is itself used by its definition.
template <typename T>
ordered_json schemaOf();

template <base::Record T>
ordered_json recordSchema() {
  // ordered_json keeps insertion order, which is what puts the properties in field order.
  ordered_json properties = ordered_json::object();
  ordered_json required = ordered_json::array();
  base::ForEachField<T>([&](const auto& fd) {
    using M = typename std::decay_t<decltype(fd)>::Member;
    const std::string key(fd.key);
    properties[key] = schemaOf<M>();
    // A record-valued field with the omit-when-empty marking is always
    // written to JSON (a record is never empty), which the description
    // records as kOmitEmptyYAML; the marking still makes it optional.
    if (!fd.OmitEmptyJSON() && !fd.OmitEmptyYAML()) required.push_back(key);
  });
  ordered_json node = {{"type", "object"}, {"properties", std::move(properties)}};
  node["additionalProperties"] = false;
  // A record whose fields are all optional gets no "required" key at all; stringList later reads
  // that as an empty list.
  if (!required.empty()) node["required"] = std::move(required);
  return node;
}

template <typename T>
ordered_json schemaOf() {
  // Must come before the record branch, so that a date becomes a string rather than an object.
  if constexpr (std::is_same_v<T, resume::PartialDate>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    // Must come before the integral test: bool is an integral type and would be described as
    // "integer".
    return {{"type", "boolean"}};
  } else if constexpr (std::is_integral_v<T>) {
    return {{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<T>) {
    return {{"type", "number"}};
  } else if constexpr (base::IsSlice<T>::value) {
    return {{"type", "array"}, {"items", schemaOf<typename T::value_type>()}};
  } else if constexpr (base::IsOptional<T>::value) {
    // Nullability is not expressed: an optional record reads like the record.
    return schemaOf<typename T::value_type>();
  } else {
    // A field of an unsupported type stops the build here instead of producing a wrong schema.
    static_assert(base::Record<T>, "no schema for this field type");
    return recordSchema<T>();
  }
}

// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are skipped: ["a", 1, "b", null] gives a, b.
std::vector<std::string> stringList(const ordered_json& node, const char* key) {
  std::vector<std::string> out;
  auto it = node.find(key);
  if (it == node.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The map sorts by name, so field order is lost at this step; the required lists are vectors and
// keep it.
std::map<std::string, PropertyDef> convertProperties(const ordered_json& props) {
  std::map<std::string, PropertyDef> out;
  if (!props.is_object()) return out;
  for (const auto& [name, sub] : props.items()) out[name] = convertPropertyDef(sub);
  return out;
}

}  // namespace

ordered_json resumeJSONSchema() {
  ordered_json doc = {{"$schema", "https://json-schema.org/draft/2020-12/schema"}};
  ordered_json top = recordSchema<resume::Resume>();
  for (auto& [k, v] : top.items()) doc[k] = std::move(v);
  return doc;
}

ParameterSchema convertSchema(const ordered_json& node) {
  ParameterSchema out;
  // A type given as a list of names is not a string and leaves Type unset.
  if (auto it = node.find("type"); it != node.end() && it->is_string()) out.Type = it->get<std::string>();
  // Read whether or not the node has properties, unlike in convertPropertyDef.
  out.Required = stringList(node, "required");
  if (auto it = node.find("properties"); it != node.end()) out.Properties = convertProperties(*it);
  return out;
}

PropertyDef convertPropertyDef(const ordered_json& node) {
  PropertyDef out;
  if (!node.is_object()) return out;
  if (auto it = node.find("type"); it != node.end() && it->is_string()) out.Type = it->get<std::string>();
  if (auto it = node.find("description"); it != node.end() && it->is_string()) {
    out.Description = it->get<std::string>();
  }
  out.Enum = stringList(node, "enum");
  if (auto it = node.find("items"); it != node.end() && it->is_object()) {
    out.Items = std::make_shared<const PropertyDef>(convertPropertyDef(*it));
  }
  // An empty property object is enough for the required list to be read.
  if (auto it = node.find("properties"); it != node.end() && it->is_object()) {
    out.Properties = convertProperties(*it);
    out.Required = stringList(node, "required");
  }
  return out;
}

ParameterSchema ResumeSchema() { return convertSchema(resumeJSONSchema()); }

}  // namespace quillet::ai
