/*
 * Turns YAML text into a tree of nodes, reads strings and lists out of that tree, and writes
 * strings back as YAML scalars. On the way in, ParseYAML feeds yaml-cpp's events to
 * YAMLDocumentBuilder; a Decoder then walks the nodes and gathers problems in errors_, which
 * Finish joins into one status once everything has been read. On the way out, FormatYAMLScalar
 * picks a style from what the plain text would read back as and from what analyzeScalar permits,
 * and passes the value to one of the writers. Both directions share resolvePlainTag: the writer to
 * decide on quotes, the decoder to name types in its messages.
 */
#include "src/store/yaml_codec.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <unordered_map>

#include "src/base/gofmt.h"
#include "src/base/strconv.h"
#include "src/base/utf8.h"

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace quillet::store {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Plain-scalar resolution (what a plain scalar reads back as).

bool inList(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto item : list) {
    if (s == item) return true;
  }
  return false;
}

// Go's strconv.ParseInt(s, 0, 64) or ParseUint(s, 0, 64) succeeding.
bool goParsesAsInt(std::string_view s) {
  // The unsigned attempt covers the range above the signed one: 18446744073709551615 does not fit
  // int64_t but still reads as an integer.
  int64_t i;
  uint64_t u;
  return base::ParseGoInt(s, 64, &i) == base::NumError::kNone || base::ParseGoUint(s, 64, &u) == base::NumError::kNone;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool yamlStyleFloat(std::string_view s) {
  // Digits are required where the pattern says so, by comparing i with the place it started: "1."
  // and ".5" pass, while ".", "-" and "1e" fail.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t b = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == b) return false;
  } else {
    size_t b = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == b) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t b = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == b) return false;
  }
  // The whole text has to be used up, so "1.5kg" is not a float.
  return i == s.size();
}

// Reads 1 or 2 digits (Go's non-fixed number fields) into *v.
bool getNum12(std::string_view s, size_t& i, int* v) {
  if (i >= s.size() || !isDigit(s[i])) return false;
  *v = s[i++] - '0';
  // At most two digits are taken. A third stays in the text and fails the caller's check for the
  // next separator, as in "2006-123".
  if (i < s.size() && isDigit(s[i])) *v = *v * 10 + (s[i++] - '0');
  return true;
}

// Takes exactly two digits, as zone offsets need, and moves i only on success.
bool getNum2(std::string_view s, size_t& i, int* v) {
  if (i + 1 >= s.size() || !isDigit(s[i]) || !isDigit(s[i + 1])) return false;
  *v = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  return true;
}

// The month must already be known to lie in 1 to 12, since it indexes the table; yamlTimestamp
// checks it first. February has 29 days in 2000 but 28 in 1900.
int daysIn(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// The timestamp forms yaml.v3 accepts in plain scalars: 2006-1-2,
// 2006-1-2 15:4:5[.frac], 2006-1-2T15:4:5[.frac](Z|±07:00), lower-case t too.
bool yamlTimestamp(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  // Counting from zero makes i the number of leading digits, so the year must have exactly four,
  // and the text cannot end there.
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  ++i;
  int month, day;
  if (!getNum12(s, i, &month) || month < 1 || month > 12) return false;
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!getNum12(s, i, &day) || day < 1 || day > daysIn(month, year)) return false;
  if (i == s.size()) return true;
  char sep = s[i];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  ++i;
  int hh, mm, ss;
  if (!getNum12(s, i, &hh) || hh > 23) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!getNum12(s, i, &mm) || mm > 59) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!getNum12(s, i, &ss) || ss > 59) return false;
  // A dot counts only when a digit follows it. In "12:30:45." the dot is left unread, and the
  // checks below then reject the text.
  if (i < s.size() && s[i] == '.' && i + 1 < s.size() && isDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  // The form with a space takes no zone, whereas the forms with T or t must have one:
  // "2006-1-2T15:4:5" runs through to the final false.
  if (sep == ' ') return i == s.size();
  if (i < s.size() && s[i] == 'Z') return i + 1 == s.size();
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    ++i;
    int zh, zm;
    // An offset hour of 24 is still accepted, unlike hour 24 in the time itself.
    if (!getNum2(s, i, &zh) || zh > 24) return false;
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!getNum2(s, i, &zm) || zm > 59) return false;
    return i == s.size();
  }
  return false;
}

