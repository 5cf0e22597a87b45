#include "src/tmpl/html_template.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "src/tmpl/exec.h"
#include "src/tmpl/html_context.h"
#include "src/base/gofmt.h"
#include "src/tmpl/print.h"
#include "src/tmpl/stack.h"

namespace quillet::tmpl {
namespace {

using html::Context;
using html::Delim;
using html::ErrorCode;
using html::JSCtx;
using html::State;
using html::URLPart;

std::string quote(std::string_view s) {
  std::string q;
  base::AppendGoQuote(q, s);
  return q;
}

// The escapers the two predefined functions stand in for.
std::string_view normalizeEscaper(std::string_view name) {
  if (name == "_html_template_attrescaper" || name == "_html_template_htmlescaper" ||
      name == "_html_template_rcdataescaper") {
    return "html";
  }
  if (name == "_html_template_urlescaper" || name == "_html_template_urlnormalizer") return "urlquery";
  return name;
}

bool isPredefinedEscaper(std::string_view name) { return name == "html" || name == "urlquery"; }

}  // namespace

namespace html {

struct TemplateSet {
  explicit TemplateSet(std::string n) : text(n), name(std::move(n)) {}

  Template text;
  std::string name;

  std::mutex mu;
  bool executed = false;
  // The outcome of escaping each template executed so far.
  std::map<std::string, base::Status, std::less<>> escaped;

  // What the escaper has learned so far, kept between escapes of different
  // templates of the set (as their calls may share derived templates).
  std::map<std::string, Context, std::less<>> output;
  std::map<std::string, Tree*, std::less<>> derived;
  // Derived trees not yet handed to the set, owned here.
  std::vector<std::unique_ptr<Tree>> pending;

  // The trees executions see, replaced (never changed) when escaping adds
  // derived trees, so that executions need no lock while another template
  // is being escaped.
  using TreeMap = std::map<std::string, const Tree*, std::less<>>;
  std::shared_ptr<const TreeMap> trees;

  void snapshotTrees() {
    auto m = std::make_shared<TreeMap>();
    for (const auto& n : text.TemplateNames()) (*m)[n] = text.LookupTree(n);
    trees = std::move(m);
  }

  base::Status escapeLocked(std::string_view name);
  std::shared_ptr<const Function> escaperFunc(std::string_view name) const {
    const FuncMap& m = html::EscaperFuncs();
    if (auto it = m.find(name); it != m.end()) return it->second;
    return text.LookupFunc(name);
  }
};

}  // namespace html

namespace {

// A list with Go's slice semantics: appending writes into the shared
// backing array while it has room. Go 1.19 records a continue by appending
// to the list of breaks, so a later break can overwrite the continue it
// recorded; the escaping errors follow from that, and are matched here.
class GoSlice {
 public:
  GoSlice Append(const Context& c) const {
    GoSlice r = *this;
    if (len_ < cap_) {
      (*arr_)[len_] = c;
    } else {
      size_t cap = cap_ == 0 ? 1 : cap_ < 256 ? cap_ * 2 : cap_ + (cap_ + 3 * 256) / 4;
      auto arr = std::make_shared<std::vector<Context>>(cap);
      for (size_t i = 0; i < len_; ++i) (*arr)[i] = (*arr_)[i];
      (*arr)[len_] = c;
      r.arr_ = std::move(arr);
      r.cap_ = cap;
    }
    r.len_ = len_ + 1;
    return r;
  }
  size_t size() const { return len_; }
  const Context& operator[](size_t i) const { return (*arr_)[i]; }

