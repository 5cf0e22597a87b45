// The program's one way to the file system and the environment, in the
// manner of leveldb's Env and ninja's DiskInterface.
//
// The operations below make their system calls through FileSystem::Current():
// the real system, unless a test has put a FileSystem of its own in its place
// (ScopedFileSystem) to make one call fail the way a full disk, a vanished
// folder or a second file system would. (readlink, faccessat and umask are
// called directly.) The operations built on top (ReadFile, WriteFileAtomic,
// CopyFile, ListDir, MakeTempFolder, MovePath) are written once, here, and
// report failures with Go's wording: "<op> <path>: <reason>" (see SysError).
// Whatever call failed, a missing file or folder leaves ErrNotExist in the
// cause chain.
//
// File descriptors and directory streams are owned by UniqueFd and UniqueDir,
// never closed by hand.
#ifndef QUILLET_SRC_BASE_FILE_SYSTEM_H_
#define QUILLET_SRC_BASE_FILE_SYSTEM_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/syserror.h"

namespace quillet::base {

// Owns one file descriptor and closes it when destroyed. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership without closing; the caller closes what it gets.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (a failure is not reported) and takes `fd`.
  void Reset(int fd = -1);
  // Closes now and reports the outcome as close(2) does: 0, or -1 with
  // errno set. A failed close of a written file can mean lost data, so
  // writers call this rather than leaving it to the destructor. The object
  // holds nothing afterwards, whatever the outcome.
  int Close();

 private:
  int fd_ = -1;
};

