/*
 * Keeps a template's functions and parsed trees in one Set and hands the real work to ParseTrees
 * and ExecuteTree. Parse resolves function names through LookupFunc, so Funcs has to run before
 * it, and trees are merged into the set only once the whole text has parsed. Execution looks trees
 * up by name, both the starting one and those the text invokes, so a later definition also reaches
 * templates parsed before it.
 */
#include "src/tmpl/template.h"

#include <fmt/format.h>

#include "src/tmpl/exec.h"
#include "src/tmpl/parse.h"
#include "src/base/gofmt.h"
#include "src/tmpl/print.h"

namespace quillet::tmpl {

// Held through a shared_ptr, so a copy of a Template works on the same functions and trees as its
// source.
struct Template::Set {
  FuncMap funcs;
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees;
};

Template::Template(std::string name) : set_(std::make_shared<Set>()), name_(std::move(name)) {}

Template& Template::Funcs(const FuncMap& funcs) {
  for (const auto& [k, v] : funcs) set_->funcs[k] = v;
  return *this;
}

std::shared_ptr<const Function> Template::LookupFunc(std::string_view name) const {
  if (auto it = set_->funcs.find(name); it != set_->funcs.end()) return it->second;
  const FuncMap& b = Builtins();
  if (auto it = b.find(name); it != b.end()) return it->second;
  return nullptr;
}

base::Status Template::Parse(std::string_view text) {
  auto trees = ParseTrees(name_, text, [this](std::string_view n) { return LookupFunc(n); });
  if (!trees) return base::Fail(trees.error());
  for (auto& t : *trees) {
    auto it = set_->trees.find(t->name);
    // An empty definition does not replace an existing one.
    if (it != set_->trees.end() && IsEmptyTree(t->root.get()) && it->second) continue;
    std::string key = t->name;
    set_->trees[key] = std::move(t);
  }
  return {};
}

Tree* Template::LookupTree(std::string_view name) const {
  auto it = set_->trees.find(name);
  return it == set_->trees.end() ? nullptr : it->second.get();
}

// Replacing a tree destroys the old one, so a pointer LookupTree returned earlier for that name
// dangles afterwards.
void Template::AddTree(std::unique_ptr<Tree> tree) {
  std::string key = tree->name;
  set_->trees[key] = std::move(tree);
}

std::vector<std::string> Template::TemplateNames() const {
  std::vector<std::string> names;
  for (const auto& [k, v] : set_->trees) names.push_back(k);
  return names;
}

base::Status Template::Execute(std::string& out, const Value& data) const {
  return ExecuteTemplate(out, name_, data);
}

base::Status Template::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  const Tree* tree = LookupTree(name);
  if (!tree) {
    std::string q, n;
    base::AppendGoQuote(q, name);
    base::AppendGoQuote(n, name_);
    return base::Fail(base::Error(fmt::format("template: no template {} associated with template {}", q, n)));
  }
  // A tree can be in the set without a root; this turns it into an error before ExecuteTree sees
  // it.
  if (!tree->root) {
    std::string q;
    base::AppendGoQuote(q, name);
    return base::Fail(base::Error(fmt::format("template: {}: {} is an incomplete or empty template", name, q)));
  }
  TreeLookup lookup = [this](std::string_view n) -> const Tree* { return LookupTree(n); };
  return ExecuteTree(*tree, lookup, out, data);
}

}  // namespace quillet::tmpl