 private:
  std::shared_ptr<std::vector<Context>> arr_;
  size_t len_ = 0;
  size_t cap_ = 0;
};

struct RangeContext {
  RangeContext* outer = nullptr;
  GoSlice breaks;
  GoSlice continues;
};

// How the escaper works
//
// Escaping happens once per template, before its first execution, on the
// parse trees: it decides for every {{action}} which escaping functions its
// output must go through and appends them to the action's pipeline, so that
// executing the rewritten tree with the plain executor produces safe HTML.
//
// Contexts. The decision depends only on where the action's output lands,
// and that is a Context (html_context.h): the state of an HTML tokenizer
// (element text, inside a tag, an attribute value, a URL, JavaScript code or
// one of its strings, CSS, a comment, ...) together with how the current
// attribute value ends, which part of a URL we are in, whether a "/" in
// script would start a regular expression, and the kind of the current
// attribute and element. The walk carries a context from the start of a
// template (element text) through its nodes:
//   - literal text advances it through the tokenizer's transitions
//     (ContextAfterText), and may itself be rewritten (escapeText);
//   - an action does not change it (its output is escaped to stay inside
//     the context), except that a value in script is followed by a
//     division rather than a regular expression, and that an action in a
//     tag first nudges the context to where a value would be read;
//   - an action that prints in a context where no escaping is sound (a URL
//     whose part is unknown, a JS template literal) is an error.
//
// Joining. A conditional has several paths through it: {{if}} and {{with}}
// run one branch or the other, {{range}} runs its body zero or more times.
// Each path is walked from the same start context, and the contexts they
// end in are joined (join): equal contexts join to themselves; contexts
// that differ only in the URL part or only in the meaning of "/" join to
// "unknown" for that field (an error only if an action then prints there);
// contexts inside a tag are compared again as an action there would see
// them (a tag as an attribute name, "name=" as an unquoted value); any
// other difference is the error "branches end in different contexts". A
// path that ends in {{break}} or {{continue}} is dead: no output follows it
// there, so it joins as whatever the other path is, and the context at the
// break or continue is joined with the context after the loop instead.
//
// Loops. A range body must be safe however often it runs: it is walked once
// from the start context, joined with its breaks and continues, then walked
// a second time from where the first run ended; the second run must end in
// the same context (a fixed point), or the body would escape differently
// on its second iteration ("on range loop re-entry").
//
// Template calls. {{template "t"}} runs t's body in the caller's context,
// so t is escaped for that start context. A template called from several
// contexts gets a derived copy per start context, named after the context
// (Context::Mangle, "t$htmltemplate_stateAttr_delimDoubleQuote..."), and
// the call is renamed to it; the copy is escaped like any other template.
// The caller needs the context the call ends in. That is found by escaping
// the callee's body, which may call the callee again (recursion): the
// callee's end context is first assumed equal to its start context, the
// body is escaped under that assumption, and the assumption is checked
// against the result. If it fails, the context the trial ended in is
// assumed instead and the body escaped once more; if neither assumption is
// confirmed, there is no fixed point and the output context cannot be
// computed.
//
// Trials. Those trial walks (a loop body's second run, a template body
// under an assumption) must leave nothing behind when they fail. So a pass
// records its edits (escapers for actions, new names for calls, rewritten
// text) in maps instead of changing the trees, a trial runs in a child pass
// that starts from its parent's knowledge, and the child's findings are
// merged into the parent only when the trial is accepted. The edits are
// applied to the trees (commit) only after the whole template escaped
// without an error.
//
// One EscapePass is one such walk with its findings.
class EscapePass {
 public:
  explicit EscapePass(html::TemplateSet* ns) : ns_(ns) {}

  std::map<std::string, Context, std::less<>> output;
  std::map<std::string, Tree*, std::less<>> derived;
  std::set<std::string, std::less<>> called;
  std::map<ActionNode*, std::vector<std::string>> action_edits;
  std::map<TemplateNode*, std::string> template_edits;
  std::map<TextNode*, std::string> text_edits;
  RangeContext* range = nullptr;
  const Tree* tree = nullptr;  // the tree being walked, for error positions

  // Escapes the template `name` for the start context c; returns its end
  // context and the name of the (possibly derived) template to call. A
  // template already escaped for this start context (in this pass, or by an
  // earlier escape of the set) answers from `output` without another walk;
  // that is also where a recursive call finds the assumed end context.
  Context escapeTree(Context c, const Node* node, const std::string& name, int line, std::string* dname_out) {
    std::string dname = c.Mangle(name);
    called.insert(dname);
    if (auto it = output.find(dname); it != output.end()) {
      *dname_out = dname;
      return it->second;
    }
    Tree* t = lookup(name);
    if (!t || !t->root) {
      *dname_out = dname;
      return html::ErrorContext(ErrorCode::kNoSuchTemplate, node, tree, line,
                                fmt::format("no such template {}", quote(name)));
    }
    if (dname != name) {
      Tree* dt = lookup(dname);
      if (!dt) {
        auto copy = std::make_unique<Tree>();
        copy->name = dname;
        copy->source = t->source;
        copy->parse_name = t->parse_name.empty() ? t->name : t->parse_name;
        copy->root = CopyList(*t->root);
        dt = copy.get();
        ns_->pending.push_back(std::move(copy));
        derived[dname] = dt;
      }
      t = dt;
    }
    *dname_out = dname;
    return computeOutCtx(c, t);
  }

