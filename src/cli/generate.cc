// The generate command: one JSON resume in, a native document and a PDF
// per template out, reported as JSON on standard output. Everything this
// command prints on standard output is JSON: the results, the dry-run
// preview, the schema, or the error envelope.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/path.h"
#include "src/base/gofmt.h"
#include "src/base/log.h"
#include "src/base/json_codec.h"
#include "src/base/record.h"
#include "src/base/slice.h"
#include "src/base/unicode.h"
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include <fmt/format.h>

#include "src/cli/json_output.h"
#include "src/cli/results_json.h"
#include "src/cli/root.h"
#include "src/compilers/latex.h"
#include "src/generators/locale.h"
#include "src/resume/loader.h"
#include "src/resume/resume.h"
#include "src/services/documents.h"
#include "src/services/generate.h"
#include "src/services/resume_service.h"
#include "src/services/schema.h"
#include "src/utils/paths.h"

namespace quillet::cli {

namespace {

struct validationErrorJSON {
  std::string field;
  std::string message;
};

struct validationJSON {
  base::Slice<validationErrorJSON> errors;
  bool valid = false;
};

// The dry-run preview; keys in byte-wise order.
struct dryRunJSON {
  std::string format;
  // The language every template prints in: --locale, else layout.locale, else "en".
  std::string locale;
  // The paper every template prints on: --paper, else layout.paper, else letter.
  std::string paper;
  resume::Resume resume;
  base::Slice<std::string> section_order;
  base::Slice<std::string> templates;
  validationJSON validation;
};

}  // namespace

}  // namespace quillet::cli

namespace quillet::base {

template <>
struct RecordTraits<cli::validationErrorJSON> {
  using R = cli::validationErrorJSON;
  static constexpr std::string_view kName = "validationErrorJSON";
  static constexpr std::string_view kGoType = "cli.validationErrorJSON";
  static constexpr auto kFields =
      std::make_tuple(Field("Field", "field", &R::field), Field("Message", "message", &R::message));
};

template <>
struct RecordTraits<cli::validationJSON> {
  using R = cli::validationJSON;
  static constexpr std::string_view kName = "validationJSON";
  static constexpr std::string_view kGoType = "cli.validationJSON";
  static constexpr auto kFields =
      std::make_tuple(Field("Errors", "errors", &R::errors), Field("Valid", "valid", &R::valid));
};

template <>
struct RecordTraits<cli::dryRunJSON> {
  using R = cli::dryRunJSON;
  static constexpr std::string_view kName = "dryRunJSON";
  static constexpr std::string_view kGoType = "cli.dryRunJSON";
  static constexpr auto kFields = std::make_tuple(
      Field("Format", "format", &R::format), Field("Locale", "locale", &R::locale), Field("Paper", "paper", &R::paper), Field("Resume", "resume", &R::resume),
      Field("SectionOrder", "section_order", &R::section_order), Field("Templates", "templates", &R::templates),
      Field("Validation", "validation", &R::validation));
};

}  // namespace quillet::base

