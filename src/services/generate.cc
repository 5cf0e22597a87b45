#include "src/services/generate.h"
#include "src/services/generate_internal.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/base/path.h"
#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/interrupt.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/compilers/process.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/latex.h"
#include "src/compilers/markdown.h"
#include "src/compilers/pdf_fill.h"
#include "src/compilers/pdf_pages.h"
#include "src/generators/catalogue.h"
#include "src/generators/formatters.h"
#include "src/services/documents.h"
#include "src/services/naming.h"
#include "src/services/resume_service.h"
#include "src/services/run_plan.h"
#include "src/store/registry.h"
#include "src/utils/paths.h"

namespace quillet::services {

namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Fail;
using generators::Template;
using generators::TemplateType;

// The page count of the PDF at `path`; 0 when it cannot be read.
int pageCount(const std::string& path) {
  auto bytes = base::ReadFile(path);
  return bytes ? compilers::CountPDFPages(*bytes) : 0;
}

// The last path element without its extension; "resume" when that is empty.
std::string outputBase(const std::string& output_path) {
  std::string name(base::Stem(output_path));
  return name.empty() ? "resume" : name;
}

// The name the TeX engine compiles under, which only names files inside the
// debug folder. TeX cannot always open a file whose name holds a backslash,
// dollar, tilde, percent sign, backquote or a character beyond ASCII (an
// emoji in a contact name), and refuses to write one that starts with a dot;
// so only ASCII letters, digits and "_.+-" are kept, every other character
// becomes an underscore, and leading dots go ("resume" when nothing is left).
std::string texJobName(std::string_view base) {
  std::string out;
  for (size_t i = 0; i < base.size();) {
    auto [r, n] = base::DecodeRune(base.substr(i));
    i += n;
    bool ok = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_' || r == '.' ||
              r == '+' || r == '-';
    if (ok && r == '.' && out.empty()) continue;
    out.push_back(ok ? static_cast<char>(r) : '_');
  }
  return out.empty() ? "resume" : out;
}

// "auto" asks for detection, as an empty engine does.
std::string engineChoice(std::string_view engine) {
  std::string e = base::TrimSpace(engine);
  return base::ToLower(e) == "auto" ? "" : e;
}

// A new folder resume-debug-* in the system's temporary location.
base::Result<std::string> makeDebugDir() {
  return base::MakeTempFolder(utils::JoinPath(base::TempDir(), "resume-debug-XXXXXX"));
}

// A failed TeX run names its log inside the debug folder it ran in; once
// that folder has moved into the run folder, the error names the log where
// it now is. (Other errors name no file in it.)
Error withDebugFolderMoved(const Error& err, const std::string& from, const std::string& to) {
  if (from == to || compilers::FindTeXRunFailure(err) != &err) return err;
  std::string message = err.message();
  const std::string old_prefix = from + "/";
  const std::string new_prefix = to + "/";
  for (size_t at = message.find(old_prefix); at != std::string::npos;
       at = message.find(old_prefix, at + new_prefix.size())) {
    message.replace(at, old_prefix.size(), new_prefix);
  }
  return Error::WithCause(std::move(message), *err.cause());
}

void removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

std::string_view OutputFormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::kHTML:
      return "html";
    case OutputFormat::kLaTeX:
      return "latex";
    case OutputFormat::kMarkdown:
      return "markdown";
    case OutputFormat::kDOCX:
      return "docx";
    case OutputFormat::kPDF:
      return "pdf";
  }
  return "pdf";
}

void applyConfigDefaults(GenerateOptions& opts) {
  auto config = store::LoadConfig();
  if (!config) return;
  const store::Defaults& d = config->defaults;
  if (opts.template_names.empty() && !d.templates.empty()) opts.template_names = d.templates;
  if (opts.latex_engine.empty() && !d.latex_engine.empty()) opts.latex_engine = d.latex_engine;
  if (opts.output_dir.empty() && !d.output_dir.empty()) opts.output_dir = d.output_dir;
  // A limit still at its default counts as not given; LoadConfig has checked
  // every value the registry sets.
  const base::Timeouts defaults;
  const base::Timeouts limits = config->Timeouts().value_or(defaults);
  for (const store::TimeoutKey& k : store::kTimeoutKeys) {
    if (opts.timeouts.*k.limit == defaults.*k.limit) opts.timeouts.*k.limit = limits.*k.limit;
  }
}

