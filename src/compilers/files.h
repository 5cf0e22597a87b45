// Small file helpers shared by the compilers and the generation run.
#ifndef QUILLET_SRC_COMPILERS_FILES_H_
#define QUILLET_SRC_COMPILERS_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::compilers {

// Writes `data` to `path`, creating it with `mode` (before the umask) or
// truncating it. Errors name the failed call and the path.
base::Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// A new, empty file beside `final_path`, named <final_path>.part-XXXXXX and
// created exclusively (mode 0600), for an output to be written into before
// it is renamed into place with InstallFile. Error: "open <pattern>: <reason>".
base::Result<std::string> CreateFileBeside(const std::string& final_path);

// Flushes `partial` to disk, gives it `mode` (less the umask) and renames it
// over `final_path`, so that the final name shows either the whole file or
// what was there before. On failure `partial` is removed. Errors name the
// failed call ("fsync …", "rename … …").
base::Status InstallFile(const std::string& partial, const std::string& final_path, mode_t mode);

// The process's file-creation mask, read without changing it for good.
mode_t CurrentUmask();

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_FILES_H_