namespace quillet::cli {

namespace {

// A list that is missing when empty, as a Go slice built by appending.
base::Slice<std::string> sliceOrNil(const std::vector<std::string>& v) {
  if (v.empty()) return {};
  return base::Slice<std::string>(v);
}

// The last path element's text from its last dot, lower-cased; "" without a dot.
std::string inputExtension(std::string_view path) { return base::ToLower(base::Ext(path)); }

// A failed TeX run ends the process with a fatal log entry holding the
// engine's output, as it always has; the run has cleaned up by now, and the
// envelope still says which template failed and where its artifacts are.
[[noreturn]] void endRun(const base::Error& err) {
  const base::Error* tex = compilers::FindTeXRunFailure(err);
  if (tex == nullptr) outputError(err);
  ProcessConsole().Out(errorEnvelope(err.message()) + "\n");
  base::Logger(stderr, base::LogLevel::kInfo).Fatal(tex->message());
}

void runSchema() {
  auto doc = services::ResumeSchemaDocument();
  if (!doc) outputError(base::Wrap(doc.error(), "failed to marshal schema"));
  ProcessConsole().Out(*doc + "\n");
}

void runDryRun(const std::string& input_path) {
  auto loaded = services::LoadResume(input_path);
  if (!loaded) outputError(loaded.error());
  auto broken = services::ValidateResume(input_path);
  if (!broken) outputError(broken.error());

  dryRunJSON doc;
  doc.format = loaded->format;
  doc.resume = loaded->resume;
  resume::Resume printed = loaded->resume;
  (void)services::ApplyPaper(printed, generatePaper);    // checked before the dry run starts
  (void)services::ApplyLocale(printed, generateLocale);  // as is the locale
  doc.paper = std::string(resume::PaperOf(printed));
  doc.locale = generators::LocaleOf(printed)->tag();
  doc.section_order = sliceOrNil(loaded->section_order);
  // The references as given: the preview shows what the flag selects, not
  // the registry defaults, and a selection that fails is shown as null.
  if (auto selected = services::LoadSelectedTemplates(generateTemplateNames); selected && !selected->empty()) {
    doc.templates = base::Slice<std::string>::Empty();
    for (const auto& t : *selected) doc.templates.push_back(t.name);
  }
  for (const auto& e : *broken) {
    if (doc.validation.errors.IsNil()) doc.validation.errors = base::Slice<validationErrorJSON>::Empty();
    doc.validation.errors.push_back({e.field, e.message});
  }
  doc.validation.valid = broken->empty();
  outputJSON(doc);
}

}  // namespace

base::Result<std::string> encodeGenerateResults(const std::vector<services::GenerationResult>& results,
                                                std::string_view indent) {
  resultsJSON doc;
  doc.results = resultList(results);
  return base::MarshalJSON(doc, std::string(indent));
}

void runGenerate(Command&, const Args& args) {
  if (generateSchema) {
    runSchema();
    return;
  }
  if (args.empty()) outputError("requires a file argument (use --schema for schema output)");
  const std::string& input = args[0];
  // A folder is said to be one before its name is judged as a file's.
  if (auto resolved = utils::ResolvePath(input); resolved && utils::DirExists(*resolved)) {
    outputError("input is a folder, not a resume file: " + *resolved);
  }
  if (std::string ext = inputExtension(input); ext != ".json") {
    // A path that names nothing is said to be missing, whatever its extension.
    if (!services::ReadableResumeFile(input)) {
      if (auto resolved = utils::ResolvePath(input); resolved && !utils::FileExists(*resolved)) {
        outputError("file does not exist: " + *resolved);
      }
    }
    outputError("unsupported input format " + base::GoQuote(ext) +
                " — generate accepts .json files only\n\nFor a Markdown or plain-text resume, use: quillet convert " +
                input + " (or quillet ai create " + input + ")");
  }
  // A bad paper, language or page count is refused before anything is read or written.
  if (auto st = CheckDocumentFlags(generatePaper, generateLocale, generateMaxPages); !st) outputError(st.error());
  if (generateDryRun) {
    runDryRun(input);
    return;
  }
  services::GenerateOptions opts;
  opts.input_file = input;
  opts.output_dir = generateOutputDir;
  opts.template_names = generateTemplateNames;
  opts.latex_engine = generateLatexEngine;
  opts.paper = generatePaper;
  opts.locale = generateLocale;
  opts.max_pages = generateMaxPages;
  opts.version = Version;
  if (generateWatch) {
    runGenerateWatch(std::move(opts));
    return;
  }
  stderrLog("Generating resumes...");
  auto results = services::Generate(std::move(opts));
  if (!results) endRun(results.error());
  outputEncodedJSON(encodeGenerateResults(*results, "  "));
}

}  // namespace quillet::cli
