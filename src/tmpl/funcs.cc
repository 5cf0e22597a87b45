// The built-in functions, with Go's signatures (so that argument checks and
// error texts match) and Go's semantics.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "src/tmpl/exec.h"
#include "src/tmpl/print.h"
#include "src/tmpl/template.h"

namespace quillet::tmpl {
namespace {

using base::Error;
using base::Fail;
using base::Result;

// Empty interfaces and pointers are looked through by most built-ins.
Value unbox(Value v) {
  // Turns an interface value into no value, so the built-ins test for a missing argument in one
  // way. A pointer comes back as it is; index, slice and len follow it with indirectPtr.
  if (v.kind() == Kind::kInterface) return Value();
  v.SetBoxed(false);
  return v;
}

// Go's evalArgs: one string argument as is, otherwise fmt.Sprint of the
// printable forms.
std::string evalArgs(std::span<const Value> args) {
  // The type must be the plain string type. A string of another named type goes through the
  // general printing below.
  if (args.size() == 1 && args[0].kind() == Kind::kString && args[0].type() == Type::String()) {
    return std::string(args[0].AsString());
  }
  std::vector<Value> printable;
  printable.reserve(args.size());
  std::vector<std::string> holders;
  for (const Value& a : args) {
    Value v = a;
    // Stops at a pointer whose type has a string or error method, so that printing can still find
    // the method.
    while (v.kind() == Kind::kPointer && !v.IsNil() && !v.type()->string_method() && !v.type()->error_method()) {
      v = v.Deref();
    }
    // Missing values and nil interfaces are replaced by text before printing, the same text that
    // the executor writes for an action without a value.
    if (!v.valid() || (v.kind() == Kind::kInterface && v.IsNil())) {
      printable.push_back(Value::String("<no value>"));
    } else {
      printable.push_back(v);
    }
  }
  std::string s;
  AppendPrint(s, printable);
  return s;
}

// Works in a single pass over the input, so the ampersands that it writes are not escaped a second
// time. Bytes of multi-byte characters match none of the cases and pass through.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      // A zero byte isn't allowed in HTML text, so it becomes the UTF-8 form of U+FFFD, the
      // replacement character.
      case '\0': out += "\xEF\xBF\xBD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Escapes text for use inside a quoted JavaScript string. Besides quotes and backslashes it hides
// angle brackets, ampersands and equals signs, so the result can't close a script element or form
// markup in the page around it.
std::string jsEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += fmt::format("\\u{:04X}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t w;
    // Non-ASCII text is taken by whole characters, because whether one can be printed depends on
    // all its bytes. DecodeRune also sets w, by which the loop moves on.
    char32_t r = DecodeRune(s.substr(i), &w);
    if (IsPrintRune(r)) {
      out.append(s.substr(i, w));
    } else {
      out += fmt::format("\\u{:04X}", static_cast<uint32_t>(r));
    }
    i += w;
  }
  return out;
}

// Escapes byte by byte for a URL query. Letters, digits and four marks stay, a space becomes a
// plus, and the rest become percent codes: é, which is the bytes C3 A9 in UTF-8, gives %C3%A9. A
// real plus becomes %2B and so stays distinct from a space.
std::string queryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // char may be signed, and a byte of 128 or more would then be negative and give a wrong index
    // into the hex digits.
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ---- comparison ----

enum class BasicKind { kInvalid, kBool, kInt, kUint, kFloat, kComplex, kString };

// Groups kinds by how they compare, so integers of different widths can be compared. kInvalid
// covers pointers, lists, maps and records as well as no value, so callers must still check
// valid().
BasicKind basicKind(const Value& v) {
  Kind k = v.kind();
  if (k == Kind::kBool) return BasicKind::kBool;
  if (IsIntKind(k)) return BasicKind::kInt;
  if (IsUintKind(k)) return BasicKind::kUint;
  if (IsFloatKind(k)) return BasicKind::kFloat;
  if (k == Kind::kComplex128) return BasicKind::kComplex;
  if (k == Kind::kString) return BasicKind::kString;
  return BasicKind::kInvalid;
}

const char kBadComparisonType[] = "invalid type for comparison";
const char kBadComparison[] = "incompatible types for comparison";
const char kNoComparison[] = "missing argument for comparison";

std::string sprintS(const Value& v) {
  std::string s;
  AppendPrintf(s, "%s", std::span<const Value>(&v, 1));
  return s;
}

bool comparable(const Value& v) {
  switch (v.kind()) {
    case Kind::kList:
    case Kind::kMap:
    case Kind::kFunc:
      return false;
    default:
      return true;
  }
}

// Compares two unboxed values. It fails for types that can't be compared, rather than calling them
// unequal, so a mistake in a template isn't hidden.
Result<bool> eqPair(const Value& a, const Value& b) {
  BasicKind k1 = basicKind(a), k2 = basicKind(b);
  if (k1 != k2) {
    // The sign is checked before the cast. Otherwise -1 would turn into 18446744073709551615 and
    // equal that unsigned number.
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) return a.AsInt() >= 0 && static_cast<uint64_t>(a.AsInt()) == b.AsUint();
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) return b.AsInt() >= 0 && static_cast<uint64_t>(b.AsInt()) == a.AsUint();
    // Two present values of different groups are an error, but a comparison with a missing value
    // is just false.
    if (a.valid() && b.valid()) return Fail(Error(kBadComparison));
    return false;
  }
  switch (k1) {
    case BasicKind::kBool: return a.AsBool() == b.AsBool();
    case BasicKind::kInt: return a.AsInt() == b.AsInt();
    case BasicKind::kUint: return a.AsUint() == b.AsUint();
    case BasicKind::kFloat: return a.AsFloat() == b.AsFloat();
    case BasicKind::kComplex: return a.AsReal() == b.AsReal() && a.AsImag() == b.AsImag();
    case BasicKind::kString: return a.AsString() == b.AsString();
    case BasicKind::kInvalid: break;
  }
  // Neither side has a basic kind here. A missing value equals another missing value and nothing
  // else.
  if (!a.valid() || !b.valid()) return !a.valid() && !b.valid();
  if (a.type() != b.type()) {
    return Fail(Error(fmt::format("non-comparable types {}: {}, {}: {}", sprintS(a), a.type()->name(),
                                  b.type()->name(), sprintS(b))));
  }
  // Comes before the check for comparable kinds, so a nil list or map can be compared with another
  // of its type without an error.
  if (a.IsNil() || b.IsNil()) return a.IsNil() == b.IsNil();
  if (!comparable(b)) {
    return Fail(Error(fmt::format("non-comparable type {}: {}", sprintS(b), b.type()->name())));
  }
  // The same object is equal to itself; contents are not looked at.
  return a.object() == b.object();
}

