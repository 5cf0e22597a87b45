// Application paths: resolving user-given paths, the per-user application
// folder, and finding asset folders (above all `templates`) without being
// told where they are. Nothing here keeps state: every call looks at the
// environment and the file system afresh.
#ifndef QUILLET_SRC_UTILS_PATHS_H_
#define QUILLET_SRC_UTILS_PATHS_H_

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::utils {

// Lexical clean-up of a slash-separated path, as Go's filepath.Clean:
// collapses ".", "..", repeated and trailing separators; "" becomes ".".
std::string CleanPath(std::string_view path);

// Joins non-empty elements with "/" and cleans the result ("" when all are empty).
std::string JoinPath(std::string_view a, std::string_view b);

// The folder part of a path as Go's filepath.Dir takes it for a clean path:
// "." when there is no slash, "/" for an entry of the root.
std::string ParentDir(std::string_view path);

// The user's home folder ($HOME), or an error when it is not set.
base::Result<std::string> UserHomeDir();

// The user's configuration folder ($XDG_CONFIG_HOME, else $HOME/.config).
base::Result<std::string> UserConfigDir();

// "" → ""; a leading "~" is replaced by the home folder (only the first
// character is looked at); the result is made absolute against the working
// folder and cleaned.
base::Result<std::string> ResolvePath(std::string_view path);

// The folder of the running executable, with symbolic links resolved.
base::Result<std::string> GetExecutableDir();

// The per-user application folder (configuration folder + "/quillet"), or ""
// when the configuration folder cannot be determined. Nothing is created.
std::string AppConfigDir();

// Where the asset `rel` lives: $RESUME_TEMPLATES_DIR (else $RESUME_ASSETS_DIR),
// the application folder, the working folder and each of its ancestors, the
// executable's folder and each of its ancestors, in this order; the first
// candidate that exists wins. When none exists the result is the working
// folder joined with `rel` (which does not exist).
base::Result<std::string> ResolveAssetPath(std::string_view rel);

// One status query following symbolic links; any error counts as false.
bool FileExists(std::string_view path);
bool DirExists(std::string_view path);

// Creates the folder and missing ancestors with mode 0755; an existing folder is fine.
base::Status EnsureDir(std::string_view path);

}  // namespace quillet::utils

#endif  // QUILLET_SRC_UTILS_PATHS_H_
