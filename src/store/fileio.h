// Small file-system helpers for the template store, reporting failures with
// Go's wording ("open <path>: permission denied") so that messages read the
// same whatever layer wraps them.
#ifndef QUILLET_SRC_STORE_FILEIO_H_
#define QUILLET_SRC_STORE_FILEIO_H_

#include <string>
#include <string_view>

#include <sys/types.h>

#include "src/base/error.h"
#include "src/base/syserror.h"

namespace quillet::store {

// In the cause chain of a read that failed because the file is missing.
inline const base::Error ErrNotExist = base::Error::Sentinel("file does not exist");

using base::ErrnoText;

// The whole content of `path`. Errors read "open <path>: <reason>" or
// "read <path>: <reason>"; a missing file has ErrNotExist in its chain.
base::Result<std::string> ReadFileBytes(std::string_view path);

// True when `path` exists and is a regular file (symbolic links followed).
bool IsRegularFile(std::string_view path);

// Replaces the file at `path` with `data` so that a failure at any point
// leaves the previous content in place: the bytes go to a temporary file in
// the same folder, are flushed to disk, and the temporary file is renamed
// over `path`. A new file gets `mode` less the process's umask; an existing
// file keeps its permission bits. A symbolic link at `path` is followed and
// its target replaced, so the link itself survives.
base::Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_FILEIO_H_
