// The dialogues of `templates install`, `templates update` and `init`:
// download a release's templates with the installer and register them in
// config.yaml. Each writes its lines through a Console and returns the
// process's exit status (0 or 1); the handler exits with it. The registry is
// written once, at the end of a successful command (atomically, see
// store::SaveConfig), never after a failure.
#ifndef QUILLET_SRC_CLI_INSTALL_COMMANDS_H_
#define QUILLET_SRC_CLI_INSTALL_COMMANDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/cli/console.h"

namespace quillet::cli {

// The flags of `templates install` and of `init`.
struct InstallFlags {
  // --version: a release tag with or without its leading v; empty asks for
  // the latest release.
  std::string version;
  // --force
  bool force = false;
};

// Installs the release's templates (skipping versions already installed
// unless forced) and adds each one placed to the registry, warning with
// networkNotice for each that declares network hosts; entries already
// registered stay as they are. An unreadable registry is replaced by one
// holding the installed templates; the unreadable file is kept beside it as
// config.yaml.bak.
int templatesInstall(Console& out, const InstallFlags& flags);

// Installs the latest release's templates, replacing that version's folders,
// and registers them.
int templatesUpdate(Console& out);

// Prepares a fresh installation: when the registry lists no templates (or
// with force), installs the release's templates and writes a new registry
// holding exactly them with the default template modern-html. Otherwise
// reports that the installation is initialised and changes nothing. The
// release is looked up first in every case when no version is given.
// Without force, entries that another command registered while the
// templates were downloading are kept in the new registry.
//
// Every write of the registry here holds LockConfig from reading to saving;
// downloads run before it is taken.
int initialize(Console& out, const InstallFlags& flags);

// The warning shown when a template is added or installed that declares
// network hosts in its metadata (an empty string when it declares none):
//   Template "<name>" loads from the network when printed: https://<host>, ...
std::string networkNotice(std::string_view name, const std::vector<std::string>& hosts);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_INSTALL_COMMANDS_H_