  // Applies the recorded edits to the trees and hands derived trees to the
  // set.
  void commit() {
    for (auto& [name, t] : derived) {
      for (auto it = ns_->pending.begin(); it != ns_->pending.end(); ++it) {
        if (it->get() == t) {
          ns_->text.AddTree(std::move(*it));
          ns_->pending.erase(it);
          break;
        }
      }
    }
    for (auto& [n, s] : action_edits) ensurePipelineContains(n->pipe.get(), s);
    for (auto& [n, name] : template_edits) n->name = name;
    for (auto& [n, s] : text_edits) n->text = s;
    called.clear();
    action_edits.clear();
    template_edits.clear();
    text_edits.clear();
  }

 private:
  Tree* lookup(std::string_view name) const {
    if (Tree* t = ns_->text.LookupTree(name)) return t;
    if (auto it = derived.find(name); it != derived.end()) return it->second;
    return nullptr;
  }

  // The context template t ends in when it starts in c, found as a fixed
  // point: first under the assumption that t ends where it starts, then
  // under the assumption that it ends where the first trial ended.
  Context computeOutCtx(const Context& c, Tree* t) {
    bool ok;
    Context c1 = escapeTemplateBody(c, t, &ok);
    if (!ok) {
      // Try the output context found as the assumed one: a fixed point.
      bool ok2;
      Context c2 = escapeTemplateBody(c1, t, &ok2);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::kError) {
      return html::ErrorContext(ErrorCode::kOutputContext, t->root.get(), t, 0,
                                fmt::format("cannot compute output context for template {}", t->name));
    }
    return c1;
  }

  Context escapeTemplateBody(const Context& c, Tree* t, bool* ok) {
    // A recursive call takes the output-cache path with the assumption that
    // the template ends where it starts, which holds for most templates.
    output[t->name] = c;
    std::string tname = t->name;
    auto filter = [&c, tname](EscapePass& e1, const Context& c1) {
      if (c1.state == State::kError) return false;
      // Without a recursive call, c1 is exact; with one, it must match the
      // assumption.
      if (!e1.called.contains(tname)) return true;
      return c == c1;
    };
    const Tree* saved = tree;
    tree = t;
    Context r = escapeListConditionally(c, t->root.get(), filter, ok);
    tree = saved;
    return r;
  }

  // Walks `list` from c in a child pass, and keeps the child's findings only
  // when `filter` accepts the context it ended in (no filter: never; the
  // caller only wants the end context).
  Context escapeListConditionally(const Context& c, const ListNode* list,
                                  const std::function<bool(EscapePass&, const Context&)>& filter, bool* ok) {
    EscapePass e1(ns_);
    e1.range = range;
    e1.output = output;
    e1.derived = derived;
    e1.tree = tree;
    Context r = e1.escapeList(c, list);
    *ok = filter && filter(e1, r);
    if (*ok) {
      for (auto& [k, v] : e1.output) output[k] = v;
      for (auto& [k, v] : e1.derived) derived[k] = v;
      for (auto& k : e1.called) called.insert(k);
      for (auto& [k, v] : e1.action_edits) action_edits[k] = v;
      for (auto& [k, v] : e1.template_edits) template_edits[k] = v;
      for (auto& [k, v] : e1.text_edits) text_edits[k] = v;
    }
    return r;
  }

 public:
  Context escape(const Context& c, Node* n) {
    switch (n->type) {
      case NodeType::kAction:
        return escapeAction(c, static_cast<ActionNode*>(n));
      case NodeType::kBreak:
      case NodeType::kContinue: {
        // The context here flows to the end of the enclosing loop (or back
        // to its start), not to the next node: record it for the loop's
        // join and continue dead.
        Context at = c;
        at.node = n;
        at.node_line = static_cast<BreakNode*>(n)->line;
        if (range) {
          if (n->type == NodeType::kBreak) {
            range->breaks = range->breaks.Append(at);
          } else {
            range->continues = range->breaks.Append(at);
          }
        }
        Context dead;
        dead.state = State::kDead;
        return dead;
      }
      case NodeType::kComment:
        return c;
      // Escaping recurses through these; it goes on on a fresh stack when
      // this one runs low.
      case NodeType::kIf:
        return Deeper([&] { return escapeBranch(c, static_cast<BranchNode*>(n), "if"); });
      case NodeType::kRange:
        return Deeper([&] { return escapeBranch(c, static_cast<BranchNode*>(n), "range"); });
      case NodeType::kWith:
        return Deeper([&] { return escapeBranch(c, static_cast<BranchNode*>(n), "with"); });
      case NodeType::kList:
        return Deeper([&] { return escapeList(c, static_cast<ListNode*>(n)); });
      case NodeType::kTemplate:
        return Deeper([&] { return escapeTemplate(c, static_cast<TemplateNode*>(n)); });
      case NodeType::kText:
        return escapeText(c, static_cast<TextNode*>(n));
      default:
        return c;
    }
  }

