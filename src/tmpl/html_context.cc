#include "src/tmpl/html_context.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/tmpl/print.h"

// The state machine
//
// Each state has a transition function t<State>(c, s, &n): it reads a prefix
// of the text s in context c, stops at the first byte where the context
// changes (or at the end of s), stores the length read in n and returns the
// context after it. Callers loop until the text is used up; a transition
// may read nothing when only the state changes, as long as the next one
// makes progress.
//
// The machine tracks no more of HTML than escaping needs. In element text,
// only "<" matters: it may open a tag or a comment, and a tag name says
// whether the element's content is text, RCDATA (<title>, <textarea>),
// script or style. Inside a tag the machine follows attribute names and
// values; the name decides how a value is read (a URL, a srcset, script, a
// style, or plain text: AttrType's table and heuristics). Script and style
// are tokenized just enough to know whether output lands in code, in a
// string or regular expression, in a comment, or in a CSS url(...).
//
// Two things are handled one level up, in ContextAfterText, because they
// bound the text the inner machine may see:
//   - An attribute value ends at its delimiter (a quote, or white space or
//     ">" for an unquoted value), whatever the language inside it, so the
//     end is looked for first. When the value ends within the text, what
//     it held no longer matters: the context is the tag again. When it
//     goes on (an action follows inside it), its character references are
//     decoded and the decoded text is run through the inner machine, since
//     a browser decodes them before the script or style sees the text.
//   - The content of <script>, <style>, <title> and <textarea> ends only at
//     the matching end tag, so the inner machine is given the text before
//     it.
//
// JavaScript's "/" is the one place where tokenizing needs memory: after
// a value it divides, elsewhere it starts a regular expression. The
// context's js_ctx keeps what the last token implies (nextJSCtx); where
// template branches disagree it becomes unknown, and a "/" there is an
// error rather than a guess.
namespace quillet::tmpl::html {
namespace {

// Indexed by the numeric value of State, so the order here must follow the enumerators exactly.
// Mangle builds template names from these strings, so two states must not share a name.
constexpr std::string_view kStateNames[] = {
    "stateText",     "stateTag",      "stateAttrName",   "stateAfterName",  "stateBeforeValue", "stateHTMLCmt",
    "stateRCDATA",   "stateAttr",     "stateURL",        "stateSrcset",     "stateJS",          "stateJSDqStr",
    "stateJSSqStr",  "stateJSBqStr",  "stateJSRegexp",   "stateJSBlockCmt", "stateJSLineCmt",   "stateCSS",
    "stateCSSDqStr", "stateCSSSqStr", "stateCSSDqURL",   "stateCSSSqURL",   "stateCSSURL",      "stateCSSBlockCmt",
    "stateCSSLineCmt", "stateError",  "stateDead",
};
constexpr std::string_view kDelimNames[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote",
                                            "delimSpaceOrTagEnd"};
constexpr std::string_view kURLPartNames[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag",
                                              "urlPartUnknown"};
constexpr std::string_view kJSCtxNames[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
constexpr std::string_view kAttrNames[] = {"attrNone", "attrScript", "attrScriptType",
                                           "attrStyle", "attrURL",    "attrSrcset"};
constexpr std::string_view kElementNames[] = {"elementNone", "elementScript", "elementStyle", "elementTextarea",
                                              "elementTitle"};

// There is no bounds check: the enumerators must count up from zero in table order, and a new
// enumerator needs a new string at the same position, or the lookup reads the wrong entry or runs
// past the array.
template <typename E, size_t N>
std::string_view nameOf(const std::string_view (&names)[N], E e) {
  return names[static_cast<size_t>(e)];
}

bool isASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Folds ASCII letters alone and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t indexAny(std::string_view s, std::string_view chars) {
  size_t i = s.find_first_of(chars);
  return i;
}

size_t eatWhiteSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsHTMLSpace(s[i])) ++i;
  return i;
}

// Go's utf8.DecodeLastRune over the bytes before `end`.
char32_t lastRune(std::string_view s) {
  // Backs up over continuation bytes (10xxxxxx) to a possible lead byte, then decodes forward. For
  // "\xC3\xA9" start moves from 1 to 0 and the decoded width 2 reaches the end. For "a\xA9" start
  // also moves to 0, but 'a' has width 1 and does not reach the end, so the result is 0xFFFD.
  if (s.empty()) return 0xFFFD;
  size_t start = s.size() - 1;
  // A UTF-8 character has at most four bytes, so there is no point in backing up further, even
  // over a long run of stray continuation bytes.
  size_t lim = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t w;
  char32_t r = DecodeRune(s.substr(start), &w);
  if (start + w != s.size()) return 0xFFFD;
  return r;
}

// Surrogates, U+FFFE and U+FFFF are left out. U+FFFD is included, so the value lastRune returns
// for empty or malformed input counts as a name character; callers have to test for empty input
// themselves.
bool isCSSNmchar(char32_t r) {
  return r == '-' || r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') ||
         (r >= 0x80 && r <= 0xd7ff) || (r >= 0xe000 && r <= 0xfffd) || (r >= 0x10000 && r <= 0x10ffff);
}

// Picks out the elements whose content is not ordinary markup. Any other name gives kNone, which
// leads back to plain text once the tag closes.
Element elementOf(std::string_view name) {
  if (equalFold(name, "script")) return Element::kScript;
  if (equalFold(name, "style")) return Element::kStyle;
  if (equalFold(name, "textarea")) return Element::kTextarea;
  if (equalFold(name, "title")) return Element::kTitle;
  return Element::kNone;
}

// The state that follows the ">" of a start tag. RCDATA elements hold text in which no child tags
// are recognised, so they get a state of their own that looks for the end tag alone.
State contentStateOf(Element e) {
  switch (e) {
    case Element::kScript:
      return State::kJS;
    case Element::kStyle:
      return State::kCSS;
    case Element::kTextarea:
    case Element::kTitle:
      return State::kRCDATA;
    default:
      return State::kText;
  }
}

// Must cover each element that contentStateOf sends to a special state, since indexTagEnd searches
// for this name. With the empty name, a bare "</>" would match, which is why tSpecialTagEnd tests
// for kNone first.
std::string_view endTagName(Element e) {
  switch (e) {
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
    default:
      return "";
  }
}

// The state in which an attribute's value is scanned. kScriptType has no scanner of its own and is
// handled as a plain value; ContextAfterText looks at it when the value ends.
State attrStartState(Attr a) {
  switch (a) {
    case Attr::kScript:
      return State::kJS;
    case Attr::kStyle:
      return State::kCSS;
    case Attr::kURL:
      return State::kURL;
    case Attr::kSrcset:
      return State::kSrcset;
    default:
      return State::kAttr;
  }
}

// The scanners see text and no parse tree, so the error starts with a null node and tree and a
// line of 0, which Message takes to mean that the position is unknown.
Context errorAt(ErrorCode code, std::string description) {
  return ErrorContext(code, nullptr, nullptr, 0, std::move(description));
}

// ---- HTML ----

// Scans a tag name starting at i; returns its end (i when there is none).
size_t eatTagName(std::string_view s, size_t i, Element* e) {
  *e = Element::kNone;
  // A name has to start with a letter, so "<3" or "< b" is no tag. Returning i with *e still kNone
  // is how callers learn that.
  if (i == s.size() || !isASCIIAlpha(s[i])) return i;
  size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (isASCIIAlpha(x) || isASCIIDigit(x)) {
      ++j;
      continue;
    }
    // "x-y" and "x:y", but not "x-", "-y" or "x--y".
    if ((x == ':' || x == '-') && j + 1 < s.size() && (isASCIIAlpha(s[j + 1]) || isASCIIDigit(s[j + 1]))) {
      // The separator and the character after it are taken together, since that character has just
      // been checked. In "a-b" j goes from 1 to 3; in "a--b" the scan stops at 1.
      j += 2;
      continue;
    }
    break;
  }
  *e = elementOf(s.substr(i, j - i));
  return j;
}

