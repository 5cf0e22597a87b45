// A set of named templates in Go template syntax, HTML variant: the
// behaviour of Go's html/template. Templates parse as in the plain-text
// variant; before a template first executes, the escaper pass follows its
// text through HTML, attributes, URLs, JavaScript and CSS and appends to every
// action the escaping that suits where its output lands, so that data cannot
// change the structure of the document.
//
//   tmpl::HTMLTemplate t("page");
//   t.Funcs(html_funcs);                    // before Parse, as in Go
//   if (auto st = t.Parse(source); !st) ...
//   std::string out;
//   if (auto st = t.Execute(out, data); !st) ...
//
// Escaping errors are returned by the first execution of the template (and
// every later one) and read "html/template:NAME:LINE:COL: MESSAGE", e.g.
// "{{if}} branches end in different contexts: ..."; parse and execution
// errors read as in the plain-text variant.
//
// Values of the types in html_escape.h (HTMLType() and the others) pass
// their own context unescaped.
//
// Executions may run concurrently once Parse and Funcs calls are over; the
// first execution of each template escapes it under a lock.
#ifndef QUILLET_SRC_TMPL_HTML_TEMPLATE_H_
#define QUILLET_SRC_TMPL_HTML_TEMPLATE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/tmpl/html_escape.h"
#include "src/tmpl/template.h"
#include "src/tmpl/value.h"

namespace quillet::tmpl {

namespace html {
struct TemplateSet;
}  // namespace html

class HTMLTemplate {
 public:
  explicit HTMLTemplate(std::string name);
  ~HTMLTemplate();
  HTMLTemplate(const HTMLTemplate&) = delete;
  HTMLTemplate& operator=(const HTMLTemplate&) = delete;

  // As Template::Funcs.
  HTMLTemplate& Funcs(const FuncMap& funcs);
  // As Template::Parse; fails once a template of the set has executed.
  base::Status Parse(std::string_view text);

  // Escapes (on first use) and executes the principal template.
  base::Status Execute(std::string& out, const Value& data) const;
  // Escapes (on first use) and executes the named template.
  base::Status ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;

  // Runs the escaper over the named template and the templates it calls,
  // without executing it; the result is what its executions will return
  // for escaping.
  base::Status Escape(std::string_view name) const;

  const std::string& name() const;
  // Names of the set's templates, sorted (derived ones included once made).
  std::vector<std::string> TemplateNames() const;
  // The underlying plain set; its trees carry the escapers after escaping.
  const Template& text() const;

 private:
  std::unique_ptr<html::TemplateSet> impl_;
};

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_HTML_TEMPLATE_H_
