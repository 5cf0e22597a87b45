// HTML to PDF by printing the page in a headless Chromium.
//
// Every conversion starts a browser of its own (found through QUILLET_BROWSER
// or on PATH, see browser.h), opens one page emulating a 1280 x 800 laptop
// screen at device-pixel ratio 1 with English as the accepted language, sets
// the document, waits for it to settle, prints it and closes the browser,
// whatever happened. Printing keeps backgrounds and lets a CSS page rule
// choose the paper; everything else is the browser's default (portrait, US
// Letter, 1 cm margins, no header or footer).
#ifndef QUILLET_SRC_COMPILERS_HTML_TO_PDF_H_
#define QUILLET_SRC_COMPILERS_HTML_TO_PDF_H_

#include <chrono>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/log.h"

namespace quillet::compilers {

// How long the network and the DOM must stay quiet before a page counts as settled.
inline constexpr std::chrono::milliseconds kPageQuietPeriod{300};

class HTMLToPDFCompiler {
 public:
  explicit HTMLToPDFCompiler(const base::Logger& logger) : logger_(logger) {}

  // The PDF of a complete HTML document. Errors, each wrapping its cause:
  // "failed to launch browser", "failed to connect to browser", "failed to
  // create page", "failed to set page content", "failed to generate PDF",
  // "failed to read PDF bytes". A page that does not settle only logs a
  // warning.
  base::Result<std::string> CompileToBytes(std::string_view html) const;

  // CompileToBytes, then writes the PDF to `output_path` (mode 0644), creating
  // its folder and missing ancestors first: "failed to create output
  // directory", "failed to write PDF". Nothing is written unless the PDF was
  // obtained.
  base::Status Compile(std::string_view html, const std::string& output_path) const;

 private:
  base::Logger logger_;
};

inline HTMLToPDFCompiler NewHTMLToPDFCompiler(const base::Logger& logger) {
  return HTMLToPDFCompiler(logger);
}

// Whether the browser must run without its sandbox: when CI is set to
// anything non-empty, and when running as root, where Chromium refuses to
// start with it.
bool browserSandboxDisabled(const char* ci_env, bool running_as_root);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_HTML_TO_PDF_H_
