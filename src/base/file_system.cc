#include "src/base/file_system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "src/base/interrupt.h"

namespace quillet::base {

// ---- Owners ----------------------------------------------------------------

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) FileSystem::Current().Close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  int fd = Release();
  if (fd < 0) return 0;
  return FileSystem::Current().Close(fd);
}

UniqueDir& UniqueDir::operator=(UniqueDir&& other) noexcept {
  if (this != &other) {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = other.dir_;
    other.dir_ = nullptr;
  }
  return *this;
}

UniqueDir::~UniqueDir() {
  if (dir_ != nullptr) ::closedir(dir_);
}

// ---- The real system -------------------------------------------------------

int FileSystem::Open(const std::string& path, int flags, mode_t mode) { return ::open(path.c_str(), flags, mode); }
ssize_t FileSystem::Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t FileSystem::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::Close(int fd) { return ::close(fd); }
int FileSystem::Stat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st); }
int FileSystem::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileSystem::Lstat(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st); }
int FileSystem::Rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int FileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
int FileSystem::Link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }
int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }
int FileSystem::Mkdir(const std::string& path, mode_t mode) { return ::mkdir(path.c_str(), mode); }
int FileSystem::Chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode); }
int FileSystem::MakeTemp(std::string& pattern, int flags) { return ::mkostemp(pattern.data(), flags); }
int FileSystem::MakeTempDir(std::string& pattern) { return ::mkdtemp(pattern.data()) == nullptr ? -1 : 0; }
DIR* FileSystem::OpenDir(const std::string& path) { return ::opendir(path.c_str()); }
struct dirent* FileSystem::ReadDir(DIR* dir) { return ::readdir(dir); }
const char* FileSystem::Getenv(const char* name) { return std::getenv(name); }

namespace {

FileSystem& realFileSystem() {
  static FileSystem* fs = new FileSystem();  // never destroyed: used until exit
  return *fs;
}

std::atomic<FileSystem*> current{nullptr};

}  // namespace

