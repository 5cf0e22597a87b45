// Markdown to a complete, self-styled HTML page that the browser can print.
#ifndef QUILLET_SRC_COMPILERS_MARKDOWN_H_
#define QUILLET_SRC_COMPILERS_MARKDOWN_H_

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::compilers {

// Converts CommonMark text (no extensions; raw HTML is replaced by the
// comment "<!-- raw HTML omitted -->" and links with a dangerous scheme get
// an empty target) and frames the result as a page ready for printing:
// "<!DOCTYPE html>", an English html element, a head with the UTF-8 meta
// element and the stylesheet, and a body holding "\n", the converted HTML and
// "\n". Error: "failed to convert Markdown to HTML: <cause>".
base::Result<std::string> MarkdownToHTML(std::string_view markdown);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_MARKDOWN_H_
