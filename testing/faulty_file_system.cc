/*
 * Puts chosen failures in front of the real file system calls. Apart from Getenv, each override
 * first asks fails, which counts the call and decides whether it returns an error with errno set.
 * Open, MakeTemp and OpenDir record paths, so that later calls on a descriptor or DIR can be
 * matched by path. The maps share mu_, which is released before a call is passed on.
 */
#include "testing/faulty_file_system.h"

#include <cerrno>

namespace quillet::testing {

void FaultyFileSystem::Fail(Call call, int errnum, std::string path_part) {
  std::lock_guard lock(mu_);
  // One fault is kept per kind of call: a second Fail for the same kind replaces the first, path
  // filter included.
  faults_[call] = Fault{errnum, std::move(path_part)};
}

int FaultyFileSystem::Count(Call call) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

void FaultyFileSystem::SetEnv(const std::string& name, std::string value) {
  std::lock_guard lock(mu_);
  env_[name] = std::move(value);
  // SetEnv and UnsetEnv undo each other, so a name is in at most one of the two maps.
  unset_.erase(name);
}

void FaultyFileSystem::UnsetEnv(const std::string& name) {
  std::lock_guard lock(mu_);
  env_.erase(name);
  unset_[name] = true;
}

// Takes mu_, which is not recursive, so callers must not hold it. The count goes up before the
// fault is looked up, so calls that pass count too.
bool FaultyFileSystem::fails(Call call, const std::string& path) {
  std::lock_guard lock(mu_);
  ++counts_[call];
  auto it = faults_.find(call);
  if (it == faults_.end()) return false;
  if (!it->second.path_part.empty() && path.find(it->second.path_part) == std::string::npos) return false;
  errno = it->second.errnum;
  return true;
}

// An unknown descriptor gives "", which only a fault without a path_part can match.
std::string FaultyFileSystem::fdPath(int fd) const {
  std::lock_guard lock(mu_);
  auto it = fd_paths_.find(fd);
  return it == fd_paths_.end() ? std::string() : it->second;
}

int FaultyFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  if (fails(kOpen, path)) return -1;
  int fd = FileSystem::Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard lock(mu_);
    fd_paths_[fd] = path;
  }
  return fd;
}

ssize_t FaultyFileSystem::Read(int fd, void* buf, size_t n) {
  if (fails(kRead, fdPath(fd))) return -1;
  return FileSystem::Read(fd, buf, n);
}

ssize_t FaultyFileSystem::Write(int fd, const void* buf, size_t n) {
  if (fails(kWrite, fdPath(fd))) return -1;
  return FileSystem::Write(fd, buf, n);
}

int FaultyFileSystem::Fsync(int fd) {
  if (fails(kFsync, fdPath(fd))) return -1;
  return FileSystem::Fsync(fd);
}

int FaultyFileSystem::Fchmod(int fd, mode_t mode) {
  if (fails(kFchmod, fdPath(fd))) return -1;
  return FileSystem::Fchmod(fd, mode);
}

int FaultyFileSystem::Close(int fd) {
  std::string path = fdPath(fd);
  {
    // Forgotten before the real close: once closed, the number may be reused by another thread's
    // Open, whose new entry a later erase would remove.
    std::lock_guard lock(mu_);
    fd_paths_.erase(fd);
  }
  if (fails(kClose, path)) {
    // The real close may change errno, and the caller must see the injected error.
    int err = errno;
    FileSystem::Close(fd);
    errno = err;
    return -1;
  }
  return FileSystem::Close(fd);
}

int FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // Both paths are joined, so a path_part can match either the source or the target.
  if (fails(kRename, from + " " + to)) return -1;
  return FileSystem::Rename(from, to);
}

int FaultyFileSystem::Mkdir(const std::string& path, mode_t mode) {
  if (fails(kMkdir, path)) return -1;
  return FileSystem::Mkdir(path, mode);
}

int FaultyFileSystem::MakeTemp(std::string& pattern, int flags) {
  if (fails(kMakeTemp, pattern)) return -1;
  int fd = FileSystem::MakeTemp(pattern, flags);
  if (fd >= 0) {
    std::lock_guard lock(mu_);
    // Recorded after the call, so later faults match the name the call left in `pattern`, while
    // the check above saw the name as passed in.
    fd_paths_[fd] = pattern;
  }
  return fd;
}

int FaultyFileSystem::MakeTempDir(std::string& pattern) {
  if (fails(kMakeTempDir, pattern)) return -1;
  return FileSystem::MakeTempDir(pattern);
}

DIR* FaultyFileSystem::OpenDir(const std::string& path) {
  if (fails(kOpenDir, path)) return nullptr;
  DIR* dir = FileSystem::OpenDir(path);
  if (dir != nullptr) {
    std::lock_guard lock(mu_);
    dir_paths_[dir] = path;
  }
  return dir;
}

struct dirent* FaultyFileSystem::ReadDir(DIR* dir) {
  std::string path;
  {
    std::lock_guard lock(mu_);
    auto it = dir_paths_.find(dir);
    if (it != dir_paths_.end()) path = it->second;
  }
  // errno is what tells this null from the one that marks the end of the folder.
  if (fails(kReadDir, path)) return nullptr;
  return FileSystem::ReadDir(dir);
}

const char* FaultyFileSystem::Getenv(const char* name) {
  {
    std::lock_guard lock(mu_);
    // The pointer refers to the stored string, so it holds only until SetEnv or UnsetEnv changes
    // that name.
    if (auto it = env_.find(name); it != env_.end()) return it->second.c_str();
    if (unset_.contains(name)) return nullptr;
  }
  return FileSystem::Getenv(name);
}

}  // namespace quillet::testing