FileSystem& FileSystem::Current() {
  FileSystem* fs = current.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : realFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& fs) : previous_(current.exchange(&fs, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current.store(previous_, std::memory_order_release); }

// ---- Helpers ---------------------------------------------------------------

namespace {

// Go's path.Clean of a/b: lexical, "." for nothing, no trailing slash.
std::string joinClean(const std::string& a, const std::string& b) {
  std::string out = (std::filesystem::path(a) / b).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string parentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool isDir(FileSystem& fs, const std::string& path) {
  struct stat st;
  return fs.Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes all of `data` to `fd`; the errno of the failed write, or 0.
int writeAll(FileSystem& fs, int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = fs.Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Removes the named file when destroyed, unless released.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) FileSystem::Current().Unlink(path_);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

// ---- Whole files -----------------------------------------------------------

Result<std::string> ReadFile(const std::string& path) {
  FileSystem& fs = FileSystem::Current();
  UniqueFd fd(fs.Open(path, O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) return Fail(SysError("open", path, errno));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = fs.Read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

std::string_view fileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "not a file";
}

}  // namespace

Result<std::string> ReadInputFile(const std::string& path, size_t limit) {
  FileSystem& fs = FileSystem::Current();
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a
  // writer. Whatever was opened is then judged by its descriptor, so a path
  // switched to something else after a check cannot slip through.
  UniqueFd fd(fs.Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0));
  if (!fd.valid()) return Fail(SysError("open", path, errno));
  struct stat st;
  if (fs.Fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error::Make(fmt::format("{} is not a regular file ({})", path, fileKind(st.st_mode)), nullptr,
                            &ErrNotRegularFile, nullptr));
  }
  auto too_large = [&] {
    std::string bound = limit % (size_t{1} << 20) == 0 ? fmt::format("{} MiB", limit >> 20)
                                                       : fmt::format("{} bytes", limit);
    return Error::Make(fmt::format("{} is larger than {}, the most a resume file may hold", path, bound), nullptr,
                       &ErrInputTooLarge, nullptr);
  };
  if (static_cast<uint64_t>(st.st_size) > limit) return Fail(too_large());
  // The size can change while the file is read (a file still being
  // written, /proc), so the limit holds for what is read, not only for the
  // size stat reported.
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = fs.Read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) return Fail(too_large());
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return FileSystem::Current().Stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

Status WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  FileSystem& fs = FileSystem::Current();
  UniqueFd fd(fs.Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return Fail(SysError("open", path, errno));
  if (int err = writeAll(fs, fd.get(), data); err != 0) return Fail(SysError("write", path, err));
  if (fd.Close() != 0) return Fail(SysError("close", path, errno));
  return {};
}

namespace {

// The file a write to `path` lands in: `path` itself, or, when it is a
// symbolic link, the file at the end of its chain of links, which may not
// exist yet (a dangling link is written through, as a shell redirection
// would, rather than replaced by a file). Relative targets are taken from the
// link's own folder.
Result<std::string> writeTarget(FileSystem& fs, const std::string& path) {
  std::string target = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (fs.Lstat(target, &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    if (hops == 40) return Fail(SysError("open", path, ELOOP));
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return Fail(SysError("readlink", target, errno));
    link.resize(static_cast<size_t>(n));
    target = link.starts_with('/') ? link : joinClean(parentDir(target), link);
  }
}

}  // namespace

namespace {

// Whether the file at `fd` (positioned anywhere) holds exactly `data`.
bool holdsExactly(FileSystem& fs, int fd, std::string_view data) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buf[1 << 16];
  size_t at = 0;
  for (;;) {
    ssize_t n = fs.Read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return at == data.size();
    if (at + static_cast<size_t>(n) > data.size() ||
        data.substr(at, static_cast<size_t>(n)) != std::string_view(buf, static_cast<size_t>(n))) {
      return false;
    }
    at += static_cast<size_t>(n);
  }
}

Status writeFileAtomic(const std::string& requested, std::string_view data, mode_t mode, bool verify);

}  // namespace

Status WriteFileAtomic(const std::string& requested, std::string_view data, mode_t mode) {
  return writeFileAtomic(requested, data, mode, false);
}

Status WriteFileAtomicVerified(const std::string& requested, std::string_view data, mode_t mode) {
  return writeFileAtomic(requested, data, mode, true);
}

namespace {

Status writeFileAtomic(const std::string& requested, std::string_view data, mode_t mode, bool verify) {
  FileSystem& fs = FileSystem::Current();
  auto target = writeTarget(fs, requested);
  if (!target) return Fail(target.error());
  const std::string path = std::move(*target);
  struct stat st;
  bool exists = fs.Stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail(SysError("open", path, EISDIR));
  if (exists) {
    // The rename below needs only the folder to be writable, so without
    // this check a file the user made read-only would be replaced all the
    // same. A file without any write bit counts as read-only even for a
    // user (root) whom the permissions do not bind.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return Fail(SysError("open", path, errno));
    if ((st.st_mode & 0222) == 0) return Fail(SysError("open", path, EACCES));
  } else if (path != requested && !isDir(fs, parentDir(path))) {
    return Fail(Errorf("open {}: {} (the symbolic link {} points there)", path, ErrnoText(ENOENT), requested));
  }
  mode_t final_mode = exists ? (st.st_mode & 07777) : (mode & ~CurrentUmask());

  std::string tmp = path + ".tmp-XXXXXX";
  // Close-on-exec, so that a program another thread starts meanwhile does
  // not inherit it.
  UniqueFd fd(fs.MakeTemp(tmp, O_CLOEXEC));
  if (!fd.valid()) return Fail(SysError("open", tmp, errno));
  RemoveOnExit remove(tmp);
  // Ctrl-C meanwhile leaves nothing beside the file either.
  auto interrupted = InterruptCleanup::Path(tmp);
  if (fs.Fchmod(fd.get(), final_mode) != 0) return Fail(SysError("chmod", tmp, errno));
  if (int err = writeAll(fs, fd.get(), data); err != 0) return Fail(SysError("write", tmp, err));
  if (fs.Fsync(fd.get()) != 0) return Fail(SysError("sync", tmp, errno));
  if (fd.Close() != 0) return Fail(SysError("close", tmp, errno));
  if (verify) {
    // Read through a new descriptor, as any reader of the file will.
    UniqueFd check(fs.Open(tmp, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!check.valid()) return Fail(SysError("open", tmp, errno));
    if (!holdsExactly(fs, check.get(), data)) {
      return Fail(Errorf("read {}: the file read back differs from what was written", tmp));
    }
  }
  if (fs.Rename(tmp, path) != 0) return Fail(Errorf("rename {} {}: {}", tmp, path, ErrnoText(errno)));
  remove.Release();
  // Make the rename itself durable; a failure here no longer risks the data.
  UniqueFd dir(fs.Open(parentDir(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.valid()) fs.Fsync(dir.get());
  return {};
}

}  // namespace

Status WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode) {
  FileSystem& fs = FileSystem::Current();
  std::string tmp = path + ".tmp-XXXXXX";
  UniqueFd fd(fs.MakeTemp(tmp, O_CLOEXEC));
  if (!fd.valid()) return Fail(SysError("open", tmp, errno));
  RemoveOnExit remove(tmp);
  auto interrupted = InterruptCleanup::Path(tmp);
  if (fs.Fchmod(fd.get(), mode & ~CurrentUmask() & 07777) != 0) return Fail(SysError("chmod", tmp, errno));
  if (int err = writeAll(fs, fd.get(), data); err != 0) return Fail(SysError("write", tmp, err));
  if (fs.Fsync(fd.get()) != 0) return Fail(SysError("sync", tmp, errno));
  if (fd.Close() != 0) return Fail(SysError("close", tmp, errno));
  if (fs.RenameNoReplace(tmp, path) == 0) {
    remove.Release();
    return {};
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
    // A file system without the no-replace rename: a hard link takes the
    // name just as exclusively; the temporary name then goes.
    if (fs.Link(tmp, path) == 0) return {};
    err = errno;
  }
  return Fail(SysError("open", path, err));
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

Result<std::string> CreateFileBeside(const std::string& final_path) {
  std::string pattern = final_path + ".part-XXXXXX";
  UniqueFd fd(FileSystem::Current().MakeTemp(pattern, O_CLOEXEC));
  if (!fd.valid()) return Fail(SysError("open", pattern, errno));
  return pattern;
}

Status InstallFile(const std::string& partial, const std::string& final_path, mode_t mode) {
  FileSystem& fs = FileSystem::Current();
  RemoveOnExit remove(partial);
  UniqueFd fd(fs.Open(partial, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!fd.valid()) return Fail(SysError("open", partial, errno));
  // A file system that is full or gone may report it only here.
  if (fs.Fsync(fd.get()) != 0) return Fail(SysError("fsync", partial, errno));
  if (fs.Fchmod(fd.get(), mode & ~CurrentUmask() & 07777) != 0) return Fail(SysError("chmod", partial, errno));
  if (fd.Close() != 0) return Fail(SysError("close", partial, errno));
  if (fs.Rename(partial, final_path) != 0) {
    return Fail(Errorf("rename {} {}: {}", partial, final_path, ErrnoText(errno)));
  }
  remove.Release();
  return {};
}

Status CopyFile(const std::string& src, const std::string& dst, const CopyOptions& options) {
  FileSystem& fs = FileSystem::Current();
  UniqueFd in(fs.Open(src, O_RDONLY | O_CLOEXEC | (options.no_follow ? O_NOFOLLOW : 0), 0));
  if (!in.valid()) return Fail(SysError("open", src, errno));
  int out_flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL : O_TRUNC);
  UniqueFd out(fs.Open(dst, out_flags, options.exclusive ? 0600 : 0666));
  if (!out.valid()) return Fail(SysError("open", dst, errno));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = fs.Read(in.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("read", src, errno));
    }
    if (int err = writeAll(fs, out.get(), std::string_view(buf, static_cast<size_t>(n))); err != 0) {
      return Fail(SysError("write", dst, err));
    }
  }
  in.Reset();
  if (options.set_mode && fs.Fchmod(out.get(), options.mode & 07777) != 0) {
    return Fail(SysError("chmod", dst, errno));
  }
  if (out.Close() != 0) return Fail(SysError("close", dst, errno));
  return {};
}

// ---- Folders ---------------------------------------------------------------

Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  FileSystem& fs = FileSystem::Current();
  UniqueDir d(fs.OpenDir(dir));
  if (!d.valid()) return Fail(SysError("open", dir, errno));
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* e = fs.ReadDir(d.get());
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{std::string(name), DirEntry::Type::kOther};
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing.
      struct stat st;
      if (fs.Lstat(dir + "/" + entry.name, &st) == 0) {
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
      }
    }
    entry.type = type == DT_REG   ? DirEntry::Type::kFile
                 : type == DT_DIR ? DirEntry::Type::kDir
                 : type == DT_LNK ? DirEntry::Type::kLink
                                  : DirEntry::Type::kOther;
    entries.push_back(std::move(entry));
  }
  if (errno != 0) return Fail(SysError("readdirent", dir, errno));
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

namespace {

Status copyTree(FileSystem& fs, const std::string& from, const std::string& to) {
  struct stat st;
  if (fs.Lstat(from, &st) != 0) return Fail(SysError("lstat", from, errno));
  if (S_ISREG(st.st_mode)) {
    // The copy gets the source's bits exactly, as a rename would keep them.
    return CopyFile(from, to, {.exclusive = true, .no_follow = true, .set_mode = true, .mode = st.st_mode});
  }
  if (!S_ISDIR(st.st_mode)) return {};
  // Writable while it is filled; the source's bits are set at the end.
  if (fs.Mkdir(to, 0700) != 0) return Fail(SysError("mkdir", to, errno));
  auto entries = ListDir(from);
  if (!entries) return Fail(entries.error());
  for (const DirEntry& e : *entries) {
    if (auto s = copyTree(fs, from + "/" + e.name, to + "/" + e.name); !s) return s;
  }
  if (fs.Chmod(to, st.st_mode & 07777) != 0) return Fail(SysError("chmod", to, errno));
  return {};
}

}  // namespace

Result<std::string> MakeTempFolder(std::string pattern) {
  std::string path = pattern;  // a failed call may have filled in the Xs already
  if (FileSystem::Current().MakeTempDir(path) != 0) return Fail(SysError("mkdirtemp", pattern, errno));
  return path;
}

Status MovePath(const std::string& from, const std::string& to) {
  FileSystem& fs = FileSystem::Current();
  if (fs.Rename(from, to) == 0) return {};
  int err = errno;
  if (err != EXDEV) return Fail(SysError("rename", from + " " + to, err));

  auto made = MakeTempFolder(joinClean(parentDir(to), ".quillet-staging-XXXXXX"));
  if (!made) return Fail(made.error());
  const std::string& staging = *made;
  auto cleanup = InterruptCleanup::Path(staging);
  const std::string copy = staging + "/copy";
  Status result = copyTree(fs, from, copy);
  if (result && fs.Rename(copy, to) != 0) result = Fail(SysError("rename", copy + " " + to, errno));
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);
  if (!result) return result;
  std::filesystem::remove_all(from, ec);
  return {};
}

// ---- Environment -----------------------------------------------------------

std::string TempDir() {
  const char* env = FileSystem::Current().Getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string("/tmp");
}

}  // namespace quillet::base
