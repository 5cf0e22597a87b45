/*
 * Turns a user-given path into a validated resume record, with its photo embedded where it has
 * one. LoadResume and ValidateResume both pass existingFile first and hand the resolved path to
 * the loader; the first stops at a failed validation, the second returns the broken rules as its
 * result. An unusable photo costs only the photo, not the load.
 */
#include "src/services/resume_service.h"

#include <sys/stat.h>

#include <cctype>

#include "orvane/base/base64.h"
#include "src/base/file_system.h"
#include "src/resume/loader.h"
#include "src/utils/paths.h"

namespace quillet::services {

namespace {

// The folder check comes before the existence check, so that a folder gets its own message. Named
// pipes and links to devices pass here; the loader refuses them.
base::Result<std::string> existingFile(std::string_view file_path) {
  auto resolved = utils::ResolvePath(file_path);
  if (!resolved) return base::Fail(base::Wrap(resolved.error(), "error resolving path"));
  if (utils::DirExists(*resolved)) {
    return base::Fail(base::Errorf("input is a folder, not a resume file: {}", *resolved));
  }
  if (!utils::FileExists(*resolved)) return base::Fail(base::Errorf("file does not exist: {}", *resolved));
  return resolved;
}

// 8,388,608 bytes, and a file of exactly that size still passes. The error text in ResolvePhoto
// spells out the 8 MiB, so both change together.
constexpr size_t kMaxPhotoBytes = 8 << 20;

// The picture's media type by its first bytes; empty for anything else.
std::string_view pictureType(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  // RIFF holds other formats too, so the WEBP mark at offset 8 decides. The size check goes first
  // because substr(8, 4) throws on fewer than 8 bytes.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  // SVG is text without a fixed signature: an XML declaration or a comment may precede the root
  // tag, so the tag is looked for within the first 512 bytes.
  std::string_view head = bytes.substr(0, 512);
  if (head.find("<svg") != std::string_view::npos) return "image/svg+xml";
  return "";
}

}  // namespace

base::Result<std::string> ResolvePhoto(std::string_view image, std::string_view resume_path) {
  if (image.starts_with("data:")) {
    std::string_view rest = image.substr(5);
    for (std::string_view type : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml"}) {
      // The type must end where it matches: image/png;base64 passes, image/pngx does not. Testing
      // the size first keeps the index inside rest.
      if (rest.starts_with(type) && (rest.size() == type.size() || rest[type.size()] == ';' ||
                                     rest[type.size()] == ',')) {
        return std::string(image);
      }
    }
    return base::Fail(base::Error("a data: URI of a PNG, JPEG, GIF, WebP or SVG picture is expected"));
  }
  if (!resume::IsAcceptedImageReference(image)) {
    return base::Fail(base::Error("a path relative to the resume file or a data: URI is expected"));
  }
  std::string path = utils::JoinPath(utils::ParentDir(resume_path), image);
  struct stat st {};
  if (base::FileSystem::Current().Stat(path, &st) != 0) return base::Fail(base::Errorf("cannot read {}", path));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("{} is not a regular file", path));
  if (static_cast<size_t>(st.st_size) > kMaxPhotoBytes) {
    return base::Fail(base::Errorf("{} is larger than 8 MiB", path));
  }
  // Read as an input: never waiting on a file swapped for a pipe meanwhile,
  // nor reading past the bound.
  auto bytes = base::ReadInputFile(path, kMaxPhotoBytes);
  if (!bytes) return base::Fail(bytes.error());
  // The type comes from the bytes, not the extension: a JPEG named me.png is labelled image/jpeg.
  std::string_view type = pictureType(*bytes);
  if (type.empty()) return base::Fail(base::Errorf("{} is not a PNG, JPEG, GIF, WebP or SVG picture", path));
  return "data:" + std::string(type) + ";base64," + orvane::base::Base64(*bytes);
}

base::Result<ResumeData> LoadResume(std::string_view file_path, const base::Logger& logger) {
  auto path = existingFile(file_path);
  if (!path) return base::Fail(path.error());
  auto input = resume::LoadResumeFromFile(*path);
  if (!input) return base::Fail(base::Wrap(input.error(), "error loading resume data"));
  // Logged before validation, so that the pieces without a place are reported even when the load
  // then fails.
  if ((*input)->GetFormat() == "jsonresume") {
    logger.Info("Reading a JSON Resume document", {{"file", *path}});
    for (const std::string& line : (*input)->GetUnplaced()) {
      logger.Warn("Not converted from JSON Resume", {{"item", line}});
    }
  }
  if (auto st = (*input)->Validate(); !st) return base::Fail(base::Wrap(st.error(), "validation error"));
  // Filled by position, in the order of ResumeData's fields. The section order and the unplaced
  // lines have the same type, so swapping them would still compile.
  ResumeData data{(*input)->ToResume(), (*input)->GetSectionOrder(), (*input)->GetFormat(),
                  (*input)->GetUnplaced(), ""};
  if (const std::string& image = data.resume.contact.image; !image.empty()) {
    if (auto photo = ResolvePhoto(image, *path)) {
      data.photo = std::move(*photo);
    } else {
      logger.Warn("The photo is left out", {{"image", image}, {"error", photo.error().message()}});
    }
  }
  return data;
}

bool ReadableResumeFile(std::string_view file_path) { return existingFile(file_path).has_value(); }

base::Result<ResumeData> LoadResume(std::string_view file_path) {
  return LoadResume(file_path, base::Logger(stderr, base::LogLevel::kInfo));
}

base::Result<std::vector<ValidationError>> ValidateResume(std::string_view file_path) {
  auto path = existingFile(file_path);
  if (!path) return base::Fail(path.error());
  auto input = resume::LoadResumeFromFile(*path);
  if (!input) return base::Fail(base::Wrap(input.error(), "failed to load resume data"));
  std::vector<ValidationError> out;
  for (const auto& e : resume::Validate((*input)->ToResume())) out.push_back({e.field, e.message});
  return out;
}

}  // namespace quillet::services
