/*
 * Writes JSON text, parses it into a tree of JSONValue, and scans it in place without building a
 * tree, with number format and error wording modelled on Go's. The writer appends to one buffer
 * and keeps a stack of open containers, from which it decides on commas and line breaks; its calls
 * must nest, with a Key before each object member's value. The parser fills the tree through
 * pointers to the containers still open and keeps the first error with its offset. The scanner
 * only moves a position forward and hands strings and other scalars to the parser, so both accept
 * the same tokens.
 */
#include "src/base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "src/base/gofmt.h"
#include "src/base/utf8.h"

namespace quillet::base {

// ---------------------------------------------------------------------------
// Writing

Result<std::string> FormatJSONFloat(double v) {
  // JSON has no spelling for NaN or the infinities, so they are errors here instead of text that
  // no reader would accept.
  if (std::isnan(v)) return Fail(Error("json: unsupported value: NaN"));
  if (std::isinf(v)) return Fail(Error(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
  char buf[64];
  double a = std::fabs(v);
  // Very small and very large magnitudes take an exponent: 1e20 is written out as
  // 100000000000000000000, while 1e21 becomes 1e+21. Zero is excluded by hand, since it would
  // otherwise pass the test for small values.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // Go writes one-digit negative exponents without the padding zero: 1e-07 → 1e-7.
    size_t n = s.size();
    // For 1e-07 the length is 5, so the test sees 'e', '-', '0' at indexes 1 to 3 and index 3 is
    // erased. Three-digit exponents such as e-300 do not match, because the 'e' then stands one
    // place further left.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  return s;
}

void JSONWriter::newline(size_t depth) {
  out_.push_back('\n');
  for (size_t i = 0; i < depth; ++i) out_.append(indent_);
}

// Puts whatever must stand between the previous output and the next item. Key calls it too, so the
// comma and line break of a member come before its key, and after_key_ then keeps the value on the
// same line. It must run once per item, before any of the item's text.
void JSONWriter::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container around it and needs no separator.
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  if (!indent_.empty()) newline(stack_.size());
}

void JSONWriter::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({true});
}

// Needs a matching BeginObject, as the stack must not be empty here. The level is popped before
// the line break, so the closing brace is indented like the line that opened the object; an empty
// object stays {} on one line.
void JSONWriter::EndObject() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && !indent_.empty()) newline(stack_.size());
  out_.push_back('}');
}

void JSONWriter::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({false});
}

void JSONWriter::EndArray() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty && !indent_.empty()) newline(stack_.size());
  out_.push_back(']');
}

void JSONWriter::Key(std::string_view key) {
  beforeValue();
  AppendJSONString(out_, key);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  // Set only after beforeValue has run for the key itself; the next value clears it.
  after_key_ = true;
}

void JSONWriter::String(std::string_view s) {
  beforeValue();
  AppendJSONString(out_, s);
}

void JSONWriter::Bool(bool b) {
  beforeValue();
  out_.append(b ? "true" : "false");
}

