/*
 * Turns template source into parse trees by recursive descent. run lexes the whole text, then
 * parseTop reads text and actions; control structures read their bodies through itemList, which
 * stops at an end or else marker, and expressions go down through pipeline, command, operand and
 * term, with term returning to pipeline for parentheses. The methods share one cursor over the
 * items, the list of visible variable names, the range depth and the trees collected from
 * definitions and blocks. Syntax errors are thrown as ParseFailure and become an error result in
 * run, so a failed parse yields no trees.
 */
#include "src/tmpl/parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "src/tmpl/lex.h"
#include "src/base/gofmt.h"
#include "src/base/strconv.h"
#include "src/tmpl/print.h"
#include "src/tmpl/stack.h"
#include "src/tmpl/strconv.h"

namespace quillet::tmpl {
namespace {

// Nested parentheses: the limit later Go releases set (1.19 had none and
// overflowed its stack on deep enough input).
constexpr int kMaxParenDepth = 10000;
// Nested actions (control structures and their else-if chains): Go has no
// limit short of its own stack, which fails somewhere past a million levels;
// ours is fixed there, so that hostile input is an error rather than an
// unbounded use of memory.
constexpr int kMaxNestingDepth = 1000000;

struct ParseFailure {
  std::string message;  // complete text
};

std::string itemString(const Item& it) {
  switch (it.type) {
    case ItemType::kEOF:
      return "EOF";
    case ItemType::kError:
      return std::string(it.text);
    default:
      break;
  }
  // Relies on the order of ItemType: the keywords come last, starting at kBlock. A new non-keyword
  // type has to go before it, or it would be shown in angle brackets.
  if (it.type >= ItemType::kBlock) return "<" + std::string(it.text) + ">";
  std::string q;
  size_t runes = 0, i = 0;
  // Steps by whole runes so that the cut does not split a UTF-8 sequence. Ten runes at most are
  // shown: abcdefghijkl becomes "abcdefghij"...
  while (i < it.text.size() && runes < 10) {
    size_t w;
    DecodeRune(it.text.substr(i), &w);
    i += w;
    ++runes;
  }
  base::AppendGoQuote(q, it.text.substr(0, i));
  if (i < it.text.size()) q += "...";
  return q;
}

// Nodes that mark where a list ends; never stored in a tree.
struct EndNode final : Node {
  // kText is only a placeholder. The markers are recognised by dynamic_cast; a check of the type
  // field would take one for a TextNode.
  explicit EndNode(size_t p) : Node(NodeType::kText, p) {}
  std::string String() const override { return "{{end}}"; }
};
struct ElseNode final : Node {
  ElseNode(size_t p, int l) : Node(NodeType::kText, p), line(l) {}
  std::string String() const override { return "{{else}}"; }
  int line;
};

// Good for one run, as the cursor and the trees are not reset. Methods hold references to items
// across further reads, which works because items_ does not change after lexing. Item texts view
// source_ or lex_error_, so those must stay in place as well.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text, const FuncResolver& funcs)
      : name_(name), funcs_(funcs), source_(std::make_shared<const std::string>(text)) {}

  base::Result<std::vector<std::unique_ptr<Tree>>> run() {
    // A lexing error is not reported here: it is the last item, and unexpected raises it when the
    // parse gets there, so an earlier syntax error wins.
    items_ = Lex(*source_, &lex_error_);
    try {
      auto main = std::make_unique<Tree>();
      main->name = name_;
      main->source = source_;
      main->parse_name = name_;
      main->root = parseTop();
      add(std::move(main), /*is_main=*/true);
    } catch (const ParseFailure& f) {
      return base::Fail(base::Error(f.message));
    } catch (const NoFreshStack& e) {
      return base::Fail(base::Error(fmt::format("template: {}: no thread for a deeper recursion: {}", name_,
                                                std::strerror(e.error))));
    }
    // The main tree goes first.
    std::vector<std::unique_ptr<Tree>> out;
    for (auto& t : trees_) {
      if (t->name == name_) out.insert(out.begin(), std::move(t));
      else out.push_back(std::move(t));
    }
    if (out.empty() || out[0]->name != name_) {
      auto empty = std::make_unique<Tree>();
      empty->name = name_;
      empty->source = source_;
      empty->parse_name = name_;
      empty->root = std::make_unique<ListNode>(0);
      out.insert(out.begin(), std::move(empty));
    }
    return out;
  }

