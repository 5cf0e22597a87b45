// Small file-system helpers for the template store, reporting failures with
// Go's wording ("open <path>: permission denied") so that messages read the
// same whatever layer wraps them.
#ifndef QUILLET_SRC_STORE_FILEIO_H_
#define QUILLET_SRC_STORE_FILEIO_H_

#include <chrono>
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
// its target replaced, so the link itself survives; a link whose target does
// not exist yet creates that target (its folder must exist). An existing
// file that is read-only (not writable by this process, or with no write
// bit at all) is refused with "open <path>: permission denied" and left
// as it is.
base::Status WriteFileAtomic(std::string_view path, std::string_view data, mode_t mode);

// An exclusive advisory lock (flock) on a lock file, held from a successful
// Acquire until the object is destroyed. Processes that take the same lock
// file run the spans they guard one after another; the lock dies with the
// process, so a killed holder never leaves it taken. Move-only.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens (creating with mode 0644 less the umask) the file at `path` and
  // waits until this process holds it exclusively, for at most `limit`.
  // Errors read "open <path>: <reason>", "lock <path>: <reason>" or, when
  // another holder keeps it past the limit (a stopped process, say),
  // "lock <path>: still held by another process after <limit>".
  static base::Result<FileLock> Acquire(std::string_view path, std::chrono::milliseconds limit);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_FILEIO_H_
