/*
 * Moves a file or directory tree with a rename, or by copying when the two paths lie on different
 * filesystems. The copy is built in a staging directory beside the target and renamed into place
 * when complete, so a half-filled tree never appears under the final name. The source is removed
 * last.
 */
#include "src/utils/move.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/base/interrupt.h"
#include "src/base/syserror.h"
#include "src/utils/paths.h"

namespace quillet::utils {
namespace {

using base::Fail;
using base::SysError;

// On failure a partial `to` may remain; MovePath removes it along with the staging directory.
base::Status copyFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Fail(SysError("open", from, errno));
  // O_EXCL refuses an existing file, and 0600 keeps the contents private until the final mode is
  // set.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(in);
    return Fail(SysError("open", to, err));
  }
  char buf[64 * 1024];
  base::Status result;
  while (result) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Fail(SysError("read", from, errno));
      break;
    }
    for (ssize_t off = 0; off < n && result;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = Fail(SysError("write", to, errno));
        break;
      }
      // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
      off += w;
    }
  }
  ::close(in);
  // The copy gets the source's bits exactly, as a rename would keep them.
  if (result && ::fchmod(out, mode & 07777) != 0) result = Fail(SysError("chmod", to, errno));
  // close can report a late write error, but an earlier failure takes precedence.
  if (::close(out) != 0 && result) result = Fail(SysError("close", to, errno));
  return result;
}

base::Status copyTree(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return Fail(SysError("lstat", from, errno));
  if (S_ISREG(st.st_mode)) return copyFile(from, to, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return {};
  // Writable while it is filled; the source's bits are set at the end.
  if (::mkdir(to.c_str(), 0700) != 0) return Fail(SysError("mkdir", to, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
  if (!dir) return Fail(SysError("open", from, errno));
  // readdir returns null both at the end and on error, and only errno tells them apart. It is
  // cleared again after each entry because the recursive copy may set it.
  errno = 0;
  while (struct dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (auto s = copyTree(from + "/" + name, to + "/" + name); !s) return s;
    errno = 0;
  }
  if (errno != 0) return Fail(SysError("readdirent", from, errno));
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return Fail(SysError("chmod", to, errno));
  return {};
}

}  // namespace

base::Status MovePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  int err = errno;
  if (err != EXDEV) return Fail(SysError("rename", from + " " + to, err));

  // Being in the target's parent directory lets the second rename stay on one filesystem.
  std::string staging = JoinPath(ParentDir(to), ".quillet-staging-XXXXXX");
  if (::mkdtemp(staging.data()) == nullptr) return Fail(SysError("mkdirtemp", staging, errno));
  auto cleanup = base::InterruptCleanup::Path(staging);
  const std::string copy = staging + "/copy";
  base::Status result = copyTree(from, copy);
  if (result && ::rename(copy.c_str(), to.c_str()) != 0) {
    result = Fail(SysError("rename", copy + " " + to, errno));
  }
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);
  // A failed copy or rename returns here, before the source is touched.
  if (!result) return result;
  std::filesystem::remove_all(from, ec);
  return {};
}

}  // namespace quillet::utils