 private:
  // ---- tokens ----
  const Item& next() {
    // At the end of the items the cursor stays put and the last item is returned again. last_ also
    // feeds errorf, and backup leaves it alone, so errors name the line of the item most recently
    // read, even one put back.
    if (idx_ < items_.size()) last_ = &items_[idx_++];
    return *last_;
  }
  void backup() { --idx_; }
  const Item& peek() const { return items_[std::min(idx_, items_.size() - 1)]; }
  const Item& nextNonSpace() {
    for (;;) {
      const Item& it = next();
      if (it.type != ItemType::kSpace) return it;
    }
  }
  // Not a pure look-ahead: the spaces before the item are consumed and just the item itself is put
  // back. Code to which a space matters has to call peek first.
  const Item& peekNonSpace() {
    const Item& it = nextNonSpace();
    backup();
    return it;
  }

  [[noreturn]] void errorf(const std::string& msg) {
    int line = last_ ? last_->line : 1;
    throw ParseFailure{fmt::format("template: {}:{}: {}", name_, line, msg)};
  }
  [[noreturn]] void unexpected(const Item& it, std::string_view context) {
    if (it.type == ItemType::kError) {
      last_ = &it;
      // A lexing error on a later line than its action started names where
      // that was ("unclosed action started at t:1").
      std::string extra;
      if (action_line_ != 0 && action_line_ != it.line) {
        extra = fmt::format(" in action started at {}:{}", name_, action_line_);
        if (it.text.ends_with(" action")) extra.erase(0, std::string_view(" in action").size());
      }
      errorf(std::string(it.text) + extra);
    }
    errorf(fmt::format("unexpected {} in {}", itemString(it), context));
  }
  const Item& expect(ItemType t, std::string_view context) {
    const Item& it = nextNonSpace();
    if (it.type != t) unexpected(it, context);
    return it;
  }

  // One level deeper in the recursive descent: counted against `limit`,
  // and on a fresh stack when this one runs low.
  template <typename F>
  NodePtr nested(int& depth, int limit, F&& step) {
    if (depth >= limit) errorf("max expression depth exceeded");
    ++depth;
    struct Restore {
      int& depth;
      ~Restore() { --depth; }
    } restore{depth};
    return Deeper(std::forward<F>(step));
  }

  // ---- trees ----
  void add(std::unique_ptr<Tree> t, bool is_main = false) {
    // One tree per name is kept. An empty one gives way to a later tree, in the same position; an
    // empty newcomer is dropped when the present tree has content; two trees with content are an
    // error.
    for (auto& existing : trees_) {
      if (existing->name != t->name) continue;
      if (IsEmptyTree(existing->root.get())) {
        existing = std::move(t);
        return;
      }
      if (!IsEmptyTree(t->root.get())) {
        errorf(fmt::format("template: multiple definition of template {}", quote(t->name)));
      }
      return;
    }
    (void)is_main;
    trees_.push_back(std::move(t));
  }

  static std::string quote(std::string_view s) {
    std::string q;
    base::AppendGoQuote(q, s);
    return q;
  }