base::Result<OutputDir> prepareOutputDir(std::string_view output_dir, std::string_view input_file,
                                         std::string_view contact_name, const base::Time& now) {
  std::string root = base::TrimSpace(output_dir);
  if (root.empty()) root = ".";
  auto resolved = utils::ResolvePath(root);
  if (!resolved) return Fail(base::Wrap(resolved.error(), "error resolving output directory"));
  if (auto st = utils::EnsureDir(*resolved); !st) return Fail(base::Wrap(st.error(), "error creating output directory"));
  std::string run_dir = GenerateRunDir(utils::JoinPath(*resolved, GenerateFilenameSlug(input_file)), now);
  if (auto st = utils::EnsureDir(run_dir); !st) {
    return Fail(base::Wrap(st.error(), "error creating run output directory"));
  }
  return OutputDir{run_dir, GenerateOutputBaseName(contact_name)};
}

base::Result<OutputDir> prepareOutputDir(std::string_view output_dir, std::string_view input_file,
                                         std::string_view contact_name) {
  return prepareOutputDir(output_dir, input_file, contact_name, LocalNow());
}

base::Result<std::vector<Template>> LoadSelectedTemplates(const std::vector<std::string>& template_names) {
  std::vector<Template> out;
  if (!template_names.empty()) {
    for (const std::string& ref : template_names) {
      auto t = generators::LoadTemplate(ref);
      if (!t) return Fail(base::Wrap(t.error(), "failed to load template {}", ref));
      out.push_back(std::move(*t));
    }
    return out;
  }
  auto all = generators::ListTemplates();
  if (!all) return Fail(base::Wrap(all.error(), "failed to list templates"));
  out = std::move(*all);
  std::stable_sort(out.begin(), out.end(), [](const Template& a, const Template& b) { return a.name < b.name; });
  return out;
}

base::Status CompileHTMLToPDF(const base::Logger& logger, std::string_view html_content,
                              const std::string& output_path, const std::string& debug_dir,
                              compilers::SharedBrowser* browser, std::stop_token stop,
                              const std::vector<std::string>& network_hosts) {
  // The copy only helps someone inspecting a failure; the PDF does not need it.
  (void)base::WriteFile(utils::JoinPath(debug_dir, outputBase(output_path) + ".html"), html_content, 0644);
  if (std::string parent = fs::path(output_path).parent_path().string(); !parent.empty()) {
    if (auto made = utils::EnsureDir(parent); !made) return Fail(base::Wrap(made.error(), "failed to create PDF file"));
  }
  auto partial = base::CreateFileBeside(output_path);
  if (!partial) return Fail(base::Wrap(partial.error(), "failed to create PDF file"));
  auto partial_cleanup = base::InterruptCleanup::Path(*partial);
  auto compiler = browser != nullptr ? compilers::HTMLToPDFCompiler(logger, *browser)
                                     : compilers::NewHTMLToPDFCompiler(logger);
  compiler.SetAllowedHosts(network_hosts);
  auto pdf = compiler.CompileToBytes(html_content, std::move(stop));
  if (!pdf) {
    ::unlink(partial->c_str());
    return Fail(pdf.error());
  }
  if (auto written = base::WriteFile(*partial, *pdf, 0644); !written) {
    ::unlink(partial->c_str());
    return Fail(base::Wrap(written.error(), "failed to write PDF"));
  }
  if (auto st = base::InstallFile(*partial, output_path, 0644); !st) {
    return Fail(base::Wrap(st.error(), "failed to write PDF"));
  }
  // Logged here rather than by the compiler, which only saw the file beside.
  logger.Info(fmt::format("Successfully converted HTML to PDF: {}", output_path));
  return {};
}

