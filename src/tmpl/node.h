// The parse tree of a template, shaped like Go's text/template/parse tree.
//
// Trees are built by the parser and walked by the executor; between the two
// a rewriting pass (the HTML escaper) may change them: nodes are plain
// structures with owned children, and a pipeline's commands may be appended
// or replaced. Every node records its byte offset in the source; the source
// itself is shared by all trees parsed from it, so that execution errors can
// give a line and column.
#ifndef QUILLET_SRC_TMPL_NODE_H_
#define QUILLET_SRC_TMPL_NODE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/tmpl/value.h"

namespace quillet::tmpl {

enum class NodeType : uint8_t {
  kText,
  kAction,
  kBool,
  kChain,
  kCommand,
  kDot,
  kField,
  kIdentifier,
  kIf,
  kList,
  kNil,
  kNumber,
  kPipe,
  kRange,
  kString,
  kTemplate,
  kVariable,
  kWith,
  kComment,
  kBreak,
  kContinue,
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  // Go's rendering of the node, used in error texts.
  virtual std::string String() const = 0;

  NodeType type;
  size_t pos;  // byte offset in the source
};

using NodePtr = std::unique_ptr<Node>;

// Lists and pipelines, through which every nesting passes, destroy their
// children recursively only while the stack allows (a template may nest far
// deeper than a thread's stack could unwind node by node); below that, one
// of them takes over the children of every list and pipeline destroyed under
// it and destroys them in a loop.

struct ListNode final : Node {
  explicit ListNode(size_t p) : Node(NodeType::kList, p) {}
  std::string String() const override;
  ~ListNode() override;
  std::vector<NodePtr> nodes;
};

struct TextNode final : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  std::string text;
};

struct CommentNode final : Node {
  CommentNode(size_t p, std::string t) : Node(NodeType::kComment, p), text(std::move(t)) {}
  std::string String() const override { return "{{" + text + "}}"; }
  std::string text;
};

struct VariableNode final : Node {
  VariableNode(size_t p, std::vector<std::string> i) : Node(NodeType::kVariable, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;  // "$x", then field names
};

struct CommandNode final : Node {
  explicit CommandNode(size_t p) : Node(NodeType::kCommand, p) {}
  std::string String() const override;
  std::vector<NodePtr> args;
};

struct PipeNode final : Node {
  PipeNode(size_t p, int l) : Node(NodeType::kPipe, p), line(l) {}
  std::string String() const override;
  ~PipeNode() override;
  int line;
  bool is_assign = false;  // "=" rather than ":="
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode final : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pp) : Node(NodeType::kAction, p), line(l), pipe(std::move(pp)) {}
  std::string String() const override { return "{{" + pipe->String() + "}}"; }
  int line;
  std::unique_ptr<PipeNode> pipe;
};

// A function name. The parser resolves it against the function map (or the
// built-ins) it was given; a rewriting pass that adds a command sets `fn`.
struct IdentifierNode final : Node {
  IdentifierNode(size_t p, std::string i) : Node(NodeType::kIdentifier, p), ident(std::move(i)) {}
  std::string String() const override { return ident; }
  std::string ident;
  std::shared_ptr<const Function> fn;
  // Built-ins the executor evaluates itself (short-circuit and/or, call).
  enum class Special : uint8_t { kNone, kAnd, kOr, kCall } special = Special::kNone;
};

struct DotNode final : Node {
  explicit DotNode(size_t p) : Node(NodeType::kDot, p) {}
  std::string String() const override { return "."; }
};

struct NilNode final : Node {
  explicit NilNode(size_t p) : Node(NodeType::kNil, p) {}
  std::string String() const override { return "nil"; }
};

struct FieldNode final : Node {
  FieldNode(size_t p, std::vector<std::string> i) : Node(NodeType::kField, p), ident(std::move(i)) {}
  std::string String() const override;
  std::vector<std::string> ident;  // without the dots
};

struct ChainNode final : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  std::string String() const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode final : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::kBool, p), value(v) {}
  std::string String() const override { return value ? "true" : "false"; }
  bool value;
};

struct NumberNode final : Node {
  NumberNode(size_t p, std::string t) : Node(NodeType::kNumber, p), text(std::move(t)) {}
  std::string String() const override { return text; }
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double float_value = 0;
  double imag_value = 0;
  std::string text;
};

struct StringNode final : Node {
  StringNode(size_t p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  std::string String() const override { return quoted; }
  std::string quoted;  // as written
  std::string text;    // unquoted
};

// if, range and with.
struct BranchNode final : Node {
  BranchNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  std::string String() const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct BreakNode final : Node {
  BreakNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  std::string String() const override { return type == NodeType::kBreak ? "{{break}}" : "{{continue}}"; }
  int line;
};

struct TemplateNode final : Node {
  TemplateNode(size_t p, int l, std::string n) : Node(NodeType::kTemplate, p), line(l), name(std::move(n)) {}
  std::string String() const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
};

// One named template's tree.
struct Tree {
  std::string name;
  std::unique_ptr<ListNode> root;
  // The whole text this tree was parsed from (shared by the trees of one
  // parse), for error positions.
  std::shared_ptr<const std::string> source;
  // The name given to the parse that made the tree (the enclosing template
  // of a {{define}}), which error positions name as Go's do; `name` when
  // empty.
  std::string parse_name;

  // "name:line:col" of a node of this tree.
  std::string Location(const Node& n) const;
};

// A deep copy of a node and its children (the escaper derives templates by
// copying trees).
NodePtr CopyNode(const Node& n);
std::unique_ptr<ListNode> CopyList(const ListNode& n);

// True when a tree holds only text that is white space (and nothing else);
// such a definition may be replaced without a "multiple definition" error.
bool IsEmptyTree(const Node* n);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_NODE_H_
