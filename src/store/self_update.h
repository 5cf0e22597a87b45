// Self-update: replaces the program's executable with the build published
// in the latest GitHub release (repository tovad/quillet).
//
// The release's asset for this build ("quillet-<os>-<arch>", for example
// quillet-linux-amd64 or quillet-darwin-arm64) is downloaded and installed
// only after it is verified: the release must also carry checksums.txt
// (lines of "<sha-256 in hex>  <asset name>", as sha256sum writes them) and
// the download's SHA-256 must equal the asset's line. On any failure the
// current executable is left untouched.
//
// The API host is https://api.github.com unless QUILLET_GITHUB_API_URL names
// another base address; assets are fetched from the addresses the release
// document gives.
#ifndef QUILLET_SRC_STORE_SELF_UPDATE_H_
#define QUILLET_SRC_STORE_SELF_UPDATE_H_

#include <functional>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::store {

// The name of the checksums asset every release carries.
inline constexpr std::string_view kChecksumsAsset = "checksums.txt";

// "quillet-<os>-<arch>" for the system and processor this program was built
// for, in the naming of the release builds (linux, darwin, windows, freebsd;
// amd64, arm64, 386, arm, riscv64).
std::string SelfUpdateAssetName();

struct SelfUpdateOptions {
  // The running program's version (without commit and date), e.g. 0.14.0 or dev.
  std::string current;
  // The file to replace; empty: the running executable as the system
  // reports it.
  std::string executable;
  // The asset to install; empty: SelfUpdateAssetName().
  std::string asset_name;
  // Receives the two lines the update prints ("already up to date\n",
  // "updated: v<current> -> <tag>\n"); empty: standard error.
  std::function<void(std::string_view)> print;
};

// Checks the latest release and, unless its tag is `current` or "v" +
// `current`, downloads, verifies and installs this build's asset. The new
// file is written beside the system's temporary files, or beside the
// executable when those are on another file system, so that the final
// rename never crosses file systems; it is removed on every failure.
// Errors:
//   "fetching release info: <cause>", "GitHub API returned status <n>",
//   "parsing release info: <cause>",
//   "no asset named "<name>" found in release <tag>" (also for checksums.txt),
//   "downloading checksums: <cause>", "checksums download returned status <n>",
//   "no checksum for "<name>" in checksums.txt",
//   "finding current executable: <cause>",
//   "downloading update: <cause>", "download returned status <n>",
//   "creating temp file: <cause>", "writing update: <cause>",
//   "checksum mismatch for <name>: expected <hex>, got <hex>",
//   "chmod: <cause>", "replacing executable: <cause>".
base::Status SelfUpdate(const SelfUpdateOptions& options);

// SelfUpdate for the running executable and this build's asset.
base::Status selfUpdate(std::string_view current);

// The lower-case hex SHA-256 of `data`.
std::string SHA256Hex(std::string_view data);

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_SELF_UPDATE_H_
