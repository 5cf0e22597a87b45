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

template <typename E>
const tmpl::Type* makeListType() {
  tmpl::ListOps ops;
  ops.size = [](const void* obj) { return static_cast<const base::Slice<E>*>(obj)->size(); };
  ops.at = [](const void* obj, size_t i) { return ValueOf((*static_cast<const base::Slice<E>*>(obj))[i]); };
  return tmpl::Type::ListOf(TypeOf<E>(), std::move(ops));
}

template <typename E>
const tmpl::Type* makeVectorType() {
  tmpl::ListOps ops;
  ops.size = [](const void* obj) { return static_cast<const std::vector<E>*>(obj)->size(); };
  ops.at = [](const void* obj, size_t i) { return ValueOf((*static_cast<const std::vector<E>*>(obj))[i]); };
  return tmpl::Type::ListOf(TypeOf<E>(), std::move(ops));
}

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
  } else if constexpr (std::is_same_v<T, resume::DatePrecision>) {
    return PrecisionType();
  } else if constexpr (base::IsSlice<T>::value) {
    static const tmpl::Type* t = record_values_internal::makeListType<typename T::value_type>();
    return t;
  } else if constexpr (record_values_internal::IsVector<T>::value) {
    static const tmpl::Type* t = record_values_internal::makeVectorType<typename T::value_type>();
    return t;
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

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_RECORD_VALUES_H_
