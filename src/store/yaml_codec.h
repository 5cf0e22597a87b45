// YAML reading and writing for the small records of the template store
// (config.yaml, metadata.yml), with the observable behaviour of Go's yaml.v3:
//
//  - Reading maps keys exactly onto the fields of a record described with
//    base::RecordTraits, ignores unknown keys (unless the record's traits
//    set kKnownFieldsOnly), leaves missing ones empty,
//    turns any scalar into a string field (null leaves it empty), and gathers
//    type mismatches into one "yaml: unmarshal errors:" error.
//  - Writing produces block style with four-space indentation, keys in field
//    order, omitempty fields left out, empty records as {} and empty lists as
//    [], and strings quoted only when their plain form would read back as
//    something else.
//
// Supported field types: std::string, std::vector<std::string>, a described
// record, and std::vector of a described record. Nothing here throws.
#ifndef QUILLET_SRC_STORE_YAML_CODEC_H_
#define QUILLET_SRC_STORE_YAML_CODEC_H_

#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "src/base/error.h"
#include "src/base/record.h"

namespace quillet::store {

// One node of a parsed document: what decoding needs and no more. yaml-cpp's
// own node tree costs about 4 KB per registry entry (every node is shared,
// reference-counted and registered in a set); this one about a fifth of it.
struct YAMLNode {
  enum class Kind : uint8_t { kNull, kScalar, kSequence, kMap };
  Kind kind = Kind::kNull;
  // 1-based line of the node's start; 0 when unknown.
  int line = 0;
  // As the parser reports it: "?" for a plain scalar or an untagged
  // collection, "!" for a quoted scalar, else the resolved tag
  // ("tag:yaml.org,2002:binary"); empty for a null.
  std::string tag;
  std::string scalar;
  // A sequence's items; a mapping's keys and values alternating, in
  // document order, duplicate keys included. An alias shares the node it
  // names.
  std::vector<const YAMLNode*> children;

  bool IsNull() const { return kind == Kind::kNull; }
  bool IsScalar() const { return kind == Kind::kScalar; }
  bool IsSequence() const { return kind == Kind::kSequence; }
  bool IsMap() const { return kind == Kind::kMap; }
  const std::string& Scalar() const { return scalar; }
  const std::string& Tag() const { return tag; }
};

// A parsed document; owns its nodes. Move-only.
class YAMLDocument {
 public:
  YAMLDocument() = default;
  YAMLDocument(YAMLDocument&&) = default;
  YAMLDocument& operator=(YAMLDocument&&) = default;
  YAMLDocument(const YAMLDocument&) = delete;
  YAMLDocument& operator=(const YAMLDocument&) = delete;

  // The top node; a null node for an empty document.
  const YAMLNode& Root() const { return root_ != nullptr ? *root_ : null_; }

 private:
  friend class YAMLDocumentBuilder;
  std::deque<YAMLNode> nodes_;  // a deque: nodes never move once made
  const YAMLNode* root_ = nullptr;
  YAMLNode null_;
};

// Parses the first document of `text`, as yaml-cpp's Load does. An empty
// text (or one holding only comments) gives a null root. Syntax errors read
// "yaml: line N: <reason>".
base::Result<YAMLDocument> ParseYAML(std::string_view text);

// How `value` is written after "key: " or "- ": plain, single-quoted,
// double-quoted, a literal block (whose lines are indented by
// `content_indent` spaces), or !!binary for bytes that are not UTF-8.
// `parent_indent` is the indentation of the mapping or sequence holding the
// value. The result has no trailing newline.
std::string FormatYAMLScalar(std::string_view value, int parent_indent, int content_indent);

// True when the plain spelling of `s` would read back as something other
// than a string (null, bool, number, timestamp, or a YAML 1.1 bool/sexagesimal).
bool YAMLPlainIsNonString(std::string_view s);

namespace yaml_internal {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// Collects type mismatches while a document is decoded.
class Decoder {
 public:
  void String(const YAMLNode& node, std::string& out);
  void StringList(const YAMLNode& node, std::vector<std::string>& out);
  // Checks that `node` can fill a record of Go type `type_name`; false for a
  // null node (nothing to do) or a mismatch (recorded).
  bool BeginRecord(const YAMLNode& node, std::string_view type_name);
  // Checks that `node` can fill a list of `type_name`; false as above.
  bool BeginList(const YAMLNode& node, std::string_view type_name);
  // The key of a mapping entry as text; false (with a recorded error where
  // yaml.v3 reports one) when it cannot name a field.
  bool Key(const YAMLNode& key, std::string& out);
  // Records a duplicate key (yaml.v3 refuses them).
  void CheckDuplicateKeys(const YAMLNode& mapping);
  // Records a key that names no field of a record that admits only its own
  // (yaml.v3's KnownFields wording).
  void UnknownField(const YAMLNode& key, std::string_view name, std::string_view type_name);
  base::Status Finish() const;

