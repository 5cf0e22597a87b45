// Typed safe content and the escaping functions of the HTML variant.
//
// Values of the safe-content types carry text from a trusted source that is
// exempt from escaping in its own context (an HTML value in element text, a
// URL value in a URL attribute, ...). Functions that produce trusted markup,
// such as a formatter's safeHTML, return values of these types:
//
//   return Value::OwnedString(tmpl::HTMLType(), std::move(markup));
//
// The escaping functions are what the escaper pass appends to the pipelines
// of actions; their names ("_html_template_htmlescaper", ...) are Go's and
// show in execution errors, as in Go.
#ifndef QUILLET_SRC_TMPL_HTML_ESCAPE_H_
#define QUILLET_SRC_TMPL_HTML_ESCAPE_H_

#include <span>
#include <string>
#include <string_view>

#include "src/tmpl/template.h"
#include "src/tmpl/value.h"

namespace quillet::tmpl {

// template.HTML: a document fragment.
const Type* HTMLType();
// template.HTMLAttr: one or more attributes, e.g. ` dir="ltr"`.
const Type* HTMLAttrType();
// template.URL: a URL, including ones with schemes other than http, https
// and mailto.
const Type* URLType();
// template.JS: a JavaScript expression.
const Type* JSType();
// template.JSStr: the text of a JavaScript string literal, between quotes.
const Type* JSStrType();
// template.CSS: a stylesheet, rule, declarations or value.
const Type* CSSType();
// template.Srcset: a srcset attribute value.
const Type* SrcsetType();

namespace html {

// The escaping functions, by the names the escaper pass uses.
const FuncMap& EscaperFuncs();

// Which escaper an action's pipeline ends with, for the executor's fast path
// and for tests.
enum class Escaper : uint8_t {
  kNone,
  kAttr,          // quoted attribute value
  kComment,       // inside a comment: nothing
  kCSS,           // inside a CSS string or url(...)
  kCSSValue,      // a CSS value: filtered
  kHTML,          // element text
  kHTMLName,      // attribute name: filtered
  kJSRegexp,      // inside a JavaScript regular expression
  kJSStr,         // inside a JavaScript string
  kJSVal,         // a JavaScript value
  kNospace,       // unquoted attribute value
  kRCDATA,        // <title>, <textarea>
  kSrcset,        // srcset value: filtered
  kURL,           // URL query or fragment part
  kURLFilter,     // URL scheme check
  kURLNormalizer, // URL normalisation
};

// Applies one escaper to the arguments (the pipeline's value, or the
// operands of a call), as the function of that name does.
std::string Escape(Escaper e, std::span<const Value> args);

// The plain text of HTML: its tags and comments removed (used when an HTML
// value lands in an attribute).
std::string StripTags(std::string_view html);

// JSON encoding as Go's encoding/json writes it (HTML-safe string escaping,
// sorted map keys, records as objects); false and an error text for values
// JSON cannot hold.
bool AppendJSON(std::string& out, const Value& v, std::string* error);

}  // namespace html
}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_HTML_ESCAPE_H_