  Context escapeList(Context c, const ListNode* list) {
    if (!list) return c;
    for (const auto& m : list->nodes) {
      c = escape(c, m.get());
      if (c.state == State::kDead) break;
    }
    return c;
  }

 private:
  Context escapeAction(Context c, ActionNode* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    c = html::Nudge(c);
    // html and urlquery may only end a pipeline, and html may not end one
    // in an unquoted attribute value.
    const auto& cmds = n->pipe->cmds;
    for (size_t pos = 0; pos < cmds.size(); ++pos) {
      if (cmds[pos]->args.empty() || cmds[pos]->args[0]->type != NodeType::kIdentifier) continue;
      const std::string& ident = static_cast<const IdentifierNode*>(cmds[pos]->args[0].get())->ident;
      if (!isPredefinedEscaper(ident)) continue;
      if (pos + 1 < cmds.size() ||
          (c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd && ident == "html")) {
        return html::ErrorContext(ErrorCode::kPredefinedEscaper, n, tree, n->line,
                                  fmt::format("predefined escaper {} disallowed in template", quote(ident)));
      }
    }
    // The escapers for the context, innermost language first: a URL in a
    // quoted attribute is filtered for its scheme, normalised, and then
    // escaped for the attribute; the delimiter's escaper always comes last.
    std::vector<std::string> s;
    switch (c.state) {
      case State::kError:
        return c;
      case State::kURL:
      case State::kCSSDqStr:
      case State::kCSSSqStr:
      case State::kCSSDqURL:
      case State::kCSSSqURL:
      case State::kCSSURL:
        switch (c.url_part) {
          case URLPart::kNone:
            s.push_back("_html_template_urlfilter");
            [[fallthrough]];
          case URLPart::kPreQuery:
            if (c.state == State::kCSSDqStr || c.state == State::kCSSSqStr) {
              s.push_back("_html_template_cssescaper");
            } else {
              s.push_back("_html_template_urlnormalizer");
            }
            break;
          case URLPart::kQueryOrFrag:
            s.push_back("_html_template_urlescaper");
            break;
          case URLPart::kUnknown:
            return html::ErrorContext(ErrorCode::kAmbigContext, n, tree, n->line,
                                      fmt::format("{} appears in an ambiguous context within a URL", n->String()));
        }
        break;
      case State::kJS:
        s.push_back("_html_template_jsvalescaper");
        // A "/" after a value divides.
        c.js_ctx = JSCtx::kDivOp;
        break;
      case State::kJSDqStr:
      case State::kJSSqStr:
        s.push_back("_html_template_jsstrescaper");
        break;
      case State::kJSBqStr:
        return html::ErrorContext(ErrorCode::kJSTemplate, n, tree, n->line,
                                  fmt::format("{} appears in a JS template literal", n->String()));
      case State::kJSRegexp:
        s.push_back("_html_template_jsregexpescaper");
        break;
      case State::kCSS:
        s.push_back("_html_template_cssvaluefilter");
        break;
      case State::kText:
        s.push_back("_html_template_htmlescaper");
        break;
      case State::kRCDATA:
        s.push_back("_html_template_rcdataescaper");
        break;
      case State::kAttr:
        break;  // the delimiter decides
      case State::kAttrName:
      case State::kTag:
        c.state = State::kAttrName;
        s.push_back("_html_template_htmlnamefilter");
        break;
      case State::kSrcset:
        s.push_back("_html_template_srcsetescaper");
        break;
      default:
        if (html::IsComment(c.state)) s.push_back("_html_template_commentescaper");
        break;
    }
    switch (c.delim) {
      case Delim::kNone:
        break;
      case Delim::kSpaceOrTagEnd:
        s.push_back("_html_template_nospaceescaper");
        break;
      default:
        s.push_back("_html_template_attrescaper");
    }
    action_edits[n] = std::move(s);
    return c;
  }

