// Records described once.
//
// A record type T describes its fields in one place, a specialisation of
// RecordTraits<T>:
//
//   template <> struct RecordTraits<Link> {
//     static constexpr std::string_view kName = "Link";           // Go type name
//     static constexpr std::string_view kGoType = "resume.Link";  // qualified
//     static constexpr auto kFields = std::make_tuple(
//         Field("URI", "uri", &Link::uri),
//         Field("Label", "label", &Link::label, kOmitEmpty));
//   };
//
// Every codec (JSON, YAML), the JSON schema and the template engine's field
// access are derived from that description, so a field is added in one line.
#ifndef QUILLET_SRC_BASE_RECORD_H_
#define QUILLET_SRC_BASE_RECORD_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "src/base/slice.h"

namespace quillet::base {

enum FieldOptions : uint8_t {
  kAlways = 0,
  // Left out of JSON and YAML when empty (Go's omitempty).
  kOmitEmpty = 1,
  // Left out of YAML only when empty; always written in JSON.
  kOmitEmptyYAML = 2,
};

template <typename C, typename M>
struct FieldDesc {
  using Class = C;
  using Member = M;
  std::string_view name;  // Go-style field name, as templates address it
  std::string_view key;   // JSON and YAML key
  M C::*ptr;
  uint8_t options;

  constexpr bool OmitEmptyJSON() const { return (options & kOmitEmpty) != 0; }
  constexpr bool OmitEmptyYAML() const { return (options & (kOmitEmpty | kOmitEmptyYAML)) != 0; }
};

template <typename C, typename M>
constexpr FieldDesc<C, M> Field(std::string_view name, std::string_view key, M C::*ptr,
                                uint8_t options = kAlways) {
  return FieldDesc<C, M>{name, key, ptr, options};
}

// Specialised for each record type; see the file comment.
template <typename T>
struct RecordTraits;

template <typename T>
concept Record = requires {
  RecordTraits<T>::kName;
  RecordTraits<T>::kGoType;
  RecordTraits<T>::kFields;
};

// Calls f(field_desc) for each field of T in declaration order.
template <Record T, typename F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... fd) { (f(fd), ...); }, RecordTraits<T>::kFields);
}

template <typename T>
struct IsSlice : std::false_type {};
template <typename T>
struct IsSlice<Slice<T>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Text by key (Go's map[string]string): written with its keys in byte order,
// as Go's encoder writes a map.
using StringMap = std::map<std::string, std::string, std::less<>>;

// Types with their own JSON form (Go's json.Marshaler / Unmarshaler):
//   std::string MarshalJSON() const;
//   Status UnmarshalJSON(std::string_view raw);
template <typename T>
concept CustomJSON = requires(const T& c) {
  { c.MarshalJSON() } -> std::convertible_to<std::string>;
};

// Go's spelling of T's type, for error messages: "string", "[]resume.Link".
template <typename T>
std::string GoTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, StringMap>) {
    return "map[string]string";
  } else if constexpr (IsSlice<T>::value) {
    return "[]" + GoTypeName<typename T::value_type>();
  } else if constexpr (IsOptional<T>::value) {
    return "*" + GoTypeName<typename T::value_type>();
  } else if constexpr (requires { T::kGoType; }) {
    return std::string(T::kGoType);
  } else {
    return std::string(RecordTraits<T>::kGoType);
  }
}

// Go's "empty" for omitempty: "", false, 0, an empty list or map, a missing record.
template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<T>) {
    return v == 0;
  } else if constexpr (IsSlice<T>::value || std::is_same_v<T, StringMap>) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (requires { v.IsEmptyValue(); }) {
    return v.IsEmptyValue();
  } else {
    return false;  // a record value is never empty
  }
}

// Every field holds its zero value (what YAML's omitempty tests for records).
template <typename T>
bool IsZeroValue(const T& v) {
  if constexpr (Record<T>) {
    bool zero = true;
    ForEachField<T>([&](const auto& fd) { zero = zero && IsZeroValue(v.*(fd.ptr)); });
    return zero;
  } else if constexpr (requires { v.IsZeroValue(); }) {
    return v.IsZeroValue();
  } else {
    return IsEmptyValue(v);
  }
}

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_RECORD_H_
