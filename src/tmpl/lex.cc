/*
 * Splits template source into a flat list of items in one forward pass. The pass alternates
 * between two states: plain text up to the next "{{", and the inside of an action up to its "}}",
 * with comments handled as a special case of the second. The scanning methods share the read
 * position, the line count and the item list, and each leaves the position just past what it
 * consumed. The first error stops the pass, so the list ends in either a kEOF or a kError item.
 * Literals are only delimited here: their items keep quotes and escapes as written.
 */
#include "src/tmpl/lex.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "src/base/gofmt.h"
#include "src/tmpl/print.h"

namespace quillet::tmpl {
namespace {

// The trim tests below use fixed offsets (the '-' at +2, its blank at +3) that assume a two-byte
// left delimiter, so a delimiter of another length means changing those too.
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Go's unicode.IsLetter || unicode.IsDigit, plus '_'.
bool isAlnumRune(char32_t r) {
  // ASCII is settled without a table lookup, and values beyond the last code point are refused
  // before ICU is asked. Decimal digits of other scripts count as well; since only '0' to '9'
  // start a number, such a digit begins an identifier.
  if (r == '_') return true;
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  if (r > 0x10FFFF) return false;
  int8_t t = u_charType(static_cast<UChar32>(r));
  return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER ||
         t == U_MODIFIER_LETTER || t == U_OTHER_LETTER || t == U_DECIMAL_DIGIT_NUMBER;
}

// "U+0023 '#'", Go's %#U.
std::string quoteRuneU(char32_t r) {
  std::string s = fmt::format("U+{:04X}", static_cast<uint32_t>(r));
  // A rune that IsPrintRune rejects is shown by its code alone, which keeps control characters out
  // of error messages.
  if (IsPrintRune(r)) {
    s += " '";
    AppendRune(s, r);
    s += "'";
  }
  return s;
}

// Holds the state of one pass over one source. Methods returning bool give false when the pass
// must stop: lexText after adding kEOF, the action methods after calling error(), and the small
// predicates simply as an answer.
class Lexer {
 public:
  Lexer(std::string_view src, std::string* error) : src_(src), error_(error) {}

  std::vector<Item> run() {
    while (lexText()) {
      if (!lexAction()) break;
    }
    // The list is moved out of the member, so a Lexer is good for a single run.
    return std::move(items_);
  }

 private:
  void emit(ItemType t, size_t start, size_t end, int line) {
    items_.push_back(Item{t, start, src_.substr(start, end - start), line});
  }
  void error(std::string msg, size_t pos, int line) {
    *error_ = std::move(msg);
    // Built from *error_ because msg has already been moved from.
    items_.push_back(Item{ItemType::kError, pos, *error_, line});
  }
  int countLines(size_t from, size_t to) const {
    int n = 0;
    // Indexes src_ unchecked, so callers must pass a range that lies within the source.
    for (size_t i = from; i < to; ++i) n += src_[i] == '\n';
    return n;
  }
  // The clamp matters because substr throws when its start is past the end; with it, a position
  // beyond the input just fails to match.
  bool at(size_t p, std::string_view s) const { return src_.substr(std::min(p, src_.size())).starts_with(s); }

  // Text up to the next action. Returns false at the end of input.
  bool lexText() {
    size_t start = pos_;
    size_t x = src_.find(kLeftDelim, pos_);
    if (x == std::string_view::npos) {
      // The item is emitted before line_ advances, so it carries the line on which the text
      // starts, while kEOF below gets the last line.
      if (src_.size() > start) emit(ItemType::kText, start, src_.size(), line_);
      line_ += countLines(start, src_.size());
      pos_ = src_.size();
      items_.push_back(Item{ItemType::kEOF, pos_, {}, line_});
      return false;
    }
    size_t end = x;
    // A '-' trims only when a blank follows it: "{{- 3}}" trims the text before it, whereas
    // "{{-3}}" is the number -3.
    bool trim = src_.size() >= x + 4 && src_[x + 2] == '-' && isSpace(src_[x + 3]);
    if (trim) {
      while (end > start && isSpace(src_[end - 1])) --end;
    }
    // Text that is empty, or trimmed down to nothing, yields no item. For "a  {{- x}}" the item is
    // just "a".
    if (end > start) emit(ItemType::kText, start, end, line_);
    // Counts up to x rather than end, since line feeds among the trimmed blanks still move later
    // items down.
    line_ += countLines(start, x);
    pos_ = x;
    return true;
  }

