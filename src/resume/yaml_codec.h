// YAML form of the resume record, derived from the record descriptions:
// keys as in JSON, block style with four-space indentation, omitempty fields
// left out when empty (records when all their fields are empty), dates as
// their canonical text. Reading matches keys exactly and ignores unknown
// ones; `Degree` also reads the older `note` key and `Education` the older
// `credential` key.
#ifndef QUILLET_SRC_RESUME_YAML_CODEC_H_
#define QUILLET_SRC_RESUME_YAML_CODEC_H_

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/resume/resume.h"

namespace quillet::resume {

base::Result<std::string> MarshalYAML(const Resume& r);
base::Status UnmarshalYAML(std::string_view text, Resume& out);

// Single records, for tests and callers that hold only a part.
base::Status UnmarshalYAMLDegree(std::string_view text, Degree& out);
base::Status UnmarshalYAMLEducation(std::string_view text, Education& out);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_YAML_CODEC_H_
