// The template lexer: splits source text into items, as Go's text/template
// lexer does (default delimiters "{{" and "}}", trim markers, comments).
// Internal to the engine; the parser is its only client.
#ifndef QUILLET_SRC_TMPL_LEX_H_
#define QUILLET_SRC_TMPL_LEX_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::tmpl {

enum class ItemType : uint8_t {
  kError,  // text is the message
  kBool,
  kChar,  // a printable ASCII character not otherwise used, e.g. ','
  kCharConstant,
  kComment,
  kAssign,   // =
  kDeclare,  // :=
  kEOF,
  kField,  // .Name
  kIdentifier,
  kLeftDelim,
  kLeftParen,
  kNumber,
  kComplex,  // a complex constant with both parts, e.g. 1+2i
  kPipe,
  kRawString,
  kRightDelim,
  kRightParen,
  kSpace,
  kString,
  kText,
  kVariable,
  // Keywords.
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type;
  size_t pos;  // byte offset in the source
  std::string_view text;
  int line;  // line of the item's start, counted from 1
};

// Lexes the whole source, stopping at the first error. The last item is
// kEOF or kError. Item texts view `source`, which must outlive them; the text
// of an error item views `*error`.
std::vector<Item> Lex(std::string_view source, std::string* error);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_LEX_H_
