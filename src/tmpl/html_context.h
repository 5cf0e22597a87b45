// The HTML escaper's model of where a byte of output lands: a small state
// machine over HTML, with nested JavaScript, CSS and URL states, fed with the
// template's literal text. The escaper pass (html_template.cc) runs it to
// pick the escaping function of every action; stripTags (html_escape.cc)
// runs it over trusted HTML to keep only its text.
//
// The names of the states and their printed form follow Go's html/template,
// because they appear in its error texts ("{{if}} branches end in different
// contexts: {stateURL delimDoubleQuote ...}") and in the names of derived
// templates.
#ifndef QUILLET_SRC_TMPL_HTML_CONTEXT_H_
#define QUILLET_SRC_TMPL_HTML_CONTEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "src/tmpl/node.h"

namespace quillet::tmpl::html {

enum class State : uint8_t {
  kText,         // element content
  kTag,          // inside a tag, before an attribute name
  kAttrName,     // inside an attribute name
  kAfterName,    // after an attribute name, before any "="
  kBeforeValue,  // after "=", before the value
  kHTMLCmt,      // inside <!-- -->
  kRCDATA,       // inside <title> or <textarea>
  kAttr,         // inside an attribute value of no special kind
  kURL,          // inside a URL attribute value
  kSrcset,       // inside a srcset attribute value
  kJS,           // JavaScript code
  kJSDqStr,      // "..."
  kJSSqStr,      // '...'
  kJSBqStr,      // `...`
  kJSRegexp,     // /.../
  kJSBlockCmt,   // /* */
  kJSLineCmt,    // //
  kCSS,          // CSS code
  kCSSDqStr,
  kCSSSqStr,
  kCSSDqURL,     // url("...")
  kCSSSqURL,     // url('...')
  kCSSURL,       // url(...)
  kCSSBlockCmt,
  kCSSLineCmt,
  kError,        // an error was found; the context's `err` says which
  kDead,         // after {{break}} or {{continue}}: no output reaches here
};

// How an attribute value ends.
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };

// Which part of a URL the output is in.
enum class URLPart : uint8_t { kNone, kPreQuery, kQueryOrFrag, kUnknown };

// Whether a "/" in JavaScript would start a regular expression or divide.
enum class JSCtx : uint8_t { kRegexp, kDivOp, kUnknown };

// The kind of the attribute whose value is being scanned.
enum class Attr : uint8_t { kNone, kScript, kScriptType, kStyle, kURL, kSrcset };

// Elements whose content is not parsed as HTML.
enum class Element : uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

// Go's html/template error codes.
enum class ErrorCode : uint8_t {
  kOK,
  kAmbigContext,
  kBadHTML,
  kBranchEnd,
  kEndContext,
  kNoSuchTemplate,
  kOutputContext,
  kPartialCharset,
  kPartialEscape,
  kRangeLoopReentry,
  kSlashAmbig,
  kPredefinedEscaper,
  kJSTemplate,
};

// An escaping error. With a node, it is reported at the node's position;
// otherwise at `line` (when not 0) of the template being escaped.
struct EscapeError {
  ErrorCode code = ErrorCode::kOK;
  const Node* node = nullptr;
  const Tree* tree = nullptr;  // the tree `node` belongs to
  std::string name;            // the template being escaped (set at the end)
  int line = 0;
  std::string description;

  // "html/template:NAME:LINE:COL: DESCRIPTION" and the shorter forms.
  std::string Message() const;
};

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  URLPart url_part = URLPart::kNone;
  JSCtx js_ctx = JSCtx::kRegexp;
  Attr attr = Attr::kNone;
  Element element = Element::kNone;
  // Set for State::kError. Errors compare by identity, as contexts do.
  std::shared_ptr<EscapeError> err;
  // The {{break}} or {{continue}} a dead context came from.
  const Node* node = nullptr;
  int node_line = 0;

  bool operator==(const Context& o) const {
    return state == o.state && delim == o.delim && url_part == o.url_part && js_ctx == o.js_ctx && attr == o.attr &&
           element == o.element && err == o.err;
  }

  // "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}".
  std::string String() const;
  // The name of the template `name` as escaped for this starting context.
  std::string Mangle(std::string_view name) const;
};

std::string_view StateName(State s);

// A context in State::kError.
Context ErrorContext(ErrorCode code, const Node* node, const Tree* tree, int line, std::string description);

bool IsComment(State s);
bool IsInTag(State s);

// Moves a context that is waiting for more input to the context an action
// placed there would see: a tag or after-name becomes an attribute name, a
// before-value an unquoted value.
Context Nudge(Context c);

// Advances over `text`, a piece of literal template text, and returns the
// context after the first transition together with the number of bytes it
// consumed (which may be 0 when only the state changes).
Context ContextAfterText(const Context& c, std::string_view text, size_t* consumed);

// One step of the state machine for the context's state, without the
// attribute-value and special-end-tag handling of ContextAfterText.
Context Transition(const Context& c, std::string_view text, size_t* consumed);

// The kind of content an attribute of this (lower-case) name holds, by Go's
// table and heuristics.
enum class ContentType : uint8_t { kPlain, kCSS, kHTML, kHTMLAttr, kJS, kJSStr, kURL, kSrcset, kUnsafe };
ContentType AttrType(std::string_view name);

bool IsHTMLSpace(char c);
bool IsJSIdentPart(char c);
// CSS escapes decoded.
std::string DecodeCSS(std::string_view s);
// Go's %.Nq: strconv.Quote of at most n runes of s.
std::string QuoteTrunc(std::string_view s, size_t n);

}  // namespace quillet::tmpl::html

#endif  // QUILLET_SRC_TMPL_HTML_CONTEXT_H_
