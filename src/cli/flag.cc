/*
 * Defines typed command-line flags, parses their text and renders their help. Defining a flag
 * through FlagSet binds it to a variable, stores the default there at once and keeps a printed
 * copy of that default. Set later picks a parser by the flag's type, writes through the bound
 * pointer and marks the flag as changed. List values go through a small CSV reader that reports
 * errors by line and column. FlagUsages works only from the stored texts, so its output does not
 * depend on what Set has written.
 */
#include "src/cli/flag.h"

#include <algorithm>

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/base/strconv.h"
#include "src/cli/strconv.h"

namespace quillet::cli {
namespace {

// A value is quoted when it holds a comma, quote or line break, or starts with a blank or tab, and
// inner quotes are doubled: {"a,b", "c"} prints as ["a,b",c]. FlagUsages compares this text with
// "[]" to recognise an empty default, so the two must change together.
std::string listText(const std::vector<std::string>& values) {
  // The printed form of a list: its values as one CSV line in brackets.
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& v = values[i];
    bool quote = v.find_first_of(",\"\r\n") != std::string::npos ||
                 (!v.empty() && (v.front() == ' ' || v.front() == '\t'));
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Splits off the next line, "\r\n" read as "\n"; the newline is kept.
std::string nextLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string line(in.substr(0, nl == std::string_view::npos ? in.size() : nl + 1));
  in.remove_prefix(line.size());
  // Folding happens only at the end of the line, so "a\r\nb" yields "a\n" and leaves "b" in the
  // input; a lone '\r' elsewhere stays as data.
  if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
    line.erase(line.size() - 2, 1);
  }
  return line;
}

// Zero or one is enough because nextLine has already folded "\r\n" into "\n".
size_t newlineLength(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

base::Error csvError(int start_line, int line, size_t column, std::string_view what) {
  // The record's first line is named only when a quoted field has carried the error onto a later
  // line.
  if (start_line != line) {
    return base::Error(fmt::format("record on line {}; parse error on line {}, column {}: {}",
                                   start_line, line, column, what));
  }
  return base::Error(fmt::format("parse error on line {}, column {}: {}", line, column, what));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

}  // namespace

base::Result<std::vector<std::string>> ReadCSVLine(std::string_view input) {
  // Empty text is an empty list, whereas text made only of blank lines ends in the EOF error
  // below.
  if (input.empty()) return std::vector<std::string>{};
  int line_no = 0;
  std::string line;
  // Blank lines before the record are skipped, as Go's reader does.
  while (true) {
    if (input.empty()) return base::Fail(base::Error("EOF"));
    line = nextLine(input);
    ++line_no;
    if (line != "\n") break;
  }
  const int start_line = line_no;
  std::vector<std::string> fields;
  std::string_view rest = line;
  size_t col = 1;
  int pos_line = line_no;
  while (true) {
    // An empty rest after a comma still counts as a field, so "a," gives {"a", ""}.
    if (rest.empty() || rest.front() != '"') {
      size_t comma = rest.find(',');
      std::string_view field = rest.substr(0, comma == std::string_view::npos
                                                  ? rest.size() - newlineLength(rest)
                                                  : comma);
      if (size_t q = field.find('"'); q != std::string_view::npos) {
        // Columns count bytes from 1: for a"b the quote is at offset 1 of a field starting at
        // column 1, so column 2 is reported.
        return base::Fail(csvError(start_line, line_no, col + q, kBareQuote));
      }
      fields.emplace_back(field);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      col += comma + 1;
      continue;
    }
    // A quoted field, which may run over several lines.
    std::string field;
    rest.remove_prefix(1);
    col += 1;
    while (true) {
      // Each pass handles the text up to the next quote, and what follows that quote decides:
      // another quote is data, a comma ends the field, the end of the line ends the record.
      size_t q = rest.find('"');
      if (q != std::string_view::npos) {
        field.append(rest.substr(0, q));
        rest.remove_prefix(q + 1);
        col += q + 1;
        if (!rest.empty() && rest.front() == '"') {
          field += '"';
          rest.remove_prefix(1);
          col += 1;
        } else if (!rest.empty() && rest.front() == ',') {
          rest.remove_prefix(1);
          col += 1;
          fields.push_back(std::move(field));
          // A plain continue would only restart the inner loop; the jump leaves it and goes on
          // with the next field.
          goto next_field;
        } else if (newlineLength(rest) == rest.size()) {
          fields.push_back(std::move(field));
          return fields;
        } else {
          // col is already past the quote, so one is taken off to point at it: "a"b reports column
          // 3.
          return base::Fail(csvError(start_line, line_no, col - 1, kQuote));
        }
      } else if (!rest.empty()) {
        // The text, newline included, must be copied before line is reassigned, because rest is a
        // view into line.
        field.append(rest);
        col += rest.size();
        line = nextLine(input);
        rest = line;
        if (!line.empty()) {
          ++line_no;
          pos_line = line_no;
          col = 1;
        }
      } else {
        return base::Fail(csvError(start_line, pos_line, col, kQuote));
      }
    }
  next_field:;
  }
  return fields;
}

base::Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  // The match is exact, so mixed spellings such as "tRUE" are errors.
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) return true;
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) return false;
  return base::Fail(
      base::Error(fmt::format("strconv.ParseBool: parsing {}: invalid syntax", base::GoQuote(text))));
}