void JSONWriter::Int(int64_t v) {
  beforeValue();
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JSONWriter::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JSONWriter::Float(double v) {
  beforeValue();
  auto s = FormatJSONFloat(v);
  if (!s) {
    // Only the first error is kept. A null takes the number's place so that the text around it
    // stays well formed, and writing can go on.
    if (!error_) error_ = s.error();
    out_.append("null");
    return;
  }
  out_.append(*s);
}

void JSONWriter::Null() {
  beforeValue();
  out_.append("null");
}

// Parses the whole text before anything is written, so malformed input leaves a single null in the
// output and no half-written value.
void JSONWriter::Raw(std::string_view json) {
  // Re-emit token by token so that compaction and indentation follow ours.
  auto parsed = ParseJSON(json);
  if (!parsed) {
    if (!error_) error_ = Wrap(parsed.error(), "json: error calling MarshalJSON");
    beforeValue();
    out_.append("null");
    return;
  }
  // A class local to a member function has that function's access rights, so it can use
  // beforeValue and out_ directly. It recurses once per nesting level, which the parser has
  // already limited to kMaxDepth.
  struct Emit {
    JSONWriter& w;
    void operator()(const JSONValue& v) const {
      switch (v.kind()) {
        case JSONValue::Kind::kNull: w.Null(); break;
        case JSONValue::Kind::kBool: w.Bool(v.bool_value()); break;
        case JSONValue::Kind::kNumber:
          // The number's own spelling is copied instead of going through Float: 1.0 stays 1.0, and
          // long integers lose no digits.
          w.beforeValue();
          w.out_.append(v.text());
          break;
        case JSONValue::Kind::kString: w.String(v.text()); break;
        case JSONValue::Kind::kArray:
          w.BeginArray();
          for (const auto& e : v.array()) (*this)(e);
          w.EndArray();
          break;
        case JSONValue::Kind::kObject:
          w.BeginObject();
          for (const auto& [k, e] : v.object()) {
            w.Key(k);
            (*this)(e);
          }
          w.EndObject();
          break;
      }
    }
  };
  Emit{*this}(*parsed);
}

// ---------------------------------------------------------------------------
// Reading

JSONValue::~JSONValue() {
  if (array_.empty() && object_.empty()) return;
  std::vector<JSONValue> work;
  auto drain = [&work](JSONValue& v) {
    for (auto& c : v.array_) work.push_back(std::move(c));
    v.array_.clear();
    for (auto& m : v.object_) work.push_back(std::move(m.second));
    v.object_.clear();
  };
  drain(*this);
  while (!work.empty()) {
    JSONValue v = std::move(work.back());
    work.pop_back();
    drain(v);
  }
}

std::string_view JSONValue::TypeName() const {
  switch (kind_) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

namespace {

constexpr int kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Go's quoting of the offending byte in scanner errors: 'x', '\'', '"', '\x01'.
// The byte is taken as a rune (Latin-1), as Go's scanner does, and quoted as
// strconv.Quote quotes it, between single quotes.
std::string quoteChar(unsigned char c) {
  // The two quote characters are handled by hand because their escaping is the reverse between
  // single quotes: there ' needs a backslash and " does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  AppendRune(rune, c);
  std::string quoted;
  AppendGoQuote(quoted, rune);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

}  // namespace

class JSONParser {
 public:
  explicit JSONParser(std::string_view in) : in_(in) {}

  Result<JSONValue> Parse() {
    JSONValue v;
    skipSpace();
    // A false result means that fail has stored an error, so err_ can be dereferenced.
    if (!parseValue(v, 0)) return Fail(placed(std::move(*err_), err_offset_));
    skipSpace();
    // Only blanks may follow the value: for "1 2" the error names '2' and carries offset 2.
    if (pos_ < in_.size()) {
      return Fail(placed(syntax(in_[pos_], "after top-level value"), pos_));
    }
    return v;
  }

 private:
  Error syntax(char c, std::string_view context) {
    return Error("invalid character " + quoteChar(static_cast<unsigned char>(c)) + " " + std::string(context));
  }
  // Keeps the first error and returns false, so that callers can write return fail(...). The
  // offset is taken from pos_ at the time of the call, which is why pos_ should not be moved on
  // before reporting.
  bool fail(Error e) {
    if (!err_) {
      err_ = std::move(e);
      err_offset_ = std::min(pos_, in_.size());
    }
    return false;
  }
  // Rebuilds the error with the same message and the byte offset attached, which LineAndColumn can
  // turn into a position for the reader.
  static Error placed(Error e, size_t offset) {
    std::string message = e.message();
    return Error::Make(std::move(message), nullptr, nullptr, std::make_shared<JSONErrorPlace>(offset, ""));
  }
  bool eof() { return fail(Error("unexpected end of JSON input")); }
  // The end of the input inside a token where a blank cannot stand: Go's
  // decoder reads the end as a blank there, and says so.
  bool endIn(std::string_view context) { return fail(syntax(' ', context)); }

  void skipSpace() {
    while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
  }

  // Parses one scalar (string, number, literal) into v.
  bool parseScalar(JSONValue& v) {
    char c = in_[pos_];
    switch (c) {
      case '"':
        v.kind_ = JSONValue::Kind::kString;
        return parseString(v.text_);
      case 't': return parseLiteral(v, "true");
      case 'f': return parseLiteral(v, "false");
      case 'n': return parseLiteral(v, "null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parseNumber(v);
        return fail(syntax(c, "looking for beginning of value"));
    }
  }

  // Reads `"key":` after an object's opening brace or a comma and returns
  // the member's value slot, or null on an error.
  JSONValue* beginMember(JSONValue& obj) {
    if (pos_ >= in_.size()) {
      eof();
      return nullptr;
    }
    if (in_[pos_] != '"') {
      fail(syntax(in_[pos_], "looking for beginning of object key string"));
      return nullptr;
    }
    // The member is appended without a search for its key, so duplicate keys are all kept, in
    // input order. The returned pointer holds only until the next member is added to this object.
    obj.object_.emplace_back();
    auto& member = obj.object_.back();
    if (!parseString(member.first)) return nullptr;
    skipSpace();
    if (pos_ >= in_.size()) {
      eof();
      return nullptr;
    }
    if (in_[pos_] != ':') {
      fail(syntax(in_[pos_], "after object key"));
      return nullptr;
    }
    ++pos_;
    skipSpace();
    return &member.second;
  }

  // An explicit stack instead of recursion: nesting is bounded by kMaxDepth,
  // not by the thread's stack.
  bool parseValue(JSONValue& root, int) {
    // Pointers into the growing vectors stay good because a container gets a new child only when
    // its earlier children are complete and off this stack; a reallocation therefore moves no open
    // container. For [[1],2], the inner array is popped at its bracket before the comma adds the
    // second element to the outer one.
    std::vector<JSONValue*> open;  // containers being filled, innermost last
    JSONValue* target = &root;
    while (true) {
      // A value goes into *target.
      if (pos_ >= in_.size()) return eof();
      target->raw_begin_ = pos_;
      char c = in_[pos_];
      if (c == '{' || c == '[') {
        // The container about to be opened counts too, even if it turns out empty: 10000 nested
        // levels pass and the next one fails.
        if (open.size() + 1 > static_cast<size_t>(kMaxDepth)) return fail(Error("exceeded max depth"));
        bool is_object = c == '{';
        target->kind_ = is_object ? JSONValue::Kind::kObject : JSONValue::Kind::kArray;
        ++pos_;
        skipSpace();
        if (pos_ >= in_.size()) return eof();
        // An empty container is complete at once and falls through to the closing loop below, as a
        // scalar does. This is also the only place where a closing bracket may directly follow the
        // opening one.
        if (in_[pos_] == (is_object ? '}' : ']')) {
          ++pos_;
          target->raw_end_ = pos_;
        } else {
          open.push_back(target);
          if (is_object) {
            target = beginMember(*target);
            if (target == nullptr) return false;
          } else {
            target->array_.emplace_back();
            target = &target->array_.back();
          }
          continue;
        }
      } else {
        if (!parseScalar(*target)) return false;
        target->raw_end_ = pos_;
      }
      // After a complete value: close finished containers or start the next element.
      bool next = false;
      while (!open.empty()) {
        JSONValue* top = open.back();
        bool is_object = top->kind_ == JSONValue::Kind::kObject;
        skipSpace();
        if (pos_ >= in_.size()) return eof();
        char d = in_[pos_];
        // After a comma another member or element is required, so a trailing comma fails: in
        // {"a":1,} beginMember meets the brace where a key must start, and in [1,] parseScalar
        // meets the bracket.
        if (d == ',') {
          ++pos_;
          skipSpace();
          if (is_object) {
            target = beginMember(*top);
            if (target == nullptr) return false;
          } else {
            top->array_.emplace_back();
            target = &top->array_.back();
          }
          next = true;
          break;
        }
        if (d == (is_object ? '}' : ']')) {
          ++pos_;
          // The raw range runs from the opening bracket to just past the closing one, as offsets
          // into the input.
          top->raw_end_ = pos_;
          open.pop_back();
          continue;
        }
        return fail(syntax(d, is_object ? "after object key:value pair" : "after array element"));
      }
      // No container is open any more, so the root is complete; text left over is for Parse to
      // judge.
      if (!next) return true;
    }
  }

  bool parseLiteral(JSONValue& v, std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
      auto context = [&] { return "in literal " + std::string(word) + " (expecting '" + word[i] + "')"; };
      if (pos_ + i >= in_.size()) return endIn(context());
      if (in_[pos_ + i] != word[i]) return fail(syntax(in_[pos_ + i], context()));
    }
    pos_ += word.size();
    if (word == "null") {
      v.kind_ = JSONValue::Kind::kNull;
    } else {
      v.kind_ = JSONValue::Kind::kBool;
      v.bool_ = word == "true";
    }
    return true;
  }

  bool parseNumber(JSONValue& v) {
    size_t start = pos_;
    auto digit = [&](size_t p) { return p < in_.size() && in_[p] >= '0' && in_[p] <= '9'; };
    if (in_[pos_] == '-') {
      ++pos_;
      if (pos_ >= in_.size()) return endIn("in numeric literal");
      if (!digit(pos_)) return fail(syntax(in_[pos_], "in numeric literal"));
    }
    // A leading zero ends the integer part. In 01 the number is just 0, and the caller then
    // rejects the 1 as a stray character.
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (pos_ >= in_.size()) return endIn("after decimal point in numeric literal");
      if (!digit(pos_)) return fail(syntax(in_[pos_], "after decimal point in numeric literal"));
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (pos_ >= in_.size()) return endIn("in exponent of numeric literal");
      if (!digit(pos_)) return fail(syntax(in_[pos_], "in exponent of numeric literal"));
      while (digit(pos_)) ++pos_;
    }
    v.kind_ = JSONValue::Kind::kNumber;
    // The text is kept as written and not converted, so no precision is lost and no range is
    // checked here.
    v.text_.assign(in_.substr(start, pos_ - start));
    return true;
  }

  static int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u"; -1 with the error set on failure.
  int32_t readHex4() {
    int32_t r = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= in_.size()) {
        endIn("in \\u hexadecimal character escape");
        return -1;
      }
      int h = hexVal(in_[pos_]);
      if (h < 0) {
        fail(syntax(in_[pos_], "in \\u hexadecimal character escape"));
        return -1;
      }
      r = r * 16 + h;
      ++pos_;
    }
    return r;
  }

  bool parseString(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    while (true) {
      size_t run = pos_;
      // Plain ASCII is copied in whole runs. The run stops at a quote, a backslash, a control
      // character or a non-ASCII byte, each of which is handled below.
      while (pos_ < in_.size()) {
        unsigned char c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(in_.data() + run, pos_ - run);
      if (pos_ >= in_.size()) return eof();
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail(syntax(static_cast<char>(c), "in string literal"));
      if (c >= 0x80) {
        auto [rune, size] = DecodeRune(in_.substr(pos_));
        // A size of 1 marks an invalid byte, which is replaced by U+FFFD. A properly encoded
        // U+FFFD takes three bytes and is copied like other characters.
        if (rune == kRuneError && size == 1) {
          AppendRune(out, kRuneError);
        } else {
          out.append(in_.data() + pos_, size);
        }
        pos_ += size;
        continue;
      }
      // Escape.
      ++pos_;
      if (pos_ >= in_.size()) return endIn("in string escape code");
      char e = in_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          int32_t r = readHex4();
          if (r < 0) return false;
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate must be followed by an escaped low one.
            if (pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
              size_t save = pos_;
              pos_ += 2;
              int32_t lo = readHex4();
              if (lo < 0) return false;
              if (lo >= 0xDC00 && lo < 0xE000) {
                AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                break;
              }
              pos_ = save;
            }
            AppendRune(out, kRuneError);
          } else if (r >= 0xDC00 && r < 0xE000) {
            AppendRune(out, kRuneError);
          } else {
            AppendRune(out, r);
          }
          break;
        }
        default:
          return fail(syntax(e, "in string escape code"));
      }
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::optional<Error> err_;
  size_t err_offset_ = 0;
};

