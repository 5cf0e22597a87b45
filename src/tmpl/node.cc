#include "src/tmpl/node.h"

#include <algorithm>

namespace quillet::tmpl {

std::string ListNode::String() const {
  std::string s;
  for (const auto& n : nodes) s += n->String();
  return s;
}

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
    if (args[i]->type == NodeType::kPipe) {
      s += "(" + args[i]->String() + ")";
    } else {
      s += args[i]->String();
    }
  }
  return s;
}

std::string BranchNode::String() const {
  const char* name = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  std::string s = std::string("{{") + name + " " + pipe->String() + "}}" + list->String();
  if (else_list) s += "{{else}}" + else_list->String();
  return s + "{{end}}";
}

std::string TemplateNode::String() const {
  std::string q;
  q += '"';
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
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
  return name + ":" + std::to_string(line) + ":" + std::to_string(col);
}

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