base::Result<long long> ParseInt(std::string_view text, int bits) {
  int64_t v = 0;
  switch (base::ParseGoInt(text, bits, &v)) {
    case base::NumError::kNone:
      return static_cast<long long>(v);
    case base::NumError::kSyntax:
      return base::Fail(base::Error(fmt::format("strconv.ParseInt: parsing {}: invalid syntax", base::GoQuote(text))));
    case base::NumError::kRange:
      break;
  }
  return base::Fail(base::Error(fmt::format("strconv.ParseInt: parsing {}: value out of range", base::GoQuote(text))));
}

// A value that fails to parse returns before the target or changed_ is touched, so the earlier
// value survives.
base::Status Flag::Set(std::string_view value) {
  switch (type_) {
    case FlagType::kString:
      *string_target_ = std::string(value);
      break;
    case FlagType::kStringList: {
      auto values = ReadCSVLine(value);
      if (!values) return base::Fail(values.error());
      // changed_ is set only at the end of Set, so here it is still false for the first accepted
      // occurrence. An empty first value also counts: with default {x}, "" and then "c" leave {c}.
      if (!changed_) {
        *list_target_ = std::move(*values);
      } else {
        list_target_->insert(list_target_->end(), values->begin(), values->end());
      }
      break;
    }
    case FlagType::kBool: {
      auto b = ParseBool(value);
      if (!b) return base::Fail(b.error());
      *bool_target_ = *b;
      break;
    }
    case FlagType::kInt: {
      // Passing the width of int makes ParseInt reject what would not fit, so the narrowing cast
      // below loses nothing.
      auto n = ParseInt(value, 8 * static_cast<int>(sizeof(int)));
      if (!n) return base::Fail(n.error());
      *int_target_ = static_cast<int>(*n);
      break;
    }
  }
  changed_ = true;
  return {};
}

Flag& Flag::ShowValueAs(std::string_view kind) {
  shown_kind_ = kind;
  return *this;
}

std::string Flag::DisplayName() const {
  if (shorthand_ != '\0') return fmt::format("-{}, --{}", shorthand_, name_);
  return "--" + name_;
}

Flag& FlagSet::add(std::string_view name, char shorthand, std::string_view usage, FlagType type) {
  // Each flag has its own heap allocation, so returned references and the pointer to owned_bool_
  // stay valid while flags_ grows. Plain new is used because the constructor is private and open
  // only to the friend FlagSet.
  auto flag = std::unique_ptr<Flag>(new Flag());
  flag->name_ = std::string(name);
  flag->shorthand_ = shorthand;
  flag->usage_ = std::string(usage);
  flag->type_ = type;
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* target, std::string_view name, char shorthand,
                      std::string_view default_value, std::string_view usage) {
  Flag& f = add(name, shorthand, usage, FlagType::kString);
  f.string_target_ = target;
  // The default is kept as its own copy, since the target changes once Set runs and help must
  // still show the default.
  f.default_text_ = std::string(default_value);
  *target = std::string(default_value);
  return f;
}

