#include "src/services/session.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "src/base/file_system.h"
#include "src/base/interrupt.h"
#include "src/base/syserror.h"
#include "src/compilers/latex.h"
#include "src/compilers/markdown.h"
#include "src/generators/catalogue.h"
#include "src/generators/formatters.h"
#include "src/generators/template_data.h"
#include "src/resume/loader.h"
#include "src/services/documents.h"
#include "src/services/naming.h"
#include "src/services/resume_service.h"
#include "src/services/run_plan.h"
#include "src/utils/paths.h"

namespace quillet::services {

namespace {

namespace fs = std::filesystem;
using base::Fail;
using generators::Template;

// A template read again from its folder, keeping the name and version it
// was selected by: the files of a session keep their names even when an
// edit renames the template in its metadata.
base::Result<Template> reloadTemplate(const Template& t) {
  auto fresh = generators::loadTemplateFromFS(TemplateRootDir(t), t.name);
  if (!fresh) {
    return Fail(base::Wrap(fresh.error(), "failed to load template {}", t.name));
  }
  fresh->name = t.name;
  fresh->version = t.version;
  return fresh;
}

// A hidden folder inside the run folder, so that renaming out of it stays on
// one file system (and is atomic), removed when it goes out of scope or the
// process is interrupted.
class StagingDir {
 public:
  static base::Result<StagingDir> Make(const std::string& run_dir) {
    auto made = base::MakeTempFolder(utils::JoinPath(run_dir, ".quillet-render-XXXXXX"));
    if (!made) return Fail(made.error());
    return StagingDir(std::move(*made));
  }
  StagingDir(StagingDir&&) = default;
  StagingDir& operator=(StagingDir&&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit StagingDir(std::string path) : path_(std::move(path)), cleanup_(base::InterruptCleanup::Path(path_)) {}
  // Has to be declared before cleanup_, whose initialiser reads it: members are initialised in the
  // order of declaration.
  std::string path_;
  base::InterruptCleanup cleanup_;
};

// "Jane.modern.pdf" with suffix "_2" becomes "Jane.modern_2.pdf".
std::string withSuffix(const std::string& leaf, const std::string& suffix) {
  size_t dot = leaf.rfind('.');
  // With no extension, or with nothing before the only dot, the suffix goes at the end: ".html"
  // and "_2" give ".html_2".
  if (dot == std::string::npos || dot == 0) return leaf + suffix;
  return leaf.substr(0, dot) + suffix + leaf.substr(dot);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // An empty `from` is found at every position, so the loop below would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

base::Status replaceFolder(const std::string& from, const std::string& to) {
  std::error_code ec;
  // rename cannot replace a folder that has content, so the old one goes first. An error here is
  // not reported by itself; if the folder is still in the way, the rename fails and reports that.
  fs::remove_all(to, ec);
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(base::SysError("rename", from, errno));
  return {};
}

}  // namespace

// Takes the configured file off the end of the template's path: "/t/modern/src/main.tex" with
// "src/main.tex" gives "/t/modern", where the parent folder alone would give "/t/modern/src". The
// match must begin right after a slash, so "main.tex" does not match the end of "/t/xmain.tex".
// Where nothing matches, the parent folder is the answer.
std::string TemplateRootDir(const Template& t) {
  std::string file = utils::CleanPath(t.path);
  std::string rel = utils::CleanPath(t.config.template_file);
  if (!rel.empty() && rel != "." && file.size() > rel.size() + 1 &&
      file.compare(file.size() - rel.size(), rel.size(), rel) == 0 && file[file.size() - rel.size() - 1] == '/') {
    return file.substr(0, file.size() - rel.size() - 1);
  }
  return utils::ParentDir(file);
}

base::Result<std::unique_ptr<GenerationSession>> GenerationSession::Open(GenerateOptions opts, std::string run_dir) {
  std::unique_ptr<GenerationSession> s(new GenerationSession());
  // A resume that does not read or validate yet is what a session is often
  // opened to fix: the session opens, its renders report the error until a
  // save puts it right, and the files are named after the first name that
  // reads. A path that names no file at all is refused.
  auto loaded = LoadResume(opts.input_file);
  if (!loaded && !ReadableResumeFile(opts.input_file)) return Fail(loaded.error());
  auto plan = SettlePlan(std::move(opts));
  if (!plan) return Fail(plan.error());
  opts = std::move(plan->options);

  const std::string name = loaded ? loaded->resume.contact.name : "";
  if (run_dir.empty()) {
    auto out = prepareOutputDir(opts.output_dir, opts.input_file, name);
    if (!out) return Fail(out.error());
    s->run_dir_ = std::move(out->run_dir);
    s->base_name_ = std::move(out->base_name);
  } else {
    s->run_dir_ = std::move(run_dir);
    s->base_name_ = GenerateOutputBaseName(name);
  }
  s->named_ = loaded.has_value();
  s->templates_ = std::move(plan->templates);
  for (size_t i = 0; i < s->templates_.size(); ++i) {
    auto same = std::count_if(s->templates_.begin(), s->templates_.begin() + static_cast<std::ptrdiff_t>(i),
                              [&](const Template& t) { return t.name == s->templates_[i].name; });
    s->suffixes_.push_back(same == 0 ? "" : "_" + std::to_string(same + 1));
  }
  s->opts_ = std::move(opts);
  return s;
}

std::vector<std::string> GenerationSession::TemplateFolders(size_t index) const {
  std::vector<std::string> out = {TemplateRootDir(templates_.at(index))};
  if (templates_[index].type == generators::TemplateType::kDOCX) {
    if (auto word_pdf = LoadWordPDFTemplate()) out.push_back(TemplateRootDir(*word_pdf));
  }
  return out;
}

base::Result<std::vector<GenerationResult>> GenerationSession::Render(const std::vector<size_t>& indices) {
  std::vector<size_t> order = indices;
  if (order.empty()) {
    for (size_t i = 0; i < templates_.size(); ++i) order.push_back(i);
  }
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());

