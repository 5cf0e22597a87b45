#include "src/tmpl/html_escape.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/tmpl/html_context.h"
#include "src/tmpl/print.h"
#include "src/tmpl/stack.h"
#include "src/tmpl/time_value.h"

namespace quillet::tmpl {

// The type is built on first use and kept, so repeated calls return the same pointer. contentOf
// depends on this, because it compares types by address before it looks at names. The other type
// functions below work the same way.
const Type* HTMLType() {
  static const Type* t = Type::Named("template.HTML", Kind::kString);
  return t;
}
const Type* HTMLAttrType() {
  static const Type* t = Type::Named("template.HTMLAttr", Kind::kString);
  return t;
}
const Type* URLType() {
  static const Type* t = Type::Named("template.URL", Kind::kString);
  return t;
}
const Type* JSType() {
  static const Type* t = Type::Named("template.JS", Kind::kString);
  return t;
}
const Type* JSStrType() {
  static const Type* t = Type::Named("template.JSStr", Kind::kString);
  return t;
}
const Type* CSSType() {
  static const Type* t = Type::Named("template.CSS", Kind::kString);
  return t;
}
const Type* SrcsetType() {
  static const Type* t = Type::Named("template.Srcset", Kind::kString);
  return t;
}

// The escaping functions
//
// The escaper pass (html_template.cc) appends a chain of these functions to
// every action's pipeline, one per language the output is nested in, the
// innermost first: a value in <a href="{{.}}"> goes through the URL filter,
// the URL normaliser and the attribute escaper, in that order. Each one
// takes the pipeline's value, or the operands of a call, turns them into
// text (stringify) and returns a plain string.
//
// Typed safe content is honoured by the escaper for its own language only:
// an HTML value is copied as it is into element text, but stripped of its
// tags in an attribute; a URL value passes the scheme filter; a JSStr value
// is not escaped again inside a JS string, and so on (escapeText). Because
// each function returns a plain string, the next one in the chain escapes
// it in full: a trusted URL is still normalised and attribute-escaped.
//
// Some functions do not escape but filter: where no escaping can make a
// value safe (an attribute name whose value would not be plain text, such
// as an event handler, a style or a URL; a URL with a scheme other than
// http, https or mailto; CSS that could break out of its value), the output
// is replaced by kFilterFailsafe (after a "#" in a URL), a string that is
// harmless everywhere and easy to search for.
//
// The JavaScript value escaper is the exception to "text first": it writes
// the value as a JavaScript literal (its JSON encoding), so that numbers,
// lists and maps keep their type in the script.
namespace html {
namespace {

// Written in place of a value that a filter refuses. It is made of ASCII letters only, so an
// escaper that runs over it afterwards leaves it unchanged.
constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// The content kind of a value's type. Types are recognised by identity, and
// by name for a named string type of the same spelling made elsewhere.
ContentType contentOf(const Type* t) {
  if (t == Type::String()) return ContentType::kPlain;
  if (t == HTMLType()) return ContentType::kHTML;
  if (t == HTMLAttrType()) return ContentType::kHTMLAttr;
  if (t == URLType()) return ContentType::kURL;
  if (t == JSType()) return ContentType::kJS;
  if (t == JSStrType()) return ContentType::kJSStr;
  if (t == CSSType()) return ContentType::kCSS;
  if (t == SrcsetType()) return ContentType::kSrcset;
  if (t && t->kind() == Kind::kString && t->name().starts_with("template.")) {
    // Nine is the length of "template.", so "template.URL" is compared as "URL". A null type, or a
    // string type with some other name, ends up as kUnsafe, which makes stringify print the value
    // and mark the result plain.
    std::string_view n = std::string_view(t->name()).substr(9);
    if (n == "HTML") return ContentType::kHTML;
    if (n == "HTMLAttr") return ContentType::kHTMLAttr;
    if (n == "URL") return ContentType::kURL;
    if (n == "JS") return ContentType::kJS;
    if (n == "JSStr") return ContentType::kJSStr;
    if (n == "CSS") return ContentType::kCSS;
    if (n == "Srcset") return ContentType::kSrcset;
  }
  return ContentType::kUnsafe;  // not a string of a known kind
}

// Nil pointers, lists and maps do not count here. Only an absent value or a nil interface does, so
// the others are still printed.
bool isNilArg(const Value& v) { return !v.valid() || (v.kind() == Kind::kInterface && v.IsNil()); }

// Stops at a nil pointer, so the result can still be a pointer and callers must check its kind
// before reading it.
Value derefPointers(Value v) {
  while (v.kind() == Kind::kPointer && !v.IsNil()) v = v.Deref();
  return v;
}

// The text of the arguments and its kind: a single string (of a safe type
// or not) as is, otherwise fmt.Sprint of the arguments with nil ones left
// out and pointers followed to printable values.
struct Text {
  // Points either into the caller's argument or into `owned` below. Because of the second case a
  // Text is filled in place and passed by reference: a copy would leave its view pointing at the
  // old object.
  std::string_view view;
  std::string owned;
  ContentType type = ContentType::kPlain;
};

// A content kind survives only when there is a single string argument. Two template.HTML values
// are printed together, marked plain and then escaped in full.
void stringify(std::span<const Value> args, Text* t) {
  if (args.size() == 1) {
    Value v = derefPointers(args[0]);
    if (v.kind() == Kind::kString) {
      ContentType ct = contentOf(v.type());
      if (ct != ContentType::kUnsafe) {
        // The caller's argument keeps the bytes alive for the call.
        t->type = ct;
        t->view = v.AsString();
        return;
      }
    }
  }
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const Value& a : args) {
    if (isNilArg(a)) continue;
    Value v = a;
    // The walk stops early at a pointer whose type has a string or error method, since following
    // it further would lose the method that gives the value its text.
    while (v.kind() == Kind::kPointer && !v.IsNil() && !v.type()->string_method() && !v.type()->error_method()) {
      v = v.Deref();
    }
    printable.push_back(v);
  }
  AppendPrint(t->owned, printable);
  // The view is taken only after printing is finished, because appending can move the buffer of
  // `owned`.
  t->view = t->owned;
  t->type = ContentType::kPlain;
}

// ---- HTML ----

struct HTMLTable {
  std::string_view entries[97];  // indexed by ASCII code, up to '`'
  bool nospace;
};

// An empty entry means the character is copied as it is. With `norm` the ampersand has no entry,
// so text that is already HTML keeps its entities: "&amp;" stays "&amp;" rather than becoming
// "&amp;amp;". With `nospace` the characters that could end or confuse an unquoted attribute value
// are replaced too.
constexpr HTMLTable makeHTMLTable(bool nospace, bool norm) {
  HTMLTable t{};
  t.nospace = nospace;
  t.entries[0] = nospace ? "&#xfffd;" : "\xEF\xBF\xBD";
  t.entries['"'] = "&#34;";
  if (!norm) t.entries['&'] = "&amp;";
  t.entries['\''] = "&#39;";
  t.entries['+'] = "&#43;";
  t.entries['<'] = "&lt;";
  t.entries['>'] = "&gt;";
  if (nospace) {
    t.entries['\t'] = "&#9;";
    t.entries['\n'] = "&#10;";
    t.entries['\v'] = "&#11;";
    t.entries['\f'] = "&#12;";
    t.entries['\r'] = "&#13;";
    t.entries[' '] = "&#32;";
    t.entries['='] = "&#61;";
    t.entries['`'] = "&#96;";
  }
  return t;
}

constexpr HTMLTable kHTMLTable = makeHTMLTable(false, false);
constexpr HTMLTable kHTMLNormTable = makeHTMLTable(false, true);
constexpr HTMLTable kNospaceTable = makeHTMLTable(true, false);
constexpr HTMLTable kNospaceNormTable = makeHTMLTable(true, true);

void appendHTML(std::string& out, std::string_view s, const HTMLTable& table) {
  // Everything from `written` up to `i` is waiting to be copied unchanged, and is flushed when a
  // replacement is needed. For "a<b" the step at i = 1 appends "a" and "&lt;" and sets `written`
  // to 2; the tail "b" follows after the loop. The other append functions here use the same
  // scheme.
  size_t written = 0;
  // Without `nospace` the table has nothing above '>' (62). In both cases the limit must be tested
  // before the lookup, because the array has 97 entries while ASCII runs to 127.
  size_t limit = table.nospace ? 97 : 63;  // '>' + 1
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < limit && !table.entries[c].empty()) {
        out.append(s.substr(written, i - written));
        out.append(table.entries[c]);
        written = i + 1;
      }
      ++i;
      continue;
    }
    size_t w;
    char32_t r = DecodeRune(s.substr(i), &w);
    // Unquoted values also spell out the non-characters (and so the
    // replacement character that stands for bytes that are not UTF-8).
    if (table.nospace && ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF))) {
      out.append(s.substr(written, i - written));
      // A byte that is not UTF-8, such as 0xFF, decodes to U+FFFD and is written as "&#xfffd;". In
      // quoted contexts the original bytes are kept instead.
      fmt::format_to(std::back_inserter(out), "&#x{:x};", static_cast<uint32_t>(r));
      written = i + w;
    }
    i += w;
  }
  out.append(s.substr(written));
}

