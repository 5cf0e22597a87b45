// Entry points that load and validate a resume from a user-given path.
#ifndef QUILLET_SRC_SERVICES_RESUME_SERVICE_H_
#define QUILLET_SRC_SERVICES_RESUME_SERVICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/resume/resume.h"

namespace quillet::services {

struct ResumeData {
  resume::Resume resume;
  std::vector<std::string> section_order;
  std::string format;  // "json", "jsonresume" or "md"
  // What a JSON Resume document or a Markdown text held that found no
  // place in the record, one line each.
  std::vector<std::string> unplaced;
  // contact.image as a data: URI the templates can show (a file beside the
  // resume read and encoded), or empty: no image, or one that cannot be
  // shown (logged as a warning).
  std::string photo;
};

// The data: URI of `image` (contact.image of the resume at `resume_path`):
// a data: URI of a PNG, JPEG, GIF, WebP or SVG picture as it is, or a
// regular file of at most 8 MiB, relative to the resume's folder, holding
// such a picture. Errors say why the picture cannot be used.
base::Result<std::string> ResolvePhoto(std::string_view image, std::string_view resume_path);

// What a dry run prints for each broken rule (keys "field" and "message").
struct ValidationError {
  std::string field;
  std::string message;
};

// Resolves the path (~, absolute, cleaned), loads and validates the resume.
// A .json file that is a JSON Resume document is read through that mapping;
// `logger` then gets an information line saying so and a warning for each
// piece of the document that found no place. A contact.image that cannot be
// shown is a warning, and the resume is printed without it.
// Errors: "error resolving path: …", "file does not exist: <path>",
// "input is a folder, not a resume file: <path>",
// "error loading resume data: …", "validation error: …".
base::Result<ResumeData> LoadResume(std::string_view file_path, const base::Logger& logger);
// The same, logging to standard error.
base::Result<ResumeData> LoadResume(std::string_view file_path);

// Whether `file_path` names an existing file (not a folder) that LoadResume
// would go on to read, whatever its content.
bool ReadableResumeFile(std::string_view file_path);

// Loads the resume and returns its broken rules (empty when valid).
// Errors: as LoadResume for the path; "failed to load resume data: …".
base::Result<std::vector<ValidationError>> ValidateResume(std::string_view file_path);

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_RESUME_SERVICE_H_