// Scans an attribute name starting at i; returns its end, or npos after
// setting *err for a character no attribute name may hold.
size_t eatAttrName(std::string_view s, size_t i, Context* err) {
  // A terminator at position i itself gives back i, meaning an empty name, which tTag has to tell
  // apart from success.
  for (size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return j;
      case '\'':
      case '"':
      case '<':
        *err = errorAt(ErrorCode::kBadHTML,
                       fmt::format("{} in attribute name: {}", QuoteTrunc(s.substr(j, 1), 1), QuoteTrunc(s, 32)));
        return std::string_view::npos;
      default:
        break;
    }
  }
  // No terminator was found, so the name may go on in the next piece of text. Callers recognise
  // this by comparing the result with s.size().
  return s.size();
}

// Element text: up to the next "<" that opens a comment or a start or end
// tag ("<" before anything else is text). An end tag leaves no element
// behind; a start tag remembers its element for the content after ">".
Context tText(const Context& c, std::string_view s, size_t* n) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find('<', k);
    // A "<" as the last byte cannot be classified and stays text. This test also guarantees that
    // s[i] is in range after the increment below.
    if (i == std::string_view::npos || i + 1 == s.size()) {
      *n = s.size();
      return c;
    }
    // Tested before the tag case because "!" cannot start a tag name, so a comment would otherwise
    // be passed over as text.
    if (s.substr(i).starts_with("<!--")) {
      *n = i + 4;
      Context d;
      d.state = State::kHTMLCmt;
      return d;
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) {
        *n = s.size();
        return c;
      }
      end = true;
      ++i;
    }
    Element e;
    size_t j = eatTagName(s, i, &e);
    if (j != i) {
      Context d;
      d.state = State::kTag;
      // An end tag carries no element, so when tTag reaches its ">" the content state is plain
      // text. Keeping the element here would make "</script>" start a new script.
      d.element = end ? Element::kNone : e;
      *n = j;
      return d;
    }
    // Resumes at the byte that failed to start a name, without skipping it: in "<<b" the second
    // "<" must still be examined.
    k = j;
  }
}

// Inside a tag: white space, then ">" (on to the element's content) or an
// attribute name, whose kind decides how its value will be read.
Context tTag(const Context& c, std::string_view s, size_t* n) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) {
    *n = s.size();
    return c;
  }
  if (s[i] == '>') {
    Context d;
    // The element stays in the new context because its end tag has to be found later; the
    // attribute and delimiter fields go back to their defaults.
    d.state = contentStateOf(c.element);
    d.element = c.element;
    *n = i + 1;
    return d;
  }
  Context err;
  size_t j = eatAttrName(s, i, &err);
  if (j == std::string_view::npos) {
    *n = s.size();
    return err;
  }
  // White space and ">" were handled above, so an empty name means that s[i] is "=", as in "<a
  // =x>". Going on would produce a nameless attribute with nothing consumed.
  if (i == j) {
    *n = s.size();
    return errorAt(ErrorCode::kBadHTML,
                   fmt::format("expected space, attr name, or end of tag, but got {}", QuoteTrunc(s.substr(i), -1)));
  }
  // AttrType looks names up in lower case, so "onClick" has to be folded before it is classified.
  std::string name = lower(s.substr(i, j - i));
  Attr attr = Attr::kNone;
  // The type attribute of a script decides whether the element's content is JavaScript, so it is
  // marked here for the check in ContextAfterText.
  if (c.element == Element::kScript && name == "type") {
    attr = Attr::kScriptType;
  } else {
    switch (AttrType(name)) {
      case ContentType::kURL:
        attr = Attr::kURL;
        break;
      case ContentType::kCSS:
        attr = Attr::kStyle;
        break;
      case ContentType::kJS:
        attr = Attr::kScript;
        break;
      case ContentType::kSrcset:
        attr = Attr::kSrcset;
        break;
      default:
        break;
    }
  }
  Context d;
  // A name that touches the end of the text may continue after it, so the state stays inside the
  // name. Otherwise the terminator is left unread for tAfterName.
  d.state = j == s.size() ? State::kAttrName : State::kAfterName;
  d.element = c.element;
  d.attr = attr;
  *n = j;
  return d;
}

