// The convert command: one resume in (a quillet JSON file, a JSON Resume
// document, or a Markdown or plain-text resume), the same resume out in
// quillet's format or as JSON Resume, with a console report on standard
// error of what was converted and of every piece of input that found no
// place.
#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "src/base/path.h"
#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/unicode.h"
#include "src/cli/ai_commands.h"
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/resume/jsonresume.h"
#include "src/resume/loader.h"
#include "src/services/naming.h"
#include "src/utils/paths.h"

namespace quillet::cli {

namespace {

std::string_view baseName(std::string_view path) { return base::BaseName(path); }

// The last path element's extension, dot included, lower-cased.
std::string extensionOf(std::string_view path) { return base::ToLower(base::Ext(path)); }

// The loader's format for the input: JSON by extension, Markdown for the
// text extensions, and by the first character for anything else (a JSON
// document starts with "{").
std::string inputFormat(std::string_view path, std::string_view data) {
  std::string ext = extensionOf(path);
  if (ext == ".json") return "json";
  if (ext == ".md" || ext == ".markdown" || ext == ".txt") return "md";
  // A byte order mark would hide a leading "{" from the test below. Only this function's own view
  // is shortened; the caller still hands the loader the full bytes.
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  std::string_view text = base::TrimSpaceView(data);
  return text.starts_with('{') ? "json" : "md";
}

// Expects the loader's GetFormat, not the result of inputFormat, which says "json" for both JSON
// kinds; "jsonresume" is known only once the document is loaded. Any other value is worded as
// Markdown.
std::string_view kindName(std::string_view format) {
  if (format == "jsonresume") return "JSON Resume document";
  if (format == "json") return "quillet resume";
  return "Markdown resume";
}

// What came across, in a few words: "name, e-mail, 3 positions, 1 institution".
std::string contentSummary(const resume::Resume& r) {
  std::vector<std::string> parts;
  auto count = [&](size_t n, std::string_view one, std::string_view many) {
    if (n > 0) parts.push_back(fmt::format("{} {}", n, n == 1 ? one : many));
  };
  if (!r.contact.email.empty()) parts.emplace_back("e-mail");
  if (!r.contact.phone.empty()) parts.emplace_back("phone");
  count(r.contact.links.size(), "link", "links");
  if (!r.summary.empty()) parts.emplace_back("summary");
  count(r.experience.positions.size(), "position", "positions");
  count(r.education.institutions.size(), "institution", "institutions");
  size_t skills = 0;
  // A skill given with its level alone ("Scheduling (Advanced)") is a
  // category without items.
  for (const auto& c : r.skills.categories) skills += c.items.empty() && !c.category.empty() ? 1 : c.items.size();
  count(skills, "skill", "skills");
  if (r.projects) count(r.projects->projects.size(), "project", "projects");
  if (r.certifications) count(r.certifications->items.size(), "certification", "certifications");
  if (r.languages) count(r.languages->languages.size(), "language", "languages");
  if (r.volunteer) count(r.volunteer->items.size(), "volunteering entry", "volunteering entries");
  if (r.publications) count(r.publications->items.size(), "publication", "publications");
  if (r.awards) count(r.awards->items.size(), "award", "awards");
  if (r.interests) count(r.interests->items.size(), "interest", "interests");
  if (r.references) count(r.references->items.size(), "reference", "references");
  count(r.custom_sections.size(), "section of its own", "sections of its own");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out.empty() ? "the name only" : out;
}

// Equal paths match at once; otherwise device and inode decide, which also catches symbolic and
// hard links to the same file. If either path cannot be examined, as with an output that does not
// exist yet, the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// runConvert fills this by position, so a change in the order of the fields must be made there
// too.
struct ConvertRequest {
  std::string input;
  std::string output;
  std::string to;
  bool force = false;
};

int convertResume(Console& out, const ConvertRequest& req) {
  out.Header("quillet convert");
  if (req.to != "quillet" && req.to != "jsonresume") {
    out.Errorf("Unknown target format {}: use quillet or jsonresume", base::GoQuote(req.to));
    // A Markdown resume is a template's output, not a conversion.
    if (base::ToLower(req.to) == "markdown" || base::ToLower(req.to) == "md") {
      out.Info("For a Markdown resume, convert to quillet, then run: quillet generate <file> -t modern-markdown");
    }
    return 1;
  }
  auto in_path = utils::ResolvePath(req.input);
  if (!in_path) {
    out.Errorf("Error resolving input path: {}", in_path.error().message());
    return 1;
  }
  if (utils::DirExists(*in_path)) {
    out.Errorf("Input is a folder, not a resume file: {}", *in_path);
    return 1;
  }
  if (!utils::FileExists(*in_path)) {
    out.Errorf("Input file does not exist: {}", *in_path);
    return 1;
  }
  auto data = base::ReadInputFile(*in_path);
  if (!data) {
    out.Errorf("Error reading input file: {}", data.error().message());
    return 1;
  }

  std::string out_arg = req.output;
  if (out_arg.empty()) {
    out_arg = aiDefaultOutput(*in_path, std::string(req.to == "quillet" ? services::kQuilletFileSuffix
                                                                           : services::kJSONResumeFileSuffix));
  }
  auto out_path = utils::ResolvePath(out_arg);
  if (!out_path) {
    out.Errorf("Error resolving output path: {}", out_path.error().message());
    return 1;
  }
  if (sameFile(*in_path, *out_path)) {
    out.Errorf("The output would replace the input: {} (choose another file with -o)", *out_path);
    return 1;
  }
  if (utils::DirExists(*out_path)) {
    out.Errorf("Output is a folder: {} (name a file with -o)", *out_path);
    return 1;
  }
  // Named before anything is read, rather than through the temporary file
  // the output is written to first.
  if (std::string folder = utils::ParentDir(*out_path); !utils::DirExists(folder)) {
    out.Errorf("The output's folder does not exist: {} (create it, or choose another file with -o)", folder);
    return 1;
  }
  struct stat st;
  if (!req.force && ::lstat(out_path->c_str(), &st) == 0) {
    out.Errorf("Output file already exists: {} (use --force to replace it)", *out_path);
    return 1;
  }

  auto loaded = resume::LoadResumeFromBytes(*data, inputFormat(*in_path, *data), *in_path);
  if (!loaded) {
    out.Errorf("Nothing usable in {}: {}", baseName(*in_path), loaded.error().message());
    return 1;
  }
  const resume::InputData& input = **loaded;
  const resume::Resume& r = input.ToResume();
  const std::vector<std::string>& unplaced = input.GetUnplaced();
  auto notPlaced = [&] {
    return fmt::format("{} {} could not be placed", unplaced.size(), unplaced.size() == 1 ? "line" : "lines");
  };
  // A Markdown resume of which only a name came out is nothing to write:
  // the user is better served by the list of what did not read.
  if (input.GetFormat() == "md" && contentSummary(r) == "the name only" && !r.contact.location) {
    for (const std::string& line : unplaced) out.Warnf("Not converted: {}", line);
    out.Errorf("Nothing usable in {}: only a name came out{}", baseName(*in_path),
               unplaced.empty() ? "" : "; " + notPlaced() + " (listed above)");
    return 1;
  }

  std::string text;
  std::vector<std::string> notes;
  if (req.to == "quillet") {
    auto json = resume::EncodeResumeJSON(r, input.GetSectionOrder());
    if (!json) {
      out.Errorf("Conversion failed: {}", json.error().message());
      return 1;
    }
    text = std::move(*json);
  } else {
    auto jr = resume::ToJSONResume(r, input.GetSectionOrder());
    if (!jr) {
      out.Errorf("Conversion failed: {}", jr.error().message());
      return 1;
    }
    text = std::move(jr->json);
    notes = std::move(jr->notes);
  }
  // Without --force the output is created only if it still does not exist
  // when it is written: of two converts racing for one new name, one wins
  // and the other says the file exists.
  auto written = req.force ? base::WriteFileAtomic(*out_path, text, 0644)
                           : base::WriteFileExclusive(*out_path, text, 0644);
  if (!written) {
    if (!req.force && base::ErrnoOf(written.error()) == EEXIST) {
      out.Errorf("Output file already exists: {} (use --force to replace it)", *out_path);
      return 1;
    }
    out.Errorf("Failed to write output file: {}", written.error().message());
    return 1;
  }

  out.PhaseOk("Converted", fmt::format("{} → {}", baseName(*in_path), *out_path));
  // The name comes from the file: control characters would reach the
  // terminal as commands.
  std::string name = r.contact.name;
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  out.Infof("Read a {}: {}; {}", kindName(input.GetFormat()), name, contentSummary(r));
  for (const std::string& line : unplaced) out.Warnf("Not converted: {}", line);
  if (!unplaced.empty()) out.Warnf("{} (listed above): add them to {} by hand if they matter", notPlaced(), *out_path);
  for (const std::string& line : notes) out.Warnf("Not kept in JSON Resume: {}", line);
  if (r.contact.email.empty()) out.Warn("No e-mail address found; generate needs one (contact.email)");
  if (req.to == "quillet") out.Infof("Review the result and run: quillet generate {}", *out_path);
  return 0;
}

}  // namespace

void runConvert(Command&, const Args& args) {
  ProcessConsole out;
  exitWith(convertResume(out, {args.at(0), convertOutput, convertTo, convertForce}));
}

}  // namespace quillet::cli
