// Test helpers for the installer: gzip-compressed tar archives built in
// memory with libarchive's writer, and a loopback server playing GitHub's
// release hosts.
#ifndef QUILLET_SRC_STORE_INSTALLER_TESTING_H_
#define QUILLET_SRC_STORE_INSTALLER_TESTING_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace quillet::store::testing {

struct TarEntry {
  enum class Kind { kFile, kDir, kSymlink, kHardlink, kFifo, kCharDevice };
  std::string name;
  std::string content;  // file data, or the link target
  Kind kind = Kind::kFile;
  mode_t perm = 0644;
};

inline TarEntry File(std::string name, std::string content, mode_t perm = 0644) {
  return {std::move(name), std::move(content), TarEntry::Kind::kFile, perm};
}
inline TarEntry Dir(std::string name) { return {std::move(name), "", TarEntry::Kind::kDir, 0755}; }

// A gzip-compressed pax tar archive holding `entries` in order.
std::string BuildTarGz(const std::vector<TarEntry>& entries);

// A release archive with two templates (modern-html, classic-latex) and a
// top-level README.
std::string SampleTemplatesArchive();

// An environment in which the installer talks to a loopback server and
// installs under a temporary application folder:
//   XDG_CONFIG_HOME  = <root>/config   (application folder <root>/config/quillet)
//   TMPDIR           = <root>/tmp      (kept empty by every call)
//   QUILLET_GITHUB_API_URL, QUILLET_GITHUB_DOWNLOAD_URL = the server
class FakeGitHub {
 public:
  FakeGitHub();

  quillet::testing::HttpServer& server() { return server_; }
  const quillet::testing::HttpServer& server() const { return server_; }
  const quillet::testing::TempDir& root() const { return root_; }
  std::string app_dir() const { return root_.Join("config/quillet"); }
  std::string tmp_dir() const { return root_.Join("tmp"); }

  // Serves `body` as the templates archive of `tag` (v-prefixed), and the
  // release's checksums.txt listing its SHA-256.
  void ServeArchive(const std::string& tag, std::string body);
  // Serves `text` as the checksums.txt of `tag`.
  void ServeChecksums(const std::string& tag, std::string text);
  // Answers the latest-release query with `json` and `status`.
  void ServeLatest(std::string json, int status = 200);
  static std::string ArchivePath(const std::string& tag);
  static std::string ChecksumsPath(const std::string& tag);
  static std::string LatestPath();

  // The names in the temporary folder (should stay empty).
  std::vector<std::string> TempLeftovers() const;

 private:
  quillet::testing::TempDir root_;
  quillet::testing::HttpServer server_;
  quillet::testing::ScopedEnv xdg_;
  quillet::testing::ScopedEnv tmp_;
  quillet::testing::ScopedEnv api_;
  quillet::testing::ScopedEnv download_;
};

}  // namespace quillet::store::testing

#endif  // QUILLET_SRC_STORE_INSTALLER_TESTING_H_