// Continues a name begun in earlier text. The attribute kind was settled from the first part and
// is carried over in d; the characters read here do not change it.
Context tAttrName(const Context& c, std::string_view s, size_t* n) {
  Context err;
  size_t i = eatAttrName(s, 0, &err);
  if (i == std::string_view::npos) {
    *n = s.size();
    return err;
  }
  Context d = c;
  if (i != s.size()) d.state = State::kAfterName;
  *n = i;
  return d;
}

// Decides whether the attribute has a value. Trailing white space alone decides nothing, so the
// state is kept until a further character arrives.
Context tAfterName(const Context& c, std::string_view s, size_t* n) {
  size_t i = eatWhiteSpace(s, 0);
  Context d = c;
  if (i == s.size()) {
    *n = s.size();
    return d;
  }
  if (s[i] != '=') {
    // A valueless attribute, or the end of the tag.
    d.state = State::kTag;
    *n = i;
    // The deciding character is left for tTag, so *n may be 0, as with ">". The step still makes
    // progress because the state has changed.
    return d;
  }
  d.state = State::kBeforeValue;
  *n = i + 1;
  return d;
}

// After "=": the value starts, quoted or not; its delimiter and the
// attribute's kind give the state inside it.
Context tBeforeValue(const Context& c, std::string_view s, size_t* n) {
  size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) {
    *n = s.size();
    return c;
  }
  Context d = c;
  d.delim = Delim::kSpaceOrTagEnd;
  if (s[i] == '\'') {
    d.delim = Delim::kSingleQuote;
    ++i;
  } else if (s[i] == '"') {
    d.delim = Delim::kDoubleQuote;
    ++i;
  }
  // The attribute kind stays set in d, since ContextAfterText needs it at the end of a script's
  // type value.
  d.state = attrStartState(c.attr);
  *n = i;
  return d;
}

Context tHTMLCmt(const Context& c, std::string_view s, size_t* n) {
  size_t i = s.find("-->");
  if (i == std::string_view::npos) {
    *n = s.size();
    return c;
  }
  *n = i + 3;
  // A default Context stands for plain text with no open tag, element or attribute.
  return Context{};
}

// Where "</tag" followed by a space, "/" or ">" starts, or npos.
size_t indexTagEnd(std::string_view s, std::string_view tag) {
  // Offset of the shrinking view s within the original text, so that the result is relative to
  // what the caller passed. For "a</b></script>" and "script", the first "</" at 1 fails and base
  // becomes 3; the next is at 2 in the remainder, giving 5.
  size_t base = 0;
  while (!s.empty()) {
    size_t i = s.find("</");
    if (i == std::string_view::npos) return i;
    std::string_view rest = s.substr(i + 2);
    if (tag.size() <= rest.size() && equalFold(tag, rest.substr(0, tag.size()))) {
      std::string_view after = rest.substr(tag.size());
      // The character after the name must end it, so "</scripts>" does not close a script. strchr
      // also matches the terminating NUL of its list, hence the separate test that keeps a NUL
      // byte in the text from counting as a delimiter.
      if (!after.empty() && std::strchr("> \t\n\f/", after[0]) && after[0] != '\0') return base + i;
    }
    base += i + 2;
    s = rest;
  }
  return std::string_view::npos;
}

// The content of an element that is not parsed as HTML ends at its end tag;
// the text up to it belongs to the content.
Context tSpecialTagEnd(const Context& c, std::string_view s, size_t* n) {
  if (c.element != Element::kNone) {
    size_t i = indexTagEnd(s, endTagName(c.element));
    if (i != std::string_view::npos) {
      *n = i;
      return Context{};
    }
  }
  *n = s.size();
  return c;
}

Context tAttr(const Context& c, std::string_view s, size_t* n) {
  *n = s.size();
  return c;
}

// A URL only moves forward through its parts: once a "?" or "#" is seen the
// output is in the query or fragment; before that, any text other than
// white space puts it past the scheme's start (where a filter must check
// the scheme of what is printed).
Context tURL(const Context& c, std::string_view s, size_t* n) {
  Context d = c;
  if (s.find_first_of("#?") != std::string_view::npos) {
    d.url_part = URLPart::kQueryOrFrag;
  } else if (s.size() != eatWhiteSpace(s, 0) && c.url_part == URLPart::kNone) {
    d.url_part = URLPart::kPreQuery;
  }
  *n = s.size();
  return d;
}

// ---- JavaScript ----

bool isJSSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

// After these words an expression is expected, so in "return /x/" the slash starts a regular
// expression. After an ordinary identifier it divides.
bool isRegexpPrecederKeyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {"break",      "case",   "continue", "delete", "do",
                                                "else",       "finally", "in",      "instanceof", "return",
                                                "throw",      "try",     "typeof",  "void"};
  return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

// The JavaScript context after the code `s`, given the one before it.
JSCtx nextJSCtx(std::string_view s, JSCtx preceding) {
  // Trailing white space, including the non-ASCII kinds, does not count.
  while (!s.empty()) {
    // Malformed UTF-8 comes back as 0xFFFD, which is no space, so the trimming stops there.
    char32_t r = lastRune(s);
    if (!isJSSpaceRune(r)) break;
    size_t w = r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
    s.remove_suffix(w);
  }
  // Text made up of white space alone does not change the meaning of a following slash, so the
  // earlier context carries through.
  if (s.empty()) return preceding;
  size_t n = s.size();
  char c = s[n - 1];
  switch (c) {
    case '+':
    case '-': {
      // The length of the run decides: "x++" has two, an even count, read as a postfix operator
      // whose result can be divided, while "x+" has one and still needs an operand.
      size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      // "---" is "-- -": an odd run ends in a prefix or infix operator.
      return ((n - start) & 1) == 1 ? JSCtx::kRegexp : JSCtx::kDivOp;
    }
    case '.':
      // "42." is a complete number, so a slash divides it; any other trailing dot is taken as
      // punctuation. Testing n first keeps s[n - 2] in range.
      if (n != 1 && isASCIIDigit(s[n - 2])) return JSCtx::kDivOp;
      return JSCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JSCtx::kRegexp;
    default: {
      // Takes the last identifier-like word and tests it against the keywords. For ")" or "]" the
      // word is empty and matches nothing, so a slash after a closing bracket is a division.
      size_t j = n;
      while (j > 0 && IsJSIdentPart(s[j - 1])) --j;
      if (isRegexpPrecederKeyword(s.substr(j))) return JSCtx::kRegexp;
      return JSCtx::kDivOp;
    }
  }
}

