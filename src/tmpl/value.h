// The template engine's value model: a small reflection system in the image
// of Go's, so that templates written against Go's engine see the same kinds,
// the same type names (for %T and error texts) and the same method sets.
//
// A Value is a typed view of a datum. It is cheap to copy (32 bytes) and
// either borrows its datum from the caller (no ownership, no reference
// counting) or shares ownership of a heap object created by the engine or by
// a function (owned strings, lists and maps built at run time). Borrowed data
// must outlive every execution that sees it.
//
// Types are descriptors created once and never destroyed (as in Go, a type is
// a program-wide fact). Records describe C++ structures by named field
// getters and methods, so caller-owned data can be walked by Go-style field
// name without being copied:
//
//   const Type* contact = Type::Record("resume.Contact", {
//       Field("Name", Type::String(), [](const void* p) {
//         return Value::String(static_cast<const Contact*>(p)->name);
//       }),
//   });
//   Value v = Value::Borrow(contact, &my_contact);
//
// Lists and maps are described by operation tables over an opaque pointer, so
// a std::vector<Experience> or any other container can be exposed directly.
#ifndef QUILLET_SRC_TMPL_VALUE_H_
#define QUILLET_SRC_TMPL_VALUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace quillet::tmpl {

// Go's reflect kinds, restricted to what templates can meet.
enum class Kind : uint8_t {
  kInvalid,  // the zero Value: "no value"
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kComplex128,
  kString,
  kList,       // Go slice
  kMap,
  kRecord,     // Go struct
  kPointer,    // a reference that may be nil
  kInterface,  // only ever seen as a nil interface value or as a parameter type
  kFunc,
};

bool IsIntKind(Kind k);
bool IsUintKind(Kind k);
bool IsFloatKind(Kind k);

class Type;
class Value;
class Function;

// Base of every heap object a Value may share. The count is atomic so that
// values built once (e.g. decoded data) may be read by concurrent executions.
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  void Ref() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  mutable std::atomic<int32_t> refs_{0};
};

// Operation table of a list type. `at` is only called with i < size(obj).
struct ListOps {
  std::function<size_t(const void* obj)> size;
  std::function<Value(const void* obj, size_t i)> at;
};

// Operation table of a map type. `find` returns the invalid Value for a
// missing key; `each` visits every entry, in key order when `sorted` is set
// (otherwise the engine sorts the keys before ranging or printing).
struct MapOps {
  std::function<size_t(const void* obj)> size;
  std::function<Value(const void* obj, const Value& key)> find;
  std::function<void(const void* obj, const std::function<void(const Value& key, const Value& value)>& visit)> each;
  bool sorted = false;
};

// A record field. The getter receives the record's datum pointer. An
// embedded field promotes its own fields and methods to the outer record.
struct Field {
  Field(std::string name, const Type* type, std::function<Value(const void* obj)> get, bool embedded = false)
      : name(std::move(name)), type(type), get(std::move(get)), embedded(embedded) {}
  std::string name;
  const Type* type;
  std::function<Value(const void* obj)> get;
  bool embedded;
};

// A method: a function whose first parameter is the receiver (its declared
// type may be null: the engine passes the record or named value itself,
// never a reference). It is found on values of the type and through
// references to it.
struct Method {
  std::string name;
  std::shared_ptr<const Function> fn;
};

class Type {
 public:
  // Predeclared types.
  static const Type* Bool();
  static const Type* Int();
  static const Type* Int8();
  static const Type* Int16();
  static const Type* Int32();  // also Go's rune
  static const Type* Int64();
  static const Type* Uint();
  static const Type* Uint8();  // also Go's byte
  static const Type* Uint16();
  static const Type* Uint32();
  static const Type* Uint64();
  static const Type* Uintptr();
  static const Type* Float32();
  static const Type* Float64();
  static const Type* Complex128();
  static const Type* String();
  static const Type* Any();         // interface {}
  static const Type* Error();       // error
  static const Type* ValueParam();  // a parameter that receives the raw argument, even no value (Go's reflect.Value)
  static const Type* AnyList();     // []interface {}
  static const Type* AnyMap();      // map[string]interface {}

  // A named type over a scalar kind, e.g. Named("template.HTML", Kind::kString)
  // or Named("time.Month", Kind::kInt, {String method}).
  static const Type* Named(std::string name, Kind kind, std::vector<Method> methods = {});
  // A record type; `name` is the Go-style qualified name used by %T and errors.
  static const Type* Record(std::string name, std::vector<Field> fields, std::vector<Method> methods = {});
  // Memoized derived types.
  static const Type* PointerTo(const Type* elem);
  static const Type* ListOf(const Type* elem, ListOps ops);
  static const Type* MapOf(const Type* key, const Type* elem, MapOps ops);
  // A function type (for %T and type checks of function values).
  static const Type* Func(std::string name);