Flag& FlagSet::StringList(std::vector<std::string>* target, std::string_view name, char shorthand,
                          std::vector<std::string> default_value, std::string_view usage) {
  Flag& f = add(name, shorthand, usage, FlagType::kStringList);
  f.list_target_ = target;
  // The text has to be built before default_value is moved into the target.
  f.default_text_ = listText(default_value);
  *target = std::move(default_value);
  return f;
}

Flag& FlagSet::Bool(bool* target, std::string_view name, char shorthand, bool default_value,
                    std::string_view usage) {
  Flag& f = add(name, shorthand, usage, FlagType::kBool);
  f.bool_target_ = target;
  f.default_text_ = default_value ? "true" : "false";
  *target = default_value;
  return f;
}

Flag& FlagSet::Int(int* target, std::string_view name, char shorthand, int default_value, std::string_view usage) {
  Flag& f = add(name, shorthand, usage, FlagType::kInt);
  f.int_target_ = target;
  f.default_text_ = std::to_string(default_value);
  *target = default_value;
  return f;
}

Flag& FlagSet::Bool(std::string_view name, char shorthand, bool default_value,
                    std::string_view usage) {
  Flag& f = add(name, shorthand, usage, FlagType::kBool);
  // The flag points into itself, which works because it is never moved after add creates it.
  f.bool_target_ = &f.owned_bool_;
  f.default_text_ = default_value ? "true" : "false";
  f.owned_bool_ = default_value;
  return f;
}

void FlagSet::SetCompletions(std::string_view name, std::vector<std::string> values) {
  // An unknown name is ignored without an error, so the flag must be defined before this call.
  if (Flag* f = Lookup(name)) f->completions_ = std::move(values);
}

void FlagSet::MarkHidden(std::string_view name) {
  if (Flag* f = Lookup(name)) f->hidden_ = true;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  // The search follows definition order, so the earliest flag wins if a name occurs twice.
  for (const auto& f : flags_) {
    if (f->name_ == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) const {
  // Without this check '\0' would match the first flag defined with no shorthand.
  if (shorthand == '\0') return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand_ == shorthand) return f.get();
  }
  return nullptr;
}

// Works in two passes, because the padding of every line depends on the widest left column, known
// only after all of them are built.
std::string FlagUsages(const std::vector<const Flag*>& input) {
  std::vector<const Flag*> flags;
  for (const Flag* f : input) {
    if (!f->hidden()) flags.push_back(f);
  }
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name() < b->name(); });

  // The left column: "  -s, --name type" or "      --name type".
  struct Line {
    std::string left;
    std::string right;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const Flag* f : flags) {
    Line line;
    // The six blanks in the second form take the place of "  -x, ", so the long names line up.
    line.left = f->shorthand() != '\0' ? fmt::format("  -{}, --{}", f->shorthand(), f->name())
                                       : fmt::format("      --{}", f->name());
    if (!f->shown_kind().empty()) {
      line.left += " " + f->shown_kind();
    } else if (f->type() == FlagType::kString) {
      line.left += " string";
    }
    if (f->type() == FlagType::kStringList) line.left += " strings";
    if (f->type() == FlagType::kInt) line.left += " int";
    width = std::max(width, line.left.size());
    line.right = f->usage();
    // A default equal to its type's zero value is left out of the help line.
    bool zero = (f->type() == FlagType::kString && f->default_text().empty()) ||
                (f->type() == FlagType::kStringList && f->default_text() == "[]") ||
                (f->type() == FlagType::kBool && f->default_text() == "false") ||
                (f->type() == FlagType::kInt && f->default_text() == "0");
    if (!zero) {
      // A plain string default is quoted, as in (default "a"), while one with a shown kind appears
      // bare, as in (default 4).
      line.right += f->type() == FlagType::kString && f->shown_kind().empty()
                        ? fmt::format(" (default {})", base::GoQuote(f->default_text()))
                        : fmt::format(" (default {})", f->default_text());
    }
    lines.push_back(std::move(line));
  }
  std::string out;
  for (const Line& line : lines) {
    // Three blanks after the widest left column; continuation lines of a
    // multi-line help text line up under its first line.
    const size_t indent = width + 3;
    out += line.left;
    // With left columns of 10 and 14 bytes the indent is 17, so they get 7 and 3 blanks.
    out.append(indent - line.left.size(), ' ');
    for (char c : line.right) {
      out += c;
      if (c == '\n') out.append(indent, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace quillet::cli