// JavaScript code: up to the next quote, backquote or "/", keeping track of
// what a "/" would mean. A "/" that starts neither a comment nor, where a
// regular expression may stand, a regular expression is a division.
Context tJS(const Context& c, std::string_view s, size_t* n) {
  Context d = c;
  size_t i = indexAny(s, "\"`'/");
  if (i == std::string_view::npos) {
    d.js_ctx = nextJSCtx(s, c.js_ctx);
    *n = s.size();
    return d;
  }
  d.js_ctx = nextJSCtx(s.substr(0, i), c.js_ctx);
  switch (s[i]) {
    case '"':
      d.state = State::kJSDqStr;
      // js_ctx means nothing inside a literal, so it goes back to the value that Mangle leaves out
      // of names. tJSDelimited sets it again when the literal closes.
      d.js_ctx = JSCtx::kRegexp;
      break;
    case '\'':
      d.state = State::kJSSqStr;
      d.js_ctx = JSCtx::kRegexp;
      break;
    case '`':
      d.state = State::kJSBqStr;
      d.js_ctx = JSCtx::kRegexp;
      break;
    default:  // '/'
      if (i + 1 < s.size() && s[i + 1] == '/') {
        d.state = State::kJSLineCmt;
        ++i;
      } else if (i + 1 < s.size() && s[i + 1] == '*') {
        d.state = State::kJSBlockCmt;
        ++i;
      } else if (d.js_ctx == JSCtx::kRegexp) {
        d.state = State::kJSRegexp;
      } else if (d.js_ctx == JSCtx::kDivOp) {
        // The slash was a division operator, so an operand comes next and a further slash would
        // start a regular expression.
        d.js_ctx = JSCtx::kRegexp;
      } else {
        *n = s.size();
        // Reached when js_ctx is kUnknown, which lasts while nothing but white space separates the
        // slash from the start of the text. Guessing either way could misread all the script that
        // follows, so it is an error.
        return errorAt(ErrorCode::kSlashAmbig,
                       fmt::format("'/' could start a division or regexp: {}", QuoteTrunc(s.substr(i), 32)));
      }
  }
  *n = i + 1;
  return d;
}

// Inside a JS string, template literal or regular expression: up to the
// unescaped closing delimiter (a "/" inside a regexp's [...] class does not
// close it). What follows is code after a value, so a "/" would divide.
Context tJSDelimited(const Context& c, std::string_view s, size_t* n) {
  std::string_view specials = "\\\"";
  switch (c.state) {
    case State::kJSSqStr:
      specials = "\\'";
      break;
    case State::kJSBqStr:
      specials = "`\\";
      break;
    case State::kJSRegexp:
      specials = "\\/[]";
      break;
    default:
      break;
  }
  size_t k = 0;
  bool in_charset = false;
  for (;;) {
    size_t i = s.find_first_of(specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        // Steps onto the escaped character, and k then moves past it, so an escaped quote or slash
        // does not close the literal. The Context cannot record a pending backslash, so one at the
        // end of the text is an error.
        ++i;
        if (i == s.size()) {
          *n = s.size();
          return errorAt(ErrorCode::kPartialEscape,
                         fmt::format("unfinished escape sequence in JS string: {}", QuoteTrunc(s, -1)));
        }
        break;
      case '[':
        in_charset = true;
        break;
      case ']':
        in_charset = false;
        break;
      default:
        // Inside a character class a slash is ordinary: in "/[/]/" it is the third slash that
        // closes the expression.
        if (!in_charset) {
          Context d = c;
          d.state = State::kJS;
          // A finished literal is a value, so a slash directly after it divides.
          d.js_ctx = JSCtx::kDivOp;
          *n = i + 1;
          return d;
        }
    }
    k = i + 1;
  }
  // in_charset is local and is not carried by the Context, so a character class has to open and
  // close within the same text.
  if (in_charset) {
    *n = s.size();
    return errorAt(ErrorCode::kPartialCharset, fmt::format("unfinished JS regexp charset: {}", QuoteTrunc(s, -1)));
  }
  *n = s.size();
  return c;
}

Context tBlockCmt(const Context& c, std::string_view s, size_t* n) {
  size_t i = s.find("*/");
  if (i == std::string_view::npos) {
    *n = s.size();
    return c;
  }
  // Copying c hands back the js_ctx from before the comment, which tJS relies on for the next
  // slash.
  Context d = c;
  d.state = c.state == State::kJSBlockCmt ? State::kJS : State::kCSS;
  *n = i + 2;
  return d;
}

Context tLineCmt(const Context& c, std::string_view s, size_t* n) {
  size_t i = std::string_view::npos;
  State end;
  if (c.state == State::kJSLineCmt) {
    end = State::kJS;
    // JavaScript also ends a line at U+2028 and U+2029, which are E2 80 A8 and E2 80 A9 in UTF-8,
    // so three bytes have to be compared. CSS ends a line at newline, form feed or carriage
    // return.
    for (size_t k = 0; k < s.size(); ++k) {
      char ch = s[k];
      if (ch == '\n' || ch == '\r' ||
          (ch == '\xE2' && k + 2 < s.size() && s[k + 1] == '\x80' && (s[k + 2] == '\xA8' || s[k + 2] == '\xA9'))) {
        i = k;
        break;
      }
    }
  } else {
    end = State::kCSS;
    i = s.find_first_of("\n\f\r");
  }
  if (i == std::string_view::npos) {
    *n = s.size();
    return c;
  }
  // The line terminator is not part of the comment.
  Context d = c;
  // As the terminator is left unread, *n can be 0 when the text starts with one; the change of
  // state keeps the scan moving.
  d.state = end;
  *n = i;
  return d;
}

// ---- CSS ----

bool endsWithCSSKeyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  size_t i = b.size() - kw.size();
  // The keyword has to stand by itself: " url" matches and "curl" does not. The i != 0 test is
  // needed because lastRune gives 0xFFFD for empty input, which counts as a name character and
  // would reject a keyword at the very start.
  if (i != 0 && isCSSNmchar(lastRune(b.substr(0, i)))) return false;
  return lower(b.substr(i)) == kw;
}

