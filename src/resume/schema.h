// The JSON Schema (draft 2020-12) of the resume record, reflected from the
// record descriptions (base::RecordTraits), so that it cannot drift from the
// codecs. Every schema of the resume format is this one: `generate --schema`
// prints it whole, and the AI tools hand its shape (ShapeOf) to models.
//
// Reflection rules:
//   - a record is an object with one property per field (keyed by its JSON
//     key, in declaration order), closed to additional properties, whose
//     required list holds, in order, the keys of the fields not marked
//     omit-when-empty (either marking);
//   - an optional record is described like the record (no null alternative);
//   - strings, integers and booleans map to their JSON types, lists to arrays
//     of their element;
//   - a partial date is a string, never an object of the date record's own
//     fields: the loader reads a date only from one JSON string. Its forms
//     (2021, 2021-03, 2021-03-15, an RFC 3339 timestamp) are given as a
//     pattern;
//   - kept data of other formats (base::RawJSON) is an object open to any
//     members;
//   - text by key (base::StringMap) is an object whose members are strings;
//   - every nested schema is written inline; there are no references.
#ifndef QUILLET_SRC_RESUME_SCHEMA_H_
#define QUILLET_SRC_RESUME_SCHEMA_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "src/base/json.h"
#include "src/base/record.h"
#include "src/resume/partial_date.h"
#include "src/resume/resume.h"

namespace quillet::resume {

inline constexpr std::string_view kJSONSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// One schema node. Only the keywords reflection produces are modelled.
struct SchemaNode {
  std::string type;  // "object", "array", "string", "integer", "number" or "boolean"
  std::string pattern;
  std::string description;
  // The only values allowed, when the record's type says less than the loader checks.
  std::vector<std::string> enum_values;
  // Set for objects: the properties in declaration order (possibly none).
  std::optional<std::vector<std::pair<std::string, SchemaNode>>> properties;
  std::vector<std::string> required;
  bool closed = false;  // additionalProperties: false
  // Set for an object whose members may have any name: their schema
  // (additionalProperties: {...}).
  std::shared_ptr<const SchemaNode> additional;
  // Set for arrays: the element's schema.
  std::shared_ptr<const SchemaNode> items;
};

// The node every partial date is described by.
SchemaNode DateSchema();

// The schema of T by the rules in the file comment.
template <typename T>
SchemaNode ReflectSchema();

namespace schema_internal {

inline SchemaNode scalarSchema(std::string_view type) {
  SchemaNode node;
  node.type = std::string(type);
  return node;
}

template <base::Record T>
SchemaNode reflectRecord() {
  SchemaNode node;
  node.type = "object";
  node.closed = true;
  node.properties.emplace();
  base::ForEachField<T>([&](const auto& fd) {
    using M = typename std::remove_cvref_t<decltype(fd)>::Member;
    node.properties->emplace_back(std::string(fd.key), ReflectSchema<M>());
    // The marking decides, as for Go's omitempty: a record value marked
    // kOmitEmptyYAML is always written to JSON (a record is never empty),
    // yet it is not required.
    if (!fd.OmitEmptyYAML()) node.required.emplace_back(fd.key);
  });
  return node;
}

}  // namespace schema_internal

template <typename T>
SchemaNode ReflectSchema() {
  if constexpr (std::is_same_v<T, PartialDate>) {
    return DateSchema();
  } else if constexpr (std::is_same_v<T, base::RawJSON>) {
    // Kept as it was read; any members.
    return schema_internal::scalarSchema("object");
  } else if constexpr (std::is_same_v<T, base::StringMap>) {
    SchemaNode node = schema_internal::scalarSchema("object");
    node.additional = std::make_shared<const SchemaNode>(schema_internal::scalarSchema("string"));
    return node;
  } else if constexpr (base::IsOptional<T>::value) {
    return ReflectSchema<typename T::value_type>();
  } else if constexpr (base::IsSlice<T>::value) {
    SchemaNode node;
    node.type = "array";
    node.items = std::make_shared<const SchemaNode>(ReflectSchema<typename T::value_type>());
    return node;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return schema_internal::scalarSchema("string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return schema_internal::scalarSchema("boolean");
  } else if constexpr (std::is_integral_v<T>) {
    return schema_internal::scalarSchema("integer");
  } else if constexpr (std::is_floating_point_v<T>) {
    return schema_internal::scalarSchema("number");
  } else {
    static_assert(base::Record<T>, "no schema for this field type");
    return schema_internal::reflectRecord<T>();
  }
}

// The reflected resume record, with what validation adds to the types:
// layout.paper is one of "letter" and "a4".
SchemaNode ResumeSchemaNode();

// `node` with its shape only: types, properties, required lists, closed
// objects and items, without any description, pattern or enumeration.
SchemaNode ShapeOf(const SchemaNode& node);

// Writes `node` as a JSON object; `head` members (already in order) come
// first. The keywords follow in a fixed order: type, description, pattern,
// enum, properties, additionalProperties, required, items; empty ones are
// left out.
void WriteSchema(base::JSONWriter& w, const SchemaNode& node,
                 const std::vector<std::pair<std::string, std::string>>& head = {});

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_SCHEMA_H_
