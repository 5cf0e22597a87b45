/*
 * Creates the type descriptors and the values that refer to them, and answers the questions the
 * engine asks of both. Type factories take a blank descriptor from a locked registry, fill it in
 * and return it as const; descriptors are compared by address, so reusing the same one matters. A
 * value holds a scalar inline or a pointer to its datum, plus an optional counted owner, and list,
 * map and field access goes through callbacks stored in the type. Functions derive their type from
 * their signature's spelling.
 */
#include "src/tmpl/value.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace quillet::tmpl {

// These range tests rely on the order of the enumerators in Kind: a new kind placed between two
// bounds joins that group.
bool IsIntKind(Kind k) { return k >= Kind::kInt && k <= Kind::kInt64; }
bool IsUintKind(Kind k) { return k >= Kind::kUint && k <= Kind::kUintptr; }
bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

namespace {

// Types live for the whole process, like Go's; they are created under a lock
// and never mutated after they are published.
struct Registry {
  // Guards the containers below. It is not recursive, and Type::make() takes it, so no caller may
  // hold it while making a type.
  std::mutex mu;
  std::deque<Type*> all;
  std::unordered_map<const Type*, const Type*> pointers;
  std::unordered_map<std::string, const Type*> funcs;
};

// Allocated once and never deleted, so descriptors stay usable even while other static objects are
// being destroyed at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

class StringObject final : public Object {
 public:
  // Values point straight into text, so it must not change once a value has been made from it.
  explicit StringObject(std::string s) : text(std::move(s)) {}
  std::string text;
};

}  // namespace

Type* Type::make() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  Type* t = new Type;
  r.all.push_back(t);
  return t;
}

// Named() makes a new descriptor on each call. The function-local statics below run it once per
// type, even with concurrent first calls, which gives each predeclared type a single address to
// compare.
static const Type* scalarType(Kind k, const char* name) {
  return Type::Named(name, k);
}

const Type* Type::Bool() { static const Type* t = scalarType(Kind::kBool, "bool"); return t; }
const Type* Type::Int() { static const Type* t = scalarType(Kind::kInt, "int"); return t; }
const Type* Type::Int8() { static const Type* t = scalarType(Kind::kInt8, "int8"); return t; }
const Type* Type::Int16() { static const Type* t = scalarType(Kind::kInt16, "int16"); return t; }
const Type* Type::Int32() { static const Type* t = scalarType(Kind::kInt32, "int32"); return t; }
const Type* Type::Int64() { static const Type* t = scalarType(Kind::kInt64, "int64"); return t; }
const Type* Type::Uint() { static const Type* t = scalarType(Kind::kUint, "uint"); return t; }
const Type* Type::Uint8() { static const Type* t = scalarType(Kind::kUint8, "uint8"); return t; }
const Type* Type::Uint16() { static const Type* t = scalarType(Kind::kUint16, "uint16"); return t; }
const Type* Type::Uint32() { static const Type* t = scalarType(Kind::kUint32, "uint32"); return t; }
const Type* Type::Uint64() { static const Type* t = scalarType(Kind::kUint64, "uint64"); return t; }
const Type* Type::Uintptr() { static const Type* t = scalarType(Kind::kUintptr, "uintptr"); return t; }
const Type* Type::Float32() { static const Type* t = scalarType(Kind::kFloat32, "float32"); return t; }
const Type* Type::Float64() { static const Type* t = scalarType(Kind::kFloat64, "float64"); return t; }
const Type* Type::Complex128() { static const Type* t = scalarType(Kind::kComplex128, "complex128"); return t; }
const Type* Type::String() { static const Type* t = scalarType(Kind::kString, "string"); return t; }
const Type* Type::Any() { static const Type* t = scalarType(Kind::kInterface, "interface {}"); return t; }
const Type* Type::Error() { static const Type* t = scalarType(Kind::kInterface, "error"); return t; }
const Type* Type::ValueParam() {
  static const Type* t = [] {
    Type* v = make();
    v->kind_ = Kind::kInterface;
    v->name_ = "reflect.Value";
    v->value_param_ = true;
    return v;
  }();
  return t;
}

const Type* Type::AnyList() {
  // The callbacks cast the datum back to ValueList, so only a ValueList pointer may be paired with
  // this type. Elements are returned as copies that share ownership of their data.
  static const Type* t = ListOf(Any(), ListOps{
      .size = [](const void* obj) { return static_cast<const ValueList*>(obj)->items.size(); },
      .at = [](const void* obj, size_t i) { return static_cast<const ValueList*>(obj)->items[i]; },
  });
  return t;
}

