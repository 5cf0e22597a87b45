#include "src/store/fileio.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

base::Status WriteFileAtomic(std::string_view path_in, std::string_view data, mode_t mode) {
  std::string path(path_in);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return base::Fail(pathError("open", path, EISDIR));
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

}  // namespace quillet::store
