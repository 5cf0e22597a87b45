// The dialogues of `templates list|validate|add|remove` and
// `config show|set`. Each takes its positional arguments, writes its lines
// through a Console, and returns the process's exit status (0 or 1); the
// handler exits with it. Nothing is written to the registry unless the whole
// command succeeds.
#ifndef QUILLET_SRC_CLI_STORE_COMMANDS_H_
#define QUILLET_SRC_CLI_STORE_COMMANDS_H_

#include <string_view>

#include "src/cli/console.h"

namespace quillet::cli {

// Every template the catalogue finds, grouped as HTML, LaTeX (PDF; Word
// documents too) and Markdown, followed by usage hints.
int templatesList(Console& out);

// A quick text check of one template file by its extension (.tex/.ltx,
// .html, .md); warnings never fail the command.
int templatesValidate(Console& out, std::string_view file);

// Registers a template folder by reference (nothing is copied) after
// checking its metadata.yml and template file.
int templatesAdd(Console& out, std::string_view path);

// Unregisters `name` (every version) or `name:version`; no file is deleted.
int templatesRemove(Console& out, std::string_view ref);

// The registry's path, defaults, time limits (each marked when it is the
// default), entries with a presence check, and warnings.
int configShow(Console& out);

// Sets defaults.templates, defaults.latex_engine, defaults.output_dir or one
// of the timeouts (timeouts.<key>, a Go duration; empty for the default).
// The key and the value are checked before the registry is touched; the
// change is made under LockConfig, so concurrent commands lose nothing.
int configSet(Console& out, std::string_view key, std::string_view value);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_STORE_COMMANDS_H_
