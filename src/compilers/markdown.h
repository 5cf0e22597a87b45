// Markdown to a complete, self-styled HTML page that the browser can print.
#ifndef QUILLET_SRC_COMPILERS_MARKDOWN_H_
#define QUILLET_SRC_COMPILERS_MARKDOWN_H_

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::compilers {

// What the page frame says beyond the converted text.
struct MarkdownPage {
  // The document's title, which a printed PDF takes as its Title.
  std::string title = "Resume";
  // Printed at the foot of the second and later pages, before "Page N of
  // M" (in the page's words below); empty prints the page numbers alone. The first page has no footer.
  std::string footer;
  // A4 paper instead of US Letter.
  bool a4 = false;
  // The language of the page (a BCP 47 tag, for lang) and its direction.
  std::string lang = "en";
  bool rtl = false;
  // The page footer's words around its two numbers ("Page ", " of ", "").
  std::string page_before = "Page ";
  std::string page_between = " of ";
  std::string page_after;
  // How far the page is tightened to take fewer pages (generators::
  // TemplateData::fit): 0 as designed, up to 5 (spacing, then margins,
  // then a type size no smaller than 9.5 pt).
  int fit = 0;
};

// Converts CommonMark text (no extensions; raw HTML is replaced by the
// comment "<!-- raw HTML omitted -->" and links with a dangerous scheme get
// an empty target) and frames the result as a page ready for printing:
// "<!DOCTYPE html>", an English html element, a head with the UTF-8 meta
// element, the title and the stylesheet, and a body holding "\n", the
// converted HTML and "\n". The stylesheet sets the paper and the footer and
// keeps headings with what follows them, list items whole, short lists
// together and addresses unbroken. Error: "failed to convert Markdown to
// HTML: <cause>".
base::Result<std::string> MarkdownToHTML(std::string_view markdown, const MarkdownPage& page);

// With the default page: titled "Resume", US Letter, page numbers only.
base::Result<std::string> MarkdownToHTML(std::string_view markdown);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_MARKDOWN_H_