  std::unique_ptr<ListNode> parseTop() {
    auto root = std::make_unique<ListNode>(peek().pos);
    while (peek().type != ItemType::kEOF) {
      if (peek().type == ItemType::kLeftDelim) {
        next();
        // A definition is recognised only at the top level. Inside a body the same keyword goes
        // through action to pipeline, which rejects it.
        if (nextNonSpace().type == ItemType::kDefine) {
          parseDefinition();
          continue;
        }
        // Back up to the delimiter.
        while (items_[idx_ - 1].type != ItemType::kLeftDelim) backup();
        backup();
      }
      NodePtr n = textOrAction();
      if (!n) continue;
      if (dynamic_cast<EndNode*>(n.get()) || dynamic_cast<ElseNode*>(n.get())) {
        errorf(fmt::format("unexpected {}", n->String()));
      }
      root->nodes.push_back(std::move(n));
    }
    return root;
  }

  void parseDefinition() {
    const std::string_view context = "define clause";
    const Item& name = nextNonSpace();
    if (name.type != ItemType::kString && name.type != ItemType::kRawString) unexpected(name, context);
    std::string tname = unquoteOrFail(name.text);
    expect(ItemType::kRightDelim, context);
    // The body starts with only "$" visible and outside any range, so {{$x := 1}}{{define
    // "a"}}{{$x}}{{end}} fails on $x. The saved state is not put back when an error is thrown,
    // which does not matter because the parse ends there.
    auto saved_vars = std::move(vars_);
    vars_ = {"$"};
    int saved_range = range_depth_;
    range_depth_ = 0;
    auto tree = std::make_unique<Tree>();
    tree->name = tname;
    tree->source = source_;
    tree->parse_name = name_;
    NodePtr end;
    tree->root = itemList(&end);
    if (!dynamic_cast<EndNode*>(end.get())) errorf(fmt::format("unexpected {} in {}", end->String(), context));
    add(std::move(tree));
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
  }

