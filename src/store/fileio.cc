#include "src/store/fileio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/base/duration.h"
#include "src/utils/paths.h"

namespace quillet::store {

namespace {

base::Error pathError(std::string_view op, std::string_view path, int errnum) {
  std::string msg = fmt::format("{} {}: {}", op, path, ErrnoText(errnum));
  if (errnum == ENOENT) return base::Error::WithCause(std::move(msg), ErrNotExist);
  return base::Error(std::move(msg));
}

// Closes the descriptor and removes the temporary file unless released.
struct TempFile {
  int fd = -1;
  std::string path;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

mode_t currentUmask() {
  mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

}  // namespace

base::Result<std::string> ReadFileBytes(std::string_view path_in) {
  std::string path(path_in);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  std::string out;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::Fail(pathError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool IsRegularFile(std::string_view path) {
  std::string p(path);
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The file a write to `path` lands in: `path` itself, or, when it is a
// symbolic link, the file at the end of its chain of links, which may not
// exist yet (a dangling link is written through, as a shell redirection
// would, rather than replaced by a file). Relative targets are taken from the
// link's own folder.
base::Result<std::string> writeTarget(const std::string& path) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (hops == 40) return base::Fail(pathError("open", path, ELOOP));
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return base::Fail(pathError("readlink", target, errno));
    link.resize(static_cast<size_t>(n));
    target = link.starts_with('/') ? link : utils::JoinPath(utils::ParentDir(target), link);
  }
}

}  // namespace

base::Status WriteFileAtomic(std::string_view path_in, std::string_view data, mode_t mode) {
  const std::string requested(path_in);
  auto target = writeTarget(requested);
  if (!target) return base::Fail(target.error());
  std::string path = std::move(*target);
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return base::Fail(pathError("open", path, EISDIR));
  if (exists) {
    // The rename below needs only the folder to be writable, so without
    // this check a file the user made read-only would be replaced all the
    // same. A file without any write bit counts as read-only even for a
    // user (root) whom the permissions do not bind.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return base::Fail(pathError("open", path, errno));
    }
    if ((st.st_mode & 0222) == 0) return base::Fail(pathError("open", path, EACCES));
  } else if (path != requested && !utils::DirExists(utils::ParentDir(path))) {
    return base::Fail(base::Errorf("open {}: {} (the symbolic link {} points there)", path, ErrnoText(ENOENT),
                                   requested));
  }
  mode_t final_mode = exists ? (st.st_mode & 07777) : (mode & ~currentUmask());

  TempFile tmp;
  tmp.path = path + ".tmp-XXXXXX";
  tmp.fd = ::mkstemp(tmp.path.data());
  if (tmp.fd < 0) {
    int err = errno;
    std::string pattern = tmp.path;
    tmp.path.clear();
    return base::Fail(pathError("open", pattern, err));
  }
  if (::fchmod(tmp.fd, final_mode) != 0) return base::Fail(pathError("chmod", tmp.path, errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(tmp.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(pathError("write", tmp.path, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(tmp.fd) != 0) return base::Fail(pathError("sync", tmp.path, errno));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0) return base::Fail(pathError("close", tmp.path, errno));
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) {
    return base::Fail(base::Errorf("rename {} {}: {}", tmp.path, path, ErrnoText(errno)));
  }
  tmp.path.clear();
  // Make the rename itself durable; a failure here no longer risks the data.
  int dir = ::open(utils::ParentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

base::Result<FileLock> FileLock::Acquire(std::string_view path_in, std::chrono::milliseconds limit) {
  std::string path(path_in);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(pathError("open", path, errno));
  FileLock lock(fd);
  // flock cannot wait with a limit, so a busy lock is tried again after a
  // pause that grows from 1ms to 50ms: holders keep it for milliseconds,
  // and waiting must still end when one never lets go.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return base::Fail(pathError("lock", path, errno));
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