  Kind kind() const { return kind_; }
  // Go's spelling of the type: "int", "[]interface {}", "*main.T".
  const std::string& name() const { return name_; }
  const Type* elem() const { return elem_; }  // list, map value, pointer target
  const Type* key() const { return key_; }    // map key
  const std::vector<Field>& fields() const { return fields_; }
  const std::vector<Method>& methods() const { return methods_; }
  const ListOps& list_ops() const { return list_ops_; }
  const MapOps& map_ops() const { return map_ops_; }

  // The method of this name, including promoted ones, or nullptr. For a
  // pointer type, the methods of its target.
  const Method* FindMethod(std::string_view name) const;
  // Index path of the field of this name, following embedded records
  // (outermost first); null when there is none. For a pointer type, the
  // fields of its target.
  const std::vector<size_t>* FindField(std::string_view name) const;

  // Methods fmt recognises (Error() string, String() string), or nullptr.
  const Function* error_method() const { return error_method_; }
  const Function* string_method() const { return string_method_; }

  // Go's assignability, restricted to what the engine needs: identical types,
  // or any type to an interface parameter.
  bool AssignableTo(const Type* to) const;

 private:
  Type() = default;
  static Type* make();
  void finishMethods();

  Kind kind_ = Kind::kInvalid;
  std::string name_;
  const Type* elem_ = nullptr;
  const Type* key_ = nullptr;
  std::vector<Field> fields_;
  std::vector<Method> methods_;
  ListOps list_ops_;
  MapOps map_ops_;
  const Function* error_method_ = nullptr;
  const Function* string_method_ = nullptr;
  bool value_param_ = false;
  std::map<std::string, std::vector<size_t>, std::less<>> field_index_;
};

