// The template function maps of the plain-text formats (LaTeX, Markdown,
// Word) and of HTML. Each function declares its parameter types so that the
// engine converts or refuses arguments as Go's engine does.
#ifndef QUILLET_SRC_GENERATORS_FUNCMAPS_H_
#define QUILLET_SRC_GENERATORS_FUNCMAPS_H_

#include "src/tmpl/template.h"

namespace quillet::generators {

// Each map is built on first use; a call returns a copy that shares the
// (stateless, immutable) function objects, so it is cheap to call per render.
tmpl::FuncMap LaTeXFuncs();
tmpl::FuncMap MarkdownFuncs();
tmpl::FuncMap DOCXFuncs();
tmpl::FuncMap HTMLFuncs();

// The type of trusted markup that safeHTML returns ("template.HTML").
const tmpl::Type* SafeHTMLType();

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_FUNCMAPS_H_