// CSS code: up to a string, a comment, or the "(" of url(...), whose
// contents are URL text with its own quoting.
Context tCSS(const Context& c, std::string_view s, size_t* n) {
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of("(\"'/", k);
    if (i == std::string_view::npos) {
      *n = s.size();
      return c;
    }
    Context d = c;
    switch (s[i]) {
      case '(': {
        // White space between the keyword and "(" is ignored, so "url (" is accepted as well as
        // "url(".
        std::string_view p = s.substr(0, i);
        while (!p.empty() && std::strchr("\t\n\f\r ", p.back()) && p.back() != '\0') p.remove_suffix(1);
        if (endsWithCSSKeyword(p, "url")) {
          size_t j = i + 1;
          while (j < s.size() && std::strchr("\t\n\f\r ", s[j]) && s[j] != '\0') ++j;
          if (j != s.size() && s[j] == '"') {
            d.state = State::kCSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            d.state = State::kCSSSqURL;
            ++j;
          } else {
            // Without a quote the URL starts at j, after any leading white space. That space must
            // be consumed here, since tCSSStr would take it for the end of the URL.
            d.state = State::kCSSURL;
          }
          *n = j;
          return d;
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            d.state = State::kCSSLineCmt;
            *n = i + 2;
            return d;
          }
          if (s[i + 1] == '*') {
            d.state = State::kCSSBlockCmt;
            *n = i + 2;
            return d;
          }
        }
        break;
      case '"':
        d.state = State::kCSSDqStr;
        *n = i + 1;
        return d;
      case '\'':
        d.state = State::kCSSSqStr;
        *n = i + 1;
        return d;
    }
    k = i + 1;
  }
}

// Inside a CSS string or url(...): up to the closing quote (or, unquoted, the
// white space or ")"), following the URL part through the decoded text, as
// a string may hold a URL too.
Context tCSSStr(const Context& c, std::string_view s, size_t* n) {
  std::string_view end_and_esc;
  switch (c.state) {
    case State::kCSSDqStr:
    case State::kCSSDqURL:
      end_and_esc = "\\\"";
      break;
    case State::kCSSSqStr:
    case State::kCSSSqURL:
      end_and_esc = "\\'";
      break;
    default:  // unquoted url(...) ends at white space or ")"
      end_and_esc = "\\\t\n\f\r )";
      break;
  }
  Context cur = c;
  size_t k = 0;
  for (;;) {
    size_t i = s.find_first_of(end_and_esc, k);
    if (i == std::string_view::npos) {
      // tURL counts bytes of the decoded text, which can be shorter than the source, so its count
      // is dropped and *n is set from s.
      size_t m;
      Context d = tURL(cur, DecodeCSS(s.substr(k)), &m);
      *n = s.size();
      return d;
    }
    if (s[i] == '\\') {
      // As in tJSDelimited, a backslash with nothing after it cannot be carried over to the next
      // text and is an error.
      ++i;
      if (i == s.size()) {
        *n = s.size();
        return errorAt(ErrorCode::kPartialEscape,
                       fmt::format("unfinished escape sequence in CSS string: {}", QuoteTrunc(s, -1)));
      }
    } else {
      Context d = cur;
      d.state = State::kCSS;
      *n = i + 1;
      return d;
    }
    size_t m;
    cur = tURL(cur, DecodeCSS(s.substr(0, i + 1)), &m);
    k = i + 1;
  }
}

// ---- HTML character references in attribute values ----

struct NamedRef {
  // Spelled without "&" and ";" and compared with case, which is why "amp" and "AMP" are separate
  // entries.
  std::string_view name;
  std::string_view text;
  bool legacy;  // also recognised without the ";"
};

// The references that can change how an attribute value is scanned (ASCII
// punctuation and white space) and the common ones.
constexpr NamedRef kNamedRefs[] = {
    {"amp", "&", true},       {"lt", "<", true},           {"gt", ">", true},         {"quot", "\"", true},
    {"apos", "'", false},     {"nbsp", "\xC2\xA0", true},  {"Tab", "\t", false},      {"NewLine", "\n", false},
    {"excl", "!", false},     {"num", "#", false},         {"dollar", "$", false},    {"percnt", "%", false},
    {"lpar", "(", false},     {"rpar", ")", false},        {"ast", "*", false},       {"midast", "*", false},
    {"plus", "+", false},     {"comma", ",", false},       {"period", ".", false},    {"sol", "/", false},
    {"colon", ":", false},    {"semi", ";", false},        {"equals", "=", false},    {"quest", "?", false},
    {"commat", "@", false},   {"lsqb", "[", false},        {"lbrack", "[", false},    {"bsol", "\\", false},
    {"rsqb", "]", false},     {"rbrack", "]", false},      {"Hat", "^", false},       {"lowbar", "_", false},
    {"UnderBar", "_", false}, {"grave", "`", false},       {"DiacriticalGrave", "`", false},
    {"lcub", "{", false},     {"lbrace", "{", false},      {"verbar", "|", false},    {"vert", "|", false},
    {"VerticalLine", "|", false}, {"rcub", "}", false},    {"rbrace", "}", false},    {"AMP", "&", true},
    {"LT", "<", true},        {"GT", ">", true},           {"QUOT", "\"", true},      {"copy", "\xC2\xA9", true},
    {"reg", "\xC2\xAE", true}, {"COPY", "\xC2\xA9", true}, {"REG", "\xC2\xAE", true}, {"shy", "\xC2\xAD", true},
    {"hellip", "\xE2\x80\xA6", false}, {"mdash", "\xE2\x80\x94", false}, {"ndash", "\xE2\x80\x93", false},
    {"lsquo", "\xE2\x80\x98", false}, {"rsquo", "\xE2\x80\x99", false}, {"ldquo", "\xE2\x80\x9C", false},
    {"rdquo", "\xE2\x80\x9D", false}, {"middot", "\xC2\xB7", true}, {"bull", "\xE2\x80\xA2", false},
    {"euro", "\xE2\x82\xAC", false},
};