  // Appends the escapers to a pipeline. A pipeline that already ends in html
  // or urlquery keeps it in place of the escaper it is equivalent to.
  void ensurePipelineContains(PipeNode* p, std::vector<std::string> s) {
    if (s.empty()) return;
    size_t keep = p->cmds.size();
    if (keep > 0) {
      CommandNode* last = p->cmds.back().get();
      if (!last->args.empty() && last->args[0]->type == NodeType::kIdentifier) {
        auto* id = static_cast<IdentifierNode*>(last->args[0].get());
        std::string esc = id->ident;
        if (isPredefinedEscaper(esc)) {
          if (p->cmds.size() == 1 && last->args.size() > 1) {
            // {{html .X .Y}} becomes {{_eval_args_ .X .Y | html}}.
            id->ident = "_eval_args_";
            id->fn = ns_->escaperFunc("_eval_args_");
            id->special = IdentifierNode::Special::kNone;
            p->cmds.push_back(newCommand(esc, p->pos));
            ++keep;
          }
          bool dup = false;
          for (auto& e : s) {
            if (normalizeEscaper(e) == normalizeEscaper(esc)) {
              e = esc;
              dup = true;
            }
          }
          // The escaper is appended with the others below.
          if (dup) --keep;
        }
      }
    }
    std::set<std::string, std::less<>> present;
    std::vector<std::unique_ptr<CommandNode>> cmds;
    for (size_t i = 0; i < keep; ++i) {
      CommandNode* cmd = p->cmds[i].get();
      if (!cmd->args.empty() && cmd->args[0]->type == NodeType::kIdentifier) {
        present.insert(std::string(normalizeEscaper(static_cast<IdentifierNode*>(cmd->args[0].get())->ident)));
      }
      cmds.push_back(std::move(p->cmds[i]));
    }
    for (const auto& name : s) {
      if (!present.contains(normalizeEscaper(name))) cmds.push_back(newCommand(name, p->pos));
    }
    p->cmds = std::move(cmds);
  }

  std::unique_ptr<CommandNode> newCommand(const std::string& name, size_t pos) {
    auto cmd = std::make_unique<CommandNode>(pos);
    auto id = std::make_unique<IdentifierNode>(pos, name);
    id->fn = ns_->escaperFunc(name);
    cmd->args.push_back(std::move(id));
    return cmd;
  }

  // Joins the contexts two paths end in, or reports that they cannot meet:
  // the first error wins, a dead path yields to the other, equal contexts
  // join to themselves, a difference in the URL part alone or in the
  // meaning of "/" alone makes that field unknown, and contexts inside a tag
  // are joined again as an action there would see them (nudged).
  Context join(const Context& a, const Context& b, const Node* node, std::string_view node_name) {
    if (a.state == State::kError) return a;
    if (b.state == State::kError) return b;
    if (a.state == State::kDead) return b;
    if (b.state == State::kDead) return a;
    if (a == b) return a;
    Context c = a;
    c.url_part = b.url_part;
    if (c == b) {
      c.url_part = URLPart::kUnknown;
      return c;
    }
    c = a;
    c.js_ctx = b.js_ctx;
    if (c == b) {
      c.js_ctx = JSCtx::kUnknown;
      return c;
    }
    // A context waiting for an attribute value may join one inside it:
    // <p title={{if .C}}{{.}}{{end}}
    Context na = html::Nudge(a), nb = html::Nudge(b);
    if (!(na == a && nb == b)) {
      Context e = join(na, nb, node, node_name);
      if (e.state != State::kError) return e;
    }
    return html::ErrorContext(ErrorCode::kBranchEnd, node, tree, 0,
                              fmt::format("{{{{{}}}}} branches end in different contexts: {}, {}", node_name,
                                          a.String(), b.String()));
  }

