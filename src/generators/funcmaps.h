// The template function maps of the plain-text formats (LaTeX, Markdown,
// Word) and of HTML. Each function declares its parameter types so that the
// engine converts or refuses arguments as Go's engine does.
#ifndef QUILLET_SRC_GENERATORS_FUNCMAPS_H_
#define QUILLET_SRC_GENERATORS_FUNCMAPS_H_

#include <memory>

#include "src/generators/locale.h"
#include "src/tmpl/template.h"

namespace quillet::generators {

// Each map is built on first use; a call returns a copy that shares the
// (stateless, immutable) function objects, so it is cheap to call per render.
// These maps print English.
tmpl::FuncMap LaTeXFuncs();
tmpl::FuncMap MarkdownFuncs();
tmpl::FuncMap DOCXFuncs();
tmpl::FuncMap HTMLFuncs();

// The same maps printing in `loc`'s language: the English map itself for
// the built-in English, else a copy whose dates, words and language
// functions are `loc`'s. Every map has, besides its dates:
//   label KEY        the word for KEY (Locale::LabelKeys): {{label "present"}}
//   labelColon KEY   the word and the language's colon: "Technologies:"
//   pageParts        the page footer's words around its two numbers, a list of three
//   locale           the BCP 47 tag the document declares ("en", "de-CH")
//   textDir          "ltr" or "rtl"
//   docTitle NAME    "<name> – Resume" in the language
// and the LaTeX map texLanguage, texLanguageOptions and babelLanguage (empty
// for English; see Locale::PolyglossiaName).
tmpl::FuncMap LaTeXFuncs(const std::shared_ptr<const Locale>& loc);
tmpl::FuncMap MarkdownFuncs(const std::shared_ptr<const Locale>& loc);
tmpl::FuncMap DOCXFuncs(const std::shared_ptr<const Locale>& loc);
tmpl::FuncMap HTMLFuncs(const std::shared_ptr<const Locale>& loc);

// The type of trusted markup that safeHTML returns ("template.HTML").
const tmpl::Type* SafeHTMLType();

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_FUNCMAPS_H_
