// Loading a resume file into a validated record, with the format it came
// from and the order in which its sections appeared.
#ifndef QUILLET_SRC_RESUME_LOADER_H_
#define QUILLET_SRC_RESUME_LOADER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/resume/resume.h"

namespace quillet::resume {

// The seven top-level keys that name sections (contact and layout do not).
bool IsSectionKey(std::string_view key);

// The order used when a file yields none: summary, certifications,
// experience, education, skills, projects, languages.
const std::vector<std::string>& DefaultSectionOrder();

// One broken validation rule.
struct ValidationError {
  std::string field;    // dotted path, e.g. contact.name
  std::string message;  // e.g. Name is required
  std::string type;     // only "required" occurs
};

// The name and the e-mail address must not be empty strings (blanks pass).
std::vector<ValidationError> Validate(const Resume& resume);

// The loaded resume as the rest of the program sees it.
class InputData {
 public:
  virtual ~InputData() = default;
  // "json" or "md".
  virtual const std::string& GetFormat() const = 0;
  virtual const std::vector<std::string>& GetSectionOrder() const = 0;
  virtual const Resume& ToResume() const = 0;
  // "validation failed with %d errors: <first message>" when a rule breaks.
  virtual base::Status Validate() const = 0;
};

class ResumeAdapter final : public InputData {
 public:
  ResumeAdapter(Resume resume, std::string format, std::vector<std::string> section_order)
      : resume_(std::move(resume)), serialization_fmt_(std::move(format)),
        section_order_(std::move(section_order)) {}

  const std::string& GetFormat() const override { return serialization_fmt_; }
  const std::vector<std::string>& GetSectionOrder() const override { return section_order_; }
  const Resume& ToResume() const override { return resume_; }
  base::Status Validate() const override;

 private:
  Resume resume_;
  std::string serialization_fmt_;
  std::vector<std::string> section_order_;
};

// The section keys of the top-level object in document order (duplicates
// kept, nested keys never looked at); empty when the data does not start
// with an object.
std::vector<std::string> extractJSONKeyOrder(std::string_view data);

// Decodes `data` in `format` (json; md, markdown or txt), case-insensitively.
base::Result<std::unique_ptr<InputData>> LoadResumeFromBytes(std::string_view data, std::string_view format);

// Reads the file; a .json extension (any letter case) is read as JSON, every
// other extension, or none, as Markdown.
base::Result<std::unique_ptr<InputData>> LoadResumeFromFile(const std::string& file_path);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_LOADER_H_
