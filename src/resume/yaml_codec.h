// Reading the YAML form of the resume record, derived from the record
// descriptions: keys as in JSON, matched exactly, unknown ones ignored; dates
// in the forms PartialDate::UnmarshalYAML reads. `Degree` also reads the
// older `note` key and `Education` the older `credential` key. (YAML is
// written only for the template store's records: store/yaml_codec.h.)
#ifndef QUILLET_SRC_RESUME_YAML_CODEC_H_
#define QUILLET_SRC_RESUME_YAML_CODEC_H_

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/resume/resume.h"

namespace quillet::resume {

base::Status UnmarshalYAML(std::string_view text, Resume& out);

// Single records, for tests and callers that hold only a part.
base::Status UnmarshalYAMLDegree(std::string_view text, Degree& out);
base::Status UnmarshalYAMLEducation(std::string_view text, Education& out);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_YAML_CODEC_H_