base::Status CompileLaTeXToPDF(const base::Logger& logger, std::string_view latex_content,
                               const std::string& output_path, const std::string& debug_dir,
                               std::string_view template_dir, std::string_view latex_engine,
                               const base::Timeouts& timeouts) {
  std::string base = texJobName(outputBase(output_path));
  std::string classes = utils::CleanPath(template_dir);
  if (!utils::DirExists(classes)) classes.clear();

  std::string engine = engineChoice(latex_engine);
  std::unique_ptr<compilers::Compiler> compiler;
  if (!engine.empty()) {
    compiler = std::make_unique<compilers::LaTeXCompiler>(engine, logger);
  } else {
    auto detected = compilers::NewAutoLaTeXCompiler(logger);
    if (!detected) {
      std::vector<std::string> available = compilers::GetAvailableLaTeXEngines();
      if (available.empty()) return Fail(detected.error());
      return Fail(base::Wrapf(detected.error(), "failed to auto-detect LaTeX engine: {}\n\nAvailable engines: [{}]",
                              detected.error().message(), fmt::join(available, " ")));
    }
    compiler = std::move(*detected);
  }
  compiler->SetTimeout(timeouts.tex);
  if (!classes.empty()) compiler->LoadClasses(classes);
  if (auto st = compiler->AddOutputFolder(debug_dir); !st) return st;
  if (auto tex = compiler->Compile(latex_content, base); !tex) return Fail(tex.error());

  std::string produced = utils::JoinPath(debug_dir, base + ".pdf");
  if (!utils::FileExists(produced)) return Fail(base::Errorf("expected PDF was not generated at {}", produced));
  // Into a file beside the final name first (the temporary folder may be on
  // another file system), so that the final name never shows a partial copy.
  auto partial = base::CreateFileBeside(output_path);
  if (!partial) return Fail(base::Wrap(partial.error(), "failed to move PDF"));
  auto partial_cleanup = base::InterruptCleanup::Path(*partial);
  if (auto st = base::MovePath(produced, *partial); !st) {
    ::unlink(partial->c_str());
    return Fail(base::Wrap(st.error(), "failed to move PDF"));
  }
  if (auto st = base::InstallFile(*partial, output_path, 0644); !st) {
    return Fail(base::Wrap(st.error(), "failed to move PDF"));
  }
  return {};
}

base::Status CheckLaTeXEngine(std::string_view latex_engine) {
  std::string engine = engineChoice(latex_engine);
  if (engine.empty() || compilers::EngineWritesPDF(engine)) return {};
  std::vector<std::string> pdf_engines;
  for (const std::string& e : compilers::GetAvailableLaTeXEngines()) {
    if (compilers::EngineWritesPDF(e)) pdf_engines.push_back(e);
  }
  std::string choice = pdf_engines.empty() ? std::string("no engine that writes PDF is installed")
                                           : fmt::format("use one of: {}, or auto", fmt::join(pdf_engines, ", "));
  return Fail(base::Errorf("LaTeX engine {} writes DVI, not PDF; {}", base::GoQuote(engine), choice));
}