const Type* Type::AnyMap() {
  static const Type* t = MapOf(String(), Any(), MapOps{
      .size = [](const void* obj) { return static_cast<const ValueMap*>(obj)->entries.size(); },
      .find =
          [](const void* obj, const Value& key) {
            // Without this check, AsString() would read a number's bits as a character pointer. A
            // key of another kind simply counts as missing.
            if (key.kind() != Kind::kString) return Value();
            const auto& m = static_cast<const ValueMap*>(obj)->entries;
            auto it = m.find(key.AsString());
            return it == m.end() ? Value() : it->second;
          },
      .each =
          [](const void* obj, const std::function<void(const Value&, const Value&)>& visit) {
            // The key borrows its bytes from the map entry, so a visitor that keeps it must also
            // keep the map alive.
            for (const auto& [k, v] : static_cast<const ValueMap*>(obj)->entries) visit(Value::String(k), v);
          },
      .sorted = true,
  });
  return t;
}

// Two calls with the same name give two distinct types that are not assignable to each other; call
// once and keep the result.
const Type* Type::Named(std::string name, Kind kind, std::vector<Method> methods) {
  Type* t = make();
  t->kind_ = kind;
  t->name_ = std::move(name);
  t->methods_ = std::move(methods);
  t->finishMethods();
  return t;
}

const Type* Type::Record(std::string name, std::vector<Field> fields, std::vector<Method> methods) {
  Type* t = make();
  t->kind_ = Kind::kRecord;
  t->name_ = std::move(name);
  t->fields_ = std::move(fields);
  t->methods_ = std::move(methods);
  t->finishMethods();
  // Own fields hide promoted ones; among promoted ones the first wins.
  for (size_t i = 0; i < t->fields_.size(); ++i) t->field_index_[t->fields_[i].name] = {i};
  // Promotes fields of embedded records by prefixing their paths. If field 0 is embedded and its
  // type maps "Title" to {2}, the outer record maps "Title" to {0, 2}. The inner index already
  // includes its own promoted fields, so deeper nesting needs no recursion here.
  for (size_t i = 0; i < t->fields_.size(); ++i) {
    const Field& f = t->fields_[i];
    if (!f.embedded) continue;
    // A pointer type has an empty field index of its own, so the target's is used.
    const Type* inner = f.type->kind() == Kind::kPointer ? f.type->elem() : f.type;
    for (const auto& [name, path] : inner->field_index_) {
      if (t->field_index_.count(name)) continue;
      std::vector<size_t> full{i};
      full.insert(full.end(), path.begin(), path.end());
      t->field_index_.emplace(name, std::move(full));
    }
  }
  return t;
}

const Type* Type::PointerTo(const Type* elem) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    auto it = r.pointers.find(elem);
    if (it != r.pointers.end()) return it->second;
  }
  // The lock is released before make() takes it again. Two threads can therefore both miss and
  // both build a type; the emplace below keeps the first, and both callers get that one.
  Type* t = make();
  t->kind_ = Kind::kPointer;
  t->name_ = "*" + elem->name();
  t->elem_ = elem;
  // Copied so that a pointer prints, and counts as an error, through its target's methods. The
  // target must be complete by now.
  t->error_method_ = elem->error_method_;
  t->string_method_ = elem->string_method_;
  std::lock_guard lock(r.mu);
  auto [it, inserted] = r.pointers.emplace(elem, t);
  return it->second;
}

// Not looked up by element: each call gives a new type, even for the same element, so callers
// should keep the result.
const Type* Type::ListOf(const Type* elem, ListOps ops) {
  Type* t = make();
  t->kind_ = Kind::kList;
  t->name_ = "[]" + elem->name();
  t->elem_ = elem;
  t->list_ops_ = std::move(ops);
  return t;
}

const Type* Type::MapOf(const Type* key, const Type* elem, MapOps ops) {
  Type* t = make();
  t->kind_ = Kind::kMap;
  t->name_ = "map[" + key->name() + "]" + elem->name();
  t->key_ = key;
  t->elem_ = elem;
  t->map_ops_ = std::move(ops);
  return t;
}

const Type* Type::Func(std::string name) {
  // Function maps may be rebuilt for every rendering; their types are
  // shared by spelling so that rebuilding does not grow the registry.
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    auto it = r.funcs.find(name);
    if (it != r.funcs.end()) return it->second;
  }
  Type* t = make();
  t->kind_ = Kind::kFunc;
  t->name_ = name;
  std::lock_guard lock(r.mu);
  // As in PointerTo, a thread that loses the race gets the entry already stored.
  return r.funcs.emplace(std::move(name), t).first->second;
}

