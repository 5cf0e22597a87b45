/*
 * Renders a parsed template tree into a caller-supplied string. ExecuteTree builds a State, whose
 * walk dispatches on node type and hands pipelines to evalPipeline; each command's result becomes
 * the last argument of the next, and printValue writes the final one. Variables live on one stack,
 * vars_, which blocks cut back to the height they found. Errors travel as ExecFailure exceptions
 * and become a Status only in ExecuteTree. Since errorf names the node last given to at(),
 * evaluation steps must call at() before they can fail.
 */
#include "src/tmpl/exec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/tmpl/print.h"
#include "src/tmpl/stack.h"

namespace quillet::tmpl {
namespace {

// Unwinds an execution to ExecuteTree. `cause` is the error of a function
// the template called, kept so that callers can still reach it (and test
// it for a sentinel) through the execution error that names the action.
struct ExecFailure {
  // The complete text, with template name, position and action already in it, so ExecuteTree
  // passes it on unchanged.
  std::string message;
  std::optional<base::Error> cause;
};

// Tells the caller of walk why walking stopped. Lists and if/with blocks hand kBreak and kContinue
// upwards untouched until a range consumes them.
enum class Flow { kNormal, kBreak, kContinue };

std::string quoteGo(std::string_view s) {
  std::string q;
  base::AppendGoQuote(q, s);
  return q;
}

// The printed form of a value in messages (fmt's %v).
std::string sprintV(const Value& v) {
  std::string s;
  Value arg = v;
  AppendPrintf(s, "%v", std::span<const Value>(&arg, 1));
  return s;
}

// Decides what becomes of a missing value: validateType, evalArg and builtinCall turn it into a
// typed nil for these kinds and report an error for the others.
bool canBeNil(const Type* t) {
  switch (t->kind()) {
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kList:
    case Kind::kMap:
    case Kind::kFunc:
      return true;
    default:
      return false;
  }
}

// What a static type reads as in an error: a value read out of an interface
// container is reported as the interface.
std::string staticTypeName(const Value& v) {
  if (v.boxed()) return Type::Any()->name();
  return v.type() ? v.type()->name() : "<nil>";
}

// The execution of one tree. A nested template call gets its own State, with its own variables and
// current node, but shares the lookup function and the output buffer. The trees must outlive it,
// because variable names and the current node point into them.
class State {
 public:
  State(const Tree* tree, const TreeLookup& lookup, std::string& out) : tree_(tree), lookup_(lookup), out_(out) {}

  void run(const Value& data) {
    // "$" sits at the bottom of the stack, below every mark taken later, so cutting back a block's
    // variables can't remove it.
    vars_.emplace_back("$", data);
    walk(data, tree_->root.get());
  }

 private:
  // ---- errors ----
  void at(const Node* n) { node_ = n; }

  // Builds the full message from the current node and throws, so code after a call is never
  // reached; switch cases and non-void functions here rely on that instead of a break or return. A
  // given cause is copied, so it may belong to a local result of the caller.
  [[noreturn]] void errorf(const std::string& msg, const base::Error* cause = nullptr) {
    std::string location = tree_->name;
    std::string context;
    if (node_) {
      location = tree_->Location(*node_);
      // The whole action, however long, as Go 1.19 prints it.
      context = node_->String();
    }
    std::string text;
    if (node_) {
      text = fmt::format("template: {}: executing {} at <{}>: {}", location, quoteGo(tree_->name), context, msg);
    } else {
      text = fmt::format("template: {}: {}", tree_->name, msg);
    }
    throw ExecFailure{std::move(text), cause ? std::optional<base::Error>(*cause) : std::nullopt};
  }

