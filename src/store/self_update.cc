/*
 * Replaces the installed program and its preview server with the latest GitHub release. SelfUpdate
 * reads the release record, stops if its tag equals the current version, and looks up the download
 * address and published SHA-256 of both programs. Both are then downloaded to temporary files and
 * verified before the first rename, so a failure up to that point leaves the installed pair alone.
 * The preview server is renamed into place first and the main program second; if the second rename
 * fails, a hard link to the old server is used to undo the first. Guard objects remove the
 * temporary names on each return path.
 */
#include "src/store/self_update.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/http.h"
#include "src/base/interrupt.h"
#include "src/base/json_codec.h"
#include "src/base/slice.h"
#include "src/store/fileio.h"
#include "src/store/installer.h"
#include "src/utils/paths.h"

namespace quillet::store {
namespace {

// Holds the two fields of a release asset that the update needs; the member names follow the JSON
// keys.
struct releaseAsset {
  std::string name;
  std::string browser_download_url;
};

struct releaseInfo {
  std::string tag_name;
  base::Slice<releaseAsset> assets;
};

}  // namespace
}  // namespace quillet::store

namespace quillet::base {
// A specialization has to stand in the namespace of its template and be declared before
// UnmarshalJSON uses it, hence the break in the store namespace here. Each Field ties a JSON key
// to the member that receives it.
template <>
struct RecordTraits<store::releaseAsset> {
  static constexpr std::string_view kName = "releaseAsset";
  static constexpr std::string_view kGoType = "store.releaseAsset";
  static constexpr auto kFields =
      std::make_tuple(Field("Name", "name", &store::releaseAsset::name),
                      Field("BrowserDownloadURL", "browser_download_url", &store::releaseAsset::browser_download_url));
};
template <>
struct RecordTraits<store::releaseInfo> {
  static constexpr std::string_view kName = "releaseInfo";
  static constexpr std::string_view kGoType = "store.releaseInfo";
  static constexpr auto kFields = std::make_tuple(Field("TagName", "tag_name", &store::releaseInfo::tag_name),
                                                  Field("Assets", "assets", &store::releaseInfo::assets));
};
}  // namespace quillet::base