// Caches the methods that fmt looks for. The single parameter is the receiver, and the result must
// be the predeclared string type itself, not a named string type. The raw pointers stay valid
// because methods_ holds the functions.
void Type::finishMethods() {
  for (const auto& m : methods_) {
    const Signature& s = m.fn->signature();
    bool nullary = s.params.size() == 1 && !s.variadic && !s.returns_error && s.result == String();
    if (!nullary) continue;
    if (m.name == "Error") error_method_ = m.fn.get();
    if (m.name == "String") string_method_ = m.fn.get();
  }
}

// The type's own methods come first, then embedded fields in declaration order, each searched in
// full before the next. The recursive call also handles fields embedded by pointer.
const Method* Type::FindMethod(std::string_view name) const {
  const Type* t = kind_ == Kind::kPointer ? elem_ : this;
  for (const auto& m : t->methods_) {
    if (m.name == name) return &m;
  }
  if (t->kind_ == Kind::kRecord) {
    for (const auto& f : t->fields_) {
      if (!f.embedded) continue;
      if (const Method* m = f.type->FindMethod(name)) return m;
    }
  }
  return nullptr;
}

const std::vector<size_t>* Type::FindField(std::string_view name) const {
  const Type* t = kind_ == Kind::kPointer ? elem_ : this;
  auto it = t->field_index_.find(name);
  return it == t->field_index_.end() ? nullptr : &it->second;
}

// Identity is by address, not by name. Of the interface types, only Error() demands something, a
// cached Error method; the others accept any type.
bool Type::AssignableTo(const Type* to) const {
  if (to == this) return true;
  if (to->kind_ == Kind::kInterface) {
    if (to == Error()) return error_method_ != nullptr;
    return true;
  }
  return false;
}

// The number is not narrowed to the type's width: Int(Type::Int8(), 300) still holds 300, so
// callers must range-check first.
Value Value::Int(const Type* t, int64_t i) {
  Value v;
  v.type_ = t;
  v.u_.i = i;
  return v;
}

Value Value::Uint(const Type* t, uint64_t u) {
  Value v;
  v.type_ = t;
  v.u_.u = u;
  return v;
}

Value Value::Float(const Type* t, double f) {
  Value v;
  v.type_ = t;
  v.u_.f = f;
  return v;
}

namespace {
struct ComplexParts final : Object {
  double parts[2];
};
}  // namespace

// The datum pointer aims at the parts, which AsReal and AsImag read as an array, while the owner
// pointer aims at the enclosing object that is counted.
Value Value::Complex(double re, double im) {
  auto* c = new ComplexParts;
  c->parts[0] = re;
  c->parts[1] = im;
  return Value::Shared(Type::Complex128(), c->parts, c);
}

Value Value::String(const Type* t, std::string_view s) {
  Value v;
  v.type_ = t;
  v.u_.s = s.data();
  v.len_ = s.size();
  return v;
}

// An empty string needs no storage, so it gets no owner.
Value Value::OwnedString(const Type* t, std::string s) {
  if (s.empty()) return String(t, std::string_view());
  auto* obj = new StringObject(std::move(s));
  Value v(t, nullptr, obj);
  // Taken from the string inside obj, after the move: a short string may keep its bytes within the
  // string object itself, so the parameter's address would not do.
  v.u_.s = obj->text.data();
  v.len_ = obj->text.size();
  return v;
}

Value Value::Nil(const Type* t) { return Value(t, nullptr, nullptr); }

namespace {
class FuncHolder final : public Object {
 public:
  explicit FuncHolder(std::shared_ptr<const Function> f) : fn(std::move(f)) {}
  std::shared_ptr<const Function> fn;
};
}  // namespace

Value Value::Func(std::shared_ptr<const Function> fn) {
  // Read before fn is moved from. The function must not be null, since its type is needed for the
  // value.
  const Function* raw = fn.get();
  auto* holder = new FuncHolder(std::move(fn));
  return Value(raw->type(), raw, holder);
}

// Nil is not the same as empty: a ValueList without items has a non-null datum and is not nil. The
// invalid Value is not nil either.
bool Value::IsNil() const {
  switch (kind()) {
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kFunc:
    case Kind::kList:
    case Kind::kMap:
      return u_.p == nullptr;
    default:
      return false;
  }
}

// A pointer value already stores the target's address, so only the type changes; the copy keeps
// sharing the owner.
Value Value::Deref() const {
  if (kind() != Kind::kPointer || u_.p == nullptr) return *this;
  Value v = *this;
  v.type_ = type_->elem();
  return v;
}