// Windows-1252 meanings of the C1 code points in numeric references.
constexpr char32_t kC1[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                              0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                              0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                              0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one reference starting at s[0] == '&'; returns bytes consumed
// (0 when it is not a reference).
size_t decodeRef(std::string_view s, std::string& out) {
  size_t i = 1;
  if (i < s.size() && s[i] == '#') {
    ++i;
    bool hex = false;
    if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
      hex = true;
      ++i;
    }
    size_t start = i;
    uint64_t x = 0;
    while (i < s.size()) {
      char ch = s[i];
      if (hex && isHex(ch)) {
        // Setting bit 0x20 turns an upper-case hex letter into lower case, so 'F' and 'f' both
        // give 15.
        x = x * 16 + static_cast<uint64_t>(isASCIIDigit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10);
      } else if (!hex && isASCIIDigit(ch)) {
        x = x * 10 + static_cast<uint64_t>(ch - '0');
      } else {
        break;
      }
      // Caps the value just above the last code point, so any number of further digits cannot
      // overflow x and the result still counts as out of range below.
      if (x > 0x10FFFF) x = 0x110000;
      ++i;
    }
    // "&#" or "&#x" without digits is no reference, and 0 makes the caller copy the "&" literally.
    if (i == start) return 0;
    if (i < s.size() && s[i] == ';') ++i;
    char32_t r;
    if (x >= 0x80 && x <= 0x9F) {
      // For example, "&#128;" gives x = 0x80 and so entry 0, 0x20AC, the euro sign.
      r = kC1[x - 0x80];
    } else if (x == 0 || (x >= 0xD800 && x <= 0xDFFF) || x > 0x10FFFF) {
      // Zero, surrogates and values past U+10FFFF are no usable characters and become the
      // replacement character.
      r = 0xFFFD;
    } else {
      r = static_cast<char32_t>(x);
    }
    AppendRune(out, r);
    return i;
  }
  size_t j = i;
  while (j < s.size() && (isASCIIAlpha(s[j]) || isASCIIDigit(s[j]))) ++j;
  std::string_view name = s.substr(i, j - i);
  bool semi = j < s.size() && s[j] == ';';
  for (const auto& ref : kNamedRefs) {
    // An exact name with its ";" is always accepted; without it, only legacy names are. Hence
    // "&lpar;" is decoded and "&lpar" is not.
    if (ref.name == name && (semi || ref.legacy)) {
      out += ref.text;
      return j + (semi ? 1 : 0);
    }
  }
  // Legacy names are also recognised as a prefix of a longer word, with or
  // without a ";" after it ("&quotre;" is a quote and "re;").
  for (size_t len = name.size(); len > 1; --len) {
    for (const auto& ref : kNamedRefs) {
      if (ref.legacy && ref.name == name.substr(0, len)) {
        out += ref.text;
        return i + len;
      }
    }
  }
  return 0;
}

// Decodes one level and does not rescan its output: "&amp;lt;" becomes "&lt;" and not "<". An "&"
// that starts no reference is copied as it stands.
std::string unescapeHTML(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, amp));
  size_t i = amp;
  while (i < s.size()) {
    if (s[i] == '&') {
      size_t n = decodeRef(s.substr(i), out);
      if (n > 0) {
        i += n;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Parameters, surrounding space and case are ignored, so " Text/JavaScript; charset=utf-8" is
// compared as "text/javascript". The JSON types are in the list, so such script blocks are scanned
// as JavaScript too.
bool isJSType(std::string_view mime) {
  // Strip parameters ("; charset=...") and surrounding space.
  size_t semi = mime.find(';');
  if (semi != std::string_view::npos) mime = mime.substr(0, semi);
  while (!mime.empty() && (mime.front() == ' ' || mime.front() == '\t' || mime.front() == '\n' ||
                           mime.front() == '\r' || mime.front() == '\f' || mime.front() == '\v')) {
    mime.remove_prefix(1);
  }
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t' || mime.back() == '\n' || mime.back() == '\r' ||
                           mime.back() == '\f' || mime.back() == '\v')) {
    mime.remove_suffix(1);
  }
  std::string m = lower(mime);
  static constexpr std::string_view kTypes[] = {
      "application/ecmascript", "application/javascript", "application/json",       "application/ld+json",
      "application/x-ecmascript", "application/x-javascript", "module",             "text/ecmascript",
      "text/javascript",        "text/javascript1.0",     "text/javascript1.1",     "text/javascript1.2",
      "text/javascript1.3",     "text/javascript1.4",     "text/javascript1.5",     "text/jscript",
      "text/livescript",        "text/x-ecmascript",      "text/x-javascript",
  };
  return std::find(std::begin(kTypes), std::end(kTypes), m) != std::end(kTypes);
}

}  // namespace

// ---- public ----

std::string_view StateName(State s) { return nameOf(kStateNames, s); }

std::string QuoteTrunc(std::string_view s, size_t n) {
  size_t i = 0, runes = 0;
  while (i < s.size() && runes < n) {
    size_t w;
    DecodeRune(s.substr(i), &w);
    i += w;
    ++runes;
  }
  std::string q;
  base::AppendGoQuote(q, s.substr(0, i));
  return q;
}

// Uses the most precise position available: the node's location, then name and line, then the name
// alone. A line of 0 means that none is known.
std::string EscapeError::Message() const {
  if (node && tree) return fmt::format("html/template:{}: {}", tree->Location(*node), description);
  if (line != 0) return fmt::format("html/template:{}:{}: {}", name, line, description);
  if (!name.empty()) return fmt::format("html/template:{}: {}", name, description);
  return "html/template: " + description;
}

std::string Context::String() const {
  std::string e = err ? err->Message() : "<nil>";
  // Doubled braces are literal in a fmt format, so the output is a single pair of braces around
  // seven space-separated fields.
  return fmt::format("{{{} {} {} {} {} {} {}}}", nameOf(kStateNames, state), nameOf(kDelimNames, delim),
                     nameOf(kURLPartNames, url_part), nameOf(kJSCtxNames, js_ctx), nameOf(kAttrNames, attr),
                     nameOf(kElementNames, element), e);
}

