// The document `generate --schema` prints: the resume record's JSON Schema
// (resume/schema.h) under the identifier, title and description of the
// resume format.
#ifndef QUILLET_SRC_SERVICES_SCHEMA_H_
#define QUILLET_SRC_SERVICES_SCHEMA_H_

#include <string>

#include "src/base/error.h"

namespace quillet::services {

// $schema, $id, title and description, then resume::ResumeSchemaNode();
// indented by two blanks.
base::Result<std::string> ResumeSchemaDocument();

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_SCHEMA_H_