// ---- JavaScript ----

struct JSTable {
  std::string_view entries[128];
};

// Builds the table for string literals or, with `regexp`, for patterns, where the operators get a
// backslash so that "a.b" matches only itself. With `norm` the backslash has no entry, so an
// escape already in the text, such as \n, is not doubled.
constexpr JSTable makeJSTable(bool regexp, bool norm) {
  JSTable t{};
  constexpr std::string_view kLow[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int i = 0; i < 32; ++i) t.entries[i] = kLow[i];
  t.entries['"'] = "\\u0022";
  t.entries['&'] = "\\u0026";
  t.entries['\''] = "\\u0027";
  t.entries['+'] = "\\u002b";
  t.entries['/'] = "\\/";
  t.entries['<'] = "\\u003c";
  t.entries['>'] = "\\u003e";
  if (!regexp) t.entries['`'] = "\\u0060";
  if (!norm) t.entries['\\'] = "\\\\";
  if (regexp) {
    t.entries['$'] = "\\$";
    t.entries['('] = "\\(";
    t.entries[')'] = "\\)";
    t.entries['*'] = "\\*";
    t.entries['-'] = "\\-";
    t.entries['.'] = "\\.";
    t.entries['?'] = "\\?";
    t.entries['['] = "\\[";
    t.entries[']'] = "\\]";
    t.entries['^'] = "\\^";
    t.entries['{'] = "\\{";
    t.entries['|'] = "\\|";
    t.entries['}'] = "\\}";
  }
  return t;
}