// Orders two values, and is the base of lt, le, gt and ge. Numbers of mixed sign are compared by
// value: a negative int is below every unsigned number, so -1 is less than 0.
Result<bool> lessPair(const Value& a, const Value& b) {
  BasicKind k1 = basicKind(a);
  if (k1 == BasicKind::kInvalid) return Fail(Error(kBadComparisonType));
  BasicKind k2 = basicKind(b);
  if (k2 == BasicKind::kInvalid) return Fail(Error(kBadComparisonType));
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) return a.AsInt() < 0 || static_cast<uint64_t>(a.AsInt()) < b.AsUint();
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) return b.AsInt() >= 0 && a.AsUint() < static_cast<uint64_t>(b.AsInt());
    return Fail(Error(kBadComparison));
  }
  switch (k1) {
    case BasicKind::kBool: return Fail(Error(kBadComparisonType));
    case BasicKind::kInt: return a.AsInt() < b.AsInt();
    case BasicKind::kUint: return a.AsUint() < b.AsUint();
    case BasicKind::kFloat: return a.AsFloat() < b.AsFloat();
    case BasicKind::kString: return a.AsString() < b.AsString();
    // Booleans and complex numbers have no order.
    default: return Fail(Error(kBadComparisonType));
  }
}

// True if the first argument equals one of the others. The first match ends the loop, so a later
// argument that couldn't be compared raises no error.
Result<Value> eqFn(std::span<const Value> args) {
  Value a = unbox(args[0]);
  if (args.size() < 2) return Fail(Error(kNoComparison));
  for (size_t i = 1; i < args.size(); ++i) {
    auto r = eqPair(a, unbox(args[i]));
    if (!r) return Fail(r.error());
    if (*r) return Value::Bool(true);
  }
  return Value::Bool(false);
}

// ---- indexing ----

