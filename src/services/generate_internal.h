// The steps of a generation run below Generate (generate.h), for
// generate.cc and its tests: a run on a fixed clock, and the two PDF
// conversions of one document.
#ifndef QUILLET_SRC_SERVICES_GENERATE_INTERNAL_H_
#define QUILLET_SRC_SERVICES_GENERATE_INTERNAL_H_

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"
#include "src/base/time.h"
#include "src/base/timeouts.h"
#include "src/compilers/html_to_pdf.h"
#include "src/services/generate.h"

namespace quillet::services {

// Generate with the run folder stamped with `now` instead of the clock.
base::Result<std::vector<GenerationResult>> generateAt(GenerateOptions opts, const base::Time& now);

// prepareOutputDir with the run folder stamped with `now`.
base::Result<OutputDir> prepareOutputDir(std::string_view output_dir, std::string_view input_file,
                                         std::string_view contact_name, const base::Time& now);

// Prints the HTML document to a PDF at output_path with a headless browser,
// leaving a copy of the HTML in debug_dir. The PDF is written beside
// output_path and renamed into place once whole. The browser is `browser`
// when given, else one started for this call. The page loads nothing from
// the network but over https from `network_hosts`.
base::Status CompileHTMLToPDF(const base::Logger& logger, std::string_view html_content,
                              const std::string& output_path, const std::string& debug_dir,
                              compilers::SharedBrowser* browser = nullptr, std::stop_token stop = {},
                              const std::vector<std::string>& network_hosts = {});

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

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_GENERATE_INTERNAL_H_
