// Test helpers: a temporary folder removed on destruction, and a guard that
// sets or clears an environment variable for one scope.
#ifndef QUILLET_TESTING_TEMP_DIR_H_
#define QUILLET_TESTING_TEMP_DIR_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / rel, as a string.
  std::string Join(std::string_view rel) const;
  // Writes `content` to path() / rel (creating parent folders) and returns the full path.
  std::string WriteFile(std::string_view rel, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Gives `from` a second name at `to`: a hard link where both are on one file
// system (executables under test run to hundreds of megabytes, and many tests
// place one at once), else a copy. Replacing `to` by a rename leaves `from`
// alone; writing into `to` would not.
void PlaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
void PlaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when value is nullopt.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_TEMP_DIR_H_
