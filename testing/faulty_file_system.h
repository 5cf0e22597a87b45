// A file system for tests that fails chosen calls the way a full disk, a
// failing device or a refused permission would, and passes everything else
// to the real system. Installed for one scope with base::ScopedFileSystem:
//
//   testing::FaultyFileSystem faulty;
//   faulty.Fail(testing::FaultyFileSystem::kWrite, ENOSPC);
//   base::ScopedFileSystem use(faulty);
//   auto st = base::WriteFileAtomic(path, data, 0644);  // "write …: no space left on device"
#ifndef QUILLET_TESTING_FAULTY_FILE_SYSTEM_H_
#define QUILLET_TESTING_FAULTY_FILE_SYSTEM_H_

#include <map>
#include <mutex>
#include <string>

#include "src/base/file_system.h"

namespace quillet::testing {

class FaultyFileSystem : public base::FileSystem {
 public:
  enum Call { kOpen, kRead, kWrite, kFsync, kFchmod, kClose, kRename, kMkdir, kMakeTemp, kMakeTempDir, kOpenDir, kReadDir };

  // From now on `call` fails with `errnum`; when `path_part` is not empty,
  // only for paths that contain it (calls on a descriptor match the path it
  // was opened with). A failing Close still closes the descriptor, as
  // close(2) does when it reports a delayed write error.
  void Fail(Call call, int errnum, std::string path_part = "");
  // How many times `call` was made (failed or not).
  int Count(Call call) const;
  // Values Getenv reports instead of the real environment;
  // UnsetEnv reports the variable unset.
  void SetEnv(const std::string& name, std::string value);
  void UnsetEnv(const std::string& name);

  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  int Fsync(int fd) override;
  int Fchmod(int fd, mode_t mode) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Mkdir(const std::string& path, mode_t mode) override;
  int MakeTemp(std::string& pattern, int flags) override;
  int MakeTempDir(std::string& pattern) override;
  DIR* OpenDir(const std::string& path) override;
  struct dirent* ReadDir(DIR* dir) override;
  const char* Getenv(const char* name) override;

 private:
  struct Fault {
    int errnum;
    std::string path_part;
  };
  // True (and errno set) when `call` on `path` is to fail; counts the call.
  bool fails(Call call, const std::string& path);
  std::string fdPath(int fd) const;

  mutable std::mutex mu_;
  std::map<Call, Fault> faults_;
  std::map<Call, int> counts_;
  std::map<int, std::string> fd_paths_;
  std::map<DIR*, std::string> dir_paths_;
  std::map<std::string, std::string> env_;
  std::map<std::string, bool> unset_;
};

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_FAULTY_FILE_SYSTEM_H_