  // Matches "}}" or a blank followed by "-}}" at p. *trim is written only on a match, so callers
  // may read it only after a true result.
  bool atRightDelim(size_t p, bool* trim) const {
    if (at(p, kRightDelim)) {
      *trim = false;
      return true;
    }
    if (p + 1 < src_.size() && isSpace(src_[p]) && src_[p + 1] == '-' && at(p + 2, kRightDelim)) {
      *trim = true;
      return true;
    }
    return false;
  }

  // Emits the right delimiter at pos_ and skips trimmed space after it.
  void emitRightDelim(bool trim) {
    size_t start = pos_;
    if (trim) line_ += countLines(start, start + 2);  // the marker's blank may be a line feed
    // With a trim marker the item spans all four bytes, such as " -}}"; the left delimiter's item,
    // by contrast, never includes its marker.
    pos_ += trim ? 2 + kRightDelim.size() : kRightDelim.size();
    emit(ItemType::kRightDelim, start, pos_, line_);
    if (trim) {
      size_t s = pos_;
      while (pos_ < src_.size() && isSpace(src_[pos_])) ++pos_;
      line_ += countLines(s, pos_);
    }
  }

  // From a left delimiter to the matching right one. Returns false after an
  // error.
  bool lexAction() {
    size_t start = pos_;
    bool trim = src_.size() >= pos_ + 4 && src_[pos_ + 2] == '-' && isSpace(src_[pos_ + 3]);
    size_t after = pos_ + kLeftDelim.size() + (trim ? 2 : 0);
    // Tested before kLeftDelim is emitted, because a comment yields a single kComment item with no
    // delimiter items around it.
    if (at(after, "/*")) {
      return lexComment(after, trim);
    }
    emit(ItemType::kLeftDelim, start, pos_ + kLeftDelim.size(), line_);
    line_ += countLines(pos_ + kLeftDelim.size(), after);  // a trim marker's line feed
    pos_ = after;
    int paren_depth = 0;
    for (;;) {
      bool rtrim;
      // Must come before the character tests: '}' would otherwise become a kChar, and the blank of
      // " -}}" a kSpace. Inside parentheses the delimiter does not close the action but is
      // reported below, as in "{{(1}}".
      if (paren_depth == 0 && atRightDelim(pos_, &rtrim)) {
        emitRightDelim(rtrim);
        return true;
      }
      if (pos_ >= src_.size()) {
        error("unclosed action", pos_, line_);
        return false;
      }
      if (paren_depth != 0 && atRightDelim(pos_, &rtrim)) {
        error("unclosed left paren", pos_, line_);
        return false;
      }
      char c = src_[pos_];
      size_t s = pos_;
      if (isSpace(c)) {
        // Stop before " -}}" so that it reads as a trimming delimiter.
        while (pos_ < src_.size() && isSpace(src_[pos_])) {
          bool t;
          // In "{{a  -}}" the first blank becomes a kSpace item and the second is left to open the
          // trimming delimiter.
          if (atRightDelim(pos_, &t) && t) break;
          ++pos_;
        }
        if (pos_ > s) {
          emit(ItemType::kSpace, s, pos_, line_);
          line_ += countLines(s, pos_);
        }
        continue;
      }
      switch (c) {
        case '=':
          ++pos_;
          emit(ItemType::kAssign, s, pos_, line_);
          continue;
        case ':':
          // A ':' is valid only as part of ":=", so there is no item for a lone colon.
          if (!at(pos_ + 1, "=")) {
            error("expected :=", pos_, line_);
            return false;
          }
          pos_ += 2;
          emit(ItemType::kDeclare, s, pos_, line_);
          continue;
        case '|':
          ++pos_;
          emit(ItemType::kPipe, s, pos_, line_);
          continue;
        case '"':
          if (!lexQuoted('"', ItemType::kString, "unterminated quoted string")) return false;
          continue;
        case '`':
          if (!lexRawQuote()) return false;
          continue;
        case '\'':
          if (!lexQuoted('\'', ItemType::kCharConstant, "unterminated character constant")) return false;
          continue;
        case '$':
          if (!lexFieldOrVariable(ItemType::kVariable)) return false;
          continue;
        case '.':
          // A '.' before a digit, or at the very end, is read as a number.
          if (pos_ + 1 >= src_.size() || (src_[pos_ + 1] >= '0' && src_[pos_ + 1] <= '9')) {
            if (!lexNumber()) return false;
            continue;
          }
          if (!lexFieldOrVariable(ItemType::kField)) return false;
          continue;
        case '(':
          ++pos_;
          ++paren_depth;
          emit(ItemType::kLeftParen, s, pos_, line_);
          continue;
        case ')':
          ++pos_;
          --paren_depth;
          emit(ItemType::kRightParen, s, pos_, line_);
          continue;
        default:
          break;
      }
      if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        if (!lexNumber()) return false;
        continue;
      }
      size_t w;
      // From here on the character may take several bytes, so it is decoded before being
      // classified.
      char32_t r = DecodeRune(src_.substr(pos_), &w);
      if (isAlnumRune(r)) {
        if (!lexIdentifier()) return false;
        continue;
      }
      // Other printable ASCII, such as a comma, passes through as a one-byte kChar; its meaning is
      // not judged here.
      if (r < 0x80 && IsPrintRune(r)) {
        ++pos_;
        emit(ItemType::kChar, s, pos_, line_);
        continue;
      }
      error("unrecognized character in action: " + quoteRuneU(r), pos_, line_);
      return false;
    }
  }