  // The resume and the Word PDF template as they are now: either may have
  // been edited since the last render.
  auto doc = Document::Load(opts_.input_file, opts_.paper, opts_.locale, opts_.version);
  if (!doc) {
    forgetWarnings();
    return Fail(doc.error());
  }
  noteResume((*doc)->loaded(), (*doc)->resume());
  if (!named_) {
    base_name_ = GenerateOutputBaseName((*doc)->resume().contact.name);
    named_ = true;
  }
  // A run folder removed while the session lives (a user clearing the
  // output folder) is made again, rather than failing every later render.
  if (auto st = utils::EnsureDir(run_dir_); !st) {
    return Fail(base::Wrap(st.error(), "error creating run output directory"));
  }
  generators::Generator generator = generators::NewGenerator(logger_);
  const std::optional<Template> fallback = LoadWordPDFTemplate();

  if (!browser_) browser_ = std::make_unique<compilers::SharedBrowser>(logger_, opts_.timeouts);
  std::vector<GenerationResult> results;
  for (size_t index : order) {
    if (index >= templates_.size()) continue;
    auto r = renderOne(index, (*doc)->data(), generator, fallback, (*doc)->pdf_metadata());
    if (!r) {
      if (base::Is(r.error(), ErrBrowserConversion)) browser_.reset();
      return Fail(r.error());
    }
    results.insert(results.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
  }
  return results;
}

base::Result<std::string> GenerationSession::RenderHTML(size_t index) {
  const Template& selected = templates_.at(index);
  const bool markdown = selected.type == generators::TemplateType::kMarkdown;
  if (!markdown && selected.type != generators::TemplateType::kHTML) {
    return Fail(base::Errorf("template {} has no HTML form", selected.name));
  }
  auto doc = Document::Load(opts_.input_file, opts_.paper, opts_.locale, opts_.version);
  if (!doc) {
    forgetWarnings();
    return Fail(doc.error());
  }
  noteResume((*doc)->loaded(), (*doc)->resume());
  generators::Generator generator = generators::NewGenerator(logger_);
  auto t = reloadTemplate(selected);
  if (!t) return Fail(t.error());
  auto rendered = generator.GenerateWithTemplate(*t, (*doc)->data());
  if (!rendered) {
    return Fail(base::Wrap(rendered.error(), "failed to generate {} with template {}",
                           markdown ? "Markdown" : "HTML", t->name));
  }
  // As a run writes it: controls the formatters let through are dropped.
  if (!markdown) return generators::CleanControlCharacters(*rendered);
  auto html = compilers::MarkdownToHTML(generators::CleanControlCharacters(*rendered), MarkdownPageOf((*doc)->resume()));
  if (!html) {
    return Fail(base::Wrap(html.error(), "failed to convert Markdown to HTML for template {}", t->name));
  }
  return html;
}

GenerationSession::ResumeNotes GenerationSession::LastResumeNotes() const {
  std::lock_guard lock(notes_mu_);
  return notes_;
}

void GenerationSession::forgetWarnings() {
  std::lock_guard lock(notes_mu_);
  notes_.warnings.clear();
}

void GenerationSession::noteResume(const ResumeData& loaded, const resume::Resume& printed) {
  ResumeNotes notes;
  notes.paper = std::string(resume::PaperOf(printed));
  const char* from = loaded.format == "md" ? "Markdown" : "JSON Resume";
  for (const std::string& item : loaded.unplaced) {
    notes.warnings.push_back(fmt::format("Not converted from {}: {}", from, item));
  }
  // The loader logged why the photo is left out; asking again is cheap next
  // to a render and only happens while the picture is unusable.
  if (const std::string& image = loaded.resume.contact.image; !image.empty() && loaded.photo.empty()) {
    auto photo = ResolvePhoto(image, utils::ResolvePath(opts_.input_file).value_or(opts_.input_file));
    notes.warnings.push_back("The photo is left out: " + (photo ? std::string("it cannot be shown") : photo.error().message()));
  }
  std::lock_guard lock(notes_mu_);
  notes_ = std::move(notes);
}

base::Result<std::vector<GenerationResult>> GenerationSession::renderOne(
    size_t index, const generators::TemplateData& data, const generators::Generator& generator,
    const std::optional<Template>& fallback, const compilers::PDFMetadata& pdf_metadata) {
  auto t = reloadTemplate(templates_[index]);
  if (!t) return Fail(t.error());
  auto stage = StagingDir::Make(run_dir_);
  if (!stage) return Fail(base::Wrap(stage.error(), "failed to create render folder"));
  const std::string& suffix = suffixes_[index];

  // One template in a folder of its own: the run's own steps, with names
  // that nothing else in that folder can take.
  TemplateRun run(logger_, generator, data, stage->path(), base_name_, opts_.latex_engine, fallback, opts_.timeouts,
                  browser_.get());
  run.SetFitGoal(FitGoalOf(*data.resume, opts_.max_pages));
  auto staged = run.generateForTemplate(*t);

  // Debug folders the run left in the staging folder move to the run folder.
  // (The staging folder is this run's own; a listing that fails leaves
  // nothing to move.)
  for (const base::DirEntry& e : base::ListDir(stage->path()).value_or(std::vector<base::DirEntry>{})) {
    const std::string& leaf = e.name;
    std::string from = stage->path() + "/" + leaf;
    if (!utils::DirExists(from) || leaf.size() < 6 || leaf.compare(leaf.size() - 6, 6, "_debug") != 0) continue;
    std::string kept = utils::JoinPath(run_dir_, leaf.substr(0, leaf.size() - 6) + suffix + "_debug");
    if (!replaceFolder(from, kept)) continue;
    if (!staged) {
      std::string message = staged.error().message();
      replaceAll(message, from, kept);
      if (const base::Error* tex = compilers::FindTeXRunFailure(staged.error())) {
        // The TeX run's own text (logged in full by the watch) names its log
        // where it now is, too.
        std::string tex_message = tex->message();
        replaceAll(tex_message, from, kept);
        staged = Fail(base::Error::WithCause(std::move(message),
                                             base::Error::WithCause(std::move(tex_message), compilers::ErrTeXRunFailed)));
      } else {
        staged = Fail(base::Error::WithCause(std::move(message), staged.error()));
      }
    }
  }
  if (!staged) {
    // As in a run, what was written before the failure stays: the native
    // document replaces the last one, the last PDF stays.
    for (const base::DirEntry& e : base::ListDir(stage->path()).value_or(std::vector<base::DirEntry>{})) {
      std::string from = stage->path() + "/" + e.name;
      if (!base::IsRegularFile(from)) continue;
      std::string final_path = utils::JoinPath(run_dir_, withSuffix(e.name, suffix));
      (void)::rename(from.c_str(), final_path.c_str());
    }
    return Fail(staged.error());
  }

  std::vector<GenerationResult> results = std::move(*staged);
  // Stamped in the render folder, so that what is renamed into place is
  // final; a PDF that could not be stamped leaves the last render's in place.
  if (auto st = StampPDFs(logger_, results, pdf_metadata); !st) return Fail(st.error());
  for (GenerationResult& r : results) {
    std::string final_path = utils::JoinPath(run_dir_, withSuffix(fs::path(r.output_path).filename().string(), suffix));
    if (::rename(r.output_path.c_str(), final_path.c_str()) != 0) {
      return Fail(base::Errorf("failed to put {} in place: {}", final_path, base::ErrnoText(errno)));
    }
    r.output_path = std::move(final_path);
  }
  // A failure this render has put right leaves no debug folder that would
  // send the user looking at an old one.
  std::error_code ec;
  for (const GenerationResult& r : results) {
    std::string stem = fs::path(r.output_path).stem().string();
    fs::remove_all(utils::JoinPath(run_dir_, stem + "_debug"), ec);
  }
  return results;
}

}  // namespace quillet::services
