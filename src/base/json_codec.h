// JSON encoding and decoding of described records (see record.h) with the
// rules of Go's encoding/json:
//   - fields are written in declaration order under their keys; omitempty
//     fields are left out when empty; a missing list is null;
//   - keys match fields exactly, else without regard to letter case; unknown
//     keys are ignored; a later duplicate key wins;
//   - a value of the wrong JSON type is an error ("json: cannot unmarshal
//     string into Go struct field Contact.contact.name of type string"); as in
//     Go, decoding goes on after such an error and the first one is reported;
//   - an error from a type's own UnmarshalJSON ends decoding at once;
//   - null leaves strings, numbers, booleans and records as they are, empties
//     a list and clears an optional record.
#ifndef QUILLET_SRC_BASE_JSON_CODEC_H_
#define QUILLET_SRC_BASE_JSON_CODEC_H_

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/json.h"
#include "src/base/record.h"

namespace quillet::base {

// ---------------------------------------------------------------------------
// Encoding

template <typename T>
void EncodeJSONValue(JSONWriter& w, const T& v);

template <Record T>
void EncodeJSONRecord(JSONWriter& w, const T& rec) {
  w.BeginObject();
  ForEachField<T>([&](const auto& fd) {
    const auto& member = rec.*(fd.ptr);
    if (fd.OmitEmptyJSON() && IsEmptyValue(member)) return;
    w.Key(fd.key);
    EncodeJSONValue(w, member);
  });
  w.EndObject();
}

template <typename T>
void EncodeJSONValue(JSONWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Float(v);
  } else if constexpr (IsSlice<T>::value) {
    if (v.IsNil()) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : v) EncodeJSONValue(w, e);
    w.EndArray();
  } else if constexpr (std::is_same_v<T, StringMap>) {
    w.BeginObject();
    for (const auto& [key, text] : v) {
      w.Key(key);
      w.String(text);
    }
    w.EndObject();
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      w.Null();
    } else {
      EncodeJSONValue(w, *v);
    }
  } else if constexpr (requires { v.EncodeJSON(w); }) {
    v.EncodeJSON(w);
  } else if constexpr (CustomJSON<T>) {
    w.Raw(v.MarshalJSON());
  } else {
    EncodeJSONRecord(w, v);
  }
}

// The value's JSON text; indent "" for compact output, "  " for Go's
// MarshalIndent(v, "", "  ").
template <typename T>
Result<std::string> MarshalJSON(const T& v, std::string indent = {}) {
  JSONWriter w(std::move(indent));
  EncodeJSONValue(w, v);
  if (w.error()) return Fail(*w.error());
  return w.Take();
}

// ---------------------------------------------------------------------------
// Decoding

class JSONDecodeContext {
 public:
  explicit JSONDecodeContext(std::string_view input) : input_(input) {}

  std::string_view Raw(const JSONValue& v) const {
    return input_.substr(v.raw_begin(), v.raw_end() - v.raw_begin());
  }

  // Records a type mismatch (the first one is kept), with where the value
  // `v` stands and what was wrong in plain words (JSONErrorPlace).
  void TypeError(std::string value_desc, const std::string& go_type, const JSONValue& v) {
    if (saved_) return;
    std::string path;
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) path.push_back('.');
      path.append(fields_[i]);
    }
    std::string what = (path.empty() ? std::string("the document") : path) + " must be " + plainType(go_type) +
                       ", not " + plainValue(value_desc);
    std::string message =
        fields_.empty() ? "json: cannot unmarshal " + value_desc + " into Go value of type " + go_type
                        : "json: cannot unmarshal " + value_desc + " into Go struct field " + struct_ + "." + path +
                              " of type " + go_type;
    saved_ = Error::Make(std::move(message), nullptr, nullptr,
                         std::make_shared<JSONErrorPlace>(v.raw_begin(), std::move(what)));
  }

  void PushField(std::string_view struct_name, std::string_view key) {
    structs_.push_back(struct_);
    struct_ = struct_name;
    fields_.emplace_back(key);
  }
  void PopField() {
    fields_.pop_back();
    struct_ = structs_.back();
    structs_.pop_back();
  }

  const std::optional<Error>& saved() const { return saved_; }

 private:
  // A Go type as a resume author says it.
  static std::string plainType(const std::string& go_type) {
    if (go_type == "string") return "text";
    if (go_type == "bool") return "true or false";
    if (go_type == "int" || go_type == "int64") return "a whole number";
    if (go_type.starts_with("[]")) return "a list";
    return "an object";
  }
  // A JSON value's kind as TypeError's callers describe it.
  static std::string plainValue(const std::string& desc) {
    if (desc == "string") return "text";
    if (desc == "bool") return "true or false";
    if (desc == "array") return "a list";
    if (desc == "object") return "an object";
    if (desc.starts_with("number")) return "a number";
    return desc;
  }

  std::string_view input_;
  std::string struct_;
  std::vector<std::string> structs_;
  std::vector<std::string> fields_;
  std::optional<Error> saved_;
};