constexpr JSTable kJSStrTable = makeJSTable(false, false);
constexpr JSTable kJSStrNormTable = makeJSTable(false, true);
constexpr JSTable kJSRegexpTable = makeJSTable(true, false);

void appendJS(std::string& out, std::string_view s, const JSTable& table) {
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!table.entries[c].empty()) {
        out.append(s.substr(written, i - written));
        out.append(table.entries[c]);
        written = i + 1;
      }
      ++i;
      continue;
    }
    size_t w;
    char32_t r = DecodeRune(s.substr(i), &w);
    // JavaScript counts U+2028 and U+2029 as line terminators, so they are spelled out as escapes.
    // Other text beyond ASCII is copied as it is, including bytes that are not valid UTF-8.
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(written, i - written));
      out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
      written = i + w;
    }
    i += w;
  }
  out.append(s.substr(written));
}

// ---- JSON ----

void appendJSONString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t written = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(written, i - written));
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
      ++i;
      written = i;
      continue;
    }
    size_t w;
    char32_t r = DecodeRune(s.substr(i), &w);
    // A width of 1 tells an undecodable byte from a real U+FFFD in the text, which takes three
    // bytes and is copied unchanged.
    if (r == 0xFFFD && w == 1) {
      out.append(s.substr(written, i - written));
      out += "\\ufffd";
      i += w;
      written = i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(s.substr(written, i - written));
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += w;
      written = i;
      continue;
    }
    i += w;
  }
  out.append(s.substr(written));
  out.push_back('"');
}

bool appendJSONFloat(std::string& out, double f, int bits, std::string* error) {
  // JSON has no spelling for NaN or the infinities, so they fail the whole encoding instead of
  // being written as some other value.
  if (std::isnan(f) || std::isinf(f)) {
    *error = "json: unsupported value: " + FormatFloat(f, 'g', -1, bits);
    return false;
  }
  double a = std::fabs(f);
  char fmtc = 'f';
  if (a != 0) {
    // Exponent form is used below 1e-6 and from 1e21 up, the same bounds JavaScript uses when it
    // prints numbers. Zero is excluded by the test above, or it would count as very small. For 32
    // bits the comparison is made in float, so that a value at the boundary is judged at its own
    // precision.
    if (bits == 64 && (a < 1e-6 || a >= 1e21)) fmtc = 'e';
    if (bits == 32 && (static_cast<float>(a) < 1e-6f || static_cast<float>(a) >= 1e21f)) fmtc = 'e';
  }
  std::string b = FormatFloat(f, fmtc, -1, bits);
  if (fmtc == 'e') {
    // e-09 is written e-9.
    size_t n = b.size();
    // Only a negative exponent with a leading zero is shortened: "1e-07" becomes "1e-7", while
    // "1e-10" has a '1' in that position and stays.
    if (n >= 4 && b[n - 4] == 'e' && b[n - 3] == '-' && b[n - 2] == '0') {
      b[n - 2] = b[n - 1];
      b.pop_back();
    }
  }
  out += b;
  return true;
}