bool Value::Truth() const {
  switch (kind()) {
    case Kind::kInvalid:
      return false;
    case Kind::kBool:
      return u_.b;
    case Kind::kString:
      return len_ != 0;
    case Kind::kFloat32:
    case Kind::kFloat64:
      return u_.f != 0;
    case Kind::kComplex128:
      return AsReal() != 0 || AsImag() != 0;
    case Kind::kList:
    case Kind::kMap:
      return u_.p != nullptr && Len() != 0;
    case Kind::kPointer:
    case Kind::kInterface:
    case Kind::kFunc:
      return u_.p != nullptr;
    case Kind::kRecord:
      return true;
    default:
      // Signed and unsigned integers both end here: comparing the 64 bits with zero gives the same
      // answer for either.
      return u_.i != 0;
  }
}

size_t Value::Len() const {
  switch (kind()) {
    case Kind::kString:
      return len_;
    case Kind::kList:
      return u_.p ? type_->list_ops().size(u_.p) : 0;
    case Kind::kMap:
      return u_.p ? type_->map_ops().size(u_.p) : 0;
    default:
      return 0;
  }
}

// Unlike Len, this checks neither for a nil list nor the range; the caller must ensure i < Len().
Value Value::Index(size_t i) const { return type_->list_ops().at(u_.p, i); }

Value Value::MapFind(const Value& key) const {
  if (u_.p == nullptr) return Value();
  return type_->map_ops().find(u_.p, key);
}

// Takes one step of a FindField path. For {0, 2}, field 0 is read first, then field 2 of the
// result, after Deref if that is a pointer.
Value Value::FieldAt(size_t i) const { return type_->fields()[i].get(u_.p); }

Value ZeroValue(const Type* t) {
  Kind k = t->kind();
  // WithType keeps a named bool type, which Value::Bool alone would replace with plain bool.
  if (k == Kind::kBool) return Value::Bool(false).WithType(t);
  if (IsIntKind(k)) return Value::Int(t, 0);
  if (IsUintKind(k)) return Value::Uint(t, 0);
  if (IsFloatKind(k)) return Value::Float(t, 0);
  if (k == Kind::kComplex128) return Value::Complex(0, 0);
  if (k == Kind::kString) return Value::String(t, std::string_view());
  if (k == Kind::kRecord) return Value();
  return Value::Nil(t);
}

// The list is both datum and owner. Its count starts at zero and the returned Value takes the
// first reference, so the last Value to go deletes it.
Value ValueList::Make(std::vector<Value> items) {
  auto* l = new ValueList;
  l->items = std::move(items);
  return Value::Shared(Type::AnyList(), l, l);
}

Value ValueMap::Make(std::map<std::string, Value, std::less<>> entries) {
  auto* m = new ValueMap;
  m->entries = std::move(entries);
  return Value::Shared(Type::AnyMap(), m, m);
}

// The spelling doubles as the key for shared function types. Parameters string and a variadic
// interface {}, with result string and an error, give "func(string, ...interface {}) (string,
// error)".
static std::string funcTypeName(const Signature& s) {
  std::string n = "func(";
  for (size_t i = 0; i < s.params.size(); ++i) {
    if (i) n += ", ";
    if (s.variadic && i + 1 == s.params.size()) n += "...";
    // A method's receiver may be left unspecified.
    n += s.params[i] ? s.params[i]->name() : "receiver";
  }
  n += ")";
  if (s.returns_error) {
    n += " (" + s.result->name() + ", error)";
  } else {
    n += " " + s.result->name();
  }
  return n;
}

// The type is built from sig_, since sig has been moved from by then. This depends on sig_ being
// declared before type_ in the class.
Function::Function(std::string name, Signature sig, Impl impl)
    : name_(std::move(name)), sig_(std::move(sig)), impl_(std::move(impl)), type_(Type::Func(funcTypeName(sig_))) {}

std::shared_ptr<const Function> MakeFunction(std::string name, Signature sig, Function::Impl impl) {
  return std::make_shared<const Function>(std::move(name), std::move(sig), std::move(impl));
}

// Widths may differ within a group, so an int8 and an int64 compare by value. Keys from different
// groups fall back to the order of Kind, which puts integers before strings.
bool KeyLess(const Value& a, const Value& b) {
  Kind ka = a.kind(), kb = b.kind();
  if (IsIntKind(ka) && IsIntKind(kb)) return a.AsInt() < b.AsInt();
  if (IsUintKind(ka) && IsUintKind(kb)) return a.AsUint() < b.AsUint();
  if (IsFloatKind(ka) && IsFloatKind(kb)) return a.AsFloat() < b.AsFloat();
  if (ka == Kind::kString && kb == Kind::kString) return a.AsString() < b.AsString();
  if (ka == Kind::kBool && kb == Kind::kBool) return !a.AsBool() && b.AsBool();
  return ka < kb;
}

}  // namespace quillet::tmpl
