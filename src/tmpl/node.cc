/*
 * Destroys, prints and deep-copies parse-tree nodes, and turns a node's byte offset into a name,
 * line and column. Templates can nest far deeper than a stack can recurse, so printing, copying
 * and destruction test StackLow on the way down: the first two then go on through Deeper, while
 * destruction switches to a loop over a thread-local list of orphans. Copying and the emptiness
 * test choose a cast from the type field, so that field must agree with the object's real class.
 */
#include "src/tmpl/node.h"

#include <algorithm>

#include "src/base/gofmt.h"
#include "src/tmpl/print.h"
#include "src/tmpl/stack.h"

namespace quillet::tmpl {
namespace {

// Children waiting to be destroyed by the outermost node destructor running
// on this thread, or null when none is running. A plain pointer: trees held
// in static storage are destroyed after this thread's thread-local objects.
thread_local std::vector<NodePtr>* t_orphans = nullptr;

// Needs t_orphans to be set, so it may run only inside the callback given to reap. Null pointers
// are skipped, which keeps the orphan list free of nulls.
template <typename T>
void adopt(std::unique_ptr<T>& p) {
  if (p) t_orphans->emplace_back(p.release());
}

template <typename T>
void adoptAll(std::vector<std::unique_ptr<T>>& v) {
  for (auto& p : v) adopt(p);
  v.clear();
}

// Children are destroyed the usual way, recursively, while the stack allows.
// Where it runs low, the dying node moves its children to the orphans and
// destroys them one at a time, each handing its own children over in turn.
template <typename Take>
void reap(Take take) {
  // A reap further up this thread's stack is already draining: hand over the children and return,
  // so that this destructor adds no depth. The members are then empty when their own destructors
  // run.
  if (t_orphans) {
    take();
    return;
  }
  if (!StackLow()) return;
  std::vector<NodePtr> orphans;
  t_orphans = &orphans;
  take();
  while (!orphans.empty()) {
    // The node leaves the vector before it is destroyed, since its destruction may push more
    // orphans and reallocate the storage. A branch node taken here destroys its pipeline and lists
    // at once, but those only hand their children over, so the depth stays bounded.
    NodePtr n = std::move(orphans.back());
    orphans.pop_back();
    n.reset();
  }
  t_orphans = nullptr;
}

}  // namespace

ListNode::~ListNode() {
  reap([this] { adoptAll(nodes); });
}
PipeNode::~PipeNode() {
  reap([this] {
    adoptAll(decl);
    adoptAll(cmds);
  });
}

std::string ListNode::String() const {
  if (StackLow()) return Deeper([this] { return String(); });
  std::string s;
  for (const auto& n : nodes) s += n->String();
  return s;
}

// Only whether lead is empty matters; its text is not written. A non-empty lead puts a dot before
// the first name too, so A and B give .A.B.
static std::string joinIdents(const std::vector<std::string>& ident, std::string_view lead) {
  std::string s;
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0 || !lead.empty()) s += '.';
    s += ident[i];
  }
  return s;
}

std::string VariableNode::String() const { return joinIdents(ident, ""); }

std::string FieldNode::String() const { return joinIdents(ident, "."); }

std::string ChainNode::String() const {
  std::string s = node->String();
  if (node->type == NodeType::kPipe) s = "(" + s + ")";
  for (const auto& f : field) s += "." + f;
  return s;
}

std::string PipeNode::String() const {
  if (StackLow()) return Deeper([this] { return String(); });
  std::string s;
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) s += ", ";
      s += decl[i]->String();
    }
    s += is_assign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) s += " | ";
    s += cmds[i]->String();
  }
  return s;
}

std::string CommandNode::String() const {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) s += ' ';
    // A pipeline prints without its parentheses, so they are put back here; otherwise f (g 1)
    // would print as f g 1, a different call.
    if (args[i]->type == NodeType::kPipe) {
      s += "(" + args[i]->String() + ")";
    } else {
      s += args[i]->String();
    }
  }
  return s;
}

std::string BranchNode::String() const {
  if (StackLow()) return Deeper([this] { return String(); });
  const char* name = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  // pipe and list must not be null here, unlike else_list. An else-if is stored as an else list
  // holding one if node, so it prints as {{else}}{{if ...}}...{{end}}{{end}}.
  std::string s = std::string("{{") + name + " " + pipe->String() + "}}" + list->String();
  if (else_list) s += "{{else}}" + else_list->String();
  return s + "{{end}}";
}

std::string TemplateNode::String() const {
  // The name as Go's %q writes it, escapes and all.
  std::string q;
  base::AppendGoQuote(q, name);
  if (!pipe) return "{{template " + q + "}}";
  return "{{template " + q + " " + pipe->String() + "}}";
}

std::string Tree::Location(const Node& n) const {
  std::string_view text = source ? std::string_view(*source) : std::string_view();
  size_t pos = std::min(n.pos, text.size());
  std::string_view before = text.substr(0, pos);
  int line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  size_t nl = before.rfind('\n');
  size_t col = nl == std::string_view::npos ? pos : pos - nl - 1;
  return (parse_name.empty() ? name : parse_name) + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// Null, an empty list, comments and blank text count as empty, in lists to any depth. Any other
// node makes the tree non-empty, even an if whose branches hold only spaces.
bool IsEmptyTree(const Node* n) {
  if (!n) return true;
  switch (n->type) {
    case NodeType::kList:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(c.get())) return false;
      }
      return true;
    case NodeType::kText: {
      const std::string& t = static_cast<const TextNode*>(n)->text;
      return std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    }
    case NodeType::kComment:
      return true;
    default:
      return false;
  }
}

}  // namespace quillet::tmpl