Result<JSONValue> ParseJSON(std::string_view input) { return JSONParser(input).Parse(); }

// Both numbers start at 1, and an offset past the end counts as the end. Columns count characters,
// not bytes: in a line that begins with a two-byte letter, the character after that letter is in
// column 2.
std::pair<size_t, size_t> LineAndColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;  // the first byte of a character
    }
  }
  return {line, column};
}

// ---------------------------------------------------------------------------
// Scanning

void JSONScanner::skipSpace() {
  while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
}

// Leading blanks are skipped even when the character does not match; apart from that a failed call
// leaves the position alone, so callers can try one character after another.
bool JSONScanner::Consume(char c) {
  skipSpace();
  if (pos_ < in_.size() && in_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

// Looks at the next character that is not blank without consuming it; the end of the input gives
// '\0'.
char JSONScanner::Peek() {
  skipSpace();
  return pos_ < in_.size() ? in_[pos_] : '\0';
}

// On failure out is unchanged and the position stays at the first character after the blanks.
bool JSONScanner::ReadString(std::string& out) {
  skipSpace();
  if (pos_ >= in_.size() || in_[pos_] != '"') return false;
  // Find the end of the literal, then let the full parser decode it.
  size_t end = pos_ + 1;
  while (end < in_.size() && in_[end] != '"') {
    // Steps over the escaped character too, so that \" does not end the literal. This may carry
    // end past the input, which the check after the loop catches.
    if (in_[end] == '\\') ++end;
    ++end;
  }
  if (end >= in_.size()) return false;
  auto v = ParseJSON(in_.substr(pos_, end + 1 - pos_));
  if (!v) return false;
  out = v->text();
  pos_ = end + 1;
  return true;
}

// Checks the value while passing over it. On failure the position stays where the scan stopped and
// is not set back to the start. The stack holds the closing bracket expected for each open
// container, innermost last.
bool JSONScanner::SkipValue() {
  // Iterative, so that deeply nested values cannot exhaust the stack.
  std::vector<char> closers;
  do {
    skipSpace();
    if (pos_ >= in_.size()) return false;
    char c = in_[pos_];
    if (c == '{' || c == '[') {
      ++pos_;
      closers.push_back(c == '{' ? '}' : ']');
      if (Consume(closers.back())) {
        closers.pop_back();
      } else if (closers.back() == '}') {
        std::string key;
        if (!ReadString(key) || !Consume(':')) return false;
        // In a do-while loop, continue goes to the condition at the bottom; the container just
        // pushed keeps the stack non-empty, so another round starts.
        continue;  // the member's value comes next
      } else {
        continue;  // the first element comes next
      }
    } else if (c == '"') {
      std::string ignored;
      if (!ReadString(ignored)) return false;
    } else {
      size_t start = pos_;
      while (pos_ < in_.size() && !isSpace(in_[pos_]) && in_[pos_] != ',' && in_[pos_] != ']' &&
             in_[pos_] != '}' && in_[pos_] != ':') {
        ++pos_;
      }
      // An empty run, as before a stray comma or bracket, is refused here too, which is how [1,]
      // fails.
      if (!ParseJSON(in_.substr(start, pos_ - start))) return false;
    }
    // After a complete value: close finished containers, or move to the next member.
    while (!closers.empty()) {
      if (Consume(closers.back())) {
        closers.pop_back();
        continue;
      }
      if (!Consume(',')) return false;
      if (closers.back() == '}') {
        std::string key;
        if (!ReadString(key) || !Consume(':')) return false;
      }
      // Leaves only the inner loop: the stack is not empty, so the outer loop goes on to read the
      // next value.
      break;
    }
  } while (!closers.empty());
  return true;
}

}  // namespace quillet::base