  // Joins the end of a range body with the contexts recorded at its
  // {{break}}s and {{continue}}s (all of which reach the end of the loop).
  Context joinRange(Context c0, const RangeContext& rc) {
    // Breaks and continues go back to the loop's start (which may then end).
    for (size_t i = 0; i < rc.breaks.size(); ++i) {
      const Context& c = rc.breaks[i];
      c0 = join(c0, c, c.node, "range");
      if (c0.state == State::kError) {
        c0.err->line = c.node_line;
        c0.err->description = "at range loop break: " + c0.err->description;
        return c0;
      }
    }
    for (size_t i = 0; i < rc.continues.size(); ++i) {
      const Context& c = rc.continues[i];
      c0 = join(c0, c, c.node, "range");
      if (c0.state == State::kError) {
        c0.err->line = c.node_line;
        c0.err->description = "at range loop continue: " + c0.err->description;
        return c0;
      }
    }
    return c0;
  }

  // {{if}}, {{with}} and {{range}}: the body and the else branch both start
  // from c and their ends are joined; a range body is also walked again
  // from its own end, which must lead to the same context.
  Context escapeBranch(const Context& c, BranchNode* n, std::string_view node_name) {
    bool is_range = n->type == NodeType::kRange;
    RangeContext rc1;
    if (is_range) {
      rc1.outer = range;
      range = &rc1;
    }
    Context c0 = escapeList(c, n->list.get());
    if (is_range) {
      if (c0.state != State::kError) c0 = joinRange(c0, rc1);
      range = rc1.outer;
      if (c0.state == State::kError) return c0;
      // The body may run again: running it from where it ends must end in
      // the same context.
      RangeContext rc2;
      rc2.outer = range;
      range = &rc2;
      bool ok;
      Context c1 = escapeListConditionally(c0, n->list.get(), nullptr, &ok);
      c0 = join(c0, c1, n, node_name);
      if (c0.state == State::kError) {
        range = rc2.outer;
        c0.err->line = n->line;
        c0.err->description = "on range loop re-entry: " + c0.err->description;
        return c0;
      }
      c0 = joinRange(c0, rc2);
      range = rc2.outer;
      if (c0.state == State::kError) return c0;
    }
    Context c1 = escapeList(c, n->else_list.get());
    return join(c0, c1, n, node_name);
  }

  // {{template "name"}}: the callee is escaped for the caller's context,
  // and the call renamed when that gives a derived template.
  Context escapeTemplate(const Context& c, TemplateNode* n) {
    std::string dname;
    Context r = escapeTree(c, n, n->name, n->line, &dname);
    if (dname != n->name) template_edits[n] = dname;
    return r;
  }

  // Follows the context through literal text, one transition at a time, and
  // rewrites the text where the template's author cannot have meant it
  // literally: comments (HTML ones, and JS or CSS ones outside attribute
  // values) are removed from the output, a JS or CSS block comment leaving
  // a space (or, for JS, a line break if it held one) so that the tokens
  // around it stay apart; a "<" in element text that starts no tag is
  // written as "&lt;". The rewrite is recorded, not applied, like every edit.
  Context escapeText(Context c, TextNode* n) {
    std::string_view s = n->text;
    size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      size_t nread;
      Context c1 = html::ContextAfterText(c, s.substr(i), &nread);
      size_t i1 = i + nread;
      if (c.state == State::kText || c.state == State::kRCDATA) {
        size_t end = i1;
        if (c1.state != c.state) {
          for (size_t j = end; j-- > i;) {
            if (s[j] == '<') {
              end = j;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !startsWithDoctype(s.substr(j))) {
            b.append(s.substr(written, j - written));
            b.append("&lt;");
            written = j + 1;
          }
        }
      } else if (html::IsComment(c.state) && c.delim == Delim::kNone) {
        switch (c.state) {
          case State::kJSBlockCmt:
            // A block comment holding a line break stands for a line break.
            if (hasLineTerminator(s.substr(written, i1 - written))) {
              b.push_back('\n');
            } else {
              b.push_back(' ');
            }
            break;
          case State::kCSSBlockCmt:
            b.push_back(' ');
            break;
          default:
            break;
        }
        written = i1;
      }
      if (c.state != c1.state && html::IsComment(c1.state) && c1.delim == Delim::kNone) {
        // Keep the text before the comment's opening.
        size_t cs = i1 - 2;
        if (c1.state == State::kHTMLCmt) cs -= 2;  // "<!--" rather than "/*" or "//"
        b.append(s.substr(written, cs - written));
        written = i1;
      }
      if (i == i1 && c.state == c1.state) {
        // Cannot happen with a sound state machine; stop rather than spin.
        return html::ErrorContext(ErrorCode::kBadHTML, n, tree, 0, "internal error: no progress in text");
      }
      c = c1;
      i = i1;
    }
    if (written != 0 && c.state != State::kError) {
      if (!html::IsComment(c.state) || c.delim != Delim::kNone) b.append(s.substr(written));
      text_edits[n] = std::move(b);
    }
    return c;
  }

