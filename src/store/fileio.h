// The lock that orders the writers of the template store's registry file.
// (The file operations themselves are those of src/base/file_system.h.)
#ifndef QUILLET_SRC_STORE_FILEIO_H_
#define QUILLET_SRC_STORE_FILEIO_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "src/base/error.h"
#include "src/base/file_system.h"
#include "src/base/syserror.h"

namespace quillet::store {

using base::ErrnoText;

// An exclusive advisory lock (flock) on a lock file, held from a successful
// Acquire until the object is destroyed. Processes that take the same lock
// file run the spans they guard one after another; the lock dies with the
// process, so a killed holder never leaves it taken. Move-only.
class FileLock {
 public:
  FileLock() = default;

  // Opens (creating with mode 0644 less the umask) the file at `path` and
  // waits until this process holds it exclusively, for at most `limit`. A
  // lock file that exists but that this user may not write (one a run as
  // root left) is opened for reading, which locks it just the same, so
  // that it excludes and is excluded by every other holder; one this user
  // may not even read fails with "open <path>: permission denied (the lock
  // file belongs to another user; remove it to go on)". Other errors read "open <path>: <reason>", "lock
  // <path>: <reason>" or, when
  // another holder keeps it past the limit (a stopped process, say),
  // "lock <path>: still held by another process after <limit>".
  static base::Result<FileLock> Acquire(std::string_view path, std::chrono::milliseconds limit);

 private:
  explicit FileLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  // Closing the last descriptor of the open file releases the lock.
  base::UniqueFd fd_;
};

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_FILEIO_H_
