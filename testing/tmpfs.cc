/*
 * Mounts a tmpfs for the object's lifetime, keeping a mount failure as text.
 */
#include "testing/tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quillet::testing {

ScopedTmpfs::ScopedTmpfs(const std::string& dir, const std::string& size) : dir_(dir) {
  std::filesystem::create_directories(dir);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::strerror(errno);
  }
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH lets the unmount succeed even while files there are still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace quillet::testing
