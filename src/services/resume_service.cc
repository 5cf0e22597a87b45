/*
 * Turns a path given by the user into a checked resume. Both entry points resolve the path and
 * load the file the same way, then part: LoadResume treats a broken rule as a failure, while
 * ValidateResume hands the broken rules back as its result. No state is kept between calls, so the
 * file is read anew each time.
 */
#include "src/services/resume_service.h"

#include "src/resume/loader.h"
#include "src/utils/paths.h"

namespace quillet::services {

namespace {

base::Result<std::string> existingFile(std::string_view file_path) {
  auto resolved = utils::ResolvePath(file_path);
  if (!resolved) return base::Fail(base::Wrap(resolved.error(), "error resolving path"));
  // Tested before existence, so that a folder gets a message of its own.
  if (utils::DirExists(*resolved)) {
    return base::Fail(base::Errorf("input is a folder, not a resume file: {}", *resolved));
  }
  if (!utils::FileExists(*resolved)) return base::Fail(base::Errorf("file does not exist: {}", *resolved));
  return resolved;
}

}  // namespace

base::Result<ResumeData> LoadResume(std::string_view file_path, const base::Logger& logger) {
  auto path = existingFile(file_path);
  if (!path) return base::Fail(path.error());
  auto input = resume::LoadResumeFromFile(*path);
  if (!input) return base::Fail(base::Wrap(input.error(), "error loading resume data"));
  if ((*input)->GetFormat() == "jsonresume") {
    logger.Info("Reading a JSON Resume document", {{"file", *path}});
    for (const std::string& line : (*input)->GetUnplaced()) {
      logger.Warn("Not converted from JSON Resume", {{"item", line}});
    }
  }
  // Comes after the log lines, so a converted document that fails validation has still reported
  // what was not converted.
  if (auto st = (*input)->Validate(); !st) return base::Fail(base::Wrap(st.error(), "validation error"));
  return ResumeData{(*input)->ToResume(), (*input)->GetSectionOrder(), (*input)->GetFormat(),
                    (*input)->GetUnplaced()};
}

base::Result<ResumeData> LoadResume(std::string_view file_path) {
  return LoadResume(file_path, base::Logger(stderr, base::LogLevel::kInfo));
}

base::Result<std::vector<ValidationError>> ValidateResume(std::string_view file_path) {
  auto path = existingFile(file_path);
  if (!path) return base::Fail(path.error());
  auto input = resume::LoadResumeFromFile(*path);
  if (!input) return base::Fail(base::Wrap(input.error(), "failed to load resume data"));
  std::vector<ValidationError> out;
  // Broken rules are a successful result here; an error means that the file could not be read as a
  // resume.
  for (const auto& e : resume::Validate((*input)->ToResume())) out.push_back({e.field, e.message});
  return out;
}

}  // namespace quillet::services
