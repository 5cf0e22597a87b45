/*
 * Turns the bytes of a resume file into a Resume and a list of section keys, checks such a record,
 * and writes one back as JSON. LoadResumeFromFile picks the route by extension and hands the bytes
 * to LoadResumeFromBytes, which decodes them, settles the section order and wraps the outcome in a
 * ResumeAdapter. Of the rules in Validate, loading itself enforces just a non-empty contact.name,
 * so a caller that wants the others has to run Validate on the loaded data. Custom sections appear
 * in the order under their own keys: ExpandCustomSections puts them there, and EncodeResumeJSON
 * folds them back into one member.
 */
#include "src/resume/loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "src/base/path.h"
#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/json_codec.h"
#include "src/base/syserror.h"
#include "src/resume/jsonresume.h"
#include "src/resume/markdown.h"

namespace quillet::resume {

using base::Error;
using base::Fail;

// The default order doubles as the definition of what a built-in section is, so a key added there
// also becomes reserved for custom sections and is picked up by the order scan and the encoder.
// The comparison is exact: "Skills" is not a section key.
bool IsSectionKey(std::string_view key) {
  for (const std::string& k : DefaultSectionOrder()) {
    if (k == key) return true;
  }
  return false;
}

const std::vector<std::string>& DefaultSectionOrder() {
  // Built once, on the first call, and kept for the life of the program, so callers may hold on to
  // the reference.
  static const std::vector<std::string> kOrder = {
      "summary",   "certifications", "experience", "education", "skills",    "projects",
      "languages", "volunteer",      "publications", "awards",  "interests", "references"};
  return kOrder;
}

bool IsCustomSectionKey(std::string_view key) {
  // The test for an empty key has to stand before key[0] is read. A key of 64 bytes passes, one of
  // 65 does not.
  if (key.empty() || key.size() > 64 || !(key[0] >= 'a' && key[0] <= 'z')) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  // Custom keys share one order list with the built-in ones, so a custom section called "skills"
  // could not be told from the real one there.
  return !IsSectionKey(key) && key != kCustomSectionsKey && key != "contact" && key != "layout" &&
         key != "extras";
}

const CustomSection* FindCustomSection(const Resume& resume, std::string_view key) {
  for (const CustomSection& s : resume.custom_sections) {
    // The pointer leads into resume.custom_sections and dies when that vector changes or goes
    // away. When two sections share a key, the first is found.
    if (s.key == key) return &s;
  }
  return nullptr;
}

// With custom sections talks and teaching, the order {skills, custom_sections, summary} becomes
// {skills, talks, teaching, summary}, while {teaching, skills} becomes {teaching, skills, talks}.
// An order that already names the custom keys comes through unchanged.
std::vector<std::string> ExpandCustomSections(const std::vector<std::string>& order, const Resume& resume) {
  std::vector<std::string> out;
  out.reserve(order.size() + resume.custom_sections.size());
  bool placed = false;
  auto placeAll = [&] {
    // A JSON file may repeat a top-level key, which puts the placeholder into the order twice; the
    // first one expands and later ones vanish.
    if (placed) return;
    placed = true;
    for (const CustomSection& s : resume.custom_sections) {
      // A section without a key cannot be named in an order, so it is left out here and reported
      // by Validate.
      if (!s.key.empty()) out.push_back(s.key);
    }
  };
  for (const std::string& key : order) {
    if (key == kCustomSectionsKey) {
      placeAll();
    } else {
      out.push_back(key);
    }
  }
  // Custom sections the order does not name follow the others.
  for (const CustomSection& s : resume.custom_sections) {
    // The search runs over `out` as it grows, so sections the placeholder already placed are not
    // added again.
    if (!s.key.empty() && std::find(out.begin(), out.end(), s.key) == out.end()) out.push_back(s.key);
  }
  return out;
}

// Collects the broken rules instead of stopping at the first. The order of the checks matters,
// because ResumeAdapter::Validate quotes the message of the first entry.
std::vector<ValidationError> Validate(const Resume& resume) {
  std::vector<ValidationError> errs;
  if (resume.contact.name.empty()) errs.push_back({"contact.name", "Name is required", "required"});
  if (resume.contact.email.empty()) errs.push_back({"contact.email", "Email is required", "required"});
  if (const std::string& image = resume.contact.image; !image.empty() && !IsAcceptedImageReference(image)) {
    errs.push_back({"contact.image",
                    fmt::format("contact.image must be a path relative to the resume file or a data: URI, not {}",
                                base::GoQuote(image)),
                    "format"});
  }
  // Views into the keys of `resume`, which stay valid because the record is not changed during the
  // call.
  std::vector<std::string_view> seen;
  for (size_t i = 0; i < resume.custom_sections.size(); ++i) {
    const CustomSection& s = resume.custom_sections[i];
    std::string field = fmt::format("custom_sections[{}].key", i);
    // The three tests exclude one another, so a section adds at most one error. A repeat is
    // reported at the later index: keys {talks, talks} give one error, for custom_sections[1].key.
    if (s.key.empty()) {
      errs.push_back({field, "Key is required", "required"});
    } else if (!IsCustomSectionKey(s.key)) {
      errs.push_back({field,
                      fmt::format("{} must be lower-case letters, digits, - or _ (starting with a letter) and "
                                  "differ from the built-in section keys, not {}",
                                  field, base::GoQuote(s.key)),
                      "pattern"});
    } else if (std::find(seen.begin(), seen.end(), s.key) != seen.end()) {
      errs.push_back({field, fmt::format("{} repeats the key {}", field, base::GoQuote(s.key)), "unique"});
    }
    seen.push_back(s.key);
  }
  if (resume.layout && !IsKnownPaper(resume.layout->paper)) {
    errs.push_back({"layout.paper",
                    fmt::format("layout.paper must be \"{}\" or \"{}\", not {}", kPaperLetter, kPaperA4,
                                base::GoQuote(resume.layout->paper)),
                    "enum"});
  }
  // An empty locale means the default and has to be let through here, since IsLocaleTag refuses an
  // empty string.
  if (resume.layout && !resume.layout->locale.empty() && !IsLocaleTag(resume.layout->locale)) {
    errs.push_back({"layout.locale",
                    fmt::format("layout.locale must be a BCP 47 language tag such as \"fr\", \"de-CH\" or "
                                "\"zh-Hans\", not {}",
                                base::GoQuote(resume.layout->locale)),
                    "pattern"});
  }
  if (resume.layout && resume.layout->max_pages < 0) {
    errs.push_back({"layout.max_pages",
                    fmt::format("layout.max_pages must be 0 (no limit) or more, not {}", resume.layout->max_pages),
                    "minimum"});
  }
  // Empty counts as not set. The match is exact, so "Off" is an error although "off" is fine.
  if (resume.layout && !resume.layout->tighten.empty() && resume.layout->tighten != kTightenAuto &&
      resume.layout->tighten != kTightenOff) {
    errs.push_back({"layout.tighten",
                    fmt::format("layout.tighten must be \"{}\" or \"{}\", not {}", kTightenAuto, kTightenOff,
                                base::GoQuote(resume.layout->tighten)),
                    "enum"});
  }
  return errs;
}

// The data: prefix is tested first because the colon rule further down would refuse it as a
// scheme.
bool IsAcceptedImageReference(std::string_view image) {
  if (image.starts_with("data:")) return true;
  // A scheme (http:, https:, file:, ...) or an absolute path is refused:
  // the photo comes from beside the resume, never from the network.
  if (image.starts_with('/') || image.starts_with('\\')) return false;
  // A colon marks a scheme or a drive just when no slash comes before it. In "photos/me 2:1.jpg"
  // the slash is at 6 and the colon at 11, so it passes; "C:\photo.jpg" has its colon at 1 and no
  // slash, so it is refused.
  size_t colon = image.find(':');
  size_t slash = image.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return false;
  return true;
}

bool IsLocaleTag(std::string_view tag) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t start = 0;
  // One round per subtag, with `first` true for the language alone. "de-CH-1996" is read from
  // offsets 0, 3 and 6, and the digits of 1996 pass because it is not the first subtag.
  for (bool first = true;; first = false) {
    size_t end = tag.find('-', start);
    std::string_view sub = tag.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty covers an empty tag and a leading, doubled or trailing hyphen. After "fr-" the start
    // equals the tag's size, which substr accepts and answers with an empty view.
    if (sub.empty() || sub.size() > 8) return false;
    if (first && sub.size() < 2) return false;
    for (char c : sub) {
      // Just the hyphen separates, so "de_DE" is a single subtag that fails at its underscore.
      if (!alpha(c) && (first || !digit(c))) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

base::Status SetLayoutLocale(Resume& r, std::string_view tag) {
  if (tag.empty()) return {};
  // Checked before the layout is created, so a refused tag leaves the resume as it was.
  if (!IsLocaleTag(tag)) {
    return Fail(Error(fmt::format("invalid locale {}: use a BCP 47 language tag such as \"de\", \"fr-CA\" or \"zh-Hans\"",
                                  base::GoQuote(tag))));
  }
  if (!r.layout) r.layout.emplace();
  r.layout->locale = std::string(tag);
  return {};
}

bool IsKnownPaper(std::string_view paper) { return paper.empty() || paper == kPaperLetter || paper == kPaperA4; }

std::string_view PaperOf(const Resume& resume) {
  // Gives a usable size for unvalidated records too: an unknown value such as "legal" or "A4"
  // counts as letter.
  return resume.layout && resume.layout->paper == kPaperA4 ? kPaperA4 : kPaperLetter;
}

base::Status ResumeAdapter::Validate() const {
  // The namespace is spelled out because the bare name would find this member function, which
  // takes no argument.
  auto errs = resume::Validate(resume_);
  if (errs.empty()) return {};
  return Fail(Error(fmt::format("validation failed with {} errors: {}", errs.size(), errs.front().message)));
}

std::vector<std::string> extractJSONKeyOrder(std::string_view data) {
  std::vector<std::string> order;
  base::ScanTopLevelKeys(data, [&](std::string_view key) {
    if (IsSectionKey(key) || key == kCustomSectionsKey) order.emplace_back(key);
  });
  return order;
}

namespace {

// Whether `text` is a binary file's content rather than text: a PDF, or any
// data with a NUL byte in its first 64 KiB (pictures, archives, office
// files), which no text editor writes.
// "failed to parse JSON: …" naming the line and column (and, for a value of
// the wrong type, what was wrong in plain words), with the decoder's own
// text kept.
Error jsonFailure(const Error& err, std::string_view text, std::string_view source) {
  // Errors that carry no position, such as a date that cannot be parsed, get the plain prefix.
  const auto* place = err.As<base::JSONErrorPlace>();
  if (place == nullptr) return Wrap(err, "failed to parse JSON");
  // The offset counts from the start of the text the decoder saw, so `text` must be that same
  // view, with the byte-order mark already removed.
  auto [line, column] = base::LineAndColumn(text, place->offset);
  std::string where = source.empty() ? fmt::format("line {}, column {}", line, column)
                                     : fmt::format("{}:{}:{}", source, line, column);
  std::string message = place->what.empty()
                            ? fmt::format("failed to parse JSON: {} ({})", err.message(), where)
                            : fmt::format("failed to parse JSON: {} ({}; {})", place->what, where, err.message());
  return Error::WithCause(std::move(message), err);
}

}  // namespace

base::Result<std::unique_ptr<InputData>> LoadResumeFromBytes(std::string_view data, std::string_view format,
                                                             std::string_view source) {
  // The lowered copy is for comparing; the error for an unknown format quotes the caller's
  // spelling.
  std::string fmt_lower(format);
  // std::tolower is undefined for negative values, which a plain char above 0x7F may have, hence
  // the cast.
  for (char& c : fmt_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // Editors on Windows start UTF-8 files with a byte-order mark; it is no
  // part of the text. (The Markdown reader skips it itself.)
  std::string_view text = data;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  Resume resume;
  std::vector<std::string> order;
  std::string recorded;
  std::vector<std::string> unplaced;
  // Both JSON dialects arrive as "json", so the test for a JSON Resume document has to come before
  // the plain branch.
  if (fmt_lower == "json" && IsJSONResume(text)) {
    auto jr = FromJSONResume(text);
    if (!jr) return Fail(jr.error());
    resume = std::move(jr->resume);
    order = std::move(jr->section_order);
    unplaced = std::move(jr->unplaced);
    recorded = "jsonresume";
  } else if (fmt_lower == "json") {
    if (auto st = base::UnmarshalJSON(text, resume); !st) return Fail(jsonFailure(st.error(), text, source));
    // The order is taken from the text in a second pass, after the decoder has accepted the
    // document.
    order = extractJSONKeyOrder(text);
    recorded = "json";
  } else if (fmt_lower == "md" || fmt_lower == "markdown" || fmt_lower == "txt") {
    auto md = parseMarkdown(data);
    if (!md) return Fail(Wrap(md.error(), "failed to parse Markdown"));
    resume = std::move(md->resume);
    order = std::move(md->section_order);
    unplaced = std::move(md->unplaced);
    recorded = "md";
  } else {
    return Fail(Error(fmt::format("unsupported format: {} (supported: json, md, markdown, txt)", format)));
  }
  // The default has to be filled in before the expansion, so that custom sections end up after the
  // built-in ones when the file gives no order.
  if (order.empty()) order = DefaultSectionOrder();
  order = ExpandCustomSections(order, resume);
  // Applies to whichever format was read. A name of blanks passes, as it does in Validate.
  if (resume.contact.name.empty()) return Fail(Error("contact.name is required"));
  return std::make_unique<ResumeAdapter>(std::move(resume), std::move(recorded), std::move(order),
                                         std::move(unplaced));
}

base::Result<std::unique_ptr<InputData>> LoadResumeFromFile(const std::string& file_path) {
  auto read = base::ReadInputFile(file_path);
  if (!read) return Fail(Wrap(read.error(), "failed to read file"));
  std::string data = std::move(*read);

  // The extension of the last path element, without its dot.
  std::string_view ext = base::Ext(file_path);
  if (!ext.empty()) ext.remove_prefix(1);
  std::string lower(ext);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "json") return LoadResumeFromBytes(data, ext, file_path);
  // Markdown is the fallback, so "resume.yaml" is read as Markdown and the unsupported-format
  // error cannot arise on this route.
  return LoadResumeFromBytes(data, "md", file_path);
}

base::Result<std::string> EncodeResumeJSON(const Resume& resume, const std::vector<std::string>& section_order) {
  base::JSONWriter w("  ");
  std::vector<std::string> written;
  // Looks in the order as given, where custom sections stand under their own keys.
  auto wanted = [&](std::string_view key) {
    return std::find(section_order.begin(), section_order.end(), key) != section_order.end();
  };
  w.BeginObject();
  // Every field of the record, with sections moved to where the order puts
  // them; the record's own table gives keys, emptiness rules and codecs.
  auto emit = [&](std::string_view only) {
    base::ForEachField<Resume>([&](const auto& fd) {
      if (fd.key != only) return;
      const auto& value = resume.*(fd.ptr);
      // Two separate reasons to leave a field out: its own omit-when-empty rule, and being a zero
      // section that the order does not name. A zero section the order does name is still written
      // unless the first rule drops it, which keeps its place when the file is read again.
      if (fd.OmitEmptyJSON() && base::IsEmptyValue(value)) return;
      if (IsSectionKey(fd.key) && !wanted(fd.key) && base::IsZeroValue(value)) return;
      w.Key(fd.key);
      base::EncodeJSONValue(w, value);
    });
  };
  emit("contact");
  // The key is copied because a custom key is swapped for the shared one. With {talks, skills,
  // patents}, talks writes custom_sections, skills follows, and patents maps to custom_sections
  // again and is skipped.
  for (std::string key : section_order) {
    // Custom sections are written together, where the first of them stands.
    if (FindCustomSection(resume, key)) key = kCustomSectionsKey;
    if ((!IsSectionKey(key) && key != kCustomSectionsKey) ||
        std::find(written.begin(), written.end(), key) != written.end()) {
      continue;
    }
    written.push_back(key);
    emit(key);
  }
  // Picks up what the order did not name, among it layout and extras, which the loop above passes
  // over because they are not section keys.
  base::ForEachField<Resume>([&](const auto& fd) {
    if (fd.key == "contact" || std::find(written.begin(), written.end(), fd.key) != written.end()) return;
    emit(fd.key);
  });
  w.EndObject();
  // The writer keeps its error while fields are written, so one look after the object is closed is
  // enough.
  if (w.error()) return Fail(*w.error());
  return w.Take() + "\n";
}

}  // namespace quillet::resume
