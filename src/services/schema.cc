/*
 * Builds the resume format's JSON Schema as one string: a fixed head, then the record's own node,
 * both put through a single JSONWriter. The head's texts are constants here, and editing one
 * changes output that the test compares byte for byte.
 */
#include "src/services/schema.h"

#include <string_view>

#include "src/base/json.h"
#include "src/resume/schema.h"

namespace quillet::services {

namespace {

// Where the resume record lives, as the schema's identifier.
constexpr std::string_view kResumeSchemaID = "https://github.com/tovad/quillet/resume/resume";

constexpr std::string_view kResumeSchemaTitle = "Resume Format (v2.0)";
constexpr std::string_view kResumeSchemaDescription =
    "Unified resume format used by the CLI.\n\n"
    "Input format: JSON (.json). Use \"quillet ai create\" to convert unstructured text.\n\n"
    "Sections: contact, experience, education, projects, skills, certifications, languages, volunteer, "
    "publications, awards, interests, references, custom_sections.";

}  // namespace

base::Result<std::string> ResumeSchemaDocument() {
  base::JSONWriter w("  ");
  // These pairs keep their order in the output, ahead of "type" and "properties".
  resume::WriteSchema(w, resume::ResumeSchemaNode(),
                      {{"$schema", std::string(resume::kJSONSchemaDraft)},
                       {"$id", std::string(kResumeSchemaID)},
                       {"title", std::string(kResumeSchemaTitle)},
                       {"description", std::string(kResumeSchemaDescription)}});
  // A write error is held in the writer, so look before taking the text.
  if (w.error()) return base::Fail(*w.error());
  return w.Take();
}

}  // namespace quillet::services