class Value {
 public:
  // The zero Value: no value.
  Value() = default;
  Value(const Value& o) : type_(o.type_), u_(o.u_), len_(o.len_), boxed_(o.boxed_), owner_(o.owner_) {
    if (owner_) owner_->Ref();
  }
  Value(Value&& o) noexcept : type_(o.type_), u_(o.u_), len_(o.len_), boxed_(o.boxed_), owner_(o.owner_) {
    o.owner_ = nullptr;
  }
  Value& operator=(const Value& o) {
    if (o.owner_) o.owner_->Ref();
    if (owner_) owner_->Unref();
    type_ = o.type_;
    u_ = o.u_;
    len_ = o.len_;
    boxed_ = o.boxed_;
    owner_ = o.owner_;
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      if (owner_) owner_->Unref();
      type_ = o.type_;
      u_ = o.u_;
      len_ = o.len_;
      boxed_ = o.boxed_;
      owner_ = o.owner_;
      o.owner_ = nullptr;
    }
    return *this;
  }
  ~Value() {
    if (owner_) owner_->Unref();
  }

  static Value Bool(bool b) { return Scalar(Type::Bool(), b); }
  static Value Int(int64_t i) { return Int(Type::Int(), i); }
  static Value Int(const Type* t, int64_t i);
  static Value Uint(const Type* t, uint64_t u);
  static Value Float(double f) { return Float(Type::Float64(), f); }
  static Value Float(const Type* t, double f);
  // A complex128; the two parts live in a small shared object, as complex
  // values are rare enough not to widen every Value for them.
  static Value Complex(double re, double im);
  // Borrows the bytes: they must outlive the value's use.
  static Value String(std::string_view s) { return String(Type::String(), s); }
  static Value String(const Type* t, std::string_view s);
  // Takes ownership of the bytes.
  static Value OwnedString(std::string s) { return OwnedString(Type::String(), std::move(s)); }
  static Value OwnedString(const Type* t, std::string s);
  // A nil value of a type that can be nil (pointer, interface, list, map, func).
  static Value Nil(const Type* t = Type::Any());
  // A typed view of caller-owned data (record, list, map or pointer target).
  // For a pointer type, `obj` is the target and may be null.
  static Value Borrow(const Type* t, const void* obj) { return Value(t, obj, nullptr); }
  // A view of `obj` that also shares ownership of `owner`.
  static Value Shared(const Type* t, const void* obj, const Object* owner) { return Value(t, obj, owner); }
  static Value Func(std::shared_ptr<const Function> fn);

  bool valid() const { return type_ != nullptr; }
  const Type* type() const { return type_; }
  Kind kind() const { return type_ ? type_->kind() : Kind::kInvalid; }

  bool AsBool() const { return u_.b; }
  int64_t AsInt() const { return u_.i; }
  uint64_t AsUint() const { return u_.u; }
  double AsFloat() const { return u_.f; }
  // The parts of a complex value.
  double AsReal() const { return static_cast<const double*>(u_.p)[0]; }
  double AsImag() const { return static_cast<const double*>(u_.p)[1]; }
  std::string_view AsString() const { return std::string_view(u_.s, len_); }
  const void* object() const { return u_.p; }
  const Function* AsFunc() const { return static_cast<const Function*>(u_.p); }
  const Object* owner() const { return owner_; }

  // True for a nil pointer, nil interface, nil func, or a nil list/map.
  bool IsNil() const;
  // For a non-nil pointer: the target. Other values unchanged.
  Value Deref() const;
  // Go's truth: false, 0, "", nil, empty list or map are false; a record is true.
  bool Truth() const;

  // Length of a string, list or map.
  size_t Len() const;
  // Element i of a list (i < Len()).
  Value Index(size_t i) const;
  // Entry of a map, or the invalid Value.
  Value MapFind(const Value& key) const;
  // Field by index (record values only).
  Value FieldAt(size_t i) const;

  // Set when the value was read out of a container whose static element
  // type is an interface (as every value of decoded JSON is). Go reports such
  // values by their static type, "interface {}", in some execution errors.
  bool boxed() const { return boxed_; }
  Value& SetBoxed(bool b) {
    boxed_ = b;
    return *this;
  }

  // Bytes [pos, pos+n) of a string value, sharing its storage.
  Value Substr(size_t pos, size_t n) const {
    Value v = *this;
    v.u_.s += pos;
    v.len_ = n;
    return v;
  }

  // The same datum seen with another type of the same representation, e.g. a
  // string as template.HTML.
  Value WithType(const Type* t) const {
    Value v = *this;
    v.type_ = t;
    return v;
  }

 private:
  friend class Type;
  template <typename T>
  static Value Scalar(const Type* t, T x) {
    Value v;
    v.type_ = t;
    if constexpr (std::is_same_v<T, bool>) v.u_.b = x;
    return v;
  }
  Value(const Type* t, const void* obj, const Object* owner) : type_(t), owner_(owner) {
    u_.p = obj;
    if (owner_) owner_->Ref();
  }

  const Type* type_ = nullptr;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    const char* s;
    const void* p;
  } u_{.i = 0};
  size_t len_ : 63 = 0;
  size_t boxed_ : 1 = 0;
  const Object* owner_ = nullptr;
};

// Go's zero value of a scalar or nil-able type; the invalid Value for a
// record type (records have no datum to point at).
Value ZeroValue(const Type* t);

// An owned []interface {} built at run time or by a decoder.
class ValueList final : public Object {
 public:
  std::vector<Value> items;
  // A Value of type []interface {} sharing ownership of a new list.
  static Value Make(std::vector<Value> items);
};

// An owned map[string]interface {}, kept in key order.
class ValueMap final : public Object {
 public:
  std::map<std::string, Value, std::less<>> entries;
  static Value Make(std::map<std::string, Value, std::less<>> entries);
};

// A function's declared shape. Results follow Go's rule for template
// functions: one value, optionally followed by an error.
struct Signature {
  std::vector<const Type*> params;  // for a variadic function, the last is the element type
  bool variadic = false;
  const Type* result = Type::Any();
  bool returns_error = false;
};

// A callable value. The engine converts the arguments to the declared
// parameter types (or refuses them, as Go does) before calling `impl`; an
// error result is reported as "error calling NAME: MESSAGE".
class Function {
 public:
  using Impl = std::function<base::Result<Value>(std::span<const Value> args)>;
  Function(std::string name, Signature sig, Impl impl);

  const std::string& name() const { return name_; }
  const Signature& signature() const { return sig_; }
  const Type* type() const { return type_; }
  base::Result<Value> Call(std::span<const Value> args) const { return impl_(args); }

 private:
  std::string name_;
  Signature sig_;
  Impl impl_;
  const Type* type_;
};

std::shared_ptr<const Function> MakeFunction(std::string name, Signature sig, Function::Impl impl);

// Go's rules for comparing keys when a map is ranged or printed: numbers by
// value, strings by bytes, false before true.
bool KeyLess(const Value& a, const Value& b);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_VALUE_H_