Result<int64_t> indexArg(const Value& index, size_t cap) {
  int64_t x;
  Kind k = index.kind();
  if (IsIntKind(k)) {
    x = index.AsInt();
  } else if (IsUintKind(k)) {
    // An unsigned value above the int64 range turns negative in the cast, and the range check
    // below refuses it.
    x = static_cast<int64_t>(index.AsUint());
  } else if (k == Kind::kInvalid) {
    return Fail(Error("cannot index slice/array with nil"));
  } else {
    return Fail(Error(fmt::format("cannot index slice/array with type {}", index.type()->name())));
  }
  if (x < 0 || static_cast<uint64_t>(x) > cap) return Fail(Error(fmt::format("index out of range: {}", x)));
  return x;
}

// Fits a map key to the key type. Integer kinds are converted, so a plain 1 finds its entry in a
// map with another integer type as key; a missing key becomes nil if the key type has one.
Result<Value> prepareArg(Value v, const Type* t) {
  if (!v.valid()) {
    if (t->kind() == Kind::kPointer || t->kind() == Kind::kInterface || t->kind() == Kind::kList ||
        t->kind() == Kind::kMap || t->kind() == Kind::kFunc) {
      return Value::Nil(t);
    }
    return Fail(Error(fmt::format("value is nil; should be of type {}", t->name())));
  }
  if (v.type()->AssignableTo(t)) return v;
  if ((IsIntKind(v.kind()) || IsUintKind(v.kind())) && (IsIntKind(t->kind()) || IsUintKind(t->kind()))) {
    return IsIntKind(t->kind()) ? Value::Int(t, v.AsInt()) : Value::Uint(t, v.AsUint());
  }
  return Fail(Error(fmt::format("value has type {}; should be {}", v.type()->name(), t->name())));
}

// Follows pointers; *is_nil is set at a nil one.
Value indirectPtr(Value v, bool* is_nil) {
  *is_nil = false;
  while (v.kind() == Kind::kPointer) {
    if (v.IsNil()) {
      *is_nil = true;
      return v;
    }
    v = v.Deref();
  }
  return v;
}

Result<Value> indexFn(std::span<const Value> args) {
  Value item = unbox(args[0]);
  if (!item.valid()) return Fail(Error("index of untyped nil"));
  // Each index is applied to the result of the one before: index m "a" 2 takes the entry "a" of m
  // and then its item 2. With no index the item itself is returned.
  for (size_t i = 1; i < args.size(); ++i) {
    Value index = unbox(args[i]);
    bool is_nil;
    item = indirectPtr(item, &is_nil);
    if (is_nil) return Fail(Error("index of nil pointer"));
    switch (item.kind()) {
      case Kind::kList:
      case Kind::kString: {
        auto x = indexArg(index, item.Len());
        if (!x) return Fail(x.error());
        // indexArg accepts an index equal to the length, and there is no item at that place.
        if (static_cast<size_t>(*x) >= item.Len()) {
          return Fail(Error(item.kind() == Kind::kString ? "reflect: string index out of range"
                                                         : "reflect: slice index out of range"));
        }
        if (item.kind() == Kind::kString) {
          // A string is indexed by bytes, and the result is a number: index "abc" 1 gives 98, not
          // "b".
          item = Value::Uint(Type::Uint8(), static_cast<unsigned char>(item.AsString()[static_cast<size_t>(*x)]));
        } else {
          bool boxed = item.type()->elem()->kind() == Kind::kInterface;
          item = item.Index(static_cast<size_t>(*x));
          item.SetBoxed(boxed);
        }
        break;
      }
      case Kind::kMap: {
        auto key = prepareArg(index, item.type()->key());
        if (!key) return Fail(key.error());
        Value x = item.MapFind(*key);
        if (x.valid()) {
          x.SetBoxed(item.type()->elem()->kind() == Kind::kInterface);
          item = x;
        } else {
          // A missing key gives the zero value of the element type, so a map of integers yields 0.
          // Reading the key as a field in the executor yields no value instead.
          item = ZeroValue(item.type()->elem());
        }
        break;
      }
      default:
        return Fail(Error(fmt::format("can't index item of type {}", item.type()->name())));
    }
  }
  return item;
}

// A list that views part of another list.
class SliceView final : public Object {
 public:
  // The list that items are read from. They are fetched through it on demand and not copied into
  // the view.
  Value base;
  size_t offset = 0;
  size_t length = 0;
};

