/*
 * Turns YAML text into resume records. The public functions share unmarshalInto, which loads the
 * text into a node tree and hands the root to decodeValue. That template picks a branch by the C++
 * type of the target and recurses through lists, maps and optionals; records go to
 * decodeRecordFields, which calls decodeValue again for each matching key. Degree and Education
 * first pass through wrappers that fold in their older keys. The first failure stops the walk and
 * travels up as a Status, so `out` may be partly filled by then.
 */
#include "src/resume/yaml_codec.h"

#include <cmath>
#include <cstdint>

#include <yaml-cpp/yaml.h>

#include "src/base/json.h"

namespace quillet::resume {

namespace {

using base::Error;
using base::Fail;
using base::Status;

// Mark().line counts from 0, hence the + 1. A scalar is quoted with its text; a map or sequence
// has none to show and is called "node".
Error typeError(const YAML::Node& n, std::string_view want) {
  return Error("yaml: unmarshal errors:\n  line " + std::to_string(n.Mark().line + 1) +
               ": cannot unmarshal " + (n.IsScalar() ? "!!str `" + n.Scalar() + "`" : std::string("node")) +
               " into " + std::string(want));
}

// Declared early because decodeRecordFields calls it and it calls decodeRecordFields in turn.
template <typename T>
Status decodeValue(const YAML::Node& n, T& out);

// A YAML node as JSON: maps are objects, sequences arrays; a plain scalar
// that reads as a boolean or a number is one, every other scalar a string.
void writeYAMLAsJSON(base::JSONWriter& w, const YAML::Node& n) {
  if (n.IsMap()) {
    w.BeginObject();
    for (auto it = n.begin(); it != n.end(); ++it) {
      w.Key(it->first.Scalar());
      writeYAMLAsJSON(w, it->second);
    }
    w.EndObject();
  } else if (n.IsSequence()) {
    w.BeginArray();
    for (const auto& e : n) writeYAMLAsJSON(w, e);
    w.EndArray();
  } else if (n.IsScalar()) {
    const std::string& text = n.Scalar();
    bool b;
    int64_t i;
    double d;
    // The order matters: 3 also decodes as a double, so integers are tried before floats. yaml-cpp
    // tags quoted scalars "!", which keeps "3" in quotes a string. JSON has no infinity or NaN, so
    // .inf falls through and is written as its text.
    if (n.Tag() != "!" && YAML::convert<bool>::decode(n, b)) {
      w.Bool(b);
    } else if (n.Tag() != "!" && YAML::convert<int64_t>::decode(n, i)) {
      w.Int(i);
    } else if (n.Tag() != "!" && YAML::convert<double>::decode(n, d) && std::isfinite(d)) {
      w.Float(d);
    } else {
      w.String(text);
    }
  } else {
    w.Null();
  }
}

template <base::Record T>
Status decodeRecordFields(const YAML::Node& n, T& out) {
  // A null record succeeds and leaves `out` as it was, unlike a null list or optional, which is
  // cleared.
  if (n.IsNull()) return {};
  if (!n.IsMap()) return Fail(typeError(n, base::GoTypeName<T>()));
  for (auto it = n.begin(); it != n.end(); ++it) {
    std::string key = it->first.Scalar();
    Status st;
    base::ForEachField<T>([&](const auto& fd) {
      // ForEachField has no early exit here, so testing `st` keeps later fields from running after
      // a failure. A key that matches no field leaves `st` good.
      if (st && fd.key == key) st = decodeValue(it->second, out.*(fd.ptr));
    });
    if (!st) return st;
  }
  return {};
}

Status decodeDegree(const YAML::Node& n, Degree& out) {
  if (auto st = decodeRecordFields(n, out); !st) return st;
  // A null node also gets past the record decoding, so the map test is repeated before the lookup.
  // `note` counts only when no descriptions were read.
  if (n.IsMap() && out.descriptions.empty()) {
    if (YAML::Node note = n["note"]; note && note.IsScalar() && !note.Scalar().empty()) {
      out.descriptions = Slice<std::string>{note.Scalar()};
    }
  }
  return {};
}

Status decodeEducation(const YAML::Node& n, Education& out) {
  if (auto st = decodeRecordFields(n, out); !st) return st;
  if (n.IsMap()) {
    // The credential is decoded in full even when the degree already has a name, so a malformed
    // one still fails the record. Going through decodeDegree lets its own `note` become a
    // description.
    if (YAML::Node cred = n["credential"]; cred && !cred.IsNull()) {
      Degree credential;
      if (auto st = decodeDegree(cred, credential); !st) return st;
      if (out.degree.name.empty()) {
        out.degree.name = credential.name;
        out.degree.descriptions = credential.descriptions;
      }
    }
  }
  return {};
}

template <typename T>
Status decodeValue(const YAML::Node& n, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (n.IsNull()) return {};
    if (!n.IsScalar()) return Fail(typeError(n, "string"));
    out = n.Scalar();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (n.IsNull()) return {};
    bool b;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) return Fail(typeError(n, "bool"));
    out = b;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    // bool is an integral type too, so its branch has to stand before this one.
    if (n.IsNull()) return {};
    T v;
    if (!n.IsScalar() || !YAML::convert<T>::decode(n, v)) return Fail(typeError(n, "int"));
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, PartialDate>) {
    return out.UnmarshalYAML(n);
  } else if constexpr (std::is_same_v<T, base::RawJSON>) {
    // A null here empties the raw text; a null deeper inside the value is written as JSON null.
    if (n.IsNull()) {
      out = {};
      return {};
    }
    base::JSONWriter w;
    writeYAMLAsJSON(w, n);
    out.text = w.Take();
    return {};
  } else if constexpr (std::is_same_v<T, base::StringMap>) {
    if (n.IsNull()) {
      out.clear();
      return {};
    }
    if (!n.IsMap()) return Fail(typeError(n, base::GoTypeName<T>()));
    for (auto it = n.begin(); it != n.end(); ++it) {
      // Nothing clears the map first, so keys already in `out` that the node does not name stay.
      if (auto st = decodeValue(it->second, out[it->first.Scalar()]); !st) return st;
    }
    return {};
  } else if constexpr (base::IsSlice<T>::value) {
    if (n.IsNull()) {
      out.SetNil();
      return {};
    }
    if (!n.IsSequence()) return Fail(typeError(n, base::GoTypeName<T>()));
    // Starts present but empty, so [] stays distinct from null, which gives a nil list. Moving it
    // into `out` after the loop leaves the old list untouched if an element fails.
    T fresh = T::Empty();
    fresh.resize(n.size());
    for (size_t i = 0; i < n.size(); ++i) {
      if (auto st = decodeValue(n[i], fresh[i]); !st) return st;
    }
    out = std::move(fresh);
    return {};
  } else if constexpr (base::IsOptional<T>::value) {
    if (n.IsNull()) {
      out.reset();
      return {};
    }
    // A value already present is decoded into rather than replaced, so fields the YAML omits keep
    // their contents.
    if (!out) out.emplace();
    return decodeValue(n, *out);
  } else if constexpr (std::is_same_v<T, Degree>) {
    return decodeDegree(n, out);
  } else if constexpr (std::is_same_v<T, Education>) {
    return decodeEducation(n, out);
  } else {
    return decodeRecordFields(n, out);
  }
}

template <typename T>
Status unmarshalInto(std::string_view text, T& out) {
  try {
    // The try covers decoding as well as loading, since yaml-cpp can also throw on node access.
    // Empty text loads as a null node, which for a record means success with nothing changed.
    YAML::Node root = YAML::Load(std::string(text));
    return decodeValue(root, out);
  } catch (const YAML::Exception& e) {
    return Fail(Error(std::string("yaml: ") + e.what()));
  }
}

}  // namespace

Status UnmarshalYAML(std::string_view text, Resume& out) { return unmarshalInto(text, out); }
Status UnmarshalYAMLDegree(std::string_view text, Degree& out) { return unmarshalInto(text, out); }
Status UnmarshalYAMLEducation(std::string_view text, Education& out) { return unmarshalInto(text, out); }

}  // namespace quillet::resume