// The text of a map key in JSON.
bool jsonKey(const Value& k, std::string* s) {
  Value v = k;
  if (v.kind() == Kind::kString) {
    *s = std::string(v.AsString());
    return true;
  }
  if (IsIntKind(v.kind())) {
    *s = std::to_string(v.AsInt());
    return true;
  }
  if (IsUintKind(v.kind())) {
    *s = std::to_string(v.AsUint());
    return true;
  }
  return false;
}

// The lists, maps and references being encoded, once nesting passes Go's
// depth for looking for cycles: each with the length it was seen with (a
// list is the same one only at the same length, as Go tells slices apart).
using JSONPath = std::set<std::pair<const void*, size_t>>;
constexpr int kJSONCycleDepth = 1000;

bool appendJSONValue(std::string& out, const Value& in, std::string* error, int depth, JSONPath* path);

// Writes the fields without the surrounding braces, so that the fields of an embedded record
// appear directly in the outer object. `first` is shared by all levels of embedding to place the
// commas: an embedded record with A, followed by a field B, gives {"A":...,"B":...}.
bool appendJSONRecordFields(std::string& out, const Value& rec, bool* first, std::string* error, int depth,
                            JSONPath* path) {
  for (const Field& f : rec.type()->fields()) {
    Value v = f.get(rec.object());
    if (f.embedded) {
      Value inner = v;
      if (inner.kind() == Kind::kPointer) {
        // A nil embedded pointer has no fields to lift, so it adds nothing, not even a null.
        if (inner.IsNil()) continue;
        inner = inner.Deref();
      }
      // An embedded time is a record by kind but has its own text form, so it is written as an
      // ordinary field under its name. So is an embedded value that is not a record.
      if (inner.kind() == Kind::kRecord && inner.type() != TimeType()) {
        if (!appendJSONRecordFields(out, inner, first, error, depth, path)) return false;
        continue;
      }
    }
    if (!*first) out.push_back(',');
    *first = false;
    appendJSONString(out, f.name);
    out.push_back(':');
    if (!appendJSONValue(out, v, error, depth + 1, path)) return false;
  }
  return true;
}

bool appendJSONValue(std::string& out, const Value& in, std::string* error, int depth, JSONPath* path) {
  // Nesting follows the data and can go very deep, so the stack is checked on entry. This comes
  // before anything is written or added to `path`, so restarting the call repeats no work.
  if (StackLow()) return Deeper([&] { return appendJSONValue(out, in, error, depth, path); });
  Value v = in;
  if (!v.valid() || v.IsNil()) {
    out += "null";
    return true;
  }
  // Times are picked out by type before the kind is looked at, since the kind alone would send
  // them to the general encoding. The formatted text has no character that JSON needs escaped, so
  // it is quoted directly.
  if (v.type() == TimeType()) {
    const auto* t = static_cast<const base::Time*>(v.object());
    out.push_back('"');
    out += FormatTime(*t, "2006-01-02T15:04:05.999999999Z07:00");
    out.push_back('"');
    return true;
  }
  Kind k = v.kind();
  // Deep data is encoded whole; past Go's depth, the path is kept so that
  // data that contains itself is refused, as Go refuses it.
  std::optional<JSONPath::iterator> on_path;
  if (depth > kJSONCycleDepth && (k == Kind::kList || k == Kind::kMap || k == Kind::kPointer)) {
    // Lists are identified by address and length, maps and pointers by address alone with a length
    // of 0. If the entry is already there it belongs to an outer call, so this call returns before
    // `leave` exists and does not erase it.
    auto [it, fresh] = path->emplace(v.object(), k == Kind::kList ? v.Len() : 0);
    if (!fresh) {
      *error = "json: unsupported value: encountered a cycle via " + v.type()->name();
      return false;
    }
    on_path = it;
  }
  // Takes the value off the path on every return below, including failures. The same list used
  // twice side by side is therefore accepted, and only one nested in itself is refused. The stored
  // iterator stays valid while inner calls insert and erase, as std::set guarantees for other
  // elements.
  struct Leave {
    JSONPath* path;
    std::optional<JSONPath::iterator>& it;
    ~Leave() {
      if (it) path->erase(*it);
    }
  } leave{path, on_path};
  if (k == Kind::kBool) {
    out += v.AsBool() ? "true" : "false";
    return true;
  }
  if (IsIntKind(k)) {
    out += std::to_string(v.AsInt());
    return true;
  }
  if (IsUintKind(k)) {
    out += std::to_string(v.AsUint());
    return true;
  }
  if (k == Kind::kFloat32) return appendJSONFloat(out, v.AsFloat(), 32, error);
  if (k == Kind::kFloat64) return appendJSONFloat(out, v.AsFloat(), 64, error);
  switch (k) {
    case Kind::kString:
      appendJSONString(out, v.AsString());
      return true;
    case Kind::kPointer:
      return appendJSONValue(out, v.Deref(), error, depth + 1, path);
    case Kind::kList: {
      out.push_back('[');
      size_t n = v.Len();
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back(',');
        if (!appendJSONValue(out, v.Index(i), error, depth + 1, path)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Kind::kMap: {
      std::vector<std::pair<std::string, Value>> entries;
      bool bad_key = false;
      v.type()->map_ops().each(v.object(), [&](const Value& key, const Value& val) {
        std::string s;
        // The iteration is not stopped here, so a bad key is only noted, and the map is refused
        // once the walk is over, before its brace is written.
        if (!jsonKey(key, &s)) bad_key = true;
        entries.emplace_back(std::move(s), val);
      });
      if (bad_key) {
        *error = "json: unsupported type: " + v.type()->name();
        return false;
      }
      // Sorting by the key's text makes the output independent of the order in which the map hands
      // out its entries. Integer keys sort as text too, so 10 comes before 9.
      std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.push_back(',');
        appendJSONString(out, entries[i].first);
        out.push_back(':');
        if (!appendJSONValue(out, entries[i].second, error, depth + 1, path)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Kind::kRecord: {
      out.push_back('{');
      bool first = true;
      if (!appendJSONRecordFields(out, v, &first, error, depth, path)) return false;
      out.push_back('}');
      return true;
    }
    default:
      *error = "json: unsupported type: " + v.type()->name();
      return false;
  }
}

// ---- URLs ----

bool isSafeURL(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  std::string_view scheme = s.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;
  auto eq = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  return eq(scheme, "http") || eq(scheme, "https") || eq(scheme, "mailto");
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encodes the bytes a URL may not hold as they are. Normalising
// keeps reserved characters and valid escapes; escaping (for query parts)
// encodes them too. Returns whether anything was encoded.
bool appendURL(std::string& out, std::string_view s, bool norm) {
  static const char kHex[] = "0123456789abcdef";
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        // The `continue` statements in this switch go on to the next byte and leave this one to be
        // copied unchanged; a `break` leads to the encoding below.
        if (norm) continue;
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        continue;
      case '%':
        // When normalising, "%2f" is kept, while "%zz" and a cut-off "%2" get their percent sign
        // encoded, giving "%25zz" and "%252". When escaping, every percent sign is encoded, so
        // "%2f" becomes "%252f".
        if (norm && i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2])) continue;
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    }
    out.append(s.substr(written, i - written));
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 15]);
    written = i + 1;
  }
  out.append(s.substr(written));
  return written != 0;
}

