// A set of named templates in Go template syntax, plain-text variant: the
// behaviour of Go's text/template (same output, same parse and execution
// errors) over the value model of value.h.
//
//   tmpl::Template t("latex");
//   t.Funcs(formatter_funcs);              // before Parse, as in Go
//   if (auto st = t.Parse(source); !st) return Fail(Wrap(st.error(), "..."));
//   std::string out;
//   if (auto st = t.Execute(out, data); !st) ...
//
// Parse errors read "template: NAME:LINE: MESSAGE"; execution errors read
// "template: NAME:LINE:COL: executing \"NAME\" at <ACTION>: MESSAGE". On an
// execution error, `out` holds what was rendered before it. When a function
// the template calls (directly, through `call`, or inside a template it
// invokes) fails, the execution error's message carries the function's
// message after "error calling NAME: ", and its cause() is the function's
// error itself, so base::Is finds that error's sentinels.
//
// A parsed Template may be executed by several threads at once, provided the
// data they see is not mutated meanwhile. Parse, Funcs and the tree accessors
// are not safe to call concurrently with anything else.
//
// How deep a template may nest or recurse is decided by Go's limits alone,
// not by the caller's stack: where that runs low, parsing and execution go
// on on a helper thread with a fresh stack while the calling thread waits.
// Functions of the map may therefore be called on such a thread (never two
// at once for one execution), so they must not depend on thread-local state
// of the caller.
#ifndef QUILLET_SRC_TMPL_TEMPLATE_H_
#define QUILLET_SRC_TMPL_TEMPLATE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/tmpl/node.h"
#include "src/tmpl/value.h"

namespace quillet::tmpl {

using FuncMap = std::map<std::string, std::shared_ptr<const Function>, std::less<>>;

// The built-in functions (and, or, not, len, index, slice, print, printf,
// println, html, js, urlquery, eq, ne, lt, le, gt, ge, call).
const FuncMap& Builtins();

class Template {
 public:
  // A new, empty set whose principal template is `name`.
  explicit Template(std::string name);

  // Adds functions to the set; later entries replace earlier ones and user
  // functions hide built-ins of the same name. Only parses after the call
  // see them.
  Template& Funcs(const FuncMap& funcs);

  // Parses `text` as the body of this template; {{define}} and {{block}}
  // add templates to the set (replacing earlier definitions, unless the new
  // one is empty). On failure the set is unchanged.
  base::Status Parse(std::string_view text);

  // Executes this template with `data` as dot, appending to `out`.
  base::Status Execute(std::string& out, const Value& data) const;
  // Executes the named template of the set.
  base::Status ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;

  const std::string& name() const { return name_; }

  // The tree of a template of the set, or null. Rewriting passes (the HTML
  // escaper) change trees in place before the first execution.
  Tree* LookupTree(std::string_view name) const;
  // Adds a tree to the set, replacing any of the same name (the HTML
  // escaper adds the templates it derives for other contexts).
  void AddTree(std::unique_ptr<Tree> tree);
  // Names of the set's templates, sorted.
  std::vector<std::string> TemplateNames() const;
  // The functions a parse resolves names against (user map over built-ins).
  std::shared_ptr<const Function> LookupFunc(std::string_view name) const;

 private:
  struct Set;
  std::shared_ptr<Set> set_;
  std::string name_;
};

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_TEMPLATE_H_