  bool lexComment(size_t after, bool ltrim) {
    size_t start = pos_;
    size_t close = src_.find("*/", after + 2);
    if (close == std::string_view::npos) {
      error("unclosed comment", pos_, line_);
      return false;
    }
    size_t p = close + 2;
    bool rtrim;
    if (!atRightDelim(p, &rtrim)) {
      error("comment ends before closing delimiter", pos_, line_);
      return false;
    }
    line_ += countLines(start, p);
    emit(ItemType::kComment, after, p, line_);
    pos_ = p;
    if (rtrim) line_ += countLines(pos_, pos_ + 2);
    pos_ += rtrim ? 2 + kRightDelim.size() : kRightDelim.size();
    if (rtrim) {
      size_t s = pos_;
      while (pos_ < src_.size() && isSpace(src_[pos_])) ++pos_;
      line_ += countLines(s, pos_);
    }
    (void)ltrim;
    return true;
  }

  // A quoted string or character constant, up to the unescaped `close`;
  // neither may hold a line feed.
  bool lexQuoted(char close, ItemType type, const char* unterminated) {
    size_t s = pos_;
    ++pos_;
    for (;;) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') {
        // Reported at the opening quote, not where the scan gave up.
        error(unterminated, s, line_);
        return false;
      }
      char c = src_[pos_++];
      if (c == '\\') {
        if (pos_ >= src_.size() || src_[pos_] == '\n') {
          error(unterminated, s, line_);
          return false;
        }
        // Skips whatever byte follows the backslash, so "a\"b" is one item and an escaped
        // backslash does not hide the closing quote. The validity of the escape is not checked.
        ++pos_;
      } else if (c == close) {
        break;
      }
    }
    emit(type, s, pos_, line_);
    return true;
  }

  bool lexRawQuote() {
    size_t s = pos_;
    // No escapes apply in a raw string, so the next backquote ends it. Line feeds are allowed, and
    // they are counted after the emit to keep the item on its starting line.
    size_t close = src_.find('`', pos_ + 1);
    if (close == std::string_view::npos) {
      error("unterminated raw quoted string", s, line_);
      return false;
    }
    pos_ = close + 1;
    emit(ItemType::kRawString, s, pos_, line_);
    line_ += countLines(s, pos_);
    return true;
  }

  // Tells whether a word may end at p. The '.' lets ".a.b" split into two kField items, and ':'
  // allows "$x:=1". '=' is absent, so "$x=1" fails with a bad character while "$x =1" passes.
  bool atTerminator(size_t p) const {
    if (p >= src_.size()) return true;
    char c = src_[p];
    if (isSpace(c)) return true;
    switch (c) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        break;
    }
    return at(p, kRightDelim);
  }

  bool lexFieldOrVariable(ItemType t) {
    size_t s = pos_;
    ++pos_;
    // A sigil standing alone: "$" is still a kVariable, but "." becomes kDot instead of an empty
    // kField.
    if (atTerminator(pos_)) {
      emit(t == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot, s, pos_, line_);
      return true;
    }
    // Running out of input here is no error; the item is emitted and lexAction then reports the
    // unclosed action.
    while (pos_ < src_.size()) {
      size_t w;
      char32_t r = DecodeRune(src_.substr(pos_), &w);
      if (!isAlnumRune(r)) {
        if (!atTerminator(pos_)) {
          error("bad character " + quoteRuneU(r), pos_, line_);
          return false;
        }
        break;
      }
      pos_ += w;
    }
    emit(t, s, pos_, line_);
    return true;
  }

  bool lexIdentifier() {
    size_t s = pos_;
    while (pos_ < src_.size()) {
      size_t w;
      char32_t r = DecodeRune(src_.substr(pos_), &w);
      if (!isAlnumRune(r)) {
        if (!atTerminator(pos_)) {
          error("bad character " + quoteRuneU(r), pos_, line_);
          return false;
        }
        break;
      }
      pos_ += w;
    }
    std::string_view word = src_.substr(s, pos_ - s);
    static const std::pair<std::string_view, ItemType> kKeywords[] = {
        {"block", ItemType::kBlock},   {"break", ItemType::kBreak},       {"continue", ItemType::kContinue},
        {"define", ItemType::kDefine}, {"else", ItemType::kElse},         {"end", ItemType::kEnd},
        {"if", ItemType::kIf},         {"range", ItemType::kRange},       {"nil", ItemType::kNil},
        {"template", ItemType::kTemplate}, {"with", ItemType::kWith},
    };
    ItemType t = ItemType::kIdentifier;
    // Keywords are compared with the whole word after scanning, so "iffy" stays an identifier.
    for (const auto& [k, v] : kKeywords) {
      if (word == k) t = v;
    }
    if (word == "true" || word == "false") t = ItemType::kBool;
    emit(t, s, pos_, line_);
    return true;
  }

  bool accept(std::string_view valid) {
    if (pos_ < src_.size() && valid.find(src_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  void acceptRun(std::string_view valid) {
    while (accept(valid)) {
    }
  }

  // Consumes a number's characters; false when an alphanumeric character
  // follows (consumed too, so the error quotes it).
  bool scanNumber() {
    // Checks shape only and does not insist on digits: "+" and "0x" both pass, so a kNumber's text
    // may still fail to convert.
    accept("+-");
    std::string_view digits = "0123456789_";
    if (accept("0")) {
      if (accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (accept("oO")) {
        digits = "01234567_";
      } else if (accept("bB")) {
        digits = "01_";
      }
    }
    acceptRun(digits);
    if (accept(".")) acceptRun(digits);
    // The size of the digit set stands for the base: 11 characters means decimal and 23 means
    // hexadecimal, so "1e5" and "0x1p4" take exponents but octal and binary do not. Changing
    // either set means changing these tests.
    if (digits.size() == 11 && accept("eE")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    if (digits.size() == 23 && accept("pP")) {
      accept("+-");
      acceptRun("0123456789_");
    }
    accept("i");
    if (pos_ < src_.size()) {
      size_t w;
      char32_t r = DecodeRune(src_.substr(pos_), &w);
      if (isAlnumRune(r)) {
        pos_ += w;
        return false;
      }
    }
    return true;
  }

  bool lexNumber() {
    size_t s = pos_;
    if (!scanNumber()) {
      error(fmt::format("bad number syntax: {}", quote(src_.substr(s, pos_ - s))), s, line_);
      return false;
    }
    // A sign directly after a number must begin an imaginary part: "1+2i" is one kComplex, "1+2"
    // is an error quoting both parts, and "1 +2" gives two numbers with a space between.
    if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) {
      // A complex constant such as 1+2i: no spaces, ending in 'i'.
      if (!scanNumber() || src_[pos_ - 1] != 'i') {
        error(fmt::format("bad number syntax: {}", quote(src_.substr(s, pos_ - s))), s, line_);
        return false;
      }
      emit(ItemType::kComplex, s, pos_, line_);
      return true;
    }
    emit(ItemType::kNumber, s, pos_, line_);
    return true;
  }

  static std::string quote(std::string_view s) {
    std::string q;
    base::AppendGoQuote(q, s);
    return q;
  }

  std::string_view src_;
  std::string* error_;
  std::vector<Item> items_;
  // Byte offset of the next unread character.
  size_t pos_ = 0;
  // Line of pos_, counted from 1. It is kept by hand, so code that moves pos_ over a line feed
  // must add it here or later items and errors report the wrong line.
  int line_ = 1;
};

}  // namespace

// The error pointer must not be null, as a failure writes through it. Success leaves the string
// untouched, so the last item's type, not the string, tells whether lexing failed.
std::vector<Item> Lex(std::string_view source, std::string* error) {
  return Lexer(source, error).run();
}

}  // namespace quillet::tmpl
