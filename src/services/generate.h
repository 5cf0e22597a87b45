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
//
// The run renders every template and reserves every file name in template
// order, then makes the PDFs side by side (as many at once as the process
// may use processors): the browser pages in one browser shared by the whole
// run, the TeX runs in their own processes. Everything observable is as if
// the templates ran one after another: the same names, the results in the
// same order, the error of the first template (in template order) that
// fails, and nothing of the templates after it (their conversions are not
// started, or their files removed when they were already under way).
#ifndef QUILLET_SRC_SERVICES_GENERATE_H_
#define QUILLET_SRC_SERVICES_GENERATE_H_

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/base/timeouts.h"
#include "src/compilers/html_to_pdf.h"
#include "src/generators/generator.h"
#include "src/generators/template.h"
#include "src/generators/template_data.h"
#include "src/services/fit.h"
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
  // A BCP 47 tag in place of the resume's layout.locale; empty keeps it.
  std::string locale;
  // The program's version, named as the PDFs' creator ("quillet <version>").
  std::string version = "dev";
  // At most this many pages for every PDF (--max-pages) in place of the
  // resume's layout.max_pages; 0 keeps the resume's.
  int max_pages = 0;
};

// What the error of a template whose PDF the browser failed to print tests
// as (with Is), in addition to its cause: a caller that keeps a browser
// between runs replaces it then.
inline const base::Error ErrBrowserConversion = base::Error::Sentinel("browser conversion failed");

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
  // The fit step a PDF was printed at (generators::TemplateData::fit).
  int fit = 0;
};

// The whole run in the current local time. Errors come back with the
// context of the step that failed, for example
// "failed to compile template modern-latex to PDF: <cause> (debug artifacts: <dir>)".
base::Result<std::vector<GenerationResult>> Generate(GenerateOptions opts);

// Fills empty options from the registry; an unreadable registry changes nothing.
void applyConfigDefaults(GenerateOptions& opts);

struct OutputDir {
  std::string run_dir;
  std::string base_name;
};

// Resolves and creates the output root and the run folder inside it
// (<root>/<input slug>/<stamp of the local time>), and names the files after
// the contact. Errors: "error resolving output directory: …", "error creating
// output directory: …", "error creating run output directory: …".
base::Result<OutputDir> prepareOutputDir(std::string_view output_dir, std::string_view input_file,
                                         std::string_view contact_name);

// With references: each loaded in the given order ("failed to load template
// <ref>: …" on the first failure). Without: every available template, sorted
// by name byte-wise ("failed to list templates: …").
base::Result<std::vector<generators::Template>> LoadSelectedTemplates(const std::vector<std::string>& template_names);

// Refuses, before anything is written, an engine that cannot make a PDF:
// "LaTeX engine "latex" writes DVI, not PDF; use one of: …, or auto".
base::Status CheckLaTeXEngine(std::string_view latex_engine);

// The PDF half of one template's work: prepared in template order, made
// beside the others.
struct PDFJob {
  enum class Compiler { kBrowser, kTeX };
  Compiler compiler = Compiler::kBrowser;
  std::string source;        // the HTML or LaTeX document
  std::string pdf_path;      // reserved: the second name of the template's reservation
  std::string template_dir;  // TeX only: the template's folder
  // Browser only: the https hosts the template declared it loads from.
  std::vector<std::string> network_hosts;
  // The message of a failed compilation: template name, cause, debug folder.
  std::string_view compile_failure;
  // A Word document's PDF: its failure is no failure of the template.
  bool silent = false;

  // The template rendered again at a fit step, for a PDF that misses the
  // run's page goal: the native document (installed at native_path when
  // that step is kept) and the PDF's source. Empty: the PDF is never
  // tightened.
  struct Rendered {
    std::string native;
    std::string source;
  };
  std::function<base::Result<Rendered>(int step)> render;
  std::string native_path;

  // Asked for when a template before this one fails: a page being printed
  // stops at once (a TeX run goes to its end; its result is dropped).
  std::stop_source cancel;