namespace quillet::store {
namespace {

using base::Errorf;
using base::Fail;
using base::Wrapf;

// The kernel's link names the real file even when the program was started through a symbolic link,
// so the later rename replaces the file and not the link. readlink adds no terminating zero, so
// the string is built from the returned length.
base::Result<std::string> runningExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Fail(base::SysError("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<size_t>(n));
}

// The folder for the new executable: the temporary folder when it shares a
// file system with the executable (so the rename works), else the
// executable's own folder.
std::string stagingDir(const std::string& executable) {
  std::string tmp = base::TempDir();
  std::string exe_dir = utils::ParentDir(executable);
  struct stat a, b;
  // Equal st_dev values mean one file system. If either stat fails the answer is unknown, and the
  // executable's own folder is taken.
  if (::stat(tmp.c_str(), &a) == 0 && ::stat(exe_dir.c_str(), &b) == 0 && a.st_dev == b.st_dev) return tmp;
  return exe_dir;
}

// The casts matter: isspace is undefined for a negative char, which bytes above 127 can be.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Finds one file's digest in a listing with lines such as "<64 hex digits>  quillet-linux-amd64".
// Lines without a blank, with another name or with a digest of another length are passed over, so
// digests of a different size for the same file do no harm. The first line that fits decides: a
// character in it that is not hex ends the search with no result.
std::optional<std::string> ChecksumFor(std::string_view listing, std::string_view asset) {
  while (!listing.empty()) {
    size_t nl = listing.find('\n');
    std::string_view line = trim(listing.substr(0, nl));
    // A last line without a newline leaves an empty rest, which ends the loop.
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    size_t sp = line.find_first_of(" \t");
    if (sp == std::string_view::npos) continue;
    std::string_view hex = line.substr(0, sp);
    std::string_view name = trim(line.substr(sp));
    // Checksum tools put "*" before the name of a file read in binary mode; it is not part of the
    // name.
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name != asset || hex.size() != 64) continue;
    std::string digest;
    for (char c : hex) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      // HexDigest gives lowercase and stage compares the two as text, so an uppercase listing has
      // to be lowered here.
      digest.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return digest;
  }
  return std::nullopt;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

// Finishes the running hash, so call it once, after the last Update. Each byte becomes two digits,
// high half first: 0x3c gives "3c".
std::string Sha256::HexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

namespace {

// A temporary file whose name is removed when the guard ends, unless it was
// renamed away.
class TempFile {
 public:
  ~TempFile() {
    fd_.Reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  base::Status Create(const std::string& dir) {
    std::string tmpl = utils::JoinPath(dir, "quillet-update-XXXXXX");
    // mkstemp writes the chosen name over the X's in `tmpl`. path_ is set only once that succeeds,
    // so that the destructor has nothing to unlink after a failure.
    fd_.Reset(::mkstemp(tmpl.data()));
    if (!fd_.valid()) return Fail(base::SysError("open", tmpl, errno));
    path_ = tmpl;
    // Destructors do not run when a signal ends the process, so the name is also registered for
    // cleanup on interrupt.
    cleanup_ = base::InterruptCleanup::Path(path_);
    return {};
  }
  // write may take fewer bytes than it was given: if 1000 of 4096 are taken, the loop goes on with
  // the other 3096. A call broken off by a signal is repeated.
  base::Status Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(base::SysError("write", path_, errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  // Moves the descriptor out first, so it is closed on each way out while path_ stays for the
  // later chmod and rename. The sync brings the bytes to disk before the rename can put them under
  // the program's name; EINVAL means the file does not support syncing and is let through. Closing
  // can report a late write error, so its result counts too.
  base::Status Close() {
    base::UniqueFd fd = std::move(fd_);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return Fail(base::SysError("sync", path_, errno));
    if (fd.Close() != 0) return Fail(base::SysError("close", path_, errno));
    return {};
  }
  bool open() const { return fd_.valid(); }
  const std::string& path() const { return path_; }
  // Call this once the file has been renamed away. The old name is free by then, and neither guard
  // may remove whatever takes it next.
  void Release() {
    path_.clear();
    cleanup_.Release();
  }

 private:
  base::UniqueFd fd_;
  std::string path_;
  base::InterruptCleanup cleanup_;
};

void printStderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// "<os>-<arch>" of this build, in the naming of the release assets.
std::string platformSuffix() {
#if defined(__APPLE__)
  constexpr const char* kOS = "darwin";
#elif defined(_WIN32)
  constexpr const char* kOS = "windows";
#elif defined(__FreeBSD__)
  constexpr const char* kOS = "freebsd";
#else
  // A system not named above counts as Linux.
  constexpr const char* kOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr const char* kArch = "arm64";
#elif defined(__i386__)
  constexpr const char* kArch = "386";
#elif defined(__arm__)
  constexpr const char* kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr const char* kArch = "riscv64";
#else
  // A processor not listed gives a name such as "linux-unknown", and the update then fails when
  // the release has no asset of that name.
  constexpr const char* kArch = "unknown";
#endif
  return fmt::format("{}-{}", kOS, kArch);
}

// One executable of the update: where it goes, its asset, and the verified
// download waiting beside it.
struct Replacement {
  std::string target;
  std::string asset;
  std::string url;
  std::string expected;  // hex SHA-256 from the checksums listing
  TempFile staged;
};

// Downloads `r.url` into a temporary file and checks its digest and mode.
base::Status stage(Replacement& r) {
  Sha256 digest;
  std::optional<base::Error> local_error;  // raised by the sink, returned as is
  // Takes the body piece by piece, so the program is not held in memory as a whole. The file is
  // made at the first piece, and the digest covers the same bytes in the same order as they are
  // written.
  auto write = [&](std::string_view chunk) -> base::Status {
    if (!r.staged.open() && r.staged.path().empty()) {
      if (auto st = r.staged.Create(stagingDir(r.target)); !st) {
        local_error = Wrapf(st.error(), "creating temp file: {}", st.error());
        return Fail(*local_error);
      }
    }
    digest.Update(chunk);
    if (auto st = r.staged.Write(chunk); !st) {
      local_error = Wrapf(st.error(), "writing update: {}", st.error());
      return Fail(*local_error);
    }
    return {};
  };
  auto download = base::HttpGet(r.url, write);
  // Looked at before the download's own result, so that a full disk is reported as such and not as
  // a failed download.
  if (local_error) return Fail(*local_error);
  if (!download) return Fail(Wrapf(download.error(), "downloading update: {}", download.error()));
  // Body bytes may already be staged when the status is checked; the TempFile guard removes them
  // on this return.
  if (download->status != 200) return Fail(Errorf("download of {} returned status {}", r.asset, download->status));
  if (r.staged.path().empty()) {
    // An empty body never reached the sink.
    if (auto st = write(""); !st) return st;
  }
  if (auto st = r.staged.Close(); !st) return Fail(Wrapf(st.error(), "writing update: {}", st.error()));

  std::string got = digest.HexDigest();
  if (got != r.expected) {
    return Fail(Errorf("checksum mismatch for {}: expected {}, got {}", r.asset, r.expected, got));
  }
  // mkstemp makes the file readable and writable for its owner alone, so it needs its program mode
  // before it is renamed into place.
  if (::chmod(r.staged.path().c_str(), 0755) != 0) {
    base::Error cause = base::SysError("chmod", r.staged.path(), errno);
    return Fail(Wrapf(cause, "chmod: {}", cause));
  }
  return {};
}

// A second name for an existing file, in its folder, removed when the guard
// ends; nothing when the file does not exist. Putting it back under the
// file's name (a rename) leaves nothing to remove.
class HardLinkBackup {
 public:
  ~HardLinkBackup() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  base::Status Create(const std::string& file) {
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as present even if its target is
    // missing. A missing file is no error: exists() then stays false, which tells SelfUpdate to
    // undo by removing the new file.
    if (::lstat(file.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return Fail(base::SysError("stat", file, errno));
    }
    // mkstemp finds a free name; the placeholder it creates makes way for
    // the link at once.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string tmpl = utils::JoinPath(utils::ParentDir(file), ".quillet-previous-XXXXXX");
      base::UniqueFd fd(::mkstemp(tmpl.data()));
      if (!fd.valid()) return Fail(base::SysError("open", tmpl, errno));
      ::unlink(tmpl.c_str());
      if (::link(file.c_str(), tmpl.c_str()) == 0) {
        path_ = tmpl;
        cleanup_ = base::InterruptCleanup::Path(path_);
        return {};
      }
      // Between the unlink and the link another process may take the name. That case gets a fresh
      // name, up to ten times; other errors end the attempt.
      if (errno != EEXIST) return Fail(base::SysError("link", file + " " + tmpl, errno));
    }
    return Fail(Errorf("link {}: no free name beside it", file));
  }
  bool exists() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  base::InterruptCleanup cleanup_;
};

}  // namespace

std::string SelfUpdateAssetName() { return "quillet-" + platformSuffix(); }

std::string PreviewAssetName() { return std::string(kPreviewProgram) + "-" + platformSuffix(); }

std::string SHA256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

base::Status SelfUpdate(const SelfUpdateOptions& options) {
  auto print = options.print ? options.print : printStderr;

  std::string url = fmt::format("{}/repos/{}/releases/latest", GitHubAPIBase(), kReleaseRepo);
  auto resp = base::HttpGet(url);
  if (!resp) return Fail(Wrapf(resp.error(), "fetching release info: {}", resp.error()));
  if (resp->status != 200) return Fail(Errorf("GitHub API returned status {}", resp->status));
  releaseInfo release;
  if (auto st = base::UnmarshalJSON(resp->body, release); !st) {
    return Fail(Wrapf(st.error(), "parsing release info: {}", st.error()));
  }

  // Tags may carry a leading "v" or not: current "1.4.0" matches both "v1.4.0" and "1.4.0". This
  // is a test for equality, not order, so a tag that differs counts as an update.
  if (release.tag_name == "v" + options.current || release.tag_name == options.current) {
    print("already up to date\n");
    return {};
  }

  // The first asset of the name decides. If it has no address, the search stops with the same
  // error as for a missing one.
  auto findAsset = [&](std::string_view name) -> base::Result<std::string> {
    for (const auto& a : release.assets) {
      if (a.name != name) continue;
      if (a.browser_download_url.empty()) break;
      return a.browser_download_url;
    }
    return Fail(Errorf("no asset named {} found in release {}", base::GoQuote(name), release.tag_name));
  };

  std::string executable = options.executable;
  if (executable.empty()) {
    auto exe = runningExecutable();
    if (!exe) return Fail(Wrapf(exe.error(), "finding current executable: {}", exe.error()));
    executable = *exe;
  }
  Replacement programs[2];
  Replacement& quillet = programs[0];
  Replacement& preview = programs[1];
  quillet.target = executable;
  quillet.asset = options.asset_name.empty() ? SelfUpdateAssetName() : options.asset_name;
  preview.target = options.preview_executable.empty()
                       ? utils::JoinPath(utils::ParentDir(executable), kPreviewProgram)
                       : options.preview_executable;
  preview.asset = options.preview_asset_name.empty() ? PreviewAssetName() : options.preview_asset_name;
  // Both assets must be in the release. One that lacks either is refused here, before a program is
  // downloaded.
  for (Replacement& r : programs) {
    auto found = findAsset(r.asset);
    if (!found) return Fail(found.error());
    r.url = std::move(*found);
  }

  // Downloaded code is installed only when it matches the published digest.
  auto sums_url = findAsset(kChecksumsAsset);
  if (!sums_url) return Fail(sums_url.error());
  auto sums = base::HttpGet(*sums_url);
  if (!sums) return Fail(Wrapf(sums.error(), "downloading checksums: {}", sums.error()));
  if (sums->status != 200) return Fail(Errorf("checksums download returned status {}", sums->status));
  for (Replacement& r : programs) {
    auto expected = ChecksumFor(sums->body, r.asset);
    if (!expected) return Fail(Errorf("no checksum for {} in {}", base::GoQuote(r.asset), kChecksumsAsset));
    r.expected = std::move(*expected);
  }

  // Both downloads are verified before either program is touched.
  for (Replacement& r : programs) {
    if (auto st = stage(r); !st) return st;
  }

  // quillet last: the program a user runs is replaced once its preview
  // server is in place, and the old preview server can be put back.
  HardLinkBackup previous_preview;
  if (auto st = previous_preview.Create(preview.target); !st) {
    return Fail(Wrapf(st.error(), "keeping the old preview server: {}", st.error()));
  }
  // A rename swaps the target in one step: others see the old file or the new one, and a process
  // already running keeps the old. Release follows only on success, so after a failure the guard
  // still removes the staged file.
  auto replace = [](Replacement& r) -> base::Status {
    if (::rename(r.staged.path().c_str(), r.target.c_str()) != 0) {
      base::Error cause = base::SysError("rename", r.staged.path() + " " + r.target, errno);
      return Fail(Wrapf(cause, "replacing executable: {}", cause));
    }
    r.staged.Release();
    return {};
  };
  // Nothing has changed yet if this fails, so there is nothing to undo.
  if (auto st = replace(preview); !st) return st;
  if (auto st = replace(quillet); !st) {
    // Back to the pair as it was: the old preview server, or none.
    int rc = previous_preview.exists() ? ::rename(previous_preview.path().c_str(), preview.target.c_str())
                                       : ::unlink(preview.target.c_str());
    // The undo worked and the old pair is back, so the caller gets the error of the failed rename
    // alone.
    if (rc == 0) return st;
    base::Error undo = base::SysError(previous_preview.exists() ? "rename" : "remove", preview.target, errno);
    // Wraps ErrUpdateHalfDone so that callers can tell this state from an update that changed
    // nothing. The text carries both the failed replacement and the failed undo.
    return Fail(Wrapf(ErrUpdateHalfDone, "{}; putting back {}: {}", st.error(), preview.target, undo));
  }
  print(fmt::format("updated: v{} -> {}\n", options.current, release.tag_name));
  return {};
}

// Sets just the current version; the empty options make SelfUpdate choose the running executable,
// the preview server beside it and the asset names of this platform.
base::Status selfUpdate(std::string_view current) {
  SelfUpdateOptions options;
  options.current = std::string(current);
  return SelfUpdate(options);
}

}  // namespace quillet::store
