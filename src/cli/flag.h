// Command-line flags: typed values bound to variables the caller owns.
//
// A flag is defined once with its long name, an optional one-letter
// shorthand, a default and a help text; defining it stores the default in
// the bound variable. Three kinds exist:
//   - string:          --name value, --name=value, -n value, -nvalue, -n=value
//   - list of strings: like a string, but each occurrence is read as one line
//                      of comma-separated values (double quotes protect
//                      commas) and occurrences accumulate: -t a,b -t c gives
//                      {a, b, c}; the first occurrence replaces the default
//   - bool:            --name (true), --name=false, -n, combined -abc
//   - int:             like a string, read as Go's strconv.ParseInt with base
//                      prefixes (0x1f, 0o17, 0b101, 017) and underscores
#ifndef QUILLET_SRC_CLI_FLAG_H_
#define QUILLET_SRC_CLI_FLAG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace quillet::cli {

enum class FlagType { kString, kStringList, kBool, kInt };

class Flag {
 public:
  const std::string& name() const { return name_; }
  // '\0' when the flag has no shorthand.
  char shorthand() const { return shorthand_; }
  const std::string& usage() const { return usage_; }
  FlagType type() const { return type_; }
  // The default in its printed form: the text for strings, "[a,b]" for
  // lists, "true"/"false" for bools.
  const std::string& default_text() const { return default_text_; }
  bool hidden() const { return hidden_; }
  // Whether the flag was given on the command line.
  bool changed() const { return changed_; }
  // Whether the flag needs a value (everything but bools).
  bool TakesValue() const { return type_ != FlagType::kBool; }

  // Values that shell completion offers for this flag; when empty, file
  // names are offered.
  const std::vector<std::string>& completions() const { return completions_; }

  // The current value of a bool flag (false for other kinds).
  bool BoolValue() const { return bool_target_ != nullptr && *bool_target_; }

  // Parses and stores one occurrence. The error is the value's own problem,
  // e.g. `strconv.ParseBool: parsing "x": invalid syntax`.
  base::Status Set(std::string_view value);

  // "-o, --output-dir" or "--dry-run", as flag errors name a flag.
  std::string DisplayName() const;

  // Names the value's kind in help ("-j, --jobs int") for a string flag
  // whose text the command reads itself, and shows its default unquoted.
  Flag& ShowValueAs(std::string_view kind);
  const std::string& shown_kind() const { return shown_kind_; }

 private:
  friend class FlagSet;
  Flag() = default;

  std::string name_;
  char shorthand_ = '\0';
  std::string usage_;
  FlagType type_ = FlagType::kString;
  std::string default_text_;
  bool hidden_ = false;
  bool changed_ = false;
  std::vector<std::string> completions_;
  std::string shown_kind_;

  std::string* string_target_ = nullptr;
  std::vector<std::string>* list_target_ = nullptr;
  bool* bool_target_ = nullptr;
  int* int_target_ = nullptr;
  bool owned_bool_ = false;  // storage for flags defined without a variable
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each definition stores `default_value` in `*target` at once. The target
  // must outlive the flag set. Use '\0' for no shorthand.
  Flag& String(std::string* target, std::string_view name, char shorthand,
               std::string_view default_value, std::string_view usage);
  Flag& StringList(std::vector<std::string>* target, std::string_view name, char shorthand,
                   std::vector<std::string> default_value, std::string_view usage);
  Flag& Bool(bool* target, std::string_view name, char shorthand, bool default_value,
             std::string_view usage);
  Flag& Int(int* target, std::string_view name, char shorthand, int default_value, std::string_view usage);
  // A bool flag whose value lives in the flag itself (help, version).
  Flag& Bool(std::string_view name, char shorthand, bool default_value, std::string_view usage);

  // Sets the values shell completion offers for the named flag.
  void SetCompletions(std::string_view name, std::vector<std::string> values);
  // Keeps the named flag out of help text and completion.
  void MarkHidden(std::string_view name);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;

  // In order of definition.
  const std::vector<std::unique_ptr<Flag>>& flags() const { return flags_; }
  bool empty() const { return flags_.empty(); }

 private:
  Flag& add(std::string_view name, char shorthand, std::string_view usage, FlagType type);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Reads one line of comma-separated values the way Go's encoding/csv reads
// a record. Errors read like "parse error on line 1, column 2: bare \" in
// non-quoted-field".
base::Result<std::vector<std::string>> ReadCSVLine(std::string_view line);

// Go's strconv.ParseBool.
base::Result<bool> ParseBool(std::string_view text);

// Go's strconv.ParseInt(text, 0, bits): an optional sign, then decimal, or
// 0x/0o/0b/0 prefixed with underscores between digits allowed. Errors:
// `strconv.ParseInt: parsing "x": invalid syntax` or "…: value out of range".
base::Result<long long> ParseInt(std::string_view text, int bits);

// The help lines of a group of flags, sorted by name and aligned in a
// column, each "  -s, --name type   usage (default ...)".
std::string FlagUsages(const std::vector<const Flag*>& flags);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_FLAG_H_
