// A small file system of its own for a test that needs a disk to fill up:
// a tmpfs mounted on a folder for the guard's lifetime and unmounted on
// every path out of it. Mounting needs root (or a user namespace); a test
// that cannot mount one skips with the reason.
#ifndef QUILLET_TESTING_TMPFS_H_
#define QUILLET_TESTING_TMPFS_H_

#include <string>

namespace quillet::testing {

class ScopedTmpfs {
 public:
  // Creates `dir` (and its parents) and mounts a tmpfs of `size` ("8k",
  // "2m") there.
  ScopedTmpfs(const std::string& dir, const std::string& size);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed, as the system put it.
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_TMPFS_H_