namespace json_internal {

// ASCII case folding plus the two non-ASCII runes that fold onto ASCII
// letters (the Kelvin sign and the long s), as Go's key matching does.
std::string FoldKey(std::string_view key);

}  // namespace json_internal

template <typename T>
Status DecodeJSONValue(JSONDecodeContext& ctx, const JSONValue& v, T& out);

template <Record T>
Status DecodeJSONRecord(JSONDecodeContext& ctx, const JSONValue& v, T& out) {
  if (v.is_null()) return {};
  if (v.kind() != JSONValue::Kind::kObject) {
    ctx.TypeError(std::string(v.TypeName()), GoTypeName<T>(), v);
    return {};
  }
  for (const auto& [key, value] : v.object()) {
    // Exact match first, then a case-insensitive one.
    bool matched = false;
    Status st;
    auto tryField = [&](const auto& fd, bool exact) {
      if (matched) return;
      bool hit = exact ? fd.key == key : json_internal::FoldKey(fd.key) == json_internal::FoldKey(key);
      if (!hit) return;
      matched = true;
      ctx.PushField(RecordTraits<T>::kName, fd.key);
      st = DecodeJSONValue(ctx, value, out.*(fd.ptr));
      ctx.PopField();
    };
    ForEachField<T>([&](const auto& fd) { tryField(fd, true); });
    ForEachField<T>([&](const auto& fd) { tryField(fd, false); });
    if (!st) return st;
  }
  return {};
}

template <typename T>
Status DecodeJSONValue(JSONDecodeContext& ctx, const JSONValue& v, T& out) {
  using K = JSONValue::Kind;
  if constexpr (CustomJSON<T>) {
    // Like Go's Unmarshaler on a value: called with the raw text, null included.
    return out.UnmarshalJSON(ctx.Raw(v));
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return DecodeJSONValue(ctx, v, *out);
  } else if constexpr (IsSlice<T>::value) {
    if (v.is_null()) {
      out.SetNil();
      return {};
    }
    if (v.kind() != K::kArray) {
      ctx.TypeError(std::string(v.TypeName()), GoTypeName<T>(), v);
      return {};
    }
    T fresh = T::Empty();
    fresh.resize(v.array().size());
    for (size_t i = 0; i < v.array().size(); ++i) {
      if (auto st = DecodeJSONValue(ctx, v.array()[i], fresh[i]); !st) return st;
    }
    out = std::move(fresh);
    return {};
  } else if constexpr (std::is_same_v<T, StringMap>) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (v.kind() != K::kObject) {
      ctx.TypeError(std::string(v.TypeName()), GoTypeName<T>(), v);
      return {};
    }
    // Like Go: the entries read are added to the map, a null value keeps
    // the key with empty text.
    for (const auto& [key, value] : v.object()) {
      if (value.is_null()) {
        out[key];
        continue;
      }
      if (value.kind() != K::kString) {
        ctx.TypeError(std::string(value.TypeName()), "string", value);
        return {};
      }
      out[key] = value.text();
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_null()) return {};
    if (v.kind() != K::kString) {
      ctx.TypeError(std::string(v.TypeName()), GoTypeName<T>(), v);
      return {};
    }
    out = v.text();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return {};
    if (v.kind() != K::kBool) {
      ctx.TypeError(std::string(v.TypeName()), GoTypeName<T>(), v);
      return {};
    }
    out = v.bool_value();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_null()) return {};
    if (v.kind() != K::kNumber) {
      ctx.TypeError(std::string(v.TypeName()), GoTypeName<T>(), v);
      return {};
    }
    T parsed{};
    const std::string& t = v.text();
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), parsed);
    if (ec != std::errc() || p != t.data() + t.size()) {
      ctx.TypeError("number " + t, GoTypeName<T>(), v);
      return {};
    }
    out = parsed;
    return {};
  } else {
    return DecodeJSONRecord(ctx, v, out);
  }
}

// Decodes `input` into `out` with Go's rules (see the file comment). Syntax
// errors are reported before any value is stored, as Go checks the whole
// document first.
template <typename T>
Status UnmarshalJSON(std::string_view input, T& out) {
  auto doc = ParseJSON(input);
  if (!doc) return Fail(doc.error());
  JSONDecodeContext ctx(input);
  if (auto st = DecodeJSONValue(ctx, *doc, out); !st) return st;
  if (ctx.saved()) return Fail(*ctx.saved());
  return {};
}

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_JSON_CODEC_H_
