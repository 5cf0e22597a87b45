// The resume record as the template engine sees it: engine types derived
// from the record descriptions (Go-style field names, list and reference
// kinds), and values that borrow the caller's data without copying it.
//
//   const resume::Resume& r = ...;
//   tmpl::Value v = ValueOf(r);   // {{.Contact.Location.City}} works on v
//
// The data must outlive every execution that sees the values.
#ifndef QUILLET_SRC_GENERATORS_RECORD_VALUES_H_
#define QUILLET_SRC_GENERATORS_RECORD_VALUES_H_

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "src/base/record.h"
#include "src/resume/resume.h"
#include "src/tmpl/value.h"

namespace quillet::generators {

template <typename T>
const tmpl::Type* TypeOf();
template <typename T>
tmpl::Value ValueOf(const T& v);

// resume.DatePrecision and resume.PartialDate (fields Time and Precision,
// methods IsZero and After).
const tmpl::Type* PrecisionType();
const tmpl::Type* PartialDateType();
// map[string]string over a base::StringMap, ranged in key order.
const tmpl::Type* StringMapType();

namespace record_values_internal {

template <typename T>
const tmpl::Type* makeRecordType() {
  std::vector<tmpl::Field> fields;
  base::ForEachField<T>([&](const auto& fd) {
    using M = typename std::decay_t<decltype(fd)>::Member;
    auto ptr = fd.ptr;
    fields.emplace_back(std::string(fd.name), TypeOf<M>(),
                        [ptr](const void* obj) { return ValueOf(static_cast<const T*>(obj)->*ptr); });
  });
  return tmpl::Type::Record(std::string(base::RecordTraits<T>::kGoType), std::move(fields));
}

// One list type per element type, shared by Slice<E> and std::vector<E>
// (a Slice is a vector), so that functions declaring []E accept both.
template <typename E>
const tmpl::Type* makeListType() {
  tmpl::ListOps ops;
  ops.size = [](const void* obj) { return static_cast<const std::vector<E>*>(obj)->size(); };
  ops.at = [](const void* obj, size_t i) { return ValueOf((*static_cast<const std::vector<E>*>(obj))[i]); };
  return tmpl::Type::ListOf(TypeOf<E>(), std::move(ops));
}

template <typename E>
const tmpl::Type* listType() {
  static const tmpl::Type* t = makeListType<E>();
  return t;
}

// Keeps a list made at run time (a function's result) alive for the values
// that view it.
template <typename E>
class OwnedList final : public tmpl::Object {
 public:
  explicit OwnedList(std::vector<E> items) : items(std::move(items)) {}
  std::vector<E> items;
};

template <typename T>
struct IsVector : std::false_type {};
template <typename E>
struct IsVector<std::vector<E>> : std::true_type {};

}  // namespace record_values_internal

template <typename T>
const tmpl::Type* TypeOf() {
  if constexpr (std::is_same_v<T, std::string>) {
    return tmpl::Type::String();
  } else if constexpr (std::is_same_v<T, bool>) {
    return tmpl::Type::Bool();
  } else if constexpr (std::is_same_v<T, int>) {
    return tmpl::Type::Int();
  } else if constexpr (std::is_same_v<T, resume::PartialDate>) {
    return PartialDateType();
  } else if constexpr (std::is_same_v<T, base::RawJSON>) {
    return tmpl::Type::String();  // its JSON text
  } else if constexpr (std::is_same_v<T, base::StringMap>) {
    return StringMapType();
  } else if constexpr (std::is_same_v<T, resume::DatePrecision>) {
    return PrecisionType();
  } else if constexpr (base::IsSlice<T>::value || record_values_internal::IsVector<T>::value) {
    return record_values_internal::listType<typename T::value_type>();
  } else if constexpr (base::IsOptional<T>::value) {
    return tmpl::Type::PointerTo(TypeOf<typename T::value_type>());
  } else {
    static const tmpl::Type* t = record_values_internal::makeRecordType<T>();
    return t;
  }
}

template <typename T>
tmpl::Value ValueOf(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return tmpl::Value::String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return tmpl::Value::Bool(v);
  } else if constexpr (std::is_same_v<T, int>) {
    return tmpl::Value::Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<T, resume::DatePrecision>) {
    return tmpl::Value::Int(PrecisionType(), static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<T, base::RawJSON>) {
    return tmpl::Value::String(v.text);
  } else if constexpr (std::is_same_v<T, base::StringMap>) {
    return tmpl::Value::Borrow(TypeOf<T>(), &v);
  } else if constexpr (base::IsSlice<T>::value) {
    // A missing list is a nil slice, as in Go; an empty one is not nil.
    if (v.IsNil()) return tmpl::Value::Nil(TypeOf<T>());
    return tmpl::Value::Borrow(TypeOf<T>(), &v);
  } else if constexpr (base::IsOptional<T>::value) {
    return tmpl::Value::Borrow(TypeOf<T>(), v ? &*v : nullptr);
  } else {
    return tmpl::Value::Borrow(TypeOf<T>(), &v);
  }
}

// A list value that owns its items (for functions that build new lists).
template <typename E>
tmpl::Value OwnedListValue(std::vector<E> items) {
  auto* owner = new record_values_internal::OwnedList<E>(std::move(items));
  return tmpl::Value::Shared(TypeOf<std::vector<E>>(), &owner->items, owner);
}

// The C++ list behind a list value of TypeOf<std::vector<E>>() (or of a
// Slice<E>); an empty list for a nil one.
template <typename E>
const std::vector<E>& ListOf(const tmpl::Value& v) {
  static const std::vector<E> kEmpty;
  const void* obj = v.object();
  return obj ? *static_cast<const std::vector<E>*>(obj) : kEmpty;
}

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_RECORD_VALUES_H_