 private:
  void typeError(const YAMLNode& node, std::string_view into);
  std::vector<std::string> errors_;
};

template <typename T>
std::string goTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + goTypeName<typename T::value_type>();
  } else {
    return std::string(base::RecordTraits<T>::kGoType);
  }
}

template <typename T>
void decodeValue(Decoder& d, const YAMLNode& node, T& out);

template <base::Record T>
void decodeRecord(Decoder& d, const YAMLNode& node, T& out) {
  out = T{};
  if (!d.BeginRecord(node, goTypeName<T>())) return;
  d.CheckDuplicateKeys(node);
  for (size_t i = 0; i + 1 < node.children.size(); i += 2) {
    const YAMLNode& key_node = *node.children[i];
    std::string key;
    if (!d.Key(key_node, key)) continue;
    bool known = false;
    base::ForEachField<T>([&](const auto& fd) {
      if (fd.key != key) return;
      known = true;
      decodeValue(d, *node.children[i + 1], out.*(fd.ptr));
    });
    if constexpr (requires { base::RecordTraits<T>::kKnownFieldsOnly; }) {
      if (base::RecordTraits<T>::kKnownFieldsOnly && !known) d.UnknownField(key_node, key, goTypeName<T>());
    }
  }
}

template <typename T>
void decodeValue(Decoder& d, const YAMLNode& node, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    d.String(node, out);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    d.StringList(node, out);
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    if (!d.BeginList(node, goTypeName<T>())) return;
    for (const YAMLNode* child : node.children) {
      const YAMLNode& item = *child;
      typename T::value_type v;
      decodeRecord(d, item, v);
      // yaml.v3 keeps null items (as empty records) and drops mismatched ones.
      if (item.IsNull() || item.IsMap()) out.push_back(std::move(v));
    }
  } else {
    decodeRecord(d, node, out);
  }
}

// Appends the lines of a record's fields. `indent` is the column of its keys;
// when `after_dash` is set the first key continues a "- " already written.
// Returns false when nothing was written (every field omitted).
template <base::Record T>
bool encodeRecordFields(std::string& out, const T& rec, int indent, bool after_dash);

void appendIndent(std::string& out, int n);
void appendKey(std::string& out, std::string_view key, int indent, bool& first, bool after_dash);

inline int childIndent(int indent) { return 4 * ((indent + 4) / 4); }

template <typename T>
bool isEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value) {
    return v.empty();
  } else {
    bool empty = true;
    base::ForEachField<T>([&](const auto& fd) { empty = empty && isEmptyValue(v.*(fd.ptr)); });
    return empty;
  }
}

template <base::Record T>
bool encodeRecordFields(std::string& out, const T& rec, int indent, bool after_dash) {
  bool first = true;
  base::ForEachField<T>([&](const auto& fd) {
    using M = typename std::remove_cvref_t<decltype(fd)>::Member;
    const M& v = rec.*(fd.ptr);
    if (fd.OmitEmptyYAML() && isEmptyValue(v)) return;
    appendKey(out, fd.key, indent, first, after_dash);
    if constexpr (std::is_same_v<M, std::string>) {
      out += ' ';
      out += FormatYAMLScalar(v, indent, childIndent(indent));
      out += '\n';
    } else if constexpr (IsVector<M>::value) {
      if (v.empty()) {
        out += " []\n";
        return;
      }
      out += '\n';
      int seq = childIndent(indent);
      for (const auto& item : v) {
        appendIndent(out, seq);
        out += '-';
        if constexpr (std::is_same_v<typename M::value_type, std::string>) {
          out += ' ';
          out += FormatYAMLScalar(item, seq, seq + 2);
          out += '\n';
        } else {
          out += ' ';
          if (!encodeRecordFields(out, item, seq + 2, true)) out += "{}\n";
        }
      }
    } else {
      std::string nested;
      if (encodeRecordFields(nested, v, childIndent(indent), false)) {
        out += '\n';
        out += nested;
      } else {
        out += " {}\n";
      }
    }
  });
  return !first;
}

}  // namespace yaml_internal

// Decodes the first document of `text` into `out` (reset first). A syntax
// error or any type mismatch fails; `out` then holds what could be decoded.
template <base::Record T>
base::Status DecodeYAML(std::string_view text, T& out) {
  out = T{};
  auto node = ParseYAML(text);
  if (!node) return base::Fail(node.error());
  yaml_internal::Decoder d;
  try {
    yaml_internal::decodeRecord(d, node->Root(), out);
  } catch (const std::exception& e) {
    return base::Fail(base::Error(std::string("yaml: ") + e.what()));
  }
  return d.Finish();
}

// The whole document for `rec`, ending in a newline ("{}\n" when every field
// is omitted).
template <base::Record T>
std::string EncodeYAML(const T& rec) {
  std::string out;
  if (!yaml_internal::encodeRecordFields(out, rec, 0, false)) out = "{}\n";
  return out;
}

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_YAML_CODEC_H_