bool isHTMLSpaceOrASCIIAlnum(char c) {
  return IsHTMLSpace(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Handles one source, s[left, right), with no comma in it. For " /img.png 2x" the leading space is
// kept, "/img.png" is normalised and " 2x" is copied. A refused scheme or other characters in the
// metadata replace the whole element, not just the URL.
void appendSrcsetElement(std::string& out, std::string_view s, size_t left, size_t right) {
  size_t start = left;
  while (start < right && IsHTMLSpace(s[start])) ++start;
  size_t end = right;
  for (size_t i = start; i < right; ++i) {
    if (IsHTMLSpace(s[i])) {
      end = i;
      break;
    }
  }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    // Metadata of spaces and letters and digits ("2x", "100w") needs no
    // normalising.
    bool metadata_ok = true;
    for (size_t i = end; i < right; ++i) {
      if (!isHTMLSpaceOrASCIIAlnum(s[i])) {
        metadata_ok = false;
        break;
      }
    }
    if (metadata_ok) {
      out.append(s.substr(left, start - left));
      appendURL(out, url, true);
      out.append(s.substr(end, right - end));
      return;
    }
  }
  out.push_back('#');
  out.append(kFilterFailsafe);
}

// ---- CSS ----

bool isCSSSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view cssReplacement(char c) {
  switch (c) {
    case '\0': return "\\0";
    case '\t': return "\\9";
    case '\n': return "\\a";
    case '\f': return "\\c";
    case '\r': return "\\d";
    case '"': return "\\22";
    case '&': return "\\26";
    case '\'': return "\\27";
    case '(': return "\\28";
    case ')': return "\\29";
    case '+': return "\\2b";
    case '/': return "\\2f";
    case ':': return "\\3a";
    case ';': return "\\3b";
    case '<': return "\\3c";
    case '>': return "\\3e";
    case '\\': return "\\\\";
    case '{': return "\\7b";
    case '}': return "\\7d";
    default: return {};
  }
}

void appendCSS(std::string& out, std::string_view s) {
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view repl = cssReplacement(s[i]);
    // An empty replacement means the character needs no escape.
    if (repl.empty()) continue;
    out.append(s.substr(written, i - written));
    out.append(repl);
    written = i + 1;
    // A hex digit or space after an escape would be read as part of it.
    if (repl != "\\\\" && (written == s.size() || isHexDigit(s[written]) || isCSSSpace(s[written]))) {
      out.push_back(' ');
    }
  }
  out.append(s.substr(written));
}

