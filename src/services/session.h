// A generation run kept open for rendering again: `generate --watch` and
// `preview` render the same resume with the same templates into the same
// folder after every edit.
//
//   auto session = GenerationSession::Open({.input_file = "resume.json"});
//   auto first = (*session)->Render();      // every selected template
//   auto again = (*session)->Render({2});   // only the third
//
// The run folder is made once. Every render writes the same file names in
// it, <base>.<template>.<ext> (with _2, _3 … only for a template selected
// twice), and each file replaces the last render's by a rename, so a viewer
// that reloads on change never reads half a file. The base name is taken
// from the contact name when the session opens and kept, even when a later
// edit changes the name. A template is rendered through the same steps as
// in a run (TemplateRun), in a hidden folder of its own inside the run
// folder, whose files are renamed into place once the template has
// succeeded; the hidden folder is removed on every path, and by an
// interrupt.
//
// One browser serves every render of a session: started on first need and
// kept up between renders, so that a save costs a page and not a browser
// start; it is closed with the session (and by an interrupt). A render
// whose browser conversion failed leaves the next one a fresh browser, so
// that one that died for good cannot fail every later render.
//
// A session is used from one thread at a time, except that RenderHTML,
// which only reads the session, may run beside a Render on another thread.
#ifndef QUILLET_SRC_SERVICES_SESSION_H_
#define QUILLET_SRC_SERVICES_SESSION_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"
#include "src/compilers/pdf_metadata.h"
#include "src/generators/generator.h"
#include "src/generators/template.h"
#include "src/services/generate.h"
#include "src/services/resume_service.h"

namespace quillet::services {

class GenerationSession {
 public:
  // Settles the options as Generate does (registry defaults, cleaning and
  // selecting the templates), loads the resume to name the files, and makes
  // the run folder <root>/<input slug>/<stamp> as a run does; with `run_dir`
  // given, renders into that existing folder instead. Errors are those of
  // Generate before its first template, except that a resume file which
  // exists but does not read or validate opens the session all the same:
  // its renders fail with that error until the file is put right, and the
  // files are named after the contact name of the first render that reads.
  static base::Result<std::unique_ptr<GenerationSession>> Open(GenerateOptions opts, std::string run_dir = {});

  GenerationSession(const GenerationSession&) = delete;
  GenerationSession& operator=(const GenerationSession&) = delete;

  // The selected templates in run order, as loaded when the session opened.
  const std::vector<generators::Template>& templates() const { return templates_; }
  const std::string& runDir() const { return run_dir_; }
  // The resume file as given.
  const std::string& inputFile() const { return opts_.input_file; }

  // The folders whose files template `index` is rendered from: its own, and
  // for a Word template the fallback template's, which prints its PDF.
  std::vector<std::string> TemplateFolders(size_t index) const;

  // Renders the templates at `indices` (every one when empty), in run order,
  // from the resume file and the template folders as they are now: the
  // resume and each template are read again. Results and errors are those of
  // a run: the first failing template ends the render with its error, the
  // templates rendered before it are in place, and so is the failing one's
  // native document when it got that far (its last PDF stays). A failed compilation's
  // debug folder is <base>.<template>_debug in the run folder, replacing the
  // one a previous render left; a template that succeeds removes its stale
  // one.
  base::Result<std::vector<GenerationResult>> Render(const std::vector<size_t>& indices = {});

  // The HTML that template `index` (an HTML or Markdown template) renders
  // from the resume file as it is now, in memory and without its PDF: the
  // document a run writes (HTML), or the page its PDF is printed from
  // (Markdown). Errors are a run's: "failed to generate HTML with template
  // <name>: …" and the like; "template <name> has no HTML form" for the
  // other types.
  base::Result<std::string> RenderHTML(size_t index);

  // What the latest render that read the resume file learnt about it besides
  // its errors (empty before any has read it; no warnings after a render
  // that could not read it). Safe beside the renders.
  struct ResumeNotes {
    // The paper the documents were printed on: "letter" or "a4".
    std::string paper;
    // What a JSON Resume document or a Markdown text held that found no
    // place ("Not converted from JSON Resume: <item>"), and a photo left out
    // ("The photo is left out: <why>"), one line each, as the log has them.
    std::vector<std::string> warnings;
  };
  ResumeNotes LastResumeNotes() const;

 private:
  GenerationSession() = default;
  base::Result<std::vector<GenerationResult>> renderOne(size_t index, const generators::TemplateData& data,
                                                        const generators::Generator& generator,
                                                        const std::optional<generators::Template>& fallback,
                                                        const compilers::PDFMetadata& pdf_metadata);

  GenerateOptions opts_;
  std::vector<generators::Template> templates_;
  // "" or "_<n>" for the n-th selection of a template name.
  std::vector<std::string> suffixes_;
  std::string run_dir_;
  std::string base_name_;
  // Whether base_name_ comes from the resume (not yet when it did not read
  // at open).
  bool named_ = false;
  base::Logger logger_{stderr, base::LogLevel::kInfo};
  std::unique_ptr<compilers::SharedBrowser> browser_;

  mutable std::mutex notes_mu_;
  ResumeNotes notes_;
  void noteResume(const ResumeData& loaded, const resume::Resume& printed);
  void forgetWarnings();
};

// The folder of a template: the one holding metadata.yml, also when its
// template file lies in a sub-folder.
std::string TemplateRootDir(const generators::Template& t);

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_SESSION_H_
