#include "src/store/fileio.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include "src/base/duration.h"

namespace quillet::store {

base::Result<FileLock> FileLock::Acquire(std::string_view path_in, std::chrono::milliseconds limit) {
  std::string path(path_in);
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A lock file this user may not write (left by a run as root, say) is
    // still the lock: flock needs only a descriptor of the same file, and
    // one opened for reading takes the same exclusive lock, so every
    // process keeps excluding every other.
    fd = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!fd.valid()) {
    int e = errno;
    if (e == EACCES) {
      return base::Fail(base::Errorf("open {}: {} (the lock file belongs to another user; remove it to go on)", path,
                                     base::ErrnoText(e)));
    }
    return base::Fail(base::SysError("open", path, e));
  }
  FileLock lock(std::move(fd));
  // flock cannot wait with a limit, so a busy lock is tried again after a
  // pause that grows from 1ms to 50ms: holders keep it for milliseconds,
  // and waiting must still end when one never lets go.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return base::Fail(base::SysError("lock", path, errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Fail(base::Errorf("lock {}: still held by another process after {}", path,
                                     base::FormatDuration(limit)));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return lock;
}

}  // namespace quillet::store