bool isCSSNmcharASCII(char c) {
  return c == '-' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void appendCSSValue(std::string& out, std::string_view s) {
  // Escapes are decoded before the tests, so "\65xpression" is checked as the word "expression".
  // The decoded text is also what gets written, so what was checked and what is output are the
  // same.
  std::string b = DecodeCSS(s);
  std::string id;
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      // Angle brackets could end the style element or start markup. Go
      // 1.19.9 and later refuse them (1.19.8 and earlier let them through);
      // we keep the later behaviour.
      case '<':
      case '>':
        out.append(kFilterFailsafe);
        return;
      case '-':
        // "--" could open or close an HTML comment.
        if (i != 0 && b[i - 1] == '-') {
          out.append(kFilterFailsafe);
          return;
        }
        // Hyphens are left out of the word tested below, so that
        // "-moz-binding" and "exp-ression" are caught as the words they spell.
        break;
      default:
        // `id` gathers lower-case letters, digits and underscores and skips everything else, so
        // the word search below also sees through spaces and letter case.
        if (isCSSNmcharASCII(c)) id.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out.append(kFilterFailsafe);
    return;
  }
  out.append(b);
}

// ---- the escapers ----

void appendEvalArgs(std::string& out, std::span<const Value> args) {
  if (args.size() == 1 && args[0].type() == Type::String()) {
    out.append(args[0].AsString());
    return;
  }
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const Value& a : args) {
    Value v = a;
    while (v.kind() == Kind::kPointer && !v.IsNil() && !v.type()->string_method() && !v.type()->error_method()) {
      v = v.Deref();
    }
    printable.push_back(v);
  }
  AppendPrint(out, printable);
}

void appendJSVal(std::string& out, std::span<const Value> args) {
  Value a;
  // Declared beside `a`, not inside the branches, so the text still exists when `a` is encoded
  // below.
  std::string sprinted;
  if (args.size() == 1) {
    a = derefPointers(args[0]);
    if (a.kind() == Kind::kString) {
      ContentType ct = contentOf(a.type());
      if (ct == ContentType::kJS) {
        // JS code is written as it is, while the JSStr below is the inside of a string literal and
        // only lacks its quotes.
        out.append(a.AsString());
        return;
      }
      if (ct == ContentType::kJSStr) {
        out.push_back('"');
        out.append(a.AsString());
        out.push_back('"');
        return;
      }
    }
    if (isNilArg(a)) {
      a = Value();
    } else if (a.type() != TimeType() && a.type()->string_method()) {
      // A Stringer is written as its text.
      AppendValue(sprinted, a);
      a = Value::String(sprinted);
    }
  } else {
    std::vector<Value> printable(args.begin(), args.end());
    for (Value& v : printable) v = derefPointers(v);
    AppendPrint(sprinted, printable);
    a = Value::String(sprinted);
  }
  // The JSON goes to its own buffer first. If encoding fails halfway, the partial text is dropped
  // and only the comment and null below are written.
  std::string b;
  std::string error;
  JSONPath path;
  if (!appendJSONValue(b, a, &error, 0, &path)) {
    // A space first, so that x/{{.}} does not become a line comment.
    size_t p;
    while ((p = error.find("*/")) != std::string::npos) error.replace(p, 2, "* /");
    out += " /* ";
    out += error;
    out += " */null ";
    return;
  }
  if (b.empty()) {
    out += " null ";
    return;
  }
  // Keep a value that starts or ends like an identifier from fusing with
  // the code around it.
  bool pad = IsJSIdentPart(b.front()) || IsJSIdentPart(b.back());
  if (pad) out.push_back(' ');
  out += b;
  if (pad) out.push_back(' ');
}

