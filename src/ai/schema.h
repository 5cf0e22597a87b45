// The resume schema handed to models that can be held to a response schema.
//
// It is the resume record's own JSON Schema (resume/schema.h), reduced to its
// shape (resume::ShapeOf: no descriptions, patterns or enumerations), then
// converted into the agent library's ParameterSchema, keeping only what that
// can hold.
//
// Dates are plain string nodes, as in the record's schema: the record reads a
// date only from one JSON string ("2021", "2021-03", a full date or an
// RFC 3339 timestamp), so an object description would lead a model to
// answers that never load. The forms a date may take are checked when the
// answer is loaded.
#ifndef QUILLET_SRC_AI_SCHEMA_H_
#define QUILLET_SRC_AI_SCHEMA_H_

#include <nlohmann/json.hpp>

#include "orvane/agent/types/types.h"

namespace quillet::ai {

// A fresh schema of the Resume record (never fails).
orvane::agent::types::ParameterSchema ResumeSchema();

// The JSON Schema document of the Resume record's shape: "$schema" first,
// then properties in field order, a field required unless it is marked
// omit-when-empty, lists as arrays, "additionalProperties": false on every
// object.
nlohmann::ordered_json resumeJSONSchema();

// The top node of a JSON Schema as a ParameterSchema: its type, its
// required list (empty when absent) and its properties.
orvane::agent::types::ParameterSchema convertSchema(const nlohmann::ordered_json& node);

// A nested node: its single type name, description, the string values of
// its enumeration, items, and properties with required when it has a
// property list. Defaults and every other keyword are dropped.
orvane::agent::types::PropertyDef convertPropertyDef(const nlohmann::ordered_json& node);

}  // namespace quillet::ai

#endif  // QUILLET_SRC_AI_SCHEMA_H_