// Gives a template a distinct name for each context it is used in, while plain text keeps the
// original name. Fields at their default are left out, and for js_ctx that is kRegexp. Template
// "T" in a double-quoted href after a path becomes
// "T$htmltemplate_stateURL_delimDoubleQuote_urlPartPreQuery_attrURL".
std::string Context::Mangle(std::string_view name) const {
  if (state == State::kText) return std::string(name);
  std::string s = fmt::format("{}$htmltemplate_{}", name, nameOf(kStateNames, state));
  if (delim != Delim::kNone) fmt::format_to(std::back_inserter(s), "_{}", nameOf(kDelimNames, delim));
  if (url_part != URLPart::kNone) fmt::format_to(std::back_inserter(s), "_{}", nameOf(kURLPartNames, url_part));
  if (js_ctx != JSCtx::kRegexp) fmt::format_to(std::back_inserter(s), "_{}", nameOf(kJSCtxNames, js_ctx));
  if (attr != Attr::kNone) fmt::format_to(std::back_inserter(s), "_{}", nameOf(kAttrNames, attr));
  if (element != Element::kNone) fmt::format_to(std::back_inserter(s), "_{}", nameOf(kElementNames, element));
  return s;
}

// Node and tree are stored as raw pointers and read later by Message, so they have to outlive the
// error. Copies of the returned Context share the one error object.
Context ErrorContext(ErrorCode code, const Node* node, const Tree* tree, int line, std::string description) {
  Context c;
  c.state = State::kError;
  c.err = std::make_shared<EscapeError>();
  c.err->code = code;
  c.err->node = node;
  c.err->tree = tree;
  c.err->line = line;
  c.err->description = std::move(description);
  return c;
}

bool IsComment(State s) {
  return s == State::kHTMLCmt || s == State::kJSBlockCmt || s == State::kJSLineCmt || s == State::kCSSBlockCmt ||
         s == State::kCSSLineCmt;
}

// Of the value states kAttr alone is included. A value scanned as a URL, script or style gives
// false, although it lies inside a tag.
bool IsInTag(State s) {
  switch (s) {
    case State::kTag:
    case State::kAttrName:
    case State::kAfterName:
    case State::kBeforeValue:
    case State::kAttr:
      return true;
    default:
      return false;
  }
}

// An action cannot print "nothing yet": in a tag its output must be an
// attribute name, and after "=" it must be the value itself (unquoted).
Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag:
      c.state = State::kAttrName;
      break;
    case State::kBeforeValue:
      // Must run before attr is cleared below, since the state is chosen from it.
      c.state = attrStartState(c.attr);
      c.delim = Delim::kSpaceOrTagEnd;
      c.attr = Attr::kNone;
      break;
    case State::kAfterName:
      c.state = State::kAttrName;
      c.attr = Attr::kNone;
      break;
    default:
      break;
  }
  return c;
}

// Knows nothing of where an attribute value or element ends, so s must already be cut there, as
// ContextAfterText does. Scanners may consume less than s, and the error and dead states consume
// everything unchanged.
Context Transition(const Context& c, std::string_view s, size_t* n) {
  switch (c.state) {
    case State::kText:
      return tText(c, s, n);
    case State::kTag:
      return tTag(c, s, n);
    case State::kAttrName:
      return tAttrName(c, s, n);
    case State::kAfterName:
      return tAfterName(c, s, n);
    case State::kBeforeValue:
      return tBeforeValue(c, s, n);
    case State::kHTMLCmt:
      return tHTMLCmt(c, s, n);
    case State::kRCDATA:
      return tSpecialTagEnd(c, s, n);
    case State::kAttr:
      return tAttr(c, s, n);
    case State::kURL:
    case State::kSrcset:
      return tURL(c, s, n);
    case State::kJS:
      return tJS(c, s, n);
    case State::kJSDqStr:
    case State::kJSSqStr:
    case State::kJSBqStr:
    case State::kJSRegexp:
      return tJSDelimited(c, s, n);
    case State::kJSBlockCmt:
    case State::kCSSBlockCmt:
      return tBlockCmt(c, s, n);
    case State::kJSLineCmt:
    case State::kCSSLineCmt:
      return tLineCmt(c, s, n);
    case State::kCSS:
      return tCSS(c, s, n);
    case State::kCSSDqStr:
    case State::kCSSSqStr:
    case State::kCSSDqURL:
    case State::kCSSSqURL:
    case State::kCSSURL:
      return tCSSStr(c, s, n);
    case State::kError:
    case State::kDead:
      *n = s.size();
      return c;
  }
  *n = s.size();
  return c;
}

// One step over literal text, with the two outer limits the inner machine
// must not cross: the end tag of a raw-text element, and the end of an
// attribute value (see the overview at the top of the file).
Context ContextAfterText(const Context& c, std::string_view s, size_t* n) {
  if (c.delim == Delim::kNone) {
    size_t i;
    // The end tag closes a script or style even inside a string or comment, so it is looked for
    // before any other scanning. In the script text 'var a = "</script>' i is 9; those 9 bytes are
    // scanned first, and the next call finds i at 0 and returns to plain text.
    Context c1 = tSpecialTagEnd(c, s, &i);
    if (i == 0) {
      // An end tag such as </script> comes first; everything before it has
      // been consumed.
      *n = 0;
      return c1;
    }
    return Transition(c, s.substr(0, i), n);
  }
  std::string_view ends = c.delim == Delim::kDoubleQuote   ? std::string_view("\"")
                          : c.delim == Delim::kSingleQuote ? std::string_view("'")
                                                           : std::string_view(" \t\n\f\r>");
  // The raw text is searched, before any references are decoded, so "&quot;" does not close a
  // double-quoted value.
  size_t i = s.find_first_of(ends);
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Characters HTML parsers disagree about in unquoted values.
    size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos) {
      *n = s.size();
      return errorAt(ErrorCode::kBadHTML, fmt::format("{} in unquoted attr: {}", QuoteTrunc(s.substr(j, 1), 1),
                                                      QuoteTrunc(s.substr(0, i), -1)));
    }
  }
  if (i == s.size()) {
    // Still inside the value: scan its decoded text, so that
    // onclick="f(&quot;x&quot;)" reads as a JavaScript string.
    std::string u = unescapeHTML(s);
    Context cur = c;
    std::string_view rest = u;
    while (!rest.empty()) {
      size_t m;
      // Calls Transition and not this function, because a quote in the decoded text is content and
      // must not end the attribute. m may be 0 when just the state changes, as at the end of a
      // line comment, and the next pass then consumes text.
      cur = Transition(cur, rest, &m);
      rest.remove_prefix(m);
    }
    *n = s.size();
    return cur;
  }
  // The value ends within this text, so its state, URL part and attribute kind are dropped; the
  // element alone is carried on into the rest of the tag.
  Element element = c.element;
  // A <script> whose type is not JavaScript holds no script.
  if (c.state == State::kAttr && c.element == Element::kScript && c.attr == Attr::kScriptType &&
      !isJSType(s.substr(0, i))) {
    // With no element set, tTag goes to plain text at ">", so the content is scanned as markup.
    element = Element::kNone;
  }
  if (c.delim != Delim::kSpaceOrTagEnd) ++i;  // the closing quote
  Context d;
  d.state = State::kTag;
  d.element = element;
  *n = i;
  return d;
}