// The escapers that work on text. A value of the escaper's own safe type is
// copied or only normalised (which keeps what is already escaped, as "&amp;"
// in an HTML value); a value of another type is escaped as plain text.
void escapeText(Escaper e, const Text& t, std::string& out) {
  std::string_view s = t.view;
  switch (e) {
    case Escaper::kHTML:
      if (t.type == ContentType::kHTML) {
        out.append(s);
      } else {
        appendHTML(out, s, kHTMLTable);
      }
      return;
    case Escaper::kAttr:
      if (t.type == ContentType::kHTML) {
        // Tags have no meaning inside an attribute value, so HTML is reduced to its text, and the
        // normalising table then keeps the entities that text already has.
        appendHTML(out, StripTags(s), kHTMLNormTable);
      } else {
        appendHTML(out, s, kHTMLTable);
      }
      return;
    case Escaper::kRCDATA:
      // In a title or textarea, tags would be shown as text, so they are escaped and not stripped,
      // even for HTML values. Only the entities of such a value are left alone.
      appendHTML(out, s, t.type == ContentType::kHTML ? kHTMLNormTable : kHTMLTable);
      return;
    case Escaper::kNospace:
      if (t.type == ContentType::kHTML) {
        appendHTML(out, StripTags(s), kNospaceNormTable);
      } else {
        appendHTML(out, s, kNospaceTable);
      }
      return;
    case Escaper::kComment:
      return;
    // The name decides how the browser reads the value that follows it, so names with a special
    // kind, such as "href" or "style", are refused, as are the empty name and one with characters
    // beyond letters and digits. An accepted name is written in lower case.
    case Escaper::kHTMLName: {
      if (t.type == ContentType::kHTMLAttr) {
        out.append(s);
        return;
      }
      if (s.empty()) {
        out.append(kFilterFailsafe);
        return;
      }
      std::string l(s);
      for (char& c : l) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (AttrType(l) != ContentType::kPlain) {
        out.append(kFilterFailsafe);
        return;
      }
      for (char c : l) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
          out.append(kFilterFailsafe);
          return;
        }
      }
      out.append(l);
      return;
    }
    case Escaper::kJSStr:
      appendJS(out, s, t.type == ContentType::kJSStr ? kJSStrNormTable : kJSStrTable);
      return;
    case Escaper::kJSRegexp: {
      size_t before = out.size();
      appendJS(out, s, kJSRegexpTable);
      // An empty pattern would make the literal a line comment.
      if (out.size() == before) out.append("(?:)");
      return;
    }
    case Escaper::kCSS:
      appendCSS(out, s);
      return;
    case Escaper::kCSSValue:
      if (t.type == ContentType::kCSS) {
        out.append(s);
      } else {
        appendCSSValue(out, s);
      }
      return;
    case Escaper::kURLFilter:
      // Only the scheme is judged here; a passing URL is copied without any encoding, which is
      // left to the normaliser or an HTML escaper.
      if (t.type == ContentType::kURL || isSafeURL(s)) {
        out.append(s);
      } else {
        out.push_back('#');
        out.append(kFilterFailsafe);
      }
      return;
    case Escaper::kURLNormalizer:
      appendURL(out, s, true);
      return;
    case Escaper::kURL:
      // A value of URL type keeps its reserved characters and existing escapes. Anything else is
      // treated as one component, so "a&b=c" becomes "a%26b%3dc" and cannot add parameters.
      appendURL(out, s, t.type == ContentType::kURL);
      return;
    case Escaper::kSrcset: {
      if (t.type == ContentType::kSrcset) {
        out.append(s);
        return;
      }
      if (t.type == ContentType::kURL) {
        // Normalising removes the white space that would separate a URL
        // from its metadata; commas would separate sources.
        std::string n;
        appendURL(n, s, true);
        // Normalising keeps commas, so they are encoded in a second pass: "/a,b c" ends as
        // "/a%2cb%20c", a single source.
        for (char c : n) {
          if (c == ',') {
            out += "%2c";
          } else {
            out.push_back(c);
          }
        }
        return;
      }
      // Each source between commas is judged alone, so one bad entry does not spoil the rest: "/a
      // 1x,javascript:x 2x" becomes "/a 1x,#ZgotmplZ". The last source has no comma after it and
      // is handled after the loop.
      size_t written = 0;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ',') {
          appendSrcsetElement(out, s, written, i);
          out.push_back(',');
          written = i + 1;
        }
      }
      appendSrcsetElement(out, s, written, s.size());
      return;
    }
    // Escape sends kJSVal elsewhere before it gets here, so in practice this copies the text for
    // kNone.
    case Escaper::kJSVal:
    case Escaper::kNone:
      out.append(s);
      return;
  }
}

}  // namespace

std::string Escape(Escaper e, std::span<const Value> args) {
  std::string out;
  // This test must come before stringify, which would flatten numbers, lists and records to plain
  // text and lose the structure JSON needs.
  if (e == Escaper::kJSVal) {
    appendJSVal(out, args);
    return out;
  }
  if (e == Escaper::kComment) return out;
  Text t;
  stringify(args, &t);
  escapeText(e, t, out);
  return out;
}