// Returns the one view type for a given list type. Types are compared by address, so a new one for
// each slice would make two slices of the same list differ in type, and the number of types would
// grow with each call.
const Type* sliceTypeFor(const Type* list) {
  static std::mutex mu;
  static std::unordered_map<const Type*, const Type*> memo;
  // The memo is shared by the whole process, and templates may run on several threads at once.
  std::lock_guard lock(mu);
  auto it = memo.find(list);
  if (it != memo.end()) return it->second;
  const Type* t = Type::ListOf(list->elem(), ListOps{
      .size = [](const void* obj) { return static_cast<const SliceView*>(obj)->length; },
      .at =
          [](const void* obj, size_t i) {
            const auto* s = static_cast<const SliceView*>(obj);
            return s->base.Index(s->offset + i);
          },
  });
  memo.emplace(list, t);
  // Maps the view type to itself, so slicing a slice gives the same type again. Its functions ask
  // the base for items, so the base can be another view.
  memo.emplace(t, t);
  return t;
}

Result<Value> sliceFn(std::span<const Value> args) {
  Value item = unbox(args[0]);
  if (!item.valid()) return Fail(Error("slice of untyped nil"));
  size_t nidx = args.size() - 1;
  if (nidx > 3) return Fail(Error(fmt::format("too many slice indexes: {}", nidx)));
  bool is_nil;
  item = indirectPtr(item, &is_nil);
  if (is_nil) return Fail(Error("slice of nil pointer"));
  size_t cap;
  switch (item.kind()) {
    case Kind::kString:
      if (nidx == 3) return Fail(Error("cannot 3-index slice a string"));
      cap = item.Len();
      break;
    case Kind::kList:
      cap = item.Len();
      break;
    default:
      return Fail(Error(fmt::format("can't slice item of type {}", item.type()->name())));
  }
  // The defaults are the start and the length, so missing indexes mean the whole item. For five
  // items, one index of 1 gives 1 to 5, four items; indexes 1 and 3 give two.
  int64_t idx[3] = {0, static_cast<int64_t>(item.Len()), 0};
  for (size_t i = 0; i < nidx; ++i) {
    auto x = indexArg(unbox(args[1 + i]), cap);
    if (!x) return Fail(x.error());
    // The bounds have been checked against the length but not yet against each other; the
    // comparisons below do that before any subtraction.
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) return Fail(Error(fmt::format("invalid slice index: {} > {}", idx[0], idx[1])));
  if (nidx < 3) {
    if (item.kind() == Kind::kString) {
      return item.Substr(static_cast<size_t>(idx[0]), static_cast<size_t>(idx[1] - idx[0]));
    }
  } else if (idx[1] > idx[2]) {
    // The third index limits the second and has no other effect, since neither the copy nor the
    // view keeps a capacity.
    return Fail(Error(fmt::format("invalid slice index: {} > {}", idx[1], idx[2])));
  }
  // The general list is copied and not viewed, so the result has the same type as the input and
  // code that tests for that type still accepts it. A list without an object gives an empty list.
  if (item.type() == Type::AnyList()) {
    const auto* l = static_cast<const ValueList*>(item.object());
    std::vector<Value> items;
    if (l) items.assign(l->items.begin() + idx[0], l->items.begin() + idx[1]);
    return ValueList::Make(std::move(items));
  }
  auto* view = new SliceView;
  view->base = item;
  view->offset = static_cast<size_t>(idx[0]);
  view->length = static_cast<size_t>(idx[1] - idx[0]);
  return Value::Shared(sliceTypeFor(item.type()), view, view);
}

Result<Value> lenFn(std::span<const Value> args) {
  // Unlike index and slice, Go's len does not look inside an interface
  // first: a nil one (a null map value or list item) is a nil pointer to it,
  // while a missing value is no value at all.
  if (args[0].kind() == Kind::kInterface) return Fail(Error("len of nil pointer"));
  Value item = unbox(args[0]);
  if (!item.valid()) return Fail(Error("reflect: call of reflect.Value.Type on zero Value"));
  bool is_nil;
  item = indirectPtr(item, &is_nil);
  if (is_nil) return Fail(Error("len of nil pointer"));
  switch (item.kind()) {
    case Kind::kString:
    case Kind::kList:
    case Kind::kMap:
      return Value::Int(static_cast<int64_t>(item.Len()));
    default:
      return Fail(Error(fmt::format("len of type {}", item.type()->name())));
  }
}

