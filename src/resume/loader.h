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

// The top-level keys of the built-in sections (contact, layout, extras and
// custom_sections do not name one).
bool IsSectionKey(std::string_view key);

// The order used when a file yields none: summary, certifications,
// experience, education, skills, projects, languages, volunteer,
// publications, awards, interests, references (every built-in section).
const std::vector<std::string>& DefaultSectionOrder();

// The top-level key that holds the custom sections. In a file's key order it
// stands for its sections' keys, in their order.
inline constexpr std::string_view kCustomSectionsKey = "custom_sections";

// Whether `key` can name a custom section: lower-case ASCII letters, digits,
// - and _, starting with a letter, at most 64 bytes, and none of the
// built-in section keys or the other top-level keys.
bool IsCustomSectionKey(std::string_view key);

// The custom section with this key, or null.
const CustomSection* FindCustomSection(const Resume& resume, std::string_view key);

// `order` with kCustomSectionsKey replaced by the custom sections' keys in
// their order; custom sections it does not name at all are appended.
std::vector<std::string> ExpandCustomSections(const std::vector<std::string>& order, const Resume& resume);

// Whether contact.image may hold `image`: a data: URI, or a relative path
// (no scheme, not absolute).
bool IsAcceptedImageReference(std::string_view image);

// One broken validation rule.
struct ValidationError {
  std::string field;    // dotted path, e.g. contact.name
  std::string message;  // e.g. Name is required
  // "required"; "enum" for a value outside its set; "format" for a value of
  // the wrong form; "pattern" and "unique" for a custom section's key.
  std::string type;
};

// The name and the e-mail address must not be empty strings (blanks pass);
// layout.paper, when given, is "letter" or "a4" exactly; layout.locale, when
// given, is a language tag (IsLocaleTag); contact.image is an
// accepted image reference; every custom section has a key that can name
// one (IsCustomSectionKey) and that no other custom section has.
std::vector<ValidationError> Validate(const Resume& resume);

// Whether `paper` is one of the sizes layout.paper accepts ("" is the default).
bool IsKnownPaper(std::string_view paper);

// Whether `tag` reads as a BCP 47 language tag: a language of two to eight
// letters, then subtags of one to eight letters or digits, each after a
// hyphen ("fr", "fr-CA", "zh-Hans-CN", "de-CH-1996"). An underscore, a blank
// or an empty subtag is not. Empty is not a tag (layout.locale leaves it
// out for English).
bool IsLocaleTag(std::string_view tag);

// Sets layout.locale to `tag` (making the layout when there is none), so
// that every template prints in that language: what a reader that
// recognises a document's language (a Markdown resume with German headings)
// calls with "de". An empty tag changes nothing.
// Error: "invalid locale \"de_DE\": use a BCP 47 language tag such as \"de\", \"fr-CA\" or \"zh-Hans\"".
base::Status SetLayoutLocale(Resume& r, std::string_view tag);

// The paper the resume asks for: "a4" or "letter" (the default).
std::string_view PaperOf(const Resume& resume);

// The loaded resume as the rest of the program sees it.
class InputData {
 public:
  virtual ~InputData() = default;
  // "json", "jsonresume" (a JSON Resume document read through its mapping)
  // or "md".
  virtual const std::string& GetFormat() const = 0;
  virtual const std::vector<std::string>& GetSectionOrder() const = 0;
  virtual const Resume& ToResume() const = 0;
  // "validation failed with %d errors: <first message>" when a rule breaks.
  virtual base::Status Validate() const = 0;
  // One line per piece of input that found no place in the record (from a
  // JSON Resume document or a Markdown text; a quillet file has none).
  virtual const std::vector<std::string>& GetUnplaced() const {
    static const std::vector<std::string> kNone;
    return kNone;
  }
};

class ResumeAdapter final : public InputData {
 public:
  ResumeAdapter(Resume resume, std::string format, std::vector<std::string> section_order,
                std::vector<std::string> unplaced = {})
      : resume_(std::move(resume)), serialization_fmt_(std::move(format)),
        section_order_(std::move(section_order)), unplaced_(std::move(unplaced)) {}

  const std::string& GetFormat() const override { return serialization_fmt_; }
  const std::vector<std::string>& GetSectionOrder() const override { return section_order_; }
  const Resume& ToResume() const override { return resume_; }
  base::Status Validate() const override;
  const std::vector<std::string>& GetUnplaced() const override { return unplaced_; }

 private:
  Resume resume_;
  std::string serialization_fmt_;
  std::vector<std::string> section_order_;
  std::vector<std::string> unplaced_;
};

// The section keys of the top-level object in document order (duplicates
// kept, nested keys never looked at); empty when the data does not start
// with an object.
std::vector<std::string> extractJSONKeyOrder(std::string_view data);

// Decodes `data` in `format` (json; md, markdown or txt), case-insensitively.
// A leading UTF-8 byte-order mark is skipped. A json document that is a
// JSON Resume document (see IsJSONResume) is read through that mapping and
// recorded as "jsonresume".
// `source` names the data in errors that point at a place in it
// ("<source>:<line>:<column>"); without it they say "line L, column C".
base::Result<std::unique_ptr<InputData>> LoadResumeFromBytes(std::string_view data, std::string_view format,
                                                             std::string_view source = {});

// Reads the file as an input (base::ReadInputFile: a regular file of bounded
// size, never blocking); a .json extension (any letter case) is read as
// JSON, every other extension, or none, as Markdown.
base::Result<std::unique_ptr<InputData>> LoadResumeFromFile(const std::string& file_path);

// The resume as a quillet JSON file: pretty-printed with two blanks per
// level and a final line feed, contact first, then the sections in
// `section_order` (each once), then the other sections in the record's
// order, then layout. A section that is neither in the order nor holds
// anything is left out, so that the file's order is the order given.
base::Result<std::string> EncodeResumeJSON(const Resume& resume, const std::vector<std::string>& section_order);

}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_LOADER_H_