  // Reads up to the {{end}} or {{else}} that closes this list and hands that marker to the caller,
  // who decides whether it is allowed. On return *end is set: running out of input throws instead.
  std::unique_ptr<ListNode> itemList(NodePtr* end) {
    auto list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (peekNonSpace().type != ItemType::kEOF) {
      NodePtr n = textOrAction();
      if (!n) continue;
      if (dynamic_cast<EndNode*>(n.get()) || dynamic_cast<ElseNode*>(n.get())) {
        *end = std::move(n);
        return list;
      }
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    const Item& it = nextNonSpace();
    switch (it.type) {
      case ItemType::kText:
        return std::make_unique<TextNode>(it.pos, std::string(it.text));
      case ItemType::kLeftDelim:
        return nested(depth_, kMaxNestingDepth, [this, line = it.line] {
          // Covers the action and, for a control structure, its body too. A nested action sets its
          // own line and clears it to 0 on leaving, not back to the outer line, so until another
          // action starts an error in the outer body names no start.
          action_line_ = line;
          struct Clear {
            int& line;
            ~Clear() { line = 0; }
          } clear{action_line_};
          return action();
        });
      case ItemType::kComment:
        return nullptr;
      default:
        unexpected(it, "input");
    }
  }

  NodePtr action() {
    const Item& it = nextNonSpace();
    switch (it.type) {
      case ItemType::kBlock:
        return blockControl();
      case ItemType::kBreak:
      case ItemType::kContinue:
        return breakControl(it);
      case ItemType::kElse:
        return elseControl();
      case ItemType::kEnd:
        return endControl();
      case ItemType::kIf:
        return branchControl(NodeType::kIf, "if");
      case ItemType::kRange:
        return branchControl(NodeType::kRange, "range");
      case ItemType::kTemplate:
        return templateControl();
      case ItemType::kWith:
        return branchControl(NodeType::kWith, "with");
      default:
        break;
    }
    backup();
    const Item& start = peek();
    size_t pos = start.pos;
    int line = start.line;
    return std::make_unique<ActionNode>(pos, line, pipeline("command", ItemType::kRightDelim));
  }

  NodePtr breakControl(const Item& kw) {
    bool is_break = kw.type == ItemType::kBreak;
    size_t pos = kw.pos;
    int line = kw.line;
    const Item& it = nextNonSpace();
    if (it.type != ItemType::kRightDelim) unexpected(it, is_break ? "{{break}}" : "{{continue}}");
    // Definitions and blocks set the range depth to 0 for their bodies, so a range around a block
    // does not make a break inside it valid.
    if (range_depth_ == 0) errorf(is_break ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
    return std::make_unique<BreakNode>(is_break ? NodeType::kBreak : NodeType::kContinue, pos, line);
  }

  NodePtr elseControl() {
    const Item& p = peekNonSpace();
    if (p.type == ItemType::kIf) {
      // "{{else if ...": the if belongs to the else branch and shares the end.
      return std::make_unique<ElseNode>(p.pos, p.line);
    }
    const Item& it = expect(ItemType::kRightDelim, "else");
    return std::make_unique<ElseNode>(it.pos, it.line);
  }

  NodePtr endControl() {
    const Item& it = expect(ItemType::kRightDelim, "end");
    return std::make_unique<EndNode>(it.pos);
  }

  NodePtr branchControl(NodeType type, std::string_view context) {
    // Marks the scope: names declared in the pipeline or in either branch are dropped at the end.
    // {{range $i, $e := .}} can grow vars_ from 1 entry to 3, and the resize below takes it back
    // to 1.
    size_t saved_vars = vars_.size();
    auto pipe = pipeline(context, ItemType::kRightDelim);
    // Raised after the pipeline and lowered before the else branch, since only the main body is a
    // place for break and continue of this range.
    if (type == NodeType::kRange) ++range_depth_;
    NodePtr next;
    auto list = itemList(&next);
    if (type == NodeType::kRange) --range_depth_;
    std::unique_ptr<ListNode> else_list;
    if (auto* e = dynamic_cast<ElseNode*>(next.get())) {
      // Only an if may go on with else if. After range or with, the unread if reaches itemList and
      // fails as unexpected <if> in input.
      if (type == NodeType::kIf && peekNonSpace().type == ItemType::kIf) {
        nextNonSpace();  // the "if"
        else_list = std::make_unique<ListNode>(e->pos);
        // The inner branchControl reads the one {{end}} of the chain, so none is expected here.
        // {{if a}}A{{else if b}}B{{end}} becomes an if whose else list holds one if. Each link
        // goes one level deeper, so long chains count against the nesting limit.
        else_list->nodes.push_back(nested(depth_, kMaxNestingDepth, [this] { return branchControl(NodeType::kIf, "if"); }));
      } else {
        NodePtr end;
        else_list = itemList(&end);
        if (!dynamic_cast<EndNode*>(end.get())) errorf(fmt::format("expected end; found {}", end->String()));
      }
    }
    vars_.resize(saved_vars);
    auto node = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    node->pipe = std::move(pipe);
    node->list = std::move(list);
    node->else_list = std::move(else_list);
    return node;
  }

  std::string templateName(const Item& it, std::string_view context) {
    if (it.type != ItemType::kString && it.type != ItemType::kRawString) unexpected(it, context);
    return unquoteOrFail(it.text);
  }

  NodePtr templateControl() {
    const std::string_view context = "template clause";
    const Item& tok = nextNonSpace();
    std::string name = templateName(tok, context);
    size_t pos = tok.pos;
    int line = tok.line;
    std::unique_ptr<PipeNode> pipe;
    // A bare {{template "x"}} is done once the delimiter is read, and pipe stays null. Otherwise
    // the item is the start of the argument and goes back for pipeline.
    if (nextNonSpace().type != ItemType::kRightDelim) {
      backup();
      pipe = pipeline(context, ItemType::kRightDelim);
    }
    auto node = std::make_unique<TemplateNode>(pos, line, std::move(name));
    node->pipe = std::move(pipe);
    return node;
  }

  // A block is a definition and its call in one: {{block "n" .X}}body{{end}} adds a tree named n
  // and returns the node for {{template "n" .X}}. The argument is required, as pipeline rejects an
  // empty one.
  NodePtr blockControl() {
    const std::string_view context = "block clause";
    const Item& tok = nextNonSpace();
    std::string name = templateName(tok, context);
    size_t pos = tok.pos;
    int line = tok.line;
    auto pipe = pipeline(context, ItemType::kRightDelim);
    // Cleared only after the argument was parsed, which may use the variables around the block;
    // the body may not.
    auto saved_vars = std::move(vars_);
    vars_ = {"$"};
    int saved_range = range_depth_;
    range_depth_ = 0;
    auto tree = std::make_unique<Tree>();
    tree->name = name;
    tree->source = source_;
    tree->parse_name = name_;
    NodePtr end;
    tree->root = itemList(&end);
    if (!dynamic_cast<EndNode*>(end.get())) errorf(fmt::format("unexpected {} in {}", end->String(), context));
    add(std::move(tree));
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    auto node = std::make_unique<TemplateNode>(pos, line, std::move(name));
    node->pipe = std::move(pipe);
    return node;
  }

  std::unique_ptr<PipeNode> pipeline(std::string_view context, ItemType end) {
    const Item& first = peekNonSpace();
    auto pipe = std::make_unique<PipeNode>(first.pos, first.line);
  decls:
    // A variable in front opens a declaration only if =, := or a comma follows. That takes reading
    // past it, so its index is kept and the cursor goes back there when it proves to be an
    // ordinary operand.
    if (const Item& v = peekNonSpace(); v.type == ItemType::kVariable) {
      nextNonSpace();
      size_t var_idx = idx_ - 1;
      const Item& after = peek();
      const Item& nx = peekNonSpace();
      if (nx.type == ItemType::kAssign || nx.type == ItemType::kDeclare) {
        pipe->is_assign = nx.type == ItemType::kAssign;
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(items_[var_idx].pos,
                                                            std::vector<std::string>{std::string(items_[var_idx].text)}));
        // Known before the value is parsed, so the parser accepts the name inside its own
        // initialiser. Duplicates are allowed: useVar only looks for a match, and scopes are cut
        // by length.
        vars_.emplace_back(items_[var_idx].text);
      } else if (nx.type == ItemType::kChar && nx.text == ",") {
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(items_[var_idx].pos,
                                                            std::vector<std::string>{std::string(items_[var_idx].text)}));
        vars_.emplace_back(items_[var_idx].text);
        // Two variables at most, and only in range. For $i, $e := . the comma stores $i, the size
        // is 1 and the jump goes back for $e, which := then stores.
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType t = peekNonSpace().type;
          if (t == ItemType::kVariable || t == ItemType::kRightDelim || t == ItemType::kRightParen) goto decls;
          errorf("range can only initialize variables");
        }
        errorf(fmt::format("too many declarations in {}", context));
      } else if (after.type == ItemType::kSpace) {
        idx_ = var_idx;
      } else {
        idx_ = var_idx;
      }
    }
    for (;;) {
      const Item& tok = nextNonSpace();
      if (tok.type == end) {
        checkPipeline(*pipe, context);
        return pipe;
      }
      switch (tok.type) {
        case ItemType::kBool:
        case ItemType::kCharConstant:
        case ItemType::kDot:
        case ItemType::kField:
        case ItemType::kIdentifier:
        case ItemType::kNumber:
        case ItemType::kComplex:
        case ItemType::kNil:
        case ItemType::kRawString:
        case ItemType::kString:
        case ItemType::kVariable:
        case ItemType::kLeftParen:
          // Put back for command, which reads it again as its first operand. command also consumes
          // a | behind it, so the next round starts on a new command or on the end.
          backup();
          pipe->cmds.push_back(command());
          break;
        default:
          unexpected(tok, context);
      }
    }
  }