// Builds the table of built-ins. V parameters receive raw values, so a function can see that one
// is missing; A parameters go through the executor's type check, which turns a missing value into
// a nil interface. In a variadic signature the last type applies to each extra argument.
FuncMap makeBuiltins() {
  const Type* V = Type::ValueParam();
  const Type* A = Type::Any();
  const Type* S = Type::String();
  const Type* B = Type::Bool();
  FuncMap m;
  auto add = [&](const std::string& name, Signature sig, Function::Impl impl) {
    m[name] = MakeFunction("builtin:" + name, std::move(sig), std::move(impl));
  };
  // and, or and call are evaluated by the executor; these bodies serve
  // direct calls through call.
  add("and", {{V, V}, true, V, false}, [](std::span<const Value> a) -> Result<Value> {
    for (const Value& v : a) {
      if (!unbox(v).Truth()) return v;
    }
    return a.back();
  });
  add("or", {{V, V}, true, V, false}, [](std::span<const Value> a) -> Result<Value> {
    for (const Value& v : a) {
      if (unbox(v).Truth()) return v;
    }
    return a.back();
  });
  add("not", {{V}, false, B, false}, [](std::span<const Value> a) -> Result<Value> {
    return Value::Bool(!unbox(a[0]).Truth());
  });
  add("call", {{V, V}, true, V, true}, [](std::span<const Value>) -> Result<Value> {
    return Fail(Error("call of call"));
  });
  add("html", {{A}, true, S, false}, [](std::span<const Value> a) -> Result<Value> {
    return Value::OwnedString(htmlEscape(evalArgs(a)));
  });
  add("js", {{A}, true, S, false}, [](std::span<const Value> a) -> Result<Value> {
    return Value::OwnedString(jsEscape(evalArgs(a)));
  });
  add("urlquery", {{A}, true, S, false}, [](std::span<const Value> a) -> Result<Value> {
    return Value::OwnedString(queryEscape(evalArgs(a)));
  });
  add("index", {{V, V}, true, V, true}, indexFn);
  add("slice", {{V, V}, true, V, true}, sliceFn);
  add("len", {{V}, false, Type::Int(), true}, lenFn);
  // Passes the arguments straight to the printer, unlike html, js and urlquery, which follow
  // pointers and replace missing values in evalArgs first.
  add("print", {{A}, true, S, false}, [](std::span<const Value> a) -> Result<Value> {
    std::string s;
    AppendPrint(s, a);
    return Value::OwnedString(std::move(s));
  });
  add("println", {{A}, true, S, false}, [](std::span<const Value> a) -> Result<Value> {
    std::string s;
    AppendPrintln(s, a);
    return Value::OwnedString(std::move(s));
  });
  add("printf", {{S, A}, true, S, false}, [](std::span<const Value> a) -> Result<Value> {
    std::string s;
    // The S parameter makes the first argument a string before this body runs.
    AppendPrintf(s, a[0].AsString(), a.subspan(1));
    return Value::OwnedString(std::move(s));
  });
  add("eq", {{V, V}, true, B, true}, eqFn);
  // Takes exactly two arguments, while eq accepts a list of candidates.
  add("ne", {{V, V}, false, B, true}, [](std::span<const Value> a) -> Result<Value> {
    auto r = eqPair(unbox(a[0]), unbox(a[1]));
    if (!r) return Fail(r.error());
    return Value::Bool(!*r);
  });
  // Makes the four ordering functions from one body. op picks the answer: lt and ge need lessPair
  // alone, while le and gt also need equality. For gt 3 2, less and equal are both false, so le is
  // false and the result true.
  auto cmp = [&](const std::string& name, int op) {
    add(name, {{V, V}, false, B, true}, [op](std::span<const Value> a) -> Result<Value> {
      Value x = unbox(a[0]), y = unbox(a[1]);
      auto lt = lessPair(x, y);
      if (!lt) return Fail(lt.error());
      switch (op) {
        case 0: return Value::Bool(*lt);  // lt
        case 2: return Value::Bool(!*lt);  // ge
        default: break;
      }
      auto eq = eqPair(x, y);
      if (!eq) return Fail(eq.error());
      bool le = *lt || *eq;
      return Value::Bool(op == 1 ? le : !le);  // le : gt
    });
  };
  cmp("lt", 0);
  cmp("le", 1);
  cmp("ge", 2);
  cmp("gt", 3);
  return m;
}

}  // namespace

const FuncMap& Builtins() {
  // Built on first use, which C++ makes safe across threads, and never freed, so it can still be
  // used while other static objects are destroyed at exit.
  static const FuncMap* m = new FuncMap(makeBuiltins());
  return *m;
}

}  // namespace quillet::tmpl