  // What the conversion did.
  bool ran = false;
  base::Status compiled;
  std::string debug_dir;  // kept while the failure is being reported
  int page_count = 0;
  int fit = 0;  // the fit step the PDF was printed at
};

// One template's files in a run: the native result, written, the names
// reserved, and the PDF to make.
struct TemplateWork {
  const generators::Template* t = nullptr;
  std::vector<GenerationResult> results;
  OutputReservation names;
  std::optional<PDFJob> pdf;
};

// The per-template steps of a run, shared by the four formats.
class TemplateRun {
 public:
  TemplateRun(const base::Logger& logger, const generators::Generator& generator,
              const generators::TemplateData& data, std::string run_dir, std::string base_name,
              std::string latex_engine, std::optional<generators::Template> fallback,
              base::Timeouts timeouts = {}, compilers::SharedBrowser* browser = nullptr)
      : logger_(logger),
        generator_(generator),
        data_(data),
        run_dir_(std::move(run_dir)),
        base_(std::move(base_name)),
        latex_engine_(std::move(latex_engine)),
        fallback_(std::move(fallback)),
        timeouts_(timeouts),
        browser_(browser) {}

  // Dispatches on the template's type; prepare, convert and finish in one.
  base::Result<std::vector<GenerationResult>> generateForTemplate(const generators::Template& t) const;

  // The first half: renders the template, reserves its names, writes its
  // native file. Errors are the template's, as generateForTemplate's.
  base::Result<TemplateWork> prepare(const generators::Template& t) const;
  // Makes the PDF (safe to call for several jobs at once).
  void convert(PDFJob& job) const;
  // The template's results once its PDF is made; a failed compilation keeps
  // its debug folder in the run folder and is the template's error.
  base::Result<std::vector<GenerationResult>> finish(TemplateWork& work) const;
  // Removes what the work wrote or reserved: for a template after a failing one.
  void discard(TemplateWork& work) const;
  // The page goal every PDF of the run is tightened to (fit.h); by default
  // only a short last page is pulled back.
  void SetFitGoal(FitGoal goal) { goal_ = goal; }

 private:
  enum class TextKind { kMarkdown, kHTML, kLaTeX };
  base::Result<TemplateWork> prepareText(const generators::Template& t, TextKind kind) const;
  base::Result<TemplateWork> prepareDOCX(const generators::Template& t) const;
  base::Result<std::vector<GenerationResult>> runOne(base::Result<TemplateWork> work) const;
  // Moves a failed compilation's debug folder into the run folder, as
  // <base>.<template><suffix>_debug, or <base>.<template>_<n>_debug when
  // taken, and returns where it is: debug_dir itself when it cannot be moved.
  std::string keepDebugFolder(const std::string& debug_dir, std::string_view template_name,
                              std::string_view suffix) const;
  // One print of job.source into job.pdf_path (the debug folder's fate as
  // convert describes it).
  void compileOnce(PDFJob& job) const;
  // After a first print that misses the goal: the search over fit steps,
  // the chosen step's PDF and native document left in place.
  void tighten(PDFJob& job, const std::vector<compilers::PageFill>& fills) const;
  // The rendering of `t` at a fit step, for PDFJob::render.
  base::Result<PDFJob::Rendered> renderAt(const generators::Template& t, TextKind kind, int step) const;
  base::Result<PDFJob::Rendered> renderDOCXAt(const generators::Template& t, int step) const;
  // The HTML of the PDF of docx template `t`: its own print page, else the
  // fallback template's page.
  base::Result<std::string> renderWordPage(const generators::Template& t, const generators::TemplateData& data) const;

  const base::Logger& logger_;
  const generators::Generator& generator_;
  const generators::TemplateData& data_;
  std::string run_dir_;
  std::string base_;
  std::string latex_engine_;
  std::optional<generators::Template> fallback_;
  base::Timeouts timeouts_;
  compilers::SharedBrowser* browser_;
  FitGoal goal_;
};

// How many conversions a run makes at once: the processors it may use.
int ConversionParallelism();

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_GENERATE_H_