std::string TemplateRun::keepDebugFolder(const std::string& debug_dir, std::string_view template_name,
                                         std::string_view suffix) const {
  // Beside the files of the same suffix. A name is taken by creating the
  // folder, so that a run beside this one cannot move its own artifacts onto
  // the same name; the move then replaces that empty folder.
  std::string stem = OutputStem(base_, template_name);
  std::vector<std::string> candidates = {utils::JoinPath(run_dir_, stem + std::string(suffix) + "_debug")};
  for (int n = 2; n <= 9999; ++n) candidates.push_back(utils::JoinPath(run_dir_, stem + "_" + std::to_string(n) + "_debug"));
  for (const std::string& target : candidates) {
    if (::mkdir(target.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (base::MovePath(debug_dir, target)) return target;
    ::rmdir(target.c_str());
    break;
  }
  // Keeping the artifacts in the run folder is a courtesy: when it cannot be
  // done (a full disk), they stay where they are, and that is the folder named.
  return debug_dir;
}

base::Result<TemplateWork> TemplateRun::prepare(const Template& t) const {
  switch (t.type) {
    case TemplateType::kDOCX:
      return prepareDOCX(t);
    case TemplateType::kHTML:
      return prepareText(t, TextKind::kHTML);
    case TemplateType::kLaTeX:
      return prepareText(t, TextKind::kLaTeX);
    case TemplateType::kMarkdown:
      return prepareText(t, TextKind::kMarkdown);
  }
  return Fail(base::Errorf("unknown template type: {}", generators::TemplateTypeName(t.type)));
}

base::Result<std::vector<GenerationResult>> TemplateRun::runOne(base::Result<TemplateWork> work) const {
  if (!work) return Fail(work.error());
  if (work->pdf) convert(*work->pdf);
  return finish(*work);
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateForTemplate(const Template& t) const {
  return runOne(prepare(t));
}

base::Result<PDFJob::Rendered> TemplateRun::renderAt(const Template& t, TextKind kind, int step) const {
  const std::string_view what = kind == TextKind::kMarkdown ? "Markdown" : kind == TextKind::kHTML ? "HTML" : "LaTeX";
  generators::TemplateData data = data_;
  data.fit = step;
  auto rendered = generator_.GenerateWithTemplate(t, data);
  if (!rendered) return Fail(base::Wrap(rendered.error(), "failed to generate {} with template {}", what, t.name));
  PDFJob::Rendered out;
  // Controls that slipped past the formatters (text the template engine
  // inserted by itself) would break the document or its compiler.
  out.native = generators::CleanControlCharacters(*rendered);
  if (kind == TextKind::kMarkdown) {
    compilers::MarkdownPage page = MarkdownPageOf(*data_.resume);
    page.fit = step;
    auto html = compilers::MarkdownToHTML(out.native, page);
    if (!html) return Fail(base::Wrap(html.error(), "failed to convert Markdown to HTML for template {}", t.name));
    out.source = std::move(*html);
  } else {
    out.source = out.native;
  }
  return out;
}

base::Result<TemplateWork> TemplateRun::prepareText(const Template& t, TextKind kind) const {
  struct Texts {
    std::string_view what;  // as the messages name the format
    std::string_view ext;
    OutputFormat format;
    std::string_view compile_failure;
  };
  static constexpr std::string_view kCompileFailure = "failed to compile template {} to PDF: {} (debug artifacts: {})";
  const Texts texts = kind == TextKind::kMarkdown
                          ? Texts{"Markdown", ".md", OutputFormat::kMarkdown,
                                  "failed to compile Markdown template {} to PDF: {} (debug artifacts: {})"}
                      : kind == TextKind::kHTML ? Texts{"HTML", ".html", OutputFormat::kHTML, kCompileFailure}
                                                : Texts{"LaTeX", ".tex", OutputFormat::kLaTeX, kCompileFailure};

  auto rendered = renderAt(t, kind, 0);
  if (!rendered) return Fail(rendered.error());
  // Both names at once, so that the source and its PDF share their suffix.
  auto names = ReserveOutputPaths(run_dir_, base_, t.name, {std::string(texts.ext), ".pdf"});
  if (!names) {
    return Fail(base::Wrap(names.error(), "error determining output filename for template {}", t.name));
  }
  if (auto st = names->WriteOutput(0, rendered->native, 0644); !st) {
    return Fail(base::Wrap(st.error(), "failed to write {} file", texts.what));
  }
  TemplateWork work;
  work.t = &t;
  work.results.push_back({t.name, t.type, texts.format, names->path(0), 0});

  PDFJob& job = work.pdf.emplace();
  job.compiler = kind == TextKind::kLaTeX ? PDFJob::Compiler::kTeX : PDFJob::Compiler::kBrowser;
  job.source = std::move(rendered->source);
  job.pdf_path = names->path(1);
  if (kind == TextKind::kLaTeX) job.template_dir = fs::path(t.path).parent_path().string();
  if (kind != TextKind::kLaTeX) job.network_hosts = t.config.network_hosts;
  job.compile_failure = texts.compile_failure;
  job.native_path = names->path(0);
  job.render = [this, &t, kind](int step) { return renderAt(t, kind, step); };
  work.names = std::move(*names);
  return work;
}

base::Result<PDFJob::Rendered> TemplateRun::renderDOCXAt(const Template& t, int step) const {
  generators::TemplateData data = data_;
  data.fit = step;
  auto bytes = generator_.GenerateDOCXWithTemplate(t, data);
  if (!bytes) return Fail(base::Wrap(bytes.error(), "failed to generate DOCX with template {}", t.name));
  auto html = renderWordPage(t, data);
  if (!html) return Fail(html.error());
  return PDFJob::Rendered{std::move(*bytes), generators::CleanControlCharacters(*html)};
}

base::Result<std::string> TemplateRun::renderWordPage(const Template& t, const generators::TemplateData& data) const {
  auto own = generator_.GenerateWordPrintPage(t, data);
  if (!own) return Fail(base::Wrap(own.error(), "failed to generate the PDF of template {}", t.name));
  if (*own) return std::move(**own);
  if (!fallback_) return Fail(base::Errorf("no template prints the PDF of {}", t.name));
  auto html = generator_.GenerateWithTemplate(*fallback_, data);
  if (!html) return Fail(base::Wrap(html.error(), "failed to generate the PDF of template {}", t.name));
  return std::move(*html);
}

base::Result<TemplateWork> TemplateRun::prepareDOCX(const Template& t) const {
  auto bytes = generator_.GenerateDOCXWithTemplate(t, data_);
  if (!bytes) {
    return Fail(base::Wrap(bytes.error(), "failed to generate DOCX with template {}", t.name));
  }
  // The PDF's name is held from the start, so that it gets the suffix of
  // the Word document even when another run takes names meanwhile.
  std::vector<std::string> exts = {".docx"};
  const bool own_page = base::IsRegularFile((fs::path(t.path).parent_path() / generators::kWordPrintPage).string());
  if (fallback_ || own_page) exts.push_back(".pdf");
  auto names = ReserveOutputPaths(run_dir_, base_, t.name, exts);
  if (!names) {
    return Fail(base::Wrap(names.error(), "error determining output filename for template {}", t.name));
  }
  if (auto st = names->WriteOutput(0, *bytes, 0644); !st) {
    return Fail(base::Wrap(st.error(), "failed to write DOCX file"));
  }
  TemplateWork work;
  work.t = &t;
  work.results.push_back({t.name, t.type, OutputFormat::kDOCX, names->path(0), 0});
  // The PDF comes from the template's own print page, which follows the
  // Word layout, or else from the fallback HTML template; any step of it
  // that fails leaves the Word document as the only result (and its PDF
  // name is given up with the reservation).
  if (names->size() >= 2) {
    if (auto html = renderWordPage(t, data_)) {
      PDFJob& job = work.pdf.emplace();
      job.source = generators::CleanControlCharacters(*html);
      job.pdf_path = names->path(1);
      if (!own_page) job.network_hosts = fallback_->config.network_hosts;
      job.silent = true;
      // The Word document follows its PDF to the same fit step.
      job.native_path = names->path(0);
      job.render = [this, &t](int step) { return renderDOCXAt(t, step); };
    }
  }
  work.names = std::move(*names);
  return work;
}

void TemplateRun::compileOnce(PDFJob& job) const {
  job.ran = true;
  auto debug_dir = makeDebugDir();
  if (!debug_dir) {
    job.compiled = Fail(base::Wrap(debug_dir.error(), "failed to create temp debug directory"));
    return;
  }
  auto debug_cleanup = base::InterruptCleanup::Path(*debug_dir);
  job.compiled = job.compiler == PDFJob::Compiler::kTeX
                     ? CompileLaTeXToPDF(logger_, job.source, job.pdf_path, *debug_dir, job.template_dir,
                                         latex_engine_, timeouts_)
                     : CompileHTMLToPDF(logger_, job.source, job.pdf_path, *debug_dir, browser_,
                                        job.cancel.get_token(), job.network_hosts);
  if (!job.compiled) {
    // Kept until finish moves it into the run folder (or discard removes it).
    job.debug_dir = *debug_dir;
    debug_cleanup.Release();
    return;
  }
  removeAll(*debug_dir);
}

namespace {

// Puts `data` under `path` whole: written beside it, then renamed over it.
base::Status replaceFile(const std::string& path, std::string_view data) {
  auto partial = base::CreateFileBeside(path);
  if (!partial) return Fail(partial.error());
  auto cleanup = base::InterruptCleanup::Path(*partial);
  if (auto st = base::WriteFile(*partial, data, 0644); !st) {
    ::unlink(partial->c_str());
    return st;
  }
  return base::InstallFile(*partial, path, 0644);
}

}  // namespace

void TemplateRun::tighten(PDFJob& job, const std::vector<compilers::PageFill>& fills) const {
  const int pages_before = static_cast<int>(fills.size());
  const int target = FitTarget(goal_, fills);
  auto first = base::ReadFile(job.pdf_path);
  if (!first) return;
  // Each print's bytes and native document, by step (step 0 is the first
  // print, already in place).
  std::vector<std::optional<PDFJob::Rendered>> printed(generators::kMaxFit + 1);
  printed[0] = PDFJob::Rendered{std::string(), std::move(*first)};
  int in_place = 0;
  auto print = [&](int step) -> base::Result<int> {
    if (job.cancel.stop_requested()) return Fail(base::Errorf("cancelled"));
    auto rendered = job.render(step);
    if (!rendered) return Fail(rendered.error());
    job.source = std::move(rendered->source);
    compileOnce(job);
    in_place = -1;
    if (!job.compiled) return Fail(job.compiled.error());
    auto bytes = base::ReadFile(job.pdf_path);
    if (!bytes) return Fail(bytes.error());
    in_place = step;
    const int pages = compilers::CountPDFPages(*bytes);
    printed[step] = PDFJob::Rendered{std::move(rendered->native), std::move(*bytes)};
    return pages;
  };
  auto found = SearchFit(target, print);
  int chosen = 0;
  if (!found) {
    // The first print stands; a failed tighter one is no failure of the
    // template.
    if (!job.debug_dir.empty()) removeAll(job.debug_dir);
    job.debug_dir.clear();
    job.compiled = {};
    logger_.Warn(fmt::format("could not tighten {}: {}", base::Stem(job.pdf_path), found.error().message()));
  } else {
    FitReport report = DescribeFit(base::Stem(job.pdf_path), goal_, pages_before, target, *found);
    const bool over_limit = goal_.max_pages > 0 && pages_before > goal_.max_pages;
    if (found->reached || over_limit) chosen = found->step;
    if (report.warn) {
      logger_.Warn(report.message);
    } else {
      logger_.Info(report.message);
    }
  }
  if (chosen != in_place && printed[chosen]) {
    if (auto st = replaceFile(job.pdf_path, printed[chosen]->source); !st) {
      job.compiled = Fail(base::Wrap(st.error(), "failed to write PDF"));
      return;
    }
  }
  if (chosen != 0 && !job.native_path.empty()) {
    if (auto st = replaceFile(job.native_path, printed[chosen]->native); !st) {
      job.compiled = Fail(base::Wrap(st.error(), "failed to write the tightened document"));
      return;
    }
  }
  job.fit = chosen;
}

void TemplateRun::convert(PDFJob& job) const {
  compileOnce(job);
  if (!job.compiled) return;
  if (job.render) {
    // Tightening is never needed when nothing is asked of the pages, and
    // it is skipped when the PDF cannot be read back. Counting the pages
    // costs a search of the bytes; measuring them a parse of the whole
    // document, made only when the count leaves a question: more pages
    // than allowed, or a last page that might be pulled back.
    if (auto bytes = base::ReadFile(job.pdf_path)) {
      const int pages = compilers::CountPDFPages(*bytes);
      const bool over = goal_.max_pages > 0 && pages > goal_.max_pages;
      const bool short_last_possible = goal_.pull_back && pages != 1;
      if (over || short_last_possible || pages == 0) {
        if (auto fills = compilers::MeasurePageFill(*bytes); fills && FitTarget(goal_, *fills) > 0) {
          tighten(job, *fills);
        }
      }
    }
  }
  if (job.compiled) job.page_count = pageCount(job.pdf_path);
}

base::Result<std::vector<GenerationResult>> TemplateRun::finish(TemplateWork& work) const {
  std::vector<GenerationResult> results = std::move(work.results);
  if (!work.pdf) return results;
  PDFJob& job = *work.pdf;
  const Template& t = *work.t;
  if (!job.compiled) {
    work.names.Abandon(1);
    if (job.debug_dir.empty()) {
      // The debug folder could not be made.
      if (job.silent) return results;
      return Fail(job.compiled.error());
    }
    std::string kept = keepDebugFolder(job.debug_dir, t.name, work.names.suffix());
    if (job.silent) return results;
    const Error cause = withDebugFolderMoved(job.compiled.error(), job.debug_dir, kept);
    std::string message = fmt::format(fmt::runtime(job.compile_failure), t.name, cause.message(), kept);
    const bool browser = job.compiler == PDFJob::Compiler::kBrowser;
    return Fail(Error::Make(std::move(message), &cause, browser ? &ErrBrowserConversion : nullptr, nullptr));
  }
  work.names.Adopt(1);
  results.push_back({t.name, t.type, OutputFormat::kPDF, job.pdf_path, job.page_count, job.fit});
  return results;
}

void TemplateRun::discard(TemplateWork& work) const {
  std::error_code ec;
  // The native file was installed, so it is ours to remove; the PDF's name
  // goes with the reservation, whatever the conversion put there.
  for (const GenerationResult& r : work.results) fs::remove(r.output_path, ec);
  if (work.pdf) {
    if (work.names.size() >= 2) work.names.Abandon(1);
    fs::remove(work.pdf->pdf_path, ec);
    if (!work.pdf->debug_dir.empty()) removeAll(work.pdf->debug_dir);
  }
  work.names = OutputReservation();
}

int ConversionParallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

// Makes the PDFs of `works` side by side: at most `parallelism` TeX runs and
// at most `parallelism` browser pages at once. The two are counted apart: a
// TeX run is one long single-threaded process, while the pages are short and
// spread over the browser's own processes, so pages queued behind TeX runs
// (or the other way round) would leave processors idle and finish alone.
// Once one fails (other than silently), the conversions of later templates
// are not started, and those under way are cancelled: a run that went one
// template after another would not have reached them. Earlier templates'
// conversions all run, since one of them failing too makes its error the
// run's. Returns the index of the first failed template, or works.size().
size_t convertAll(const TemplateRun& run, std::vector<TemplateWork>& works, int parallelism) {
  struct Queue {
    std::vector<size_t> jobs;  // indices into works, in template order
    size_t next = 0;
  };
  Queue queues[2];  // TeX runs, browser pages
  for (size_t i = 0; i < works.size(); ++i) {
    if (works[i].pdf) queues[works[i].pdf->compiler == PDFJob::Compiler::kTeX ? 0 : 1].jobs.push_back(i);
  }
  std::mutex mu;
  size_t first_failed = works.size();
  auto worker = [&](Queue& queue) {
    for (;;) {
      PDFJob* job = nullptr;
      size_t index;
      {
        std::lock_guard lock(mu);
        while (queue.next < queue.jobs.size() && queue.jobs[queue.next] > first_failed) ++queue.next;
        if (queue.next >= queue.jobs.size()) return;
        index = queue.jobs[queue.next++];
        job = &*works[index].pdf;
      }
      run.convert(*job);
      if (!job->compiled && !job->silent && !job->cancel.stop_requested()) {
        std::lock_guard lock(mu);
        if (index < first_failed) {
          first_failed = index;
          for (size_t later = index + 1; later < works.size(); ++later) {
            if (works[later].pdf) works[later].pdf->cancel.request_stop();
          }
        }
      }
    }
  };
  const size_t bound = static_cast<size_t>(std::max(1, parallelism));
  if (parallelism <= 1) {
    // One processor: one conversion at a time, in template order.
    Queue all;
    for (size_t i = 0; i < works.size(); ++i) {
      if (works[i].pdf) all.jobs.push_back(i);
    }
    worker(all);
    return first_failed;
  }
  std::vector<std::jthread> pool;
  // The workers must not take the signals that the interrupt handling waits for.
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  for (Queue& queue : queues) {
    for (size_t i = 0; i < std::min(bound, queue.jobs.size()); ++i) pool.emplace_back(worker, std::ref(queue));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (std::jthread& t : pool) t.join();
  return first_failed;
}

}  // namespace

namespace {

// The run on `browser` (one started for the run when null), with at most
// `parallelism` conversions at once. The resume is read before the options
// are settled, so that a broken resume is what a run reports first.
base::Result<std::vector<GenerationResult>> runGeneration(GenerateOptions opts, const base::Time& now,
                                                          const base::Logger& logger,
                                                          compilers::SharedBrowser* shared, int parallelism) {
  auto doc = Document::Load(opts.input_file, opts.paper, opts.locale, opts.version, logger);
  if (!doc) return Fail(doc.error());
  auto plan = SettlePlan(std::move(opts));
  if (!plan) return Fail(plan.error());
  auto out = prepareOutputDir(plan->options.output_dir, plan->options.input_file, (*doc)->resume().contact.name, now);
  if (!out) return Fail(out.error());
  // Without a caller's browser, one started on the first page to print and
  // closed when the run ends, on every path.
  std::optional<compilers::SharedBrowser> own;
  compilers::SharedBrowser& browser = shared != nullptr ? *shared : own.emplace(logger, plan->options.timeouts);
  return RunPlan(*plan, **doc, *out, logger, browser, parallelism);
}

}  // namespace

base::Result<std::vector<GenerationResult>> generateAt(GenerateOptions opts, const base::Time& now) {
  base::Logger logger(stderr, base::LogLevel::kInfo);
  return runGeneration(std::move(opts), now, logger, nullptr, ConversionParallelism());
}

base::Result<std::vector<GenerationResult>> RunPlan(const Plan& plan, const Document& doc, const OutputDir& out,
                                                    const base::Logger& logger, compilers::SharedBrowser& browser,
                                                    int parallelism) {
  const GenerateOptions& opts = plan.options;
  generators::Generator generator = generators::NewGenerator(logger);
  TemplateRun run(logger, generator, doc.data(), out.run_dir, out.base_name, opts.latex_engine, plan.word_pdf,
                  opts.timeouts, &browser);
  run.SetFitGoal(FitGoalOf(doc.resume(), opts.max_pages));

  // Rendering and naming, in template order: the names come out as a run
  // that went one template after another would give them.
  std::vector<TemplateWork> works;
  std::optional<Error> prepare_failure;
  for (const Template& t : plan.templates) {
    auto work = run.prepare(t);
    if (!work) {
      prepare_failure = work.error();
      break;
    }
    works.push_back(std::move(*work));
  }

  size_t first_failed = convertAll(run, works, parallelism);

  std::vector<GenerationResult> results;
  std::optional<Error> failure;
  for (size_t i = 0; i < works.size(); ++i) {
    if (i > first_failed) {
      run.discard(works[i]);
      continue;
    }
    auto r = run.finish(works[i]);
    if (!r) {
      failure = r.error();
      continue;
    }
    if (auto st = StampPDFs(logger, *r, doc.pdf_metadata()); !st) {
      // The PDF stays as the browser or TeX made it, whole; the run does
      // not report a document it could not finish.
      failure = st.error();
      continue;
    }
    results.insert(results.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  if (failure) return Fail(*failure);
  if (prepare_failure) return Fail(*prepare_failure);
  return results;
}

base::Result<std::vector<GenerationResult>> GenerateWithPlan(const Plan& plan, const std::string& input_file,
                                                             compilers::SharedBrowser& browser,
                                                             const base::Logger& logger, int parallelism) {
  // The run's logger: a batch's warnings name their input, and it keeps
  // the information lines to itself.
  auto doc = Document::Load(input_file, plan.options.paper, plan.options.locale, plan.options.version, logger);
  if (!doc) return Fail(doc.error());
  auto out = prepareOutputDir(plan.options.output_dir, input_file, (*doc)->resume().contact.name, LocalNow());
  if (!out) return Fail(out.error());
  return RunPlan(plan, **doc, *out, logger, browser, parallelism);
}

base::Result<std::vector<GenerationResult>> Generate(GenerateOptions opts) {
  return generateAt(std::move(opts), LocalNow());
}

}  // namespace quillet::services