// Owns one directory stream (opendir) and closes it when destroyed.
class UniqueDir {
 public:
  UniqueDir() = default;
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  UniqueDir(UniqueDir&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  UniqueDir& operator=(UniqueDir&& other) noexcept;
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir();

  DIR* get() const { return dir_; }
  bool valid() const { return dir_ != nullptr; }

 private:
  DIR* dir_ = nullptr;
};

// The calls everything else here is built from. Each has the contract of the
// system call it is named after: the same flags, the same result, and errno
// set on failure. The base class is the real system (stateless, safe to use
// from any thread); a test derives from it and overrides only the calls it
// wants to fail or observe.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual ssize_t Read(int fd, void* buf, size_t n);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  virtual int Fsync(int fd);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Close(int fd);
  virtual int Stat(const std::string& path, struct stat* st);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Lstat(const std::string& path, struct stat* st);
  virtual int Rename(const std::string& from, const std::string& to);
  // renameat2(2) with RENAME_NOREPLACE: fails with EEXIST rather than
  // replace `to` (EINVAL where the file system cannot promise it).
  virtual int RenameNoReplace(const std::string& from, const std::string& to);
  virtual int Link(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
  virtual int Mkdir(const std::string& path, mode_t mode);
  virtual int Chmod(const std::string& path, mode_t mode);
  // mkostemp(3): replaces the trailing XXXXXX of `pattern` in place.
  virtual int MakeTemp(std::string& pattern, int flags);
  // mkdtemp(3): replaces the trailing XXXXXX of `pattern` in place; 0 or -1.
  virtual int MakeTempDir(std::string& pattern);
  virtual DIR* OpenDir(const std::string& path);
  // readdir(3): nullptr at the end, and nullptr with errno set on failure.
  virtual struct dirent* ReadDir(DIR* dir);
  // getenv(3); nullptr when unset.
  virtual const char* Getenv(const char* name);

  // The file system in use: the real one unless a ScopedFileSystem is alive.
  static FileSystem& Current();
};

// Puts `fs` in place of the current file system for the guard's lifetime
// (tests only; install it before starting threads that touch files).
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

// ---- Whole files -----------------------------------------------------------

// The whole content of `path`. Errors read "open <path>: <reason>" or
// "read <path>: <reason>".
Result<std::string> ReadFile(const std::string& path);

// The most an input file (a resume) may hold: 16 MiB, hundreds of times
// what the longest real resume takes, and little enough to hold in memory.
inline constexpr size_t kMaxInputFileBytes = size_t{16} << 20;

// What ReadInputFile refuses, found in its error's chain.
inline const Error ErrNotRegularFile = Error::Sentinel("not a regular file");
inline const Error ErrInputTooLarge = Error::Sentinel("file too large");

// The whole content of an input file the user names (a resume), read so
// that no path can make the program wait or fill its memory: `path` must be
// a regular file or a symbolic link to one (a named pipe, a device such as
// /dev/zero, a socket or a folder is refused without reading or waiting; the
// descriptor itself is checked, so the file cannot be swapped in between),
// of at most `limit` bytes. Each call opens the path afresh, so a named pipe
// later replaced by a file is read normally. Errors: "open <path>: <reason>",
// "read <path>: <reason>", "<path> is not a regular file (a named pipe)"
// (also "a character device", "a block device", "a socket", "a folder"),
// with ErrNotRegularFile in the chain, and "<path> is larger than 16 MiB,
// the most a resume file may hold" with ErrInputTooLarge.
Result<std::string> ReadInputFile(const std::string& path, size_t limit = kMaxInputFileBytes);

// True when `path` exists and is a regular file (symbolic links followed).
bool IsRegularFile(const std::string& path);

// Writes `data` to `path`, creating it with `mode` (before the umask) or
// truncating it: not atomic, a failure can leave part of the data. Errors
// read "open|write|close <path>: <reason>".
Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

// Replaces the file at `path` with `data` so that a failure at any point
// leaves the previous content in place: the bytes go to a temporary file
// <path>.tmp-XXXXXX in the same folder, are flushed to disk, and the
// temporary file is renamed over `path` (and the folder flushed too). A new
// file gets `mode` less the process's umask; an existing file keeps its
// permission bits. A symbolic link at `path` is followed and its target
// replaced, so the link itself survives; a link whose target does not exist
// yet creates that target (its folder must exist, else "open <target>: no
// such file or directory (the symbolic link <path> points there)"). An
// existing file that is read-only (not writable by this process, or with no
// write bit at all) is refused with "open <path>: permission denied" and left
// as it is; a folder at `path` with "open <path>: is a directory".
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// WriteFileAtomic for a file that must be whole under its name or not
// replaced at all (a finished PDF): after the flush and the close, the
// temporary file is read back, and only when it holds exactly `data` is it
// renamed over `path`. A short or different read-back fails with
// "read <tmp>: the file read back differs from what was written" and leaves
// `path` as it was.
Status WriteFileAtomicVerified(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` holding `data`, only if nothing is there yet (not even a
// dangling symbolic link): when several processes race for one new name,
// exactly one succeeds and the others fail with "open <path>: file exists"
// (ErrnoOf gives EEXIST). The bytes go to a temporary file beside `path`
// first, flushed and closed, and the name is taken in one step at the end,
// so the file appears whole or not at all. A new file gets `mode` less the
// umask.
Status WriteFileExclusive(const std::string& path, std::string_view data, mode_t mode);

// The first half of an atomic write whose bytes come from elsewhere (a
// compiler, a move): a new, empty file beside `final_path`, named
// <final_path>.part-XXXXXX and created exclusively (mode 0600).
// Error: "open <pattern>: <reason>".
Result<std::string> CreateFileBeside(const std::string& final_path);

// The second half: flushes `partial` to disk, gives it `mode` (less the
// umask) and renames it over `final_path`, so that the final name shows
// either the whole file or what was there before. On failure `partial` is
// removed. Errors name the failed call ("fsync <partial>: …",
// "rename <partial> <final_path>: …").
Status InstallFile(const std::string& partial, const std::string& final_path, mode_t mode);

// The process's file-creation mask, read without changing it for good.
mode_t CurrentUmask();

struct CopyOptions {
  // Refuse an existing `dst` (O_EXCL) instead of truncating it.
  bool exclusive = false;
  // Refuse a symbolic link as the source instead of following it.
  bool no_follow = false;
  // Give the copy exactly these permission bits when it is complete;
  // otherwise a new file is created with 0666 (0600 when exclusive) less
  // the umask.
  bool set_mode = false;
  mode_t mode = 0;
};

// Copies the bytes of the file `src` to `dst`. Errors read
// "open|read|write|chmod|close <path>: <reason>"; a failed close of the copy
// is reported, since it can mean its last bytes never reached the disk.
Status CopyFile(const std::string& src, const std::string& dst, const CopyOptions& options = {});

// ---- Folders ---------------------------------------------------------------

struct DirEntry {
  enum class Type { kFile, kDir, kLink, kOther };
  std::string name;
  // What the entry itself is (a link is kLink, not what it points to).
  Type type = Type::kOther;
};

// The entries of `dir` without "." and "..", in ascending byte order of
// their names. Errors read "open <dir>: <reason>" or
// "readdirent <dir>: <reason>".
Result<std::vector<DirEntry>> ListDir(const std::string& dir);

// Makes a new folder, readable only by its owner, from `pattern`: a path
// whose last six characters are XXXXXX, which are replaced to make the name
// unique (as mkdtemp(3)). Returns the folder's path. Errors read
// "mkdirtemp <pattern>: <reason>".
Result<std::string> MakeTempFolder(std::string pattern);

// Renames `from` to `to`, with rename's rules for an existing `to`. Where the
// two are on different file systems, copies `from` into a hidden folder
// beside `to` and renames the copy into place, so that `to` appears complete
// or not at all, and then removes `from`. Folders and regular files are
// copied with their permission bits; anything else is left out.
// Errors read "rename <from> <to>: <reason>" or name the step that failed.
Status MovePath(const std::string& from, const std::string& to);

// ---- Environment -----------------------------------------------------------

// The system's temporary folder as Go's os.TempDir sees it: $TMPDIR when set
// and not empty, else /tmp.
std::string TempDir();

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_FILE_SYSTEM_H_
