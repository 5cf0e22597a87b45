// Go-compatible JSON: a writer that produces the bytes Go's encoding/json
// produces, and a reader that accepts and refuses what Go's decoder does,
// with Go's error texts.
//
// Writer rules: strings escape <, > and & as \u003c, \u003e, \u0026 and
// U+2028/U+2029 as \u2028/\u2029; invalid UTF-8 becomes U+FFFD; floats print
// as Go's strconv 'g'-like form that encoding/json uses; indentation puts
// every member on its own line, while empty objects and arrays stay "{}" and
// "[]".
#ifndef QUILLET_SRC_BASE_JSON_H_
#define QUILLET_SRC_BASE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json_quote.h"
#include "src/base/error.h"

namespace quillet::base {

// Appends `s` as a JSON string literal (with the quotes) using Go's escaping
// (orvane/base/json_quote.h). With escape_html false, <, > and & are written
// as they are (Go's SetEscapeHTML(false)).
using orvane::base::AppendJSONString;

// Go's encoding of a float64 ("1", "0.5", "1e+21", "1e-7"). Non-finite
// values are an error: "json: unsupported value: NaN".
Result<std::string> FormatJSONFloat(double v);

// Streaming writer. With an empty indent the output is compact; otherwise
// each nesting level is indented by `indent` (Go's MarshalIndent with an
// empty prefix).
class JSONWriter {
 public:
  explicit JSONWriter(std::string indent = {}) : indent_(std::move(indent)) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next object member.
  void Key(std::string_view key);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Sets the writer's error (see error()) for NaN and infinities.
  void Float(double v);
  void Null();
  // Pre-encoded JSON text of one value (what a custom marshaller returns);
  // it is compacted and, in indented mode, re-indented, as Go does.
  void Raw(std::string_view json);

  // The first error met (an unsupported float value), if any.
  const std::optional<Error>& error() const { return error_; }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline(size_t depth);

  struct Level {
    bool is_object;
    bool empty = true;
  };
  std::string indent_;
  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::optional<Error> error_;
};

// A parsed JSON document. Objects keep their members in document order,
// duplicates included, so that decoders can apply Go's "later key wins" and
// case-insensitive matching rules.
class JSONValue {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, JSONValue>;

  JSONValue() = default;
  JSONValue(const JSONValue&) = default;
  JSONValue(JSONValue&&) noexcept = default;
  JSONValue& operator=(const JSONValue&) = default;
  JSONValue& operator=(JSONValue&&) noexcept = default;
  // Frees nested values without recursion, so that deep documents cannot
  // exhaust the stack.
  ~JSONValue();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool bool_value() const { return bool_; }
  // For strings, the decoded text; for numbers, the literal as written.
  const std::string& text() const { return text_; }
  const std::vector<JSONValue>& array() const { return array_; }
  const std::vector<Member>& object() const { return object_; }
  // Byte range of the value in the parsed input (for custom decoders that
  // want the raw text, as Go's Unmarshaler does).
  size_t raw_begin() const { return raw_begin_; }
  size_t raw_end() const { return raw_end_; }

  // Go's name for the JSON type, as used in unmarshal errors:
  // "null", "bool", "number", "string", "array", "object".
  std::string_view TypeName() const;

 private:
  friend class JSONParser;
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<JSONValue> array_;
  std::vector<Member> object_;
  size_t raw_begin_ = 0;
  size_t raw_end_ = 0;
};

// Where in the input a JSON error stands, reachable with As<JSONErrorPlace>()
// on the errors of ParseJSON and of decoding (json_codec.h).
struct JSONErrorPlace : ErrorDetail {
  JSONErrorPlace(size_t offset, std::string what) : offset(offset), what(std::move(what)) {}
  // Byte offset of the offending character (a syntax error) or of the value
  // of the wrong type.
  size_t offset = 0;
  // For a value of the wrong type, what was wrong in a resume author's words
  // ("experience.positions must be a list, not text"); empty otherwise.
  std::string what;
};

// 1-based line and column (in characters) of byte `offset` of `text`.
std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t offset);

// Parses one JSON document. Errors carry Go's texts, for example
// "unexpected end of JSON input", "invalid character 'x' looking for
// beginning of value", "exceeded max depth" (nesting beyond 10000), with a
// JSONErrorPlace.
Result<JSONValue> ParseJSON(std::string_view input);

// Reads the top-level object's member keys in document order without
// building values; `visit` is called with each key. Returns false when the
// input does not start with an object or breaks off (keys met before the
// break are still visited).
template <typename Visit>
bool ScanTopLevelKeys(std::string_view input, Visit&& visit);

// Implementation detail of ScanTopLevelKeys: a cursor that skips values.
class JSONScanner {
 public:
  explicit JSONScanner(std::string_view in) : in_(in) {}
  // Consumes white space then the given byte; false when it is not next.
  bool Consume(char c);
  // Peeks the next non-space byte (0 at the end).
  char Peek();
  // Reads a string literal (decoded); false on malformed input.
  bool ReadString(std::string& out);
  // Skips one whole value; false on malformed input.
  bool SkipValue();

 private:
  void skipSpace();
  std::string_view in_;
  size_t pos_ = 0;
};

template <typename Visit>
bool ScanTopLevelKeys(std::string_view input, Visit&& visit) {
  JSONScanner s(input);
  if (!s.Consume('{')) return false;
  if (s.Consume('}')) return true;
  std::string key;
  while (true) {
    if (!s.ReadString(key)) return false;
    if (!s.Consume(':')) return false;
    visit(std::string_view(key));
    if (!s.SkipValue()) return false;
    if (s.Consume(',')) continue;
    return s.Consume('}');
  }
}

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_JSON_H_