  static bool startsWithDoctype(std::string_view s) {
    constexpr std::string_view kDoctype = "<!DOCTYPE";
    if (s.size() < kDoctype.size()) return false;
    for (size_t i = 0; i < kDoctype.size(); ++i) {
      char c = s[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kDoctype[i]) return false;
    }
    return true;
  }

  static bool hasLineTerminator(std::string_view s) {
    return s.find_first_of("\n\r") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
           s.find("\xE2\x80\xA9") != std::string_view::npos;
  }

  html::TemplateSet* ns_;
};

}  // namespace

// Escapes template `tname` of the set for the start of a document, once: the
// outcome (success, or the error) is kept and returned to later calls.
// Derived templates and output contexts found here stay in the set for later
// escapes of other templates, which may call the same templates.
base::Status html::TemplateSet::escapeLocked(std::string_view tname) {
  executed = true;
  if (auto it = escaped.find(tname); it != escaped.end()) return it->second;
  Tree* t = text.LookupTree(tname);
  if (!t && tname != name) {
    return base::Fail(base::Error(fmt::format("html/template: {} is undefined", quote(tname))));
  }
  if (!t || !t->root) {
    return base::Fail(base::Error(fmt::format("html/template: {} is an incomplete template", quote(tname))));
  }
  EscapePass e(this);
  e.output = output;
  e.derived = derived;
  e.tree = t;
  std::string dname;
  Context c = e.escapeTree(Context{}, t->root.get(), std::string(tname), 0, &dname);
  std::shared_ptr<html::EscapeError> err;
  if (c.err) {
    err = c.err;
    err->name = std::string(tname);
  } else if (c.state != State::kText) {
    err = std::make_shared<html::EscapeError>();
    err->code = ErrorCode::kEndContext;
    err->name = std::string(tname);
    err->description = "ends in a non-text context: " + c.String();
  }
  // What was learned stays for later escapes, even after an error.
  output = e.output;
  derived = e.derived;
  base::Status st;
  if (err) {
    st = base::Fail(base::Error(err->Message()));
  } else {
    e.commit();
    snapshotTrees();
    derived.clear();
    for (auto& [k, v] : e.derived) {
      if (!text.LookupTree(k)) derived[k] = v;
    }
  }
  escaped.emplace(std::string(tname), st);
  return st;
}

HTMLTemplate::HTMLTemplate(std::string name) : impl_(std::make_unique<html::TemplateSet>(std::move(name))) {}
HTMLTemplate::~HTMLTemplate() = default;

HTMLTemplate& HTMLTemplate::Funcs(const FuncMap& funcs) {
  impl_->text.Funcs(funcs);
  return *this;
}

base::Status HTMLTemplate::Parse(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->executed) return base::Fail(base::Error("html/template: cannot Parse after Execute"));
  }
  return impl_->text.Parse(text);
}

base::Status HTMLTemplate::Escape(std::string_view name) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->escapeLocked(name);
}

base::Status HTMLTemplate::Execute(std::string& out, const Value& data) const {
  if (!impl_->text.LookupTree(impl_->name)) {
    std::string q;
    base::AppendGoQuote(q, impl_->name);
    return base::Fail(base::Error(fmt::format("template: {} is an incomplete or empty template", q)));
  }
  return ExecuteTemplate(out, impl_->name, data);
}

base::Status HTMLTemplate::ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const {
  std::shared_ptr<const html::TemplateSet::TreeMap> trees;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (auto st = impl_->escapeLocked(name); !st) return st;
    trees = impl_->trees;
  }
  auto it = trees->find(name);
  TreeLookup lookup = [&trees](std::string_view n) -> const Tree* {
    auto t = trees->find(n);
    return t == trees->end() ? nullptr : t->second;
  };
  return ExecuteTree(*it->second, lookup, out, data);
}

const std::string& HTMLTemplate::name() const { return impl_->name; }

std::vector<std::string> HTMLTemplate::TemplateNames() const { return impl_->text.TemplateNames(); }

const Template& HTMLTemplate::text() const { return impl_->text; }

}  // namespace quillet::tmpl
