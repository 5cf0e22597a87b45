// The console dialogues of `templates list|validate|add|remove` and
// `config show|set`. Each takes its positional arguments, writes its lines
// through a CommandOutput, and returns the process's exit status (0 or 1);
// the command layer exits with it. Nothing is written to the registry unless
// the whole command succeeds.
#ifndef QUILLET_SRC_STORE_COMMANDS_H_
#define QUILLET_SRC_STORE_COMMANDS_H_

#include <string_view>

namespace quillet::store {

// Where a command's console lines go; the command layer forwards each call
// to the console line function of the same name.
class CommandOutput {
 public:
  virtual ~CommandOutput() = default;
  virtual void Header(std::string_view name) = 0;
  virtual void Section(std::string_view label) = 0;
  // An empty detail means a line without one.
  virtual void PhaseOk(std::string_view message, std::string_view detail) = 0;
  virtual void Info(std::string_view message) = 0;
  virtual void Warn(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual void Detail(std::string_view message) = 0;
  virtual void Blank() = 0;
};

// Every template the catalogue finds, grouped as HTML, LaTeX (PDF; Word
// documents too) and Markdown, followed by usage hints.
int RunTemplatesList(CommandOutput& out);

// A quick text check of one template file by its extension (.tex/.ltx,
// .html, .md); warnings never fail the command.
int RunTemplatesValidate(CommandOutput& out, std::string_view file);

// Registers a template folder by reference (nothing is copied) after
// checking its metadata.yml and template file.
int RunTemplatesAdd(CommandOutput& out, std::string_view path);

// Unregisters `name` (every version) or `name:version`; no file is deleted.
int RunTemplatesRemove(CommandOutput& out, std::string_view ref);

// The registry's path, defaults, time limits (each marked when it is the
// default), entries with a presence check, and warnings.
int RunConfigShow(CommandOutput& out);

// Sets defaults.templates, defaults.latex_engine, defaults.output_dir or one
// of the timeouts (timeouts.<key>, a Go duration; empty for the default).
// The key and the value are checked before the registry is touched; the
// change is made under LockConfig, so concurrent commands lose nothing.
int RunConfigSet(CommandOutput& out, std::string_view key, std::string_view value);

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_COMMANDS_H_