  void checkPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) errorf(fmt::format("missing value for {}", context));
    // The first command may be a constant. Later ones are given the result of the one before and
    // so must be something to call: {{1 | 2}} fails at stage 2. args[0] exists because command
    // rejects an empty argument list.
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
        default:
          break;
      }
    }
  }

  // Operands must be separated by spaces. After an operand next is used, not nextNonSpace, so a
  // space leads to another operand, | ends the command and is consumed, and a closing delimiter or
  // parenthesis is left for pipeline; anything else is an error.
  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    for (;;) {
      peekNonSpace();
      if (NodePtr op = operand()) cmd->args.push_back(std::move(op));
      const Item& tok = next();
      if (tok.type == ItemType::kSpace) continue;
      if (tok.type == ItemType::kRightDelim || tok.type == ItemType::kRightParen) {
        backup();
      } else if (tok.type != ItemType::kPipe) {
        unexpected(tok, "operand");
      }
      break;
    }
    if (cmd->args.empty()) errorf("empty command");
    return cmd;
  }

  NodePtr operand() {
    NodePtr node = term();
    if (!node) return nullptr;
    // peek rather than peekNonSpace: .A.B is one operand, while .A .B is two.
    if (peek().type == ItemType::kField) {
      auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
      while (peek().type == ItemType::kField) chain->field.emplace_back(next().text.substr(1));
      switch (node->type) {
        case NodeType::kField: {
          auto* f = static_cast<FieldNode*>(node.get());
          std::vector<std::string> ident = std::move(f->ident);
          for (auto& s : chain->field) ident.push_back(std::move(s));
          return std::make_unique<FieldNode>(chain->pos, std::move(ident));
        }
        case NodeType::kVariable: {
          auto* v = static_cast<VariableNode*>(node.get());
          std::vector<std::string> ident = std::move(v->ident);
          for (auto& s : chain->field) ident.push_back(std::move(s));
          return std::make_unique<VariableNode>(chain->pos, std::move(ident));
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          errorf(fmt::format("unexpected . after term {}", quote(node->String())));
        default:
          // What is left, such as a parenthesised pipeline or a function name, cannot absorb the
          // fields and is wrapped: (f .X).Name.
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  NodePtr term() {
    const Item& tok = nextNonSpace();
    switch (tok.type) {
      case ItemType::kIdentifier: {
        auto fn = funcs_(tok.text);
        if (!fn) errorf(fmt::format("function {} not defined", quote(tok.text)));
        auto id = std::make_unique<IdentifierNode>(tok.pos, std::string(tok.text));
        id->fn = std::move(fn);
        if (tok.text == "and") id->special = IdentifierNode::Special::kAnd;
        if (tok.text == "or") id->special = IdentifierNode::Special::kOr;
        if (tok.text == "call") id->special = IdentifierNode::Special::kCall;
        // A user function named like a built-in replaces it.
        if (id->special != IdentifierNode::Special::kNone && id->fn->name() != "builtin:" + id->ident) {
          id->special = IdentifierNode::Special::kNone;
        }
        return id;
      }
      case ItemType::kDot:
        return std::make_unique<DotNode>(tok.pos);
      case ItemType::kNil:
        return std::make_unique<NilNode>(tok.pos);
      case ItemType::kVariable:
        return useVar(tok.pos, tok.text);
      case ItemType::kField:
        return std::make_unique<FieldNode>(tok.pos, std::vector<std::string>{std::string(tok.text.substr(1))});
      case ItemType::kBool:
        return std::make_unique<BoolNode>(tok.pos, tok.text == "true");
      case ItemType::kCharConstant:
      case ItemType::kNumber:
      case ItemType::kComplex:
        return number(tok);
      case ItemType::kLeftParen:
        return nested(paren_depth_, kMaxParenDepth,
                      [this]() -> NodePtr { return pipeline("parenthesized pipeline", ItemType::kRightParen); });
      case ItemType::kString:
      case ItemType::kRawString:
        return std::make_unique<StringNode>(tok.pos, std::string(tok.text), unquoteOrFail(tok.text));
      default:
        // No operand starts here. The item stays for the caller, and null is not an error.
        backup();
        return nullptr;
    }
  }

  NodePtr useVar(size_t pos, std::string_view name) {
    for (const auto& v : vars_) {
      if (v == name) return std::make_unique<VariableNode>(pos, std::vector<std::string>{std::string(name)});
    }
    errorf(fmt::format("undefined variable {}", quote(name)));
  }

  std::string unquoteOrFail(std::string_view text) {
    auto s = Unquote(text);
    if (!s) errorf("invalid syntax");
    return std::move(*s);
  }

  // A constant with both parts, read as Go reads it (fmt's scanning of a
  // complex number): a real part, a sign, an imaginary part and 'i', each
  // part then converted as strconv.ParseFloat does. The lexer has already
  // bounded the text to digits, points, exponents and signs.
  void scanComplex(NumberNode* n, std::string_view text) {
    size_t i = 0;
    auto accept = [&](std::string_view set) {
      if (i < text.size() && set.find(text[i]) != std::string_view::npos) {
        ++i;
        return true;
      }
      return false;
    };
    auto floatToken = [&] {
      size_t start = i;
      if (accept("nN") && accept("aA") && accept("nN")) return text.substr(start, i - start);
      accept("+-");
      if (accept("iI") && accept("nN") && accept("fF")) return text.substr(start, i - start);
      std::string_view digits = "0123456789_", exponent = "eEpP";
      if (accept("0") && accept("xX")) {
        digits = "0123456789aAbBcCdDeEfF_";
        exponent = "pP";
      }
      while (accept(digits)) {
      }
      if (accept(".")) {
        while (accept(digits)) {
        }
      }
      if (accept(exponent)) {
        accept("+-");
        while (accept("0123456789_")) {
        }
      }
      return text.substr(start, i - start);
    };
    std::string_view re = floatToken();
    // The sign belongs to the imaginary part: 1-2i splits into 1 and -2, with the final i checked
    // apart.
    size_t sign = i;
    if (!accept("+-")) errorf("syntax error scanning complex number");
    floatToken();
    std::string_view im = text.substr(sign, i - sign);
    if (!accept("i")) errorf("syntax error scanning complex number");
    auto convert = [&](std::string_view part) {
      double f;
      bool range;
      if (!ParseGoFloat(part, &f, &range)) {
        errorf(fmt::format("strconv.ParseFloat: parsing {}: {}", quote(part), range ? "value out of range" : "invalid syntax"));
      }
      return f;
    };
    // Converted in its own statement so that a bad real part is reported first; the order in which
    // call arguments are evaluated is not fixed.
    double r = convert(re);
    setComplex(n, r, convert(im));
  }

  // Go keeps what else a complex constant can stand for: with no imaginary
  // part it is also a float, and an integer when whole.
  static void setComplex(NumberNode* n, double re, double im) {
    n->is_complex = true;
    n->float_value = re;
    n->imag_value = im;
    if (im != 0) return;
    n->is_float = true;
    // The range is tested before the cast, which is undefined for values that do not fit. The
    // upper bound is 2^63 and itself excluded. 3+0i ends up complex, float, int and uint; -3+0i is
    // not uint; 2.5+0i is complex and float.
    if (re >= -9223372036854775808.0 && re < 9223372036854775808.0 && std::trunc(re) == re) {
      n->is_int = true;
      n->int_value = static_cast<int64_t>(re);
    }
    // -0 counts as an unsigned zero, as in Go.
    if (re >= 0 && re < 18446744073709551616.0 && std::trunc(re) == re) {
      n->is_uint = true;
      n->uint_value = static_cast<uint64_t>(re);
    }
  }

  NodePtr number(const Item& tok) {
    auto n = std::make_unique<NumberNode>(tok.pos, std::string(tok.text));
    std::string_view text = tok.text;
    if (tok.type == ItemType::kCharConstant) {
      size_t used = 0;
      auto r = UnquoteChar(text.substr(1), '\'', &used);
      if (!r) errorf("invalid syntax");
      // What follows the character must be exactly the closing quote. For 'a' one byte is used and
      // the rest is '; the value is 97 as int, uint and float.
      if (text.substr(1 + used) != "'") errorf(fmt::format("malformed character constant: {}", text));
      n->is_int = n->is_uint = n->is_float = true;
      n->int_value = static_cast<int64_t>(*r);
      n->uint_value = static_cast<uint64_t>(*r);
      n->float_value = static_cast<double>(*r);
      return n;
    }
    if (tok.type == ItemType::kComplex) {
      scanComplex(n.get(), text);
      return n;
    }
    // An imaginary constant is complex if its digits read as a float;
    // otherwise the number is tried as an integer and a float, and fails.
    if (text.ends_with('i')) {
      double im;
      if (ParseGoFloat(text.substr(0, text.size() - 1), &im)) {
        setComplex(n.get(), 0, im);
        return n;
      }
    }
    uint64_t u;
    if (base::ParseGoUint(text, 64, &u) == base::NumError::kNone) {
      n->is_uint = true;
      n->uint_value = u;
    }
    int64_t i;
    if (base::ParseGoInt(text, 64, &i) == base::NumError::kNone) {
      n->is_int = true;
      n->int_value = i;
      if (i == 0) {
        n->is_uint = true;
        n->uint_value = 0;
      }
    }
    if (n->is_int) {
      n->is_float = true;
      n->float_value = static_cast<double>(n->int_value);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float_value = static_cast<double>(n->uint_value);
    } else {
      double f;
      if (ParseGoFloat(text, &f)) {
        // An integer too large for 64 bits is an error, not a rounded float: 18446744073709551616
        // stops here, while 18446744073709551616.0 is kept as a float.
        if (text.find_first_of(".eEpP") == std::string_view::npos) {
          errorf(fmt::format("integer overflow: {}", quote(text)));
        }
        n->is_float = true;
        n->float_value = f;
        // Whole floats count as integers as well: 1e3 is also int and uint 1000, -2.0 is int but
        // not uint, 1.5 is neither. Bounds come before the cast, which is undefined outside the
        // target's range.
        if (!n->is_int && std::fabs(f) < 9.2233720368547758e18 && static_cast<double>(static_cast<int64_t>(f)) == f) {
          n->is_int = true;
          n->int_value = static_cast<int64_t>(f);
        }
        if (!n->is_uint && f >= 0 && f < 1.8446744073709552e19 &&
            static_cast<double>(static_cast<uint64_t>(f)) == f) {
          n->is_uint = true;
          n->uint_value = static_cast<uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) errorf(fmt::format("illegal number syntax: {}", quote(text)));
    return n;
  }

  std::string name_;
  const FuncResolver& funcs_;
  std::shared_ptr<const std::string> source_;
  std::string lex_error_;
  std::vector<Item> items_;
  size_t idx_ = 0;
  const Item* last_ = nullptr;
  // Names visible at this point, innermost last; "$" is present from the start and after every
  // reset.
  std::vector<std::string> vars_{"$"};
  int range_depth_ = 0;
  int action_line_ = 0;  // where the action being parsed started; 0 between actions
  int depth_ = 0;        // actions
  int paren_depth_ = 0;  // parentheses
  std::vector<std::unique_ptr<Tree>> trees_;
};

}  // namespace

// The parser is a temporary, yet the trees stay valid: they own their strings and share the source
// copy. Neither name nor text has to outlive the call.
base::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(std::string_view name, std::string_view text,
                                                             const FuncResolver& funcs) {
  return Parser(name, text, funcs).run();
}

}  // namespace quillet::tmpl