// Expects a lower-case name, which tTag provides. The order of the tests matters: a prefix is
// stripped first, then the table is consulted, and the guesses from the name's spelling come last.
ContentType AttrType(std::string_view name) {
  // Built once on first use and never freed, so it remains valid during program shutdown. The keys
  // are views of string literals, which live as long as the program.
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string_view, ContentType>;
    constexpr std::string_view kURL[] = {"action",  "archive",  "background", "cite",   "classid", "codebase",
                                         "data",    "formaction", "href",     "icon",   "longdesc", "manifest",
                                         "poster",  "profile",  "src",        "usemap", "xmlns"};
    constexpr std::string_view kUnsafe[] = {"accept-charset", "async",      "challenge",   "charset",
                                            "content",        "crossorigin", "defer",      "enctype",
                                            "form",           "formenctype", "formmethod", "formnovalidate",
                                            "http-equiv",     "keytype",    "language",    "method",
                                            "novalidate",     "pattern",    "rel",         "sandbox",
                                            "type",           "value"};
    for (auto n : kURL) (*m)[n] = ContentType::kURL;
    for (auto n : kUnsafe) (*m)[n] = ContentType::kUnsafe;
    (*m)["style"] = ContentType::kCSS;
    (*m)["srcdoc"] = ContentType::kHTML;
    (*m)["srcset"] = ContentType::kSrcset;
    constexpr std::string_view kPlain[] = {
        "accept",     "alt",        "autocomplete", "autofocus",  "autoplay",    "border",     "checked",
        "class",      "cols",       "colspan",      "contenteditable", "contextmenu", "controls", "coords",
        "datetime",   "default",    "dir",          "dirname",    "disabled",    "draggable",  "dropzone",
        "for",        "formtarget", "headers",      "height",     "hidden",      "high",       "hreflang",
        "id",         "ismap",      "kind",         "label",      "lang",        "list",       "loop",
        "low",        "max",        "maxlength",    "media",      "mediagroup",  "min",        "multiple",
        "name",       "open",       "optimum",      "placeholder", "preload",    "pubdate",    "radiogroup",
        "readonly",   "required",   "reversed",     "rows",       "rowspan",     "spellcheck", "scope",
        "scoped",     "seamless",   "selected",     "shape",      "size",        "sizes",      "span",
        "srclang",    "start",      "step",         "tabindex",   "target",      "title",      "width",
        "wrap"};
    for (auto n : kPlain) (*m)[n] = ContentType::kPlain;
    return m;
  }();
  if (name.starts_with("data-")) {
    // Custom data attributes are classified by the rest of their name.
    name.remove_prefix(5);
  } else if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    // Namespace declarations such as "xmlns:svg" hold a URL whatever the part after the colon
    // says.
    if (name.substr(0, colon) == "xmlns") return ContentType::kURL;
    // svg:href and xlink:href are href.
    name.remove_prefix(colon + 1);
  }
  // Has to come before the substring tests below, since "srcset", "srcdoc" and "srclang" all
  // contain "src" and would be taken for URLs.
  if (auto it = table->find(name); it != table->end()) return it->second;
  // Event handlers, including ones not yet standardised.
  if (name.starts_with("on")) return ContentType::kJS;
  // Custom attributes that hold URLs by their name.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return ContentType::kURL;
  }
  return ContentType::kPlain;
}

bool IsHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Works on single bytes, so the bytes of non-ASCII characters do not count as part of an
// identifier.
bool IsJSIdentPart(char c) {
  return c == '$' || c == '_' || isASCIIAlpha(c) || isASCIIDigit(c);
}

// Copies the text between backslashes unchanged and decodes each escape, so "\41 b" becomes "Ab":
// the space ends the escape and is dropped.
std::string DecodeCSS(std::string_view s) {
  size_t i = s.find('\\');
  if (i == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    out += s.substr(0, i);
    s.remove_prefix(i);
    // Either nothing is left or a lone backslash is; with no character to escape, the backslash is
    // left out of the result.
    if (s.size() < 2) break;
    // An escape is "\" and up to six hex digits, with one optional space
    // after them, or "\" and any other character, which stands for itself.
    if (isHex(s[1])) {
      // Digits sit at indexes 1 to 6, so j stops at 7 at the latest and r fits easily in 32 bits.
      size_t j = 2;
      while (j < s.size() && j < 7 && isHex(s[j])) ++j;
      uint32_t r = 0;
      for (size_t k = 1; k < j; ++k) {
        char ch = s[k];
        r = r * 16 + static_cast<uint32_t>(isASCIIDigit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10);
      }
      if (r > 0x10FFFF) {
        // Too large: the last digit is not part of the escape.
        r /= 16;
        --j;
      }
      AppendRune(out, r);
      // A single space, tab, form feed or newline (CRLF counting as one)
      // ends the escape.
      if (j < s.size()) {
        if (s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n') {
          j += 2;
        } else if (IsHTMLSpace(s[j])) {
          ++j;
        }
      }
      s.remove_prefix(j);
    } else {
      size_t w;
      DecodeRune(s.substr(1), &w);
      // Copies all bytes of the escaped character, so a multi-byte one stays whole.
      out += s.substr(1, w);
      s.remove_prefix(1 + w);
    }
  }
  return out;
}

}  // namespace quillet::tmpl::html