namespace quillet::tmpl {
namespace {

// Null yields null, which serves the template node's optional pipeline. Variables and commands are
// rebuilt directly, not through CopyNode, because the vectors hold their concrete types.
std::unique_ptr<PipeNode> copyPipe(const PipeNode* p) {
  if (!p) return nullptr;
  auto c = std::make_unique<PipeNode>(p->pos, p->line);
  c->is_assign = p->is_assign;
  for (const auto& d : p->decl) c->decl.push_back(std::make_unique<VariableNode>(d->pos, d->ident));
  for (const auto& cmd : p->cmds) {
    auto cc = std::make_unique<CommandNode>(cmd->pos);
    for (const auto& a : cmd->args) cc->args.push_back(CopyNode(*a));
    c->cmds.push_back(std::move(cc));
  }
  return c;
}

}  // namespace

std::unique_ptr<ListNode> CopyList(const ListNode& n) {
  if (StackLow()) return Deeper([&n] { return CopyList(n); });
  auto l = std::make_unique<ListNode>(n.pos);
  for (const auto& c : n.nodes) l->nodes.push_back(CopyNode(*c));
  return l;
}

// Offsets are kept, so a copy still locates correctly against the same source. A marker that
// borrows another node's type, such as the parser's end and else nodes, must not get here: the
// cast would be to the wrong class.
NodePtr CopyNode(const Node& n) {
  if (StackLow()) return Deeper([&n] { return CopyNode(n); });
  switch (n.type) {
    case NodeType::kList:
      return CopyList(static_cast<const ListNode&>(n));
    case NodeType::kText: {
      const auto& t = static_cast<const TextNode&>(n);
      return std::make_unique<TextNode>(t.pos, t.text);
    }
    case NodeType::kComment: {
      const auto& t = static_cast<const CommentNode&>(n);
      return std::make_unique<CommentNode>(t.pos, t.text);
    }
    case NodeType::kVariable: {
      const auto& v = static_cast<const VariableNode&>(n);
      return std::make_unique<VariableNode>(v.pos, v.ident);
    }
    case NodeType::kPipe:
      return copyPipe(static_cast<const PipeNode*>(&n));
    case NodeType::kCommand: {
      const auto& cmd = static_cast<const CommandNode&>(n);
      auto cc = std::make_unique<CommandNode>(cmd.pos);
      for (const auto& a : cmd.args) cc->args.push_back(CopyNode(*a));
      return cc;
    }
    case NodeType::kAction: {
      const auto& a = static_cast<const ActionNode&>(n);
      return std::make_unique<ActionNode>(a.pos, a.line, copyPipe(a.pipe.get()));
    }
    case NodeType::kIdentifier: {
      const auto& id = static_cast<const IdentifierNode&>(n);
      auto c = std::make_unique<IdentifierNode>(id.pos, id.ident);
      // The function object is shared with the original, not cloned. Both fields are set by hand
      // because the constructor leaves them at their defaults.
      c->fn = id.fn;
      c->special = id.special;
      return c;
    }
    case NodeType::kDot:
      return std::make_unique<DotNode>(n.pos);
    case NodeType::kNil:
      return std::make_unique<NilNode>(n.pos);
    case NodeType::kField: {
      const auto& f = static_cast<const FieldNode&>(n);
      return std::make_unique<FieldNode>(f.pos, f.ident);
    }
    case NodeType::kChain: {
      const auto& ch = static_cast<const ChainNode&>(n);
      auto c = std::make_unique<ChainNode>(ch.pos, CopyNode(*ch.node));
      c->field = ch.field;
      return c;
    }
    case NodeType::kBool: {
      const auto& b = static_cast<const BoolNode&>(n);
      return std::make_unique<BoolNode>(b.pos, b.value);
    }
    case NodeType::kNumber: {
      const auto& num = static_cast<const NumberNode&>(n);
      auto c = std::make_unique<NumberNode>(num.pos, num.text);
      c->is_int = num.is_int;
      c->is_uint = num.is_uint;
      c->is_float = num.is_float;
      c->is_complex = num.is_complex;
      c->int_value = num.int_value;
      c->uint_value = num.uint_value;
      c->float_value = num.float_value;
      c->imag_value = num.imag_value;
      return c;
    }
    case NodeType::kString: {
      const auto& s = static_cast<const StringNode&>(n);
      return std::make_unique<StringNode>(s.pos, s.quoted, s.text);
    }
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      const auto& b = static_cast<const BranchNode&>(n);
      auto c = std::make_unique<BranchNode>(b.type, b.pos, b.line);
      c->pipe = copyPipe(b.pipe.get());
      if (b.list) c->list = CopyList(*b.list);
      if (b.else_list) c->else_list = CopyList(*b.else_list);
      return c;
    }
    case NodeType::kBreak:
    case NodeType::kContinue: {
      const auto& b = static_cast<const BreakNode&>(n);
      return std::make_unique<BreakNode>(b.type, b.pos, b.line);
    }
    case NodeType::kTemplate: {
      const auto& t = static_cast<const TemplateNode&>(n);
      auto c = std::make_unique<TemplateNode>(t.pos, t.line, t.name);
      c->pipe = copyPipe(t.pipe.get());
      return c;
    }
  }
  // The cases above cover each declared node type; this is reached only by a value outside the
  // enum.
  return nullptr;
}

}  // namespace quillet::tmpl
