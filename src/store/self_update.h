// Self-update: replaces the program's two executables, quillet and the
// preview server quillet-preview beside it, with the builds published in the
// latest GitHub release (repository tovad/quillet), as one step.
//
// The release's assets for this build ("quillet-<os>-<arch>" and
// "quillet-preview-<os>-<arch>", for example quillet-linux-amd64 and
// quillet-preview-linux-amd64) are installed only after both are downloaded
// and verified: the release must also carry checksums.txt (lines of
// "<sha-256 in hex>  <asset name>", as sha256sum writes them) and each
// download's SHA-256 must equal its asset's line. On any failure both
// executables are left as they were.
//
// The API host is https://api.github.com unless QUILLET_GITHUB_API_URL names
// another base address; assets are fetched from the addresses the release
// document gives.
#ifndef QUILLET_SRC_STORE_SELF_UPDATE_H_
#define QUILLET_SRC_STORE_SELF_UPDATE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/error.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace quillet::store {

// The name of the checksums asset every release carries.
inline constexpr std::string_view kChecksumsAsset = "checksums.txt";

// The preview server's program, installed in the folder of quillet.
inline constexpr std::string_view kPreviewProgram = "quillet-preview";

// "quillet-<os>-<arch>" for the system and processor this program was built
// for, in the naming of the release builds (linux, darwin, windows, freebsd;
// amd64, arm64, 386, arm, riscv64).
std::string SelfUpdateAssetName();

// "quillet-preview-<os>-<arch>": the preview server's asset for this build.
std::string PreviewAssetName();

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
  // The preview server to replace with it; empty: kPreviewProgram in the
  // folder of `executable`. It need not exist yet.
  std::string preview_executable;
  // The preview server's asset; empty: PreviewAssetName().
  std::string preview_asset_name;
};

// Marks an update that replaced the preview server but could then neither
// replace quillet nor put the old preview server back: the two programs now
// differ, which the message says.
inline const base::Error ErrUpdateHalfDone = base::Error::Sentinel("update half done");

// Checks the latest release and, unless its tag is `current` or "v" +
// `current`, downloads and verifies both of this build's assets, and only
// then installs them: the preview server first (the old one kept under a
// hard link until quillet is in place too), then quillet; when quillet
// cannot be replaced, the old preview server is put back. Each new file is
// written beside the system's temporary files, or beside its executable when
// those are on another file system, so that the final rename never crosses
// file systems; it is removed on every failure.
// Errors:
//   "fetching release info: <cause>", "GitHub API returned status <n>",
//   "parsing release info: <cause>",
//   "no asset named "<name>" found in release <tag>" (also for checksums.txt),
//   "downloading checksums: <cause>", "checksums download returned status <n>",
//   "no checksum for "<name>" in checksums.txt",
//   "finding current executable: <cause>",
//   "downloading update: <cause>", "download of <name> returned status <n>",
//   "creating temp file: <cause>", "writing update: <cause>",
//   "checksum mismatch for <name>: expected <hex>, got <hex>",
//   "chmod: <cause>", "keeping the old preview server: <cause>",
//   "replacing executable: <cause>" (both as they were),
//   "replacing executable: <cause>; putting back <preview>: <cause>"
//   (ErrUpdateHalfDone).
// The errors about the assets name the asset they concern.
base::Status SelfUpdate(const SelfUpdateOptions& options);

// SelfUpdate for the running executable and this build's asset.
base::Status selfUpdate(std::string_view current);

// The lower-case hex SHA-256 of `data`.
std::string SHA256Hex(std::string_view data);

// SHA-256 fed piece by piece, for downloads that are not held in memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  // The lower-case hex digest of everything given; call once, at the end.
  std::string HexDigest();

 private:
  ::evp_md_ctx_st* ctx_;
};

// The expected digest of `asset` in a checksums listing (lines of "<hex>
// <name>" or "<hex> *<name>", as sha256sum writes them), lower-cased;
// nothing when the asset has no well-formed line.
std::optional<std::string> ChecksumFor(std::string_view listing, std::string_view asset);

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_SELF_UPDATE_H_