// On failure `error` is set and `out` may already hold the start of the value, such as "[1," for a
// list whose second item is NaN. A caller that needs all or nothing should encode into a separate
// string.
bool AppendJSON(std::string& out, const Value& v, std::string* error) {
  JSONPath path;
  return appendJSONValue(out, v, error, 0, &path);
}

// Runs the state machine over the HTML and keeps only what lands in element
// text or RCDATA: tags, their attributes and comments are dropped. Content
// of <script> and <style> is read as RCDATA here, as text that ends at the
// end tag, rather than as code.
std::string StripTags(std::string_view html) {
  std::string b;
  Context c;
  size_t i = 0;
  bool all_text = true;
  while (i != html.size()) {
    // Outside attribute values each round takes one step of the state machine. Once a delimiter is
    // set, the code below skips straight to the end of the value, since no attribute text is kept.
    if (c.delim == Delim::kNone) {
      Context st = c;
      // Element content is read as RCDATA rather than as script or style.
      if (c.element != Element::kNone && !IsInTag(st.state)) st.state = State::kRCDATA;
      size_t nread;
      Context d = Transition(st, html.substr(i), &nread);
      size_t i1 = i + nread;
      if (c.state == State::kText || c.state == State::kRCDATA) {
        // Keep the text up to the start of a tag or comment.
        size_t j = i1;
        // The step that leaves text has already consumed the start of the tag, so the last '<' it
        // read marks where the text ends. For "Hi <b>x</b>" only "Hi " is kept from the first
        // step, and the result is "Hi x".
        if (d.state != c.state) {
          for (size_t k = j; k-- > i;) {
            if (html[k] == '<') {
              j = k;
              break;
            }
          }
        }
        b.append(html.substr(i, j - i));
      } else {
        all_text = false;
      }
      c = d;
      i = i1;
      continue;
    }
    std::string_view ends = c.delim == Delim::kDoubleQuote   ? std::string_view("\"")
                            : c.delim == Delim::kSingleQuote ? std::string_view("'")
                                                             : std::string_view(" \t\n\f\r>");
    size_t k = html.find_first_of(ends, i);
    // An attribute value that is never closed swallows the rest of the input, and none of it is
    // kept.
    if (k == std::string_view::npos) break;
    size_t i1 = k;
    // For an unquoted value the end character is left in place, because a '>' must still be seen
    // by the tag state to close the tag.
    if (c.delim != Delim::kSpaceOrTagEnd) ++i1;  // the closing quote
    Context d;
    d.state = State::kTag;
    // A fresh context clears the delimiter and the attribute kind, but the element has to be
    // carried over, or the content after a tag like <textarea rows="2"> would be read as ordinary
    // markup.
    d.element = c.element;
    c = d;
    i = i1;
  }
  if (all_text) return std::string(html);
  if (c.state == State::kText || c.state == State::kRCDATA) b.append(html.substr(i));
  return b;
}

const FuncMap& EscaperFuncs() {
  // The map is built once, on the first call, and is never deleted, so the returned reference
  // stays valid until the process ends.
  static const FuncMap* m = [] {
    auto* fm = new FuncMap;
    Signature sig{{Type::Any()}, true, Type::String(), false};
    auto add = [&](std::string name, Escaper e) {
      (*fm)[name] = MakeFunction(name, sig, [e](std::span<const Value> args) -> base::Result<Value> {
        return Value::OwnedString(Escape(e, args));
      });
    };
    add("_html_template_attrescaper", Escaper::kAttr);
    add("_html_template_commentescaper", Escaper::kComment);
    add("_html_template_cssescaper", Escaper::kCSS);
    add("_html_template_cssvaluefilter", Escaper::kCSSValue);
    add("_html_template_htmlnamefilter", Escaper::kHTMLName);
    add("_html_template_htmlescaper", Escaper::kHTML);
    add("_html_template_jsregexpescaper", Escaper::kJSRegexp);
    add("_html_template_jsstrescaper", Escaper::kJSStr);
    add("_html_template_jsvalescaper", Escaper::kJSVal);
    add("_html_template_nospaceescaper", Escaper::kNospace);
    add("_html_template_rcdataescaper", Escaper::kRCDATA);
    add("_html_template_srcsetescaper", Escaper::kSrcset);
    add("_html_template_urlescaper", Escaper::kURL);
    add("_html_template_urlfilter", Escaper::kURLFilter);
    add("_html_template_urlnormalizer", Escaper::kURLNormalizer);
    (*fm)["_eval_args_"] = MakeFunction("_eval_args_", sig, [](std::span<const Value> args) -> base::Result<Value> {
      std::string s;
      appendEvalArgs(s, args);
      return Value::OwnedString(std::move(s));
    });
    return fm;
  }();
  return *m;
}

}  // namespace html
}  // namespace quillet::tmpl