// The short tag a plain scalar resolves to: !!null, !!bool, !!int, !!float,
// !!timestamp or !!str.
std::string_view resolvePlainTag(std::string_view s) {
  if (s.empty()) return "!!null";
  char c = s[0];
  bool sign = c == '+' || c == '-';
  bool digit = isDigit(c);
  // These are the first letters of the words for true, false and null, and of the old yes, no, on
  // and off. Text that starts otherwise, and not with a sign, digit or dot, is a string without
  // further checks.
  bool in_map = std::string_view("yYnNtTfFoO~").find(c) != std::string_view::npos;
  if (!sign && !digit && !in_map && c != '.') return "!!str";
  if (inList(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) return "!!bool";
  if (inList(s, {"~", "null", "Null", "NULL"})) return "!!null";
  if (inList(s, {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf",
                 "-.Inf", "-.INF"})) {
    return "!!float";
  }
  // Text starting with a dot can only be a float, and it is matched with its underscores in place,
  // so ".5" is a float and "._5" a string.
  if (c == '.') return yamlStyleFloat(s) ? "!!float" : "!!str";
  if (!sign && !digit) return "!!str";
  if (yamlTimestamp(s)) return "!!timestamp";
  // Underscores may group digits, so "1_000" is tested as "1000" and resolves to an integer.
  std::string plain;
  for (char ch : s) {
    if (ch != '_') plain.push_back(ch);
  }
  // Integers are tried first because "12" matches the float pattern too.
  if (goParsesAsInt(plain)) return "!!int";
  if (yamlStyleFloat(plain)) return "!!float";
  return "!!str";
}

// resolvePlainTag calls these words strings, but YAML 1.1 readers take them as booleans.
// YAMLPlainIsNonString therefore counts them separately, so that they are written in quotes.
bool isOldBool(std::string_view s) {
  return inList(s, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No", "NO", "off",
                    "Off", "OFF"});
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool isBase60Float(std::string_view s) {
  // Finds values such as "12:30", which a YAML 1.1 reader would take as the base-60 number 12 * 60
  // + 30 = 750.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  ++i;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    // A group is two digits when the first is at most 5, otherwise one. In "1:75" only the 7 is
    // taken, and the 5 left over makes the final check fail.
    if (i < s.size() && s[i] >= '0' && s[i] <= '5' && i + 1 < s.size() && isDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && isDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

// ---------------------------------------------------------------------------
// Base64 for !!binary scalars.

constexpr std::string_view kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Three bytes form 24 bits, which are read off as four 6-bit indexes from the top: "Man"
    // becomes "TWFu".
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // A remainder is placed at the top of the 24 bits and padded to four characters: one byte, "M",
  // gives "TQ==", and two, "Ma", give "TWE=".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Standard padded Base64; line breaks are ignored (as Go's decoder does).
bool base64Decode(std::string_view in, std::string* out) {
  std::string clean;
  for (char c : in) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  // The length is checked after line breaks are dropped, so wrapped text is measured by its Base64
  // characters alone. Empty input passes and decodes to nothing.
  if (clean.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < clean.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      if (c == '=') {
        // Padding is allowed only in the last group and only as its third or fourth character.
        if (i + 4 != clean.size() || k < 2) return false;
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad > 0) return false;
      size_t d = kB64.find(c);
      if (d == std::string_view::npos) return false;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Padding shifted in zero bits, so the bytes stay in position: "TQ==" gives 0x4D0000, and only
    // its top byte, "M", is kept.
    out->push_back(static_cast<char>(v >> 16));
    if (pad < 2) out->push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out->push_back(static_cast<char>(v & 0xFF));
  }
  return true;
}

// yaml.v3 wraps long Base64 text at 70 characters, each line ending in a break.
std::string encodeBinary(std::string_view s) {
  const size_t kLineLen = 70;
  std::string in = base64Encode(s);
  // Padded Base64 has a length divisible by 4, so 68 characters stay on one line with no break,
  // while 72 become lines of 70 and 2, each ending in one.
  size_t lines = in.size() / kLineLen + 1;
  std::string out;
  for (size_t i = 0; i < in.size(); i += kLineLen) {
    out += in.substr(i, kLineLen);
    if (lines > 1) out += '\n';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Scalar analysis and writing, after libyaml's emitter as yaml.v3 runs it
// (unicode output, no line folding).

size_t widthAt(std::string_view v, size_t i) {
  // Only the lead byte is examined, so callers must pass valid UTF-8 to get whole characters. Any
  // other byte counts as width 1, which keeps the scanning loops moving forward.
  uint8_t b = v[i];
  if ((b & 0x80) == 0) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// Reading past the end yields 0, which lets the tests below look one or two bytes ahead without
// checking bounds.
uint8_t at(std::string_view v, size_t i) { return i < v.size() ? uint8_t(v[i]) : 0; }

bool isSpace(std::string_view v, size_t i) { return at(v, i) == ' '; }
bool isBlank(std::string_view v, size_t i) { return at(v, i) == ' ' || at(v, i) == '\t'; }
// Besides CR and LF this recognises the UTF-8 forms of U+0085, U+2028 and U+2029.
bool isBreak(std::string_view v, size_t i) {
  uint8_t b = at(v, i);
  return b == '\r' || b == '\n' || (b == 0xC2 && at(v, i + 1) == 0x85) ||
         (b == 0xE2 && at(v, i + 1) == 0x80 && (at(v, i + 2) == 0xA8 || at(v, i + 2) == 0xA9));
}
bool isBlankz(std::string_view v, size_t i) { return isBlank(v, i) || isBreak(v, i) || i >= v.size() || at(v, i) == 0; }

// Works on UTF-8 bytes. Tabs, CR, the controls U+0080 to U+009F, the byte order mark, U+FFFE and
// U+FFFF are not printable, and neither is any four-byte character, so an emoji leads to an
// escaped, double-quoted value.
bool isPrintable(std::string_view v, size_t i) {
  uint8_t b = at(v, i), b1 = at(v, i + 1), b2 = at(v, i + 2);
  return b == 0x0A || (b >= 0x20 && b <= 0x7E) || (b == 0xC2 && b1 >= 0xA0) || (b > 0xC2 && b < 0xED) ||
         (b == 0xED && b1 < 0xA0) || b == 0xEE ||
         (b == 0xEF && !(b1 == 0xBB && b2 == 0xBF) && !(b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)));
}

// Every style starts out allowed and analyzeScalar only ever withdraws permission, so each finding
// can be handled on its own. There is no flag for double quotes, because that style can hold any
// valid text.
struct ScalarAnalysis {
  bool block_plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

ScalarAnalysis analyzeScalar(std::string_view value) {
  ScalarAnalysis a;
  // Plain stays allowed here, yet an empty value is never written plain: it resolves to null, so
  // FormatYAMLScalar has already chosen double quotes.
  if (value.empty()) {
    a.block_allowed = false;
    return a;
  }
  bool block_indicators = false, line_breaks = false, special_characters = false, tab_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
  bool previous_space = false, previous_break = false;
  // Text that begins like a document marker must not stand unquoted.
  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    block_indicators = true;
  }
  bool preceded_by_whitespace = true;
  for (size_t i = 0; i < value.size();) {
    size_t w = widthAt(value, i);
    // The end of the value counts as white space, so "a:" needs quotes just as "a: b" does, while
    // "a:b" can stay plain.
    bool followed_by_whitespace = i + w >= value.size() || isBlank(value, i + w);
    char c = value[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*':
        case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          block_indicators = true;
          break;
        case '?': case ':':
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) block_indicators = true;
          break;
        default:
          break;
      }
    } else {
      if (c == ':' && followed_by_whitespace) block_indicators = true;
      // A "#" opens a comment only after white space: "a #b" needs quotes and "a#b" does not.
      if (c == '#' && preceded_by_whitespace) block_indicators = true;
    }
    // Tabs are tested before isPrintable, which rejects them too. Counted separately, they rule
    // out plain and single-quoted text but still permit a literal block.
    if (c == '\t') {
      tab_characters = true;
    } else if (!isPrintable(value, i)) {
      special_characters = true;
    } else if (isBreak(value, i) && c != '\n') {
      // Unicode line and paragraph separators: libyaml would fold them into
      // quoted text that does not read back the same; quote them as escapes.
      special_characters = true;
    }
    if (isSpace(value, i)) {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (isBreak(value, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    // Set at the end of each round because it describes the character before the next one.
    preceded_by_whitespace = isBlankz(value, i);
    i += w;
  }
  // A reader strips white space around plain text, so it would be lost.
  if (leading_space || leading_break || trailing_space || trailing_break) a.block_plain_allowed = false;
  if (trailing_space) a.block_allowed = false;
  // A space after a break is ordinary indentation to a literal block, so "a\n  b" can still be
  // one.
  if (break_space) {
    a.block_plain_allowed = false;
    a.single_quoted_allowed = false;
  }
  if (space_break || tab_characters || special_characters) {
    a.block_plain_allowed = false;
    a.single_quoted_allowed = false;
  }
  // A space before a break rules out the literal block as well: "a \nb" ends up in double quotes.
  if (space_break || special_characters) a.block_allowed = false;
  if (line_breaks) a.block_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
  return a;
}

// Writes a fixed number of upper-case digits, from the highest down, so letter x with value 0x1F
// and two digits gives "x1F". The caller has already written the backslash.
void appendHex(std::string& out, char letter, uint32_t v, int digits) {
  out += letter;
  for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
    uint32_t d = (v >> k) & 0xF;
    out += static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
  }
}

std::string writeDoubleQuoted(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    uint8_t b = value[i];
    if (!isPrintable(value, i) || (b == 0xEF && at(value, i + 1) == 0xBB && at(value, i + 2) == 0xBF) ||
        isBreak(value, i) || b == '"' || b == '\\') {
      // Escapes stand for whole characters, so the rune is decoded and i skips all its bytes. Text
      // that is not valid UTF-8 is written as !!binary and does not come here.
      auto [r, w] = base::DecodeRune(value.substr(i));
      i += w;
      out += '\\';
      switch (r) {
        case 0x00: out += '0'; break;
        case 0x07: out += 'a'; break;
        case 0x08: out += 'b'; break;
        case 0x09: out += 't'; break;
        case 0x0A: out += 'n'; break;
        case 0x0B: out += 'v'; break;
        case 0x0C: out += 'f'; break;
        case 0x0D: out += 'r'; break;
        case 0x1B: out += 'e'; break;
        case 0x22: out += '"'; break;
        case 0x5C: out += '\\'; break;
        // yaml-cpp reads \N as the lone byte 0x85; the \u form means the same
        // to every reader.
        case 0x85: out += "u0085"; break;
        case 0xA0: out += '_'; break;
        case 0x2028: out += 'L'; break;
        case 0x2029: out += 'P'; break;
        default:
          if (r <= 0xFF) {
            appendHex(out, 'x', r, 2);
          } else if (r <= 0xFFFF) {
            appendHex(out, 'u', r, 4);
          } else {
            appendHex(out, 'U', r, 8);
          }
      }
    } else {
      // The whole sequence is copied at once, because its later bytes would not count as printable
      // if tested alone.
      size_t w = widthAt(value, i);
      out.append(value.substr(i, w));
      i += w;
    }
  }
  out += '"';
  return out;
}

std::string writeSingleQuoted(std::string_view value) {
  // Values with breaks, tabs or special characters never get here, and lines
  // are never folded, so doubling the quote is all there is to it.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string writeLiteral(std::string_view value, int content_indent) {
  std::string out = "|";
  // Without an explicit number the reader would take the value's own leading blanks as
  // indentation. The 4 is correct only when the content sits four columns inside its parent, which
  // FormatYAMLScalar ensures before coming here.
  if (isSpace(value, 0) || isBreak(value, 0)) out += '4';
  // Chomping: strip when there is no final break, keep when there are several.
  size_t n = value.size();
  // Examples: "a\nb" gets "|-", "a\nb\n" gets a bare "|", and "a\n\n" gets "|+".
  if (n == 0 || value[n - 1] != '\n') {
    out += '-';
  } else if (n == 1 || value[n - 2] == '\n') {
    out += '+';
  }
  out += '\n';
  bool breaks = true;
  for (char c : value) {
    if (c == '\n') {
      out += '\n';
      breaks = true;
    } else {
      // Indentation is written only before a line's first character, so empty lines carry no
      // trailing spaces.
      if (breaks) out.append(static_cast<size_t>(content_indent), ' ');
      out += c;
      breaks = false;
    }
  }
  // The last break is left for whoever writes the next line. With an indent of 4, "a\nb\n" returns
  // the header and two indented lines, with nothing after b.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// True when some reader could take the unquoted text for something other than a string. Words like
// "yes" and values like "12:30" resolve to !!str here but not under YAML 1.1, hence the two extra
// tests.
bool YAMLPlainIsNonString(std::string_view s) {
  return resolvePlainTag(s) != "!!str" || isBase60Float(s) || isOldBool(s);
}

std::string FormatYAMLScalar(std::string_view value, int parent_indent, int content_indent) {
  // YAML text must be valid Unicode, so other bytes travel as Base64 under the !!binary tag, which
  // Decoder::String turns back.
  if (!base::ValidUTF8(value)) {
    // yaml-cpp cannot read a tagged block scalar as a sequence item, so
    // items keep their Base64 text on one line.
    bool item = content_indent - parent_indent != 4;
    if (item) return "!!binary " + base64Encode(value);
    std::string b = encodeBinary(value);
    // Wrapped Base64 ends in a break and never starts with a blank, so the block needs neither a
    // chomping sign nor an indentation number.
    if (b.find('\n') != std::string::npos) return "!!binary " + writeLiteral(b, content_indent);
    return "!!binary " + b;
  }
  enum { kPlain, kSingle, kDouble, kLiteral } style;
  if (value.find('\n') != std::string_view::npos) {
    style = kLiteral;
  } else if (!YAMLPlainIsNonString(value)) {
    style = kPlain;
  } else {
    // Text such as "true" goes straight to double quotes; single quotes are only the fallback for
    // text that is a string but cannot stand plain.
    style = kDouble;
  }
  ScalarAnalysis a = analyzeScalar(value);
  // The order of these checks matters, since each may pass the value on to the next. "a: b" stops
  // at single quotes, whereas "a\tb" fails both tests and ends in double quotes.
  if (style == kPlain && !a.block_plain_allowed) style = kSingle;
  if (style == kSingle && !a.single_quoted_allowed) style = kDouble;
  if (style == kLiteral && !a.block_allowed) style = kDouble;
  // A literal block that starts with blanks carries an indentation indicator
  // of four, relative to its parent; inside a sequence item the content sits
  // elsewhere, and such a block would not read back. Quote it instead.
  if (style == kLiteral && (isSpace(value, 0) || isBreak(value, 0)) && content_indent - parent_indent != 4) {
    style = kDouble;
  }
  switch (style) {
    case kPlain:
      return std::string(value);
    case kSingle:
      return writeSingleQuoted(value);
    case kLiteral:
      return writeLiteral(value, content_indent);
    case kDouble:
      break;
  }
  return writeDoubleQuoted(value);
}

// Builds a YAMLDocument from the parser's events, as yaml-cpp's NodeBuilder
// builds its own tree.
class YAMLDocumentBuilder : public YAML::EventHandler {
 public:
  // Keeps a reference, so the document must outlive the builder's use of it.
  explicit YAMLDocumentBuilder(YAMLDocument& doc) : doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(make(mark, YAMLNode::Kind::kNull, ""), anchor);
  }
  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    // An alias adds no new node: the anchored one is attached again, so a node can have several
    // parents and must not be changed through one of them.
    auto it = anchors_.find(anchor);
    if (it != anchors_.end()) attach(it->second);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YAMLNode* n = make(mark, YAMLNode::Kind::kScalar, tag);
    n->scalar = value;
    add(n, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    YAMLNode* n = make(mark, YAMLNode::Kind::kSequence, tag);
    // The node is attached before it is opened; the other way round it would become its own child.
    add(n, anchor);
    open_.push_back(n);
  }
  void OnSequenceEnd() override { open_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    YAMLNode* n = make(mark, YAMLNode::Kind::kMap, tag);
    add(n, anchor);
    open_.push_back(n);
  }
  void OnMapEnd() override { open_.pop_back(); }

 private:
  YAMLNode* make(const YAML::Mark& mark, YAMLNode::Kind kind, const std::string& tag) {
    // open_, anchors_ and the children lists hold plain pointers to these elements, so nodes_ must
    // be a container that does not move its elements when it grows.
    YAMLNode& n = doc_.nodes_.emplace_back();
    n.kind = kind;
    // yaml-cpp counts lines from 0 and messages count from 1, which leaves 0 free to mean that the
    // position is unknown.
    n.line = mark.is_null() ? 0 : mark.line + 1;
    n.tag = tag;
    return &n;
  }
  void add(const YAMLNode* n, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = n;
    attach(n);
  }
  void attach(const YAMLNode* n) {
    // With nothing open the node is the top of the document, and the first such node stays the
    // root.
    if (open_.empty()) {
      if (doc_.root_ == nullptr) doc_.root_ = n;
      return;
    }
    // A map's children form one flat list of key, value, key, value, which is why
    // CheckDuplicateKeys steps through it in twos.
    open_.back()->children.push_back(n);
  }

  YAMLDocument& doc_;
  // The sequences and maps not yet closed, innermost last. The document owns the nodes.
  std::vector<YAMLNode*> open_;
  std::unordered_map<YAML::anchor_t, const YAMLNode*> anchors_;
};

base::Result<YAMLDocument> ParseYAML(std::string_view text) {
  try {
    std::stringstream in{std::string(text)};
    YAML::Parser parser(in);
    YAMLDocument doc;
    YAMLDocumentBuilder builder(doc);
    // Reads one document, so anything after the first is ignored. Empty text is not an error: no
    // node arrives and the root stays unset.
    parser.HandleNextDocument(builder);
    return doc;
  } catch (const YAML::Exception& e) {
    // A YAML::Exception is also a std::exception, so it has to be caught first for its line number
    // to reach the message.
    if (e.mark.is_null()) return base::Fail(base::Errorf("yaml: {}", e.msg));
    return base::Fail(base::Errorf("yaml: line {}: {}", e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("yaml: {}", e.what()));
  }
}

namespace yaml_internal {

namespace {

int lineOf(const YAMLNode& n) { return n.line; }

// Accepts the tag in its full form as well as in shorthand.
bool isBinaryTag(const YAMLNode& n) { return n.Tag() == "tag:yaml.org,2002:binary" || n.Tag() == "!!binary"; }

std::string shortTag(const YAMLNode& n, std::string_view fallback) {
  const std::string& tag = n.Tag();
  constexpr std::string_view kPrefix = "tag:yaml.org,2002:";
  // yaml-cpp marks an untagged plain scalar with "?" and a quoted one with "!". Only the plain one
  // is resolved by its text, so 12 is reported as !!int and "12" as !!str.
  if (tag.empty() || tag == "?") {
    if (n.IsScalar()) return std::string(resolvePlainTag(n.Scalar()));
    return std::string(fallback);
  }
  if (tag == "!") return n.IsScalar() ? "!!str" : std::string(fallback);
  if (tag.starts_with(kPrefix)) return "!!" + tag.substr(kPrefix.size());
  return tag;
}

}  // namespace

// Records the mismatch and returns, so one pass over a document can report all its type errors
// together.
void Decoder::typeError(const YAMLNode& node, std::string_view into) {
  std::string what;
  if (node.IsMap()) {
    what = shortTag(node, "!!map");
  } else if (node.IsSequence()) {
    what = shortTag(node, "!!seq");
  } else {
    what = shortTag(node, "!!str");
    std::string value = node.Scalar();
    // Values longer than 10 bytes are cut to 7 plus dots: "hello world" is shown as "hello w...".
    if (value.size() > 10) value = value.substr(0, 7) + "...";
    what += " `" + value + "`";
  }
  errors_.push_back(fmt::format("line {}: cannot unmarshal {} into {}", lineOf(node), what, into));
}

void Decoder::String(const YAMLNode& node, std::string& out) {
  out.clear();
  // Null gives an empty string without an error. Scalars of other types are accepted as written,
  // so 12 is read as "12".
  if (node.IsNull()) return;
  if (!node.IsScalar()) {
    typeError(node, "string");
    return;
  }
  if (isBinaryTag(node)) {
    if (!base64Decode(node.Scalar(), &out)) {
      errors_.push_back(fmt::format("line {}: !!binary value contains invalid base64 data", lineOf(node)));
      // Decoding may have produced bytes before it met the bad group, and they must not be
      // returned as the value.
      out.clear();
    }
    return;
  }
  out = node.Scalar();
}

void Decoder::StringList(const YAMLNode& node, std::vector<std::string>& out) {
  out.clear();
  if (!BeginList(node, "[]string")) return;
  for (const YAMLNode* child : node.children) {
    const YAMLNode& item = *child;
    // A null item becomes an empty string and keeps its place in the list, whereas a nested list
    // or map is reported and left out.
    if (item.IsNull() || item.IsScalar()) {
      std::string s;
      String(item, s);
      out.push_back(std::move(s));
    } else {
      typeError(item, "string");
    }
  }
}

// False tells the caller that there are no fields to read. For null that is quiet, for any other
// wrong kind an error is recorded; BeginList does the same for sequences.
bool Decoder::BeginRecord(const YAMLNode& node, std::string_view type_name) {
  if (node.IsNull()) return false;
  if (!node.IsMap()) {
    typeError(node, type_name);
    return false;
  }
  return true;
}

bool Decoder::BeginList(const YAMLNode& node, std::string_view type_name) {
  if (node.IsNull()) return false;
  if (!node.IsSequence()) {
    typeError(node, type_name);
    return false;
  }
  return true;
}

bool Decoder::Key(const YAMLNode& key, std::string& out) {
  // A null key reads as an empty name.
  if (key.IsNull()) {
    out.clear();
    return true;
  }
  if (!key.IsScalar()) {
    typeError(key, "string");
    return false;
  }
  out = key.Scalar();
  return true;
}

void Decoder::CheckDuplicateKeys(const YAMLNode& mapping) {
  // Every pair of equal keys is reported, ordered by the earlier key and
  // then the later one, as yaml.v3 does; a hash of the keys seen keeps the
  // search linear in the size of the mapping. A scalar key and a null key of
  // the same text are different keys.
  std::vector<const YAMLNode*> keys;
  std::unordered_map<std::string, std::vector<size_t>> seen;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t k = 0; k + 1 < mapping.children.size(); k += 2) {
    const YAMLNode& key = *mapping.children[k];
    keys.push_back(&key);
    // Lists and maps used as keys are not compared, but they stay in keys, so the indexes still
    // follow the order in the mapping.
    if (!key.IsScalar() && !key.IsNull()) continue;
    auto& earlier = seen[(key.IsNull() ? "n" : "s") + key.Scalar()];
    // A key that occurs three times yields the pairs (0,1), (0,2) and (1,2), so heavy repetition
    // adds more pairs than keys.
    for (size_t i : earlier) pairs.emplace_back(i, keys.size() - 1);
    earlier.push_back(keys.size() - 1);
  }
  // Pairs are found in the order of the later key. For the keys a, b, b, a that is (1,2) and then
  // (0,3), and sorting puts (0,3) first.
  std::sort(pairs.begin(), pairs.end());
  for (auto [i, j] : pairs) {
    errors_.push_back(fmt::format("line {}: mapping key {} already defined at line {}", lineOf(*keys[j]),
                                  base::GoQuote(keys[j]->Scalar()), lineOf(*keys[i])));
  }
}

void Decoder::UnknownField(const YAMLNode& key, std::string_view name, std::string_view type_name) {
  errors_.push_back(fmt::format("line {}: field {} not found in type {}", lineOf(key), name, type_name));
}

// Call it when all reading is done. Without errors it returns success; otherwise a single error
// lists them all in the order recorded, one per indented line.
base::Status Decoder::Finish() const {
  if (errors_.empty()) return {};
  std::string msg = "yaml: unmarshal errors:";
  for (const auto& e : errors_) msg += "\n  " + e;
  return base::Fail(base::Error(msg));
}

// The count must not be negative, as the cast would turn it into an enormous length.
void appendIndent(std::string& out, int n) { out.append(static_cast<size_t>(n), ' '); }

void appendKey(std::string& out, std::string_view key, int indent, bool& first, bool after_dash) {
  // The first key of a sequence item continues the line that already holds the dash, so it gets no
  // indentation; later keys are indented to line up with it.
  if (!(first && after_dash)) appendIndent(out, indent);
  first = false;
  // The key is written as it is, so it must be text that can stand plain. No space follows the
  // colon, which leaves the separator to the caller.
  out += key;
  out += ':';
}

}  // namespace yaml_internal

}  // namespace quillet::store
