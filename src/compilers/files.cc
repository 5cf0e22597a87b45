/*
 * Writes files through POSIX calls and reports failures with the call and path. An output that
 * must appear whole starts with CreateFileBeside, is filled by its producer, and is put in place
 * by InstallFile, which uses CurrentUmask for the permissions.
 */
#include "src/compilers/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "src/compilers/process.h"

namespace quillet::compilers {

base::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return base::Fail(SysError("open", path, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return base::Fail(SysError("write", path, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return base::Fail(SysError("close", path, errno));
  return {};
}

mode_t CurrentUmask() {
  // umask can only be read by setting it; the lock keeps two readers in this
  // process from seeing each other's temporary 0.
  static std::mutex mu;
  std::lock_guard lock(mu);
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

base::Result<std::string> CreateFileBeside(const std::string& final_path) {
  std::string pattern = final_path + ".part-XXXXXX";
  // mkostemp replaces the Xs in pattern itself, so pattern then holds the real name. Being in the
  // same directory lets the later rename replace the target in one step.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(SysError("open", pattern, errno));
  ::close(fd);
  return pattern;
}

base::Status InstallFile(const std::string& partial, const std::string& final_path, mode_t mode) {
  auto fail = [&](base::Error e) {
    ::unlink(partial.c_str());
    return base::Fail(std::move(e));
  };
  int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(SysError("open", partial, errno));
  // A file system that is full or gone may report it only here.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return fail(SysError("fsync", partial, e));
  }
  // The partial file was created with mode 0600, and fchmod ignores the umask, so it is removed by
  // hand: 0666 with umask 022 gives 0644.
  if (::fchmod(fd, mode & ~CurrentUmask() & 07777) != 0) {
    int e = errno;
    ::close(fd);
    return fail(SysError("chmod", partial, e));
  }
  if (::close(fd) != 0) return fail(SysError("close", partial, errno));
  // Comes last, once contents and mode are final.
  if (::rename(partial.c_str(), final_path.c_str()) != 0) {
    return fail(base::Errorf("rename {} {}: {}", partial, final_path, base::ErrnoText(errno)));
  }
  return {};
}

}  // namespace quillet::compilers
