// Moving a file or a folder tree, also from one file system to another (a
// temporary folder on a tmpfs /tmp, the output on disk).
#ifndef QUILLET_SRC_UTILS_MOVE_H_
#define QUILLET_SRC_UTILS_MOVE_H_

#include <string>

#include "src/base/error.h"

namespace quillet::utils {

// Renames `from` to `to`, with rename's rules for an existing `to`. Where the
// two are on different file systems, copies `from` into a hidden folder
// beside `to` and renames the copy into place, so that `to` appears complete
// or not at all, and then removes `from`. Folders and regular files are
// copied with their permission bits; anything else is left out.
// Errors read "rename <from> <to>: <reason>" or name the step that failed.
base::Status MovePath(const std::string& from, const std::string& to);

}  // namespace quillet::utils

#endif  // QUILLET_SRC_UTILS_MOVE_H_