  // ---- variables ----
  const Value& varValue(std::string_view name) {
    // Searches from the newest entry down, so an inner declaration hides an outer one of the same
    // name. The returned reference holds only until vars_ next grows or shrinks.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) return vars_[i].second;
    }
    errorf(fmt::format("undefined variable: {}", name));
  }
  void setVar(std::string_view name, Value v) {
    // Overwrites the innermost variable of that name in place. An assignment inside an if or range
    // body to a variable declared outside it therefore survives the end of the block, whereas a
    // declaration made there is dropped.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) {
        vars_[i].second = std::move(v);
        return;
      }
    }
    errorf(fmt::format("undefined variable: {}", name));
  }

  // ---- walking ----
  Flow walk(const Value& dot, const Node* node) {
    switch (node->type) {
      case NodeType::kList:
        for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
          Flow f = walk(dot, n.get());
          // A break or continue skips the rest of the list, and each enclosing list too, up to the
          // range.
          if (f != Flow::kNormal) return f;
        }
        return Flow::kNormal;
      case NodeType::kText:
        out_ += static_cast<const TextNode*>(node)->text;
        return Flow::kNormal;
      case NodeType::kAction: {
        const auto* a = static_cast<const ActionNode*>(node);
        Value v = evalPipeline(dot, a->pipe.get());
        // An action that declares or assigns variables prints nothing. What it declares stays on
        // vars_ until the enclosing block cuts the stack back.
        if (a->pipe->decl.empty()) printValue(node, v);
        return Flow::kNormal;
      }
      // The nodes through which walking recurses go on on a fresh stack
      // when this one runs low.
      case NodeType::kIf:
      case NodeType::kWith:
        return Deeper([&] { return walkIfOrWith(dot, static_cast<const BranchNode*>(node)); });
      case NodeType::kRange:
        return Deeper([&] { return walkRange(dot, static_cast<const BranchNode*>(node)); });
      case NodeType::kTemplate:
        Deeper([&] { walkTemplate(dot, static_cast<const TemplateNode*>(node)); });
        return Flow::kNormal;
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kComment:
        return Flow::kNormal;
      default:
        at(node);
        errorf(fmt::format("unknown node: {}", node->String()));
    }
  }

  Flow walkIfOrWith(const Value& dot, const BranchNode* n) {
    // Taken before the pipeline runs, so that a variable declared in the if or with header is
    // visible in both branches and gone after the block.
    size_t mark = vars_.size();
    Value val = evalPipeline(dot, n->pipe.get());
    bool ok;
    bool truth = IsTrue(val, &ok);
    if (!ok) {
      at(n->pipe.get());
      errorf(fmt::format("if/with can't use {}", sprintV(val)));
    }
    Flow f = Flow::kNormal;
    if (truth) {
      // Only with moves dot to the tested value; its else branch, like both branches of if, keeps
      // the outer dot.
      f = walk(n->type == NodeType::kWith ? val : dot, n->list.get());
    } else if (n->else_list) {
      f = walk(dot, n->else_list.get());
    }
    vars_.resize(mark);
    return f;
  }

  // Runs one iteration; returns true to stop the loop.
  bool rangeIteration(const BranchNode* r, size_t mark, const Value& index, const Value& elem) {
    const auto& decl = r->pipe->decl;
    if (!decl.empty()) vars_[vars_.size() - 1].second = elem;
    if (decl.size() > 1) vars_[vars_.size() - 2].second = index;
    // Measured above the loop variables: what the body declares is removed after each iteration,
    // while the loop variables stay on top for the next one to overwrite.
    size_t inner = vars_.size();
    Flow f = walk(elem, r->list.get());
    vars_.resize(inner);
    (void)mark;
    // kContinue needs no handling of its own: the body has already stopped, and the loop simply
    // moves on.
    return f == Flow::kBreak;
  }

  Flow walkRange(const Value& dot, const BranchNode* r) {
    at(r);
    size_t mark = vars_.size();
    Value val = evalPipeline(dot, r->pipe.get());
    val = indirect(val);
    // Set on entering an iteration, so a loop left by break in its first round still counts as run
    // and doesn't take the else branch.
    bool ran = false;
    switch (val.kind()) {
      case Kind::kList: {
        size_t n = val.Len();
        // Elements of a list of interfaces are marked as boxed, so that an error about one of them
        // names the interface type and not the type of the value inside.
        bool boxed = val.type()->elem()->kind() == Kind::kInterface;
        for (size_t i = 0; i < n; ++i) {
          ran = true;
          Value elem = val.Index(i);
          elem.SetBoxed(boxed);
          if (rangeIteration(r, mark, Value::Int(static_cast<int64_t>(i)), elem)) break;
        }
        break;
      }
      case Kind::kMap: {
        if (val.Len() == 0) break;
        // The entries are copied out before the body runs, because they may need sorting: the
        // output should follow key order, not the order in which the map happens to store them.
        std::vector<std::pair<Value, Value>> entries;
        val.type()->map_ops().each(val.object(), [&](const Value& k, const Value& v) { entries.emplace_back(k, v); });
        if (!val.type()->map_ops().sorted) {
          std::stable_sort(entries.begin(), entries.end(),
                           [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
        }
        bool boxed = val.type()->elem()->kind() == Kind::kInterface;
        for (auto& [k, v] : entries) {
          ran = true;
          v.SetBoxed(boxed);
          if (rangeIteration(r, mark, k, v)) break;
        }
        break;
      }
      // No value counts as an empty collection, so only the else branch runs, if there is one.
      case Kind::kInvalid:
        break;
      default:
        errorf(fmt::format("range can't iterate over {}", sprintV(val)));
    }
    // As in Go, a break in the else branch ends this range, while a
    // continue goes on to the next iteration of an enclosing one.
    Flow f = Flow::kNormal;
    if (!ran && r->else_list) f = walk(dot, r->else_list.get());
    vars_.resize(mark);
    return f == Flow::kContinue ? f : Flow::kNormal;
  }

  // Runs the named template in a new State. The callee sees no variable of the caller, only "$"
  // set to the value passed, or to no value when the call has no pipeline. The callee's Flow is
  // dropped, so a break can't cross from a template into the range that called it.
  void walkTemplate(const Value& dot, const TemplateNode* t) {
    at(t);
    const Tree* tree = lookup_(t->name);
    if (!tree) errorf(fmt::format("template {} not defined", quoteGo(t->name)));
    // The top tree runs at depth 0 and each call adds one. A call made at depth 99999 still runs
    // its callee at 100000; a further call from there fails. The check comes before the argument
    // is evaluated.
    if (depth_ >= kMaxExecDepth) errorf(fmt::format("exceeded maximum template depth ({})", kMaxExecDepth));
    Value newDot = t->pipe ? evalPipeline(dot, t->pipe.get()) : Value();
    State inner(tree, lookup_, out_);
    inner.depth_ = depth_ + 1;
    inner.vars_.emplace_back("$", newDot);
    inner.walk(newDot, tree->root.get());
  }

  // ---- evaluation ----
  // Parenthesised pipelines recurse through here.
  Value evalPipeline(const Value& dot, const PipeNode* pipe) {
    if (!pipe) return Value();
    return Deeper([&] { return evalPipelineHere(dot, pipe); });
  }

  Value evalPipelineHere(const Value& dot, const PipeNode* pipe) {
    at(pipe);
    Value value;
    // Separates "no earlier stage" from "an earlier stage without a value". In "f | g", g gets a
    // piped argument even if f produced no value, so the argument count doesn't depend on the
    // data.
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
      // The pointer refers to the variable being assigned. This works because the command's result
      // is complete before it replaces the old value.
      value = evalCommand(dot, cmd.get(), have ? &value : nullptr);
      have = true;
      // Empty interfaces are unwrapped between stages, as Go does.
      if (value.kind() == Kind::kInterface) value = Value();
      value.SetBoxed(false);
    }
    // Every listed variable gets the whole result. For a range header with two variables this is a
    // placeholder that rangeIteration replaces with index and element.
    for (const auto& var : pipe->decl) {
      if (pipe->is_assign) {
        setVar(var->ident[0], value);
      } else {
        vars_.emplace_back(var->ident[0], value);
      }
    }
    return value;
  }

  // Rejects arguments, written or piped, for a word that can't take them. args holds the word
  // itself first, so a size above 1 means there are arguments: "1 2" and "3 | 1" both fail.
  void notAFunction(const CommandNode* cmd, const Value* final) {
    if (cmd->args.size() > 1 || final) {
      errorf(fmt::format("can't give argument to non-function {}", cmd->args[0]->String()));
    }
  }

  // The first word decides what runs. Fields, chains, functions and variables receive cmd and
  // final, since they may lead to a call; parenthesised pipelines and literals refuse arguments
  // before they yield a value.
  Value evalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
    const Node* first = cmd->args[0].get();
    switch (first->type) {
      case NodeType::kField: {
        const auto* f = static_cast<const FieldNode*>(first);
        at(f);
        return evalFieldChain(dot, dot, f, f->ident, cmd, final);
      }
      case NodeType::kChain:
        return evalChain(dot, static_cast<const ChainNode*>(first), cmd, final);
      case NodeType::kIdentifier:
        return evalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, final);
      case NodeType::kPipe:
        notAFunction(cmd, final);
        return evalPipeline(dot, static_cast<const PipeNode*>(first));
      case NodeType::kVariable:
        return evalVariable(dot, static_cast<const VariableNode*>(first), cmd, final);
      default:
        break;
    }
    at(first);
    notAFunction(cmd, final);
    switch (first->type) {
      case NodeType::kBool:
        return Value::Bool(static_cast<const BoolNode*>(first)->value);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        errorf("nil is not a command");
      case NodeType::kNumber:
        return idealConstant(static_cast<const NumberNode*>(first));
      case NodeType::kString:
        return Value::String(static_cast<const StringNode*>(first)->text);
      default:
        errorf(fmt::format("can't evaluate command {}", first->String()));
    }
  }

  // Gives a number its type when no parameter prescribes one: complex first, then float if it is
  // written like one, otherwise int. So "1e3" is the float 1000, while "1000" is an int.
  Value idealConstant(const NumberNode* n) {
    at(n);
    std::string_view text = n->text;
    if (n->is_complex) return Value::Complex(n->float_value, n->imag_value);
    // In hexadecimal the letter e is a digit, so "0x1e" must not pass for an exponent form and
    // yields the int 30. "0x1p4" has a real exponent and stays a float, 16.
    bool hexInt = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                  text.find_first_of("pP") == std::string_view::npos;
    // A character constant may itself contain a point or an e: '.' is the int 46, not a float.
    bool runeInt = !text.empty() && text[0] == '\'';
    if (n->is_float && !hexInt && !runeInt && text.find_first_of(".eEpP") != std::string_view::npos) {
      return Value::Float(n->float_value);
    }
    if (n->is_int) return Value::Int(n->int_value);
    // Reached only when the number fits an unsigned but not a signed integer, such as
    // 9223372036854775808. It is an error and isn't silently turned into a float.
    if (n->is_uint) errorf(fmt::format("{} overflows int", text));
    return Value::Float(n->float_value);
  }

  Value evalVariable(const Value& dot, const VariableNode* v, const CommandNode* cmd, const Value* final) {
    at(v);
    const Value& value = varValue(v->ident[0]);
    if (v->ident.size() == 1) {
      if (cmd) notAFunction(cmd, final);
      return value;
    }
    // The receiver parameter is taken by value, so the variable is copied before arguments are
    // evaluated and perhaps push onto vars_, which would invalidate the reference.
    return evalFieldChain(dot, value, v, std::span<const std::string>(v->ident).subspan(1), cmd, final);
  }

  Value evalChain(const Value& dot, const ChainNode* chain, const CommandNode* cmd, const Value* final) {
    at(chain);
    if (chain->node->type == NodeType::kNil) errorf(fmt::format("indirection through explicit nil in {}", chain->String()));
    // Untyped, as Go evaluates the operand: a nil result stays "no value".
    Value pipe = evalArg(dot, Type::ValueParam(), chain->node.get());
    return evalFieldChain(dot, pipe, chain, chain->field, cmd, final);
  }

  Value evalFieldChain(const Value& dot, Value receiver, const Node* node, std::span<const std::string> idents,
                       const CommandNode* cmd, const Value* final) {
    size_t n = idents.size();
    // Only the last name may take arguments. In ".A.B 1", A is evaluated without any and B
    // receives the 1.
    for (size_t i = 0; i + 1 < n; ++i) receiver = evalField(dot, idents[i], node, nullptr, nullptr, receiver);
    return evalField(dot, idents[n - 1], node, cmd, final, receiver);
  }

  // Follows pointers to their targets; a nil pointer is returned as is.
  static Value indirect(Value v) {
    while (v.kind() == Kind::kPointer && !v.IsNil()) v = v.Deref();
    if (v.kind() == Kind::kInterface && !v.IsNil()) v = Value();
    return v;
  }

  Value evalField(const Value& dot, const std::string& name, const Node* node, const CommandNode* cmd,
                  const Value* final, const Value& receiver) {
    // A field of no value is again no value, so a path through a missing map key ends quietly and
    // doesn't fail.
    if (!receiver.valid()) return Value();
    const Type* typ = receiver.type();
    // Fast path: decoded JSON objects.
    if (typ == Type::AnyMap()) {
      bool has_args = (cmd && cmd->args.size() > 1) || final;
      // Checked before the lookup, so passing arguments is an error even when the map is nil or
      // lacks the key. Without arguments, both of those cases give no value.
      if (has_args) errorf(fmt::format("{} is not a method but has arguments", name));
      if (!receiver.object()) return Value();
      const auto& m = static_cast<const ValueMap*>(receiver.object())->entries;
      auto it = m.find(name);
      if (it == m.end()) return Value();
      Value v = it->second;
      v.SetBoxed(true);
      return v;
    }
    if (typ->kind() != Kind::kInterface) {
      // Methods are looked up before fields and map keys, so a method wins over a field of the
      // same name. The receiver is passed with its pointers followed, and a nil pointer is refused
      // before the call.
      if (const Method* m = typ->FindMethod(name)) {
        Value recv = receiver;
        if (recv.kind() == Kind::kPointer) {
          if (recv.IsNil()) errorf(fmt::format("nil pointer evaluating {}.{}", staticTypeName(receiver), name));
          recv = indirect(recv);
        }
        recv.SetBoxed(false);
        return evalCall(dot, m->fn.get(), nullptr, node, name, cmd, final, &recv);
      }
    }
    bool has_args = (cmd && cmd->args.size() > 1) || final;
    bool is_nil = false;
    Value r = receiver;
    // Leaves r either at something that isn't a pointer or at the first nil pointer on the way.
    // The pointer case of the switch below is therefore reached only for nil.
    while (r.kind() == Kind::kPointer) {
      if (r.IsNil()) {
        is_nil = true;
        break;
      }
      r = r.Deref();
    }
    if (r.kind() == Kind::kInterface && r.IsNil()) {
      errorf(fmt::format("nil pointer evaluating {}.{}", staticTypeName(receiver), name));
    }
    switch (r.kind()) {
      case Kind::kRecord: {
        // The path is a list of field indexes, one for each nesting level. For {1, 0} the loop
        // reads field 1 of the record, follows any pointers there, then reads field 0 of what it
        // found. The result of the last step keeps its pointer.
        const std::vector<size_t>* path = r.type()->FindField(name);
        if (!path) break;
        if (has_args) errorf(fmt::format("{} has arguments but cannot be invoked as function", name));
        Value v = r;
        for (size_t k = 0; k < path->size(); ++k) {
          if (k > 0) {
            while (v.kind() == Kind::kPointer) {
              if (v.IsNil()) errorf(fmt::format("nil pointer evaluating {}.{}", staticTypeName(receiver), name));
              v = v.Deref();
            }
          }
          const Field& f = v.type()->fields()[(*path)[k]];
          v = f.get(v.object());
          v.SetBoxed(f.type->kind() == Kind::kInterface && !v.IsNil());
          // An empty interface field becomes a nil that carries the field's interface type, so
          // selecting a further field from it is reported as a nil pointer and not treated as no
          // value.
          if (f.type->kind() == Kind::kInterface && v.IsNil()) v = Value::Nil(f.type);
        }
        return v;
      }
      case Kind::kMap: {
        const Type* key = r.type()->key();
        if (key->kind() != Kind::kString && key->kind() != Kind::kInterface) break;
        if (has_args) errorf(fmt::format("{} is not a method but has arguments", name));
        // The key is built with the map's own key type, which may be a named string type;
        // interface keys are looked up with a plain string.
        Value v = r.MapFind(Value::String(key->kind() == Kind::kString ? key : Type::String(), name));
        if (v.valid()) v.SetBoxed(r.type()->elem()->kind() == Kind::kInterface);
        return v;
      }
      case Kind::kPointer: {
        const Type* et = r.type()->elem();
        // A nil pointer is blamed only if the name exists in the record it points to. Otherwise
        // the message below says that the type has no such field, which would be wrong with a
        // non-nil pointer as well.
        if (et->kind() == Kind::kRecord && et->FindField(name) && is_nil) {
          errorf(fmt::format("nil pointer evaluating {}.{}", staticTypeName(receiver), name));
        }
        break;
      }
      default:
        break;
    }
    errorf(fmt::format("can't evaluate field {} in type {}", name, staticTypeName(receiver)));
  }

  Value evalFunction(const Value& dot, const IdentifierNode* id, const CommandNode* cmd, const Value* final) {
    at(id);
    if (!id->fn) errorf(fmt::format("{} is not a defined function", quoteGo(id->ident)));
    return evalCall(dot, id->fn.get(), id, cmd ? static_cast<const Node*>(cmd) : id, id->ident, cmd, final, nullptr);
  }

  // Calls fn with the command's arguments (after the first word), the
  // piped value last, and for a method the receiver first.
  Value evalCall(const Value& dot, const Function* fn, const IdentifierNode* id, const Node* node,
                 const std::string& name, const CommandNode* cmd, const Value* final, const Value* receiver) {
    std::span<const NodePtr> args;
    if (cmd) args = std::span<const NodePtr>(cmd->args).subspan(1);
    const Signature& sig = fn->signature();
    // A method's signature lists its receiver first, so skip shifts the parameter indexes. With
    // two parameters in the signature, a template must supply one argument.
    size_t skip = receiver ? 1 : 0;
    size_t nparams = sig.params.size() - skip;
    size_t num_in = args.size() + (final ? 1 : 0);
    size_t num_fixed = args.size();
    if (sig.variadic) {
      // The last parameter of a variadic function isn't required. With three parameters num_fixed
      // is 2, and two or more arguments are accepted, the piped value included.
      num_fixed = nparams - 1;
      if (num_in < num_fixed) {
        errorf(fmt::format("wrong number of args for {}: want at least {} got {}", name, num_fixed, num_in));
      }
    } else if (num_in != nparams) {
      errorf(fmt::format("wrong number of args for {}: want {} got {}", name, nparams, num_in));
    }
    auto paramType = [&](size_t i) { return sig.params[skip + i]; };
    // These two must evaluate their arguments one at a time, since later ones must not run once
    // the result is known. "or 0 5 .X" returns 5 without touching .X; "and 1 0 .X" returns 0. If
    // no argument decides, the last value is the result, and a piped value counts as the last.
    if (id && (id->special == IdentifierNode::Special::kAnd || id->special == IdentifierNode::Special::kOr)) {
      bool is_or = id->special == IdentifierNode::Special::kOr;
      Value v;
      for (const auto& arg : args) {
        v = evalArg(dot, Type::ValueParam(), arg.get());
        if (truthOf(v) == is_or) return v;
      }
      if (final) v = *final;
      return v;
    }
    // Up to eight values, receiver included, fit in this array; a ninth moves all of them to the
    // vector. Both live until the function returns, as argv points into one of them.
    std::array<Value, 8> small;
    std::vector<Value> big;
    size_t total = skip + num_in;
    Value* argv = small.data();
    if (total > small.size()) {
      big.resize(total);
      argv = big.data();
    }
    if (receiver) argv[0] = *receiver;
    size_t i = 0;
    for (; i < num_fixed && i < args.size(); ++i) argv[skip + i] = evalArg(dot, paramType(i), args[i].get());
    if (sig.variadic) {
      // The type listed for a variadic parameter is that of one element, so each extra argument is
      // checked against it directly.
      const Type* et = paramType(nparams - 1);
      for (; i < args.size(); ++i) argv[skip + i] = evalArg(dot, et, args[i].get());
    }
    if (final) {
      const Type* t = paramType(nparams - 1);
      // The piped value may still fill a fixed parameter. With two fixed ones, one written
      // argument and a piped value, num_in is 2, and 1 < 2 selects the second fixed parameter's
      // type instead of the variadic one.
      if (sig.variadic && num_in - 1 < num_fixed) t = paramType(num_in - 1);
      argv[skip + i] = validateType(*final, t);
    }
    if (id && id->special == IdentifierNode::Special::kCall) return builtinCall(argv, total, args, name, node);
    auto result = fn->Call(std::span<const Value>(argv, total));
    if (!result) {
      // Evaluating the arguments moved the current node, so it is set back to make the error name
      // the whole call.
      at(node);
      errorf(fmt::format("error calling {}: {}", name, result.error().message()), &result.error());
    }
    return std::move(*result);
  }

  // Calls a function that is itself a template value: argv[0] is the function and the rest are its
  // arguments. evalCall could check those only against the signature of the builtin, so count and
  // types are checked here against the function really called.
  Value builtinCall(Value* argv, size_t n, std::span<const NodePtr> args, const std::string& name, const Node* node) {
    auto fail = [&](const std::string& msg, const base::Error* cause = nullptr) {
      at(node);
      errorf(fmt::format("error calling {}: {}", name, msg), cause);
    };
    Value fnv = argv[0];
    if (fnv.kind() == Kind::kInterface) fnv = Value();
    if (!fnv.valid()) fail("call of nil");
    std::string callee = args.empty() ? "" : args[0]->String();
    // Naming the callee is what later Go releases write (1.19 wrote
    // "non-function of type ..."); we keep the later wording.
    if (fnv.kind() != Kind::kFunc) fail(fmt::format("non-function {} of type {}", callee, fnv.type()->name()));
    if (fnv.IsNil()) fail("call of nil");
    const Function* f = fnv.AsFunc();
    const Signature& sig = f->signature();
    // The function itself doesn't count: for "call .F 1 2", n is 3 and given is 2. The argument
    // numbers in the messages likewise start at 0 after the function.
    size_t given = n - 1;
    size_t fixed = sig.variadic ? sig.params.size() - 1 : sig.params.size();
    if (sig.variadic) {
      if (given < fixed) fail(fmt::format("wrong number of args for {}: want at least {} got {}", callee, fixed, given));
    } else if (given != fixed) {
      fail(fmt::format("wrong number of args for {}: want {} got {}", callee, fixed, given));
    }
    std::vector<Value> cargs;
    for (size_t i = 0; i < given; ++i) {
      const Type* t = i < fixed ? sig.params[i] : sig.params.back();
      Value v = argv[1 + i];
      if (v.kind() == Kind::kInterface) v = Value();
      if (t == Type::ValueParam()) {
        cargs.push_back(v);
        continue;
      }
      if (!v.valid()) {
        if (!canBeNil(t)) fail(fmt::format("arg {}: value is nil; should be of type {}", i, t->name()));
        cargs.push_back(Value::Nil(t));
        continue;
      }
      if (v.type()->AssignableTo(t)) {
        // An integer of another width or signedness is rebuilt in the parameter's type. No such
        // conversion exists for other kinds, so a float that isn't assignable to the parameter
        // fails.
        cargs.push_back(v);
      } else if ((IsIntKind(v.kind()) || IsUintKind(v.kind())) && (IsIntKind(t->kind()) || IsUintKind(t->kind()))) {
        cargs.push_back(IsIntKind(t->kind()) ? Value::Int(t, v.AsInt()) : Value::Uint(t, v.AsUint()));
      } else {
        fail(fmt::format("arg {}: value has type {}; should be {}", i, v.type()->name(), t->name()));
      }
    }
    auto r = f->Call(cargs);
    if (!r) fail(r.error().message(), &r.error());
    return std::move(*r);
  }

  static bool truthOf(const Value& v) {
    bool ok;
    return IsTrue(v.kind() == Kind::kInterface ? Value() : v, &ok);
  }

  // Fits an evaluated value to a parameter type, or fails. A raw parameter takes it unchanged, a
  // missing value becomes a typed nil where the type has one, and an assignable value passes.
  // Last, one pointer level may be bridged: a pointer to int serves an int parameter, and an int
  // serves a pointer to int.
  Value validateType(const Value& value, const Type* typ) {
    if (typ == Type::ValueParam()) return value;
    if (!value.valid() || (value.kind() == Kind::kInterface && value.IsNil())) {
      if (canBeNil(typ)) return Value::Nil(typ);
      errorf(fmt::format("invalid value; expected {}", typ->name()));
    }
    if (value.type()->AssignableTo(typ)) {
      if (typ->kind() == Kind::kInterface) {
        Value v = value;
        v.SetBoxed(false);
        return v;
      }
      return value;
    }
    if (value.kind() == Kind::kPointer && value.type()->elem()->AssignableTo(typ)) {
      if (value.IsNil()) errorf(fmt::format("dereference of nil pointer of type {}", typ->name()));
      return value.Deref();
    }
    if (typ->kind() == Kind::kPointer && typ->elem() == value.type()) return value.WithType(typ);
    errorf(fmt::format("wrong type for value; expected {}; got {}", typ->name(), value.type()->name()));
  }

  // Evaluates one argument for a parameter of type typ. Nodes that compute something are evaluated
  // first and then fitted by validateType; literals are built directly in the parameter's type, so
  // the same 1 can become an int, an unsigned or a float.
  Value evalArg(const Value& dot, const Type* typ, const Node* n) {
    at(n);
    switch (n->type) {
      case NodeType::kDot:
        return validateType(dot, typ);
      case NodeType::kNil:
        // A raw parameter gets no value at all (Go's zero reflect.Value),
        // which len, for one, tells from a nil held in an interface.
        if (typ == Type::ValueParam()) return Value();
        if (canBeNil(typ)) return Value::Nil(typ);
        errorf(fmt::format("cannot assign nil to {}", typ->name()));
      case NodeType::kField: {
        const auto* f = static_cast<const FieldNode*>(n);
        return validateType(evalFieldChain(dot, dot, f, f->ident, nullptr, nullptr), typ);
      }
      case NodeType::kVariable:
        return validateType(evalVariable(dot, static_cast<const VariableNode*>(n), nullptr, nullptr), typ);
      case NodeType::kPipe:
        return validateType(evalPipeline(dot, static_cast<const PipeNode*>(n)), typ);
      case NodeType::kIdentifier: {
        const auto* id = static_cast<const IdentifierNode*>(n);
        // A bare function name as an argument is called with no arguments; it isn't passed as a
        // function value.
        return validateType(evalFunction(dot, id, nullptr, nullptr), typ);
      }
      case NodeType::kChain:
        return validateType(evalChain(dot, static_cast<const ChainNode*>(n), nullptr, nullptr), typ);
      default:
        break;
    }
    Kind k = typ->kind();
    if (k == Kind::kBool) {
      if (n->type == NodeType::kBool) return Value::Bool(static_cast<const BoolNode*>(n)->value).WithType(typ);
      errorf(fmt::format("expected bool; found {}", n->String()));
    }
    if (k == Kind::kString) {
      if (n->type == NodeType::kString) return Value::String(typ, static_cast<const StringNode*>(n)->text);
      errorf(fmt::format("expected string; found {}", n->String()));
    }
    if (IsIntKind(k)) {
      if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_int) {
        return Value::Int(typ, static_cast<const NumberNode*>(n)->int_value);
      }
      errorf(fmt::format("expected integer; found {}", n->String()));
    }
    if (IsUintKind(k)) {
      if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_uint) {
        return Value::Uint(typ, static_cast<const NumberNode*>(n)->uint_value);
      }
      errorf(fmt::format("expected unsigned integer; found {}", n->String()));
    }
    if (IsFloatKind(k)) {
      if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_float) {
        return Value::Float(typ, static_cast<const NumberNode*>(n)->float_value);
      }
      errorf(fmt::format("expected float; found {}", n->String()));
    }
    if (k == Kind::kComplex128) {
      if (n->type == NodeType::kNumber && static_cast<const NumberNode*>(n)->is_complex) {
        return Value::Complex(static_cast<const NumberNode*>(n)->float_value, static_cast<const NumberNode*>(n)->imag_value);
      }
      errorf(fmt::format("expected complex; found {}", n->String()));
    }
    // An interface parameter prescribes no type, so a literal gets the one it would have as a
    // command of its own.
    if (k == Kind::kInterface && (typ == Type::Any() || typ == Type::ValueParam())) {
      switch (n->type) {
        case NodeType::kBool:
          return Value::Bool(static_cast<const BoolNode*>(n)->value);
        case NodeType::kNumber:
          return idealConstant(static_cast<const NumberNode*>(n));
        case NodeType::kString:
          return Value::String(static_cast<const StringNode*>(n)->text);
        default:
          break;
      }
    }
    errorf(fmt::format("can't handle {} for arg of type {}", n->String(), typ->name()));
  }

  void printValue(const Node* n, Value v) {
    at(n);
    while (v.kind() == Kind::kPointer && !v.IsNil()) {
      // Stops at a pointer whose type has an error or string method, because following it further
      // would lose the method that decides how the value prints.
      if (v.type()->error_method() || v.type()->string_method()) break;
      v = v.Deref();
    }
    if (!v.valid()) {
      out_ += "<no value>";
      return;
    }
    if (v.kind() == Kind::kFunc && !v.type()->string_method() && !v.type()->error_method()) {
      errorf(fmt::format("can't print {} of type {}", n->String(), v.type()->name()));
    }
    AppendValue(out_, v);
  }

  const Tree* tree_;
  const TreeLookup& lookup_;
  std::string& out_;
  std::vector<std::pair<std::string_view, Value>> vars_;
  const Node* node_ = nullptr;
  int depth_ = 0;
};

}  // namespace

bool IsTrue(const Value& v, bool* ok) {
  *ok = true;
  return v.Truth();
}

// Appends to out and leaves in place what was written before a failure, so a caller that wants all
// or nothing must discard it. The two exception types caught here are turned into a Status; others
// pass through.
base::Status ExecuteTree(const Tree& tree, const TreeLookup& lookup, std::string& out, const Value& data) {
  try {
    State s(&tree, lookup, out);
    Value root = data;
    // The top value is treated like a pipeline result: an empty interface becomes no value, and
    // the boxed mark is cleared.
    if (root.kind() == Kind::kInterface) root = Value();
    root.SetBoxed(false);
    s.run(root);
  } catch (const ExecFailure& f) {
    if (f.cause) return base::Fail(base::Error::WithCause(f.message, *f.cause));
    return base::Fail(base::Error(f.message));
  } catch (const NoFreshStack& e) {
    return base::Fail(base::Error(fmt::format("template: {}: no thread for a deeper recursion: {}", tree.name,
                                              std::strerror(e.error))));
  }
  return {};
}

}  // namespace quillet::tmpl
