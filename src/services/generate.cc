#include "src/services/generate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "src/base/interrupt.h"
#include "src/base/unicode.h"
#include "src/compilers/files.h"
#include "src/compilers/process.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/latex.h"
#include "src/compilers/markdown.h"
#include "src/compilers/pdf_pages.h"
#include "src/generators/catalogue.h"
#include "src/services/naming.h"
#include "src/services/resume_service.h"
#include "src/store/registry.h"
#include "src/utils/move.h"
#include "src/utils/paths.h"

namespace quillet::services {

namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Fail;
using generators::Template;
using generators::TemplateType;

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

// The page count of the PDF at `path`; 0 when it cannot be read.
int pageCount(const std::string& path) {
  auto bytes = readFile(path);
  return bytes ? compilers::CountPDFPages(*bytes) : 0;
}

// The last path element without its extension; "resume" when that is empty.
std::string outputBase(const std::string& output_path) {
  std::string name = output_path;
  if (size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name.empty() ? "resume" : name;
}

// The name the TeX engine compiles under. TeX cannot open a source whose
// name holds a backslash, dollar, tilde, percent sign or backquote (all legal
// in a contact name), so those become underscores; other names are kept.
std::string texJobName(std::string base) {
  for (char& c : base) {
    if (c == '\\' || c == '$' || c == '~' || c == '%' || c == '`') c = '_';
  }
  return base;
}

// A new folder resume-debug-* in the system's temporary location.
base::Result<std::string> makeDebugDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern = utils::JoinPath(pattern, "resume-debug-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return Fail(compilers::SysError("mkdtemp", pattern, errno));
  return pattern;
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
      if (!t) return Fail(base::Wrapf(t.error(), "failed to load template {}: {}", ref, t.error().message()));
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
                              const std::string& output_path, const std::string& debug_dir) {
  // The copy only helps someone inspecting a failure; the PDF does not need it.
  (void)compilers::WriteFile(utils::JoinPath(debug_dir, outputBase(output_path) + ".html"), html_content, 0644);
  return compilers::NewHTMLToPDFCompiler(logger).Compile(html_content, output_path);
}

base::Status CompileLaTeXToPDF(const base::Logger& logger, std::string_view latex_content,
                               const std::string& output_path, const std::string& debug_dir,
                               std::string_view template_dir, std::string_view latex_engine) {
  std::string base = texJobName(outputBase(output_path));
  std::string classes = utils::CleanPath(template_dir);
  if (!utils::DirExists(classes)) classes.clear();

  std::unique_ptr<compilers::Compiler> compiler;
  if (!latex_engine.empty()) {
    compiler = std::make_unique<compilers::LaTeXCompiler>(std::string(latex_engine), logger);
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
  if (!classes.empty()) compiler->LoadClasses(classes);
  compiler->AddOutputFolder(debug_dir);
  compiler->Compile(latex_content, base);

  std::string produced = utils::JoinPath(debug_dir, base + ".pdf");
  if (!utils::FileExists(produced)) return Fail(base::Errorf("expected PDF was not generated at {}", produced));
  if (auto st = utils::MovePath(produced, output_path); !st) return Fail(base::Wrap(st.error(), "failed to move PDF"));
  return {};
}

std::string TemplateRun::debugTarget(std::string_view template_name) const {
  // A second failure in the same run folder must not point the user at the
  // first one's artifacts, so a taken name gets a number as files do.
  std::string stem = base_ + "." + replacePathSeparators(std::string(template_name));
  std::string target = utils::JoinPath(run_dir_, stem + "_debug");
  std::error_code ec;
  for (int n = 2; n <= 9999 && fs::symlink_status(target, ec).type() != fs::file_type::not_found; ++n) {
    target = utils::JoinPath(run_dir_, stem + "_" + std::to_string(n) + "_debug");
  }
  return target;
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateForTemplate(const Template& t) const {
  switch (t.type) {
    case TemplateType::kDOCX:
      return generateDOCX(t);
    case TemplateType::kHTML:
      return generateHTML(t);
    case TemplateType::kLaTeX:
      return generateLaTeX(t);
    case TemplateType::kMarkdown:
      return generateMarkdown(t);
  }
  return Fail(base::Errorf("unknown template type: {}", generators::TemplateTypeName(t.type)));
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateMarkdown(const Template& t) const {
  return generateText(t, TextKind::kMarkdown);
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateHTML(const Template& t) const {
  return generateText(t, TextKind::kHTML);
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateLaTeX(const Template& t) const {
  return generateText(t, TextKind::kLaTeX);
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateText(const Template& t, TextKind kind) const {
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

  auto rendered = generator_.GenerateWithTemplate(t, data_);
  if (!rendered) {
    return Fail(base::Wrapf(rendered.error(), "failed to generate {} with template {}: {}", texts.what, t.name,
                            rendered.error().message()));
  }
  auto native_path = EnsureUniqueOutputPath(run_dir_, base_, t.name, texts.ext);
  if (!native_path) {
    return Fail(base::Wrapf(native_path.error(), "error determining output filename for template {}: {}", t.name,
                            native_path.error().message()));
  }
  if (auto st = compilers::WriteFile(*native_path, *rendered, 0644); !st) {
    return Fail(base::Wrapf(st.error(), "failed to write {} file: {}", texts.what, st.error().message()));
  }
  std::vector<GenerationResult> results;
  results.push_back({t.name, t.type, texts.format, *native_path, 0});

  std::string pdf_source;
  if (kind == TextKind::kMarkdown) {
    auto html = compilers::MarkdownToHTML(*rendered);
    if (!html) {
      return Fail(base::Wrapf(html.error(), "failed to convert Markdown to HTML for template {}: {}", t.name,
                              html.error().message()));
    }
    pdf_source = std::move(*html);
  } else {
    pdf_source = std::move(*rendered);
  }

  auto pdf_path = EnsureUniqueOutputPath(run_dir_, base_, t.name, ".pdf");
  if (!pdf_path) {
    return Fail(base::Wrapf(pdf_path.error(), "error determining PDF output filename for template {}: {}", t.name,
                            pdf_path.error().message()));
  }
  auto debug_dir = makeDebugDir();
  if (!debug_dir) return Fail(base::Wrap(debug_dir.error(), "failed to create temp debug directory"));
  auto debug_cleanup = base::InterruptCleanup::Path(*debug_dir);

  base::Status compiled =
      kind == TextKind::kLaTeX
          ? CompileLaTeXToPDF(logger_, pdf_source, *pdf_path, *debug_dir, fs::path(t.path).parent_path().string(),
                              latex_engine_)
          : CompileHTMLToPDF(logger_, pdf_source, *pdf_path, *debug_dir);
  if (!compiled) {
    std::string kept = debugTarget(t.name);
    // Keeping the artifacts is a courtesy; the compile failure is what matters.
    (void)utils::MovePath(*debug_dir, kept);
    return Fail(base::Wrapf(compiled.error(), fmt::runtime(texts.compile_failure), t.name,
                            compiled.error().message(), kept));
  }
  removeAll(*debug_dir);
  results.push_back({t.name, t.type, OutputFormat::kPDF, *pdf_path, pageCount(*pdf_path)});
  return results;
}

base::Result<std::vector<GenerationResult>> TemplateRun::generateDOCX(const Template& t) const {
  auto bytes = generator_.GenerateDOCXWithTemplate(t, data_);
  if (!bytes) {
    return Fail(base::Wrapf(bytes.error(), "failed to generate DOCX with template {}: {}", t.name,
                            bytes.error().message()));
  }
  auto path = EnsureUniqueOutputPath(run_dir_, base_, t.name, ".docx");
  if (!path) {
    return Fail(base::Wrapf(path.error(), "error determining output filename for template {}: {}", t.name,
                            path.error().message()));
  }
  if (auto st = compilers::WriteFile(*path, *bytes, 0644); !st) {
    return Fail(base::Wrapf(st.error(), "failed to write DOCX file: {}", st.error().message()));
  }
  std::vector<GenerationResult> results;
  results.push_back({t.name, t.type, OutputFormat::kDOCX, *path, 0});
  if (auto pdf = fallbackPDF(t)) results.push_back(std::move(*pdf));
  return results;
}

std::optional<GenerationResult> TemplateRun::fallbackPDF(const Template& t) const {
  if (!fallback_) return std::nullopt;
  auto html = generator_.GenerateWithTemplate(*fallback_, data_);
  if (!html) return std::nullopt;
  auto pdf_path = EnsureUniqueOutputPath(run_dir_, base_, t.name, ".pdf");
  if (!pdf_path) return std::nullopt;
  auto debug_dir = makeDebugDir();
  if (!debug_dir) return std::nullopt;
  auto debug_cleanup = base::InterruptCleanup::Path(*debug_dir);
  if (!CompileHTMLToPDF(logger_, *html, *pdf_path, *debug_dir)) {
    (void)utils::MovePath(*debug_dir, debugTarget(t.name));
    return std::nullopt;
  }
  removeAll(*debug_dir);
  return GenerationResult{t.name, t.type, OutputFormat::kPDF, *pdf_path, pageCount(*pdf_path)};
}

base::Result<std::vector<GenerationResult>> generateAt(GenerateOptions opts, const base::Time& now) {
  base::Logger logger(stderr, base::LogLevel::kInfo);

  auto loaded = LoadResume(opts.input_file);
  if (!loaded) return Fail(loaded.error());
  // A resume without any section key gets the default order rather than none.
  std::optional<std::vector<std::string>> order;
  if (!loaded->section_order.empty()) order = loaded->section_order;
  generators::TemplateData data = generators::NewTemplateData(loaded->resume, std::move(order));
  generators::Generator generator = generators::NewGenerator(logger);

  applyConfigDefaults(opts);

  auto templates = LoadSelectedTemplates(sanitizeTemplateNames(opts.template_names));
  if (!templates) return Fail(base::Wrap(templates.error(), "failed to resolve templates"));
  if (templates->empty()) return Fail(Error("no templates available for generation"));

  auto out = prepareOutputDir(opts.output_dir, opts.input_file, loaded->resume.contact.name, now);
  if (!out) return Fail(out.error());

  std::optional<Template> fallback;
  if (auto t = generators::LoadTemplate("modern-html")) fallback = std::move(*t);

  TemplateRun run(logger, generator, data, out->run_dir, out->base_name, opts.latex_engine, std::move(fallback));
  std::vector<GenerationResult> results;
  for (const Template& t : *templates) {
    auto r = run.generateForTemplate(t);
    if (!r) return Fail(r.error());
    results.insert(results.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  return results;
}

base::Result<std::vector<GenerationResult>> Generate(GenerateOptions opts) {
  return generateAt(std::move(opts), LocalNow());
}

}  // namespace quillet::services
