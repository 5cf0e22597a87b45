// One generation run: load the resume, settle the options against the
// registry defaults, select the templates, create a fresh run folder and,
// for each template in turn, write its native document and compile a PDF.
//
//   auto results = Generate({.input_file = "resume.json", .template_names = {"modern-html"}});
//   // <out>/<slug>/<YYYY-MM-DD_hh-mm>/Jane_Doe.modern-html.html, then ….pdf
//
// The run logs through a structured JSON-lines logger on standard error and
// prints nothing else. The first failing template ends the run (files already
// written stay), except the PDF of a Word document, whose failure is silent.
// A failed TeX run comes back like any other failure, marked so that the
// command layer can log it at fatal level (compilers::FindTeXRunFailure).
//
// Every file appears under its final name only when whole: it is written
// beside it and renamed into place. The names of one template (its document
// and its PDF) are reserved together, with one suffix, by creating them; a
// name whose file could not be made is removed again.
#ifndef QUILLET_SRC_SERVICES_GENERATE_H_
#define QUILLET_SRC_SERVICES_GENERATE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/base/time.h"
#include "src/base/timeouts.h"
#include "src/generators/generator.h"
#include "src/generators/template.h"
#include "src/generators/template_data.h"
#include "src/services/naming.h"

namespace quillet::services {

struct GenerateOptions {
  // The resume file as the user gave it.
  std::string input_file;
  // Root output folder; empty means the registry default, else ".".
  std::string output_dir;
  // Template references (name or name:version); empty means the registry
  // default, else every available template.
  std::vector<std::string> template_names;
  // LaTeX engine command; empty means the registry default, else detection.
  std::string latex_engine;
  // Limits on the browser and the TeX engine; config.yaml may change them.
  base::Timeouts timeouts;
  // "letter" or "a4" in place of the resume's layout.paper; empty keeps it.
  std::string paper;
  // The program's version, named as the PDFs' creator ("quillet <version>").
  std::string version = "dev";
};

// What a written file is.
enum class OutputFormat { kHTML, kLaTeX, kMarkdown, kDOCX, kPDF };

// "html", "latex", "markdown", "docx" or "pdf".
std::string_view OutputFormatName(OutputFormat format);

// One file written by a run. Each template yields its native document first
// and its PDF second.
struct GenerationResult {
  std::string template_name;
  generators::TemplateType template_type = generators::TemplateType::kHTML;
  OutputFormat output_format = OutputFormat::kPDF;
  // Absolute path of the file.
  std::string output_path;
  // Pages of a PDF; 0 for native documents and PDFs that could not be read back.
  int page_count = 0;
};

// The whole run in the current local time. Errors come back with the
// context of the step that failed, for example
// "failed to compile template modern-latex to PDF: <cause> (debug artifacts: <dir>)".
base::Result<std::vector<GenerationResult>> Generate(GenerateOptions opts);

// Generate with the run folder stamped with `now` instead of the clock.
base::Result<std::vector<GenerationResult>> generateAt(GenerateOptions opts, const base::Time& now);

// Fills empty options from the registry; an unreadable registry changes nothing.
void applyConfigDefaults(GenerateOptions& opts);

struct OutputDir {
  std::string run_dir;
  std::string base_name;
};

// Resolves and creates the output root and the run folder inside it
// (<root>/<input slug>/<stamp of now>), and names the files after the
// contact. Errors: "error resolving output directory: …", "error creating
// output directory: …", "error creating run output directory: …".
base::Result<OutputDir> prepareOutputDir(std::string_view output_dir, std::string_view input_file,
                                         std::string_view contact_name, const base::Time& now);
base::Result<OutputDir> prepareOutputDir(std::string_view output_dir, std::string_view input_file,
                                         std::string_view contact_name);

// With references: each loaded in the given order ("failed to load template
// <ref>: …" on the first failure). Without: every available template, sorted
// by name byte-wise ("failed to list templates: …").
base::Result<std::vector<generators::Template>> LoadSelectedTemplates(const std::vector<std::string>& template_names);

// Prints the HTML document to a PDF at output_path with a headless browser,
// leaving a copy of the HTML in debug_dir. The PDF is written beside
// output_path and renamed into place once whole.
base::Status CompileHTMLToPDF(const base::Logger& logger, std::string_view html_content,
                              const std::string& output_path, const std::string& debug_dir);

// Compiles the LaTeX source in debug_dir with `latex_engine` (detected when
// empty or "auto"; used unchanged otherwise), the regular files of
// template_dir copied beside it, and moves the PDF to output_path. One engine
// run may take timeouts.tex. Errors: the detection error, "failed to
// auto-detect LaTeX engine: …", "failed to move PDF: …", "expected PDF was
// not generated at <path>", and the compiler's own (compilers/latex.h).
base::Status CompileLaTeXToPDF(const base::Logger& logger, std::string_view latex_content,
                               const std::string& output_path, const std::string& debug_dir,
                               std::string_view template_dir, std::string_view latex_engine,
                               const base::Timeouts& timeouts = {});

// Refuses, before anything is written, an engine that cannot make a PDF:
// "LaTeX engine "latex" writes DVI, not PDF; use one of: …, or auto".
base::Status CheckLaTeXEngine(std::string_view latex_engine);

// The per-template steps of a run, shared by the four formats.
class TemplateRun {
 public:
  TemplateRun(const base::Logger& logger, const generators::Generator& generator,
              const generators::TemplateData& data, std::string run_dir, std::string base_name,
              std::string latex_engine, std::optional<generators::Template> fallback,
              base::Timeouts timeouts = {})
      : logger_(logger),
        generator_(generator),
        data_(data),
        run_dir_(std::move(run_dir)),
        base_(std::move(base_name)),
        latex_engine_(std::move(latex_engine)),
        fallback_(std::move(fallback)),
        timeouts_(timeouts) {}

  // Dispatches on the template's type.
  base::Result<std::vector<GenerationResult>> generateForTemplate(const generators::Template& t) const;
  base::Result<std::vector<GenerationResult>> generateMarkdown(const generators::Template& t) const;
  base::Result<std::vector<GenerationResult>> generateHTML(const generators::Template& t) const;
  base::Result<std::vector<GenerationResult>> generateLaTeX(const generators::Template& t) const;
  base::Result<std::vector<GenerationResult>> generateDOCX(const generators::Template& t) const;

 private:
  enum class TextKind { kMarkdown, kHTML, kLaTeX };
  base::Result<std::vector<GenerationResult>> generateText(const generators::Template& t, TextKind kind) const;
  // The PDF of a Word template, printed through the fallback HTML template
  // into the second name of `names`; nothing when any step fails.
  std::optional<GenerationResult> fallbackPDF(const generators::Template& t, OutputReservation& names) const;
  // Moves a failed compilation's debug folder into the run folder, as
  // <base>.<template><suffix>_debug, or <base>.<template>_<n>_debug when
  // taken, and returns where it is: debug_dir itself when it cannot be moved.
  std::string keepDebugFolder(const std::string& debug_dir, std::string_view template_name,
                              std::string_view suffix) const;

  const base::Logger& logger_;
  const generators::Generator& generator_;
  const generators::TemplateData& data_;
  std::string run_dir_;
  std::string base_;
  std::string latex_engine_;
  std::optional<generators::Template> fallback_;
  base::Timeouts timeouts_;
};

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_GENERATE_H_
