/*
 * Downloads a release's template archive, checks it against the published digest, unpacks it and
 * moves each template into a versioned folder under the app's config directory. Install drives the
 * steps: the download goes to a Spool that hashes as it writes, the digest is compared before a
 * byte is unpacked, extractTarGz fills a temporary folder, and placeTemplate moves its subfolders
 * into place one by one. Guards remove temporary folders on early returns, so the config directory
 * is not touched until the whole archive has been extracted. The remaining functions work out base
 * addresses and folders, ask for the latest tag and find what is installed.
 */
#include "src/store/installer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/base/file_system.h"
#include "src/base/http.h"
#include "src/base/interrupt.h"
#include "src/base/json_codec.h"
#include "src/store/fileio.h"
#include "src/store/self_update.h"
#include "src/utils/paths.h"

namespace quillet::store {
namespace {

// The one field read from the release response.
struct releaseTag {
  std::string tag_name;
};

}  // namespace
}  // namespace quillet::store

namespace quillet::base {
// The specialization has to stand in the namespace of the primary template and before the call to
// UnmarshalJSON that uses it, which is why the store namespace is closed and reopened around it.
template <>
struct RecordTraits<store::releaseTag> {
  static constexpr std::string_view kName = "releaseTag";
  static constexpr std::string_view kGoType = "store.releaseTag";
  static constexpr auto kFields = std::make_tuple(Field("TagName", "tag_name", &store::releaseTag::tag_name));
};
}  // namespace quillet::base

namespace quillet::store {
namespace {

using base::Errorf;
using base::Fail;
using base::Wrapf;

// Reads an override from the environment, trimming white space at both ends and slashes at the
// end, because callers add their own "/" after it: " host// " gives "host". An unset variable, or
// one with nothing left after trimming, gives the fallback.
std::string baseFromEnv(const char* var, std::string_view fallback) {
  const char* env = std::getenv(var);
  std::string_view v = env != nullptr ? std::string_view(env) : std::string_view();
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && (std::isspace(static_cast<unsigned char>(v.back())) || v.back() == '/')) v.remove_suffix(1);
  return v.empty() ? std::string(fallback) : std::string(v);
}

// A folder that is removed with everything in it when the guard ends.
class TempFolder {
 public:
  TempFolder() = default;
  ~TempFolder() {
    // An empty path means the guard owns nothing: it was not created, creation failed, or Release
    // was called.
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // failure is dropped.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would name the same folder, and whichever guard ended first would delete it under the
  // other.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path is stored only on success, so a failed Create leaves a guard that was empty still
  // empty.
  base::Status Create(const std::string& pattern) {
    auto made = base::MakeTempFolder(pattern);
    if (!made) return Fail(made.error());
    path_ = std::move(*made);
    return {};
  }
  const std::string& path() const { return path_; }
  // Leaves the folder in place (it has been renamed away or is wanted).
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// The download is spooled to an unnamed temporary file so that the archive
// reader can pull from it at its own pace; the name is removed at once, so
// nothing outlives the call even if the process dies.
class Spool {
 public:
  base::Status Open() {
    std::string tmpl = utils::JoinPath(base::TempDir(), "quillet-templates-XXXXXX.tar.gz");
    // The 7 is the length of ".tar.gz", the suffix that mkstemps must leave alone; it replaces the
    // six X's in tmpl with the name it made. The descriptor is closed when this if statement ends,
    // since the stream below opens the file itself.
    if (base::UniqueFd fd(::mkstemps(tmpl.data(), 7)); !fd.valid()) {
      return Fail(base::SysError("open", tmpl, errno));
    }
    // Must come before the unlink: once the name is gone, the open stream is what keeps the data
    // reachable.
    file_.open(tmpl, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    ::unlink(tmpl.c_str());
    if (!file_.is_open()) return Fail(base::Errorf("open {}: cannot open spool file", tmpl));
    return {};
  }
  base::Status Write(std::string_view chunk) {
    // Hashes the same bytes that go to the file, so the digest is ready when the download ends and
    // the file need not be read a second time.
    digest_.Update(chunk);
    file_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!file_) return Fail(base::Error("write download spool: " + ErrnoText(errno)));
    return {};
  }
  // The SHA-256 of everything written; once.
  std::string HexDigest() { return digest_.HexDigest(); }
  // Call after the last Write. A file stream shares one position between reading and writing, so
  // it is flushed and moved back to the start before the archive reader takes over.
  std::istream& Rewind() {
    file_.flush();
    file_.seekg(0);
    return file_;
  }

 private:
  std::fstream file_;
  Sha256 digest_;
};

// Go's io.Copy of a tar entry through the archive reader, bounded.
struct ArchiveSource {
  std::istream* in;
  std::string head;  // bytes read ahead for the gzip header check
  bool head_given = false;
  // Part of the struct, not a local of readSource, because libarchive goes on using the returned
  // block after the callback has returned.
  char buf[64 * 1024];
};

// The read callback for libarchive: it hands out the bytes taken for the header check first, then
// blocks of up to 64 KiB from the stream. A return of 0 means the end of the data and -1 an error.
la_ssize_t readSource(struct archive* a, void* client, const void** out) {
  auto* src = static_cast<ArchiveSource*>(client);
  if (!src->head_given) {
    // Set before the test for emptiness, so the head is offered once at most; sending it twice
    // would corrupt the gzip stream.
    src->head_given = true;
    if (!src->head.empty()) {
      *out = src->head.data();
      return static_cast<la_ssize_t>(src->head.size());
    }
  }
  src->in->read(src->buf, sizeof src->buf);
  std::streamsize n = src->in->gcount();
  // A short last read sets eof and fail but not bad, so it counts as data or a normal end. If
  // bytes did arrive before a hard error, they are delivered first.
  if (n == 0 && src->in->bad()) {
    archive_set_error(a, EIO, "read error");
    return -1;
  }
  *out = src->buf;
  return static_cast<la_ssize_t>(n);
}

// Lets unique_ptr free the reader on all the return paths of extractTarGz.
struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// libarchive returns null when no error text is set, and building a string from null is undefined.
std::string archiveErrorText(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// Writes at most kMaxEntryBytes of the current entry to `target`.
base::Status writeEntry(struct archive* a, const std::string& target, mode_t perm) {
  // Never set-user-ID, set-group-ID, sticky or world-writable.
  mode_t mode = perm & 0775;
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. O_TRUNC means a
  // later entry of the same name replaces the earlier contents. The mode applies only when the
  // file is created, less the umask: 0777 in the archive is masked to 0775, and a umask of 022
  // makes it 0755.
  base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) {
    base::Error cause = base::SysError("open", target, errno);
    return Fail(Wrapf(cause, "failed to create file {}: {}", target, cause));
  }
  char buf[64 * 1024];
  int64_t left = kMaxEntryBytes;
  while (left > 0) {
    // Caps the last request at what is left of the limit: with 1000 bytes left it asks for 1000,
    // not for a full buffer.
    size_t want = static_cast<size_t>(std::min<int64_t>(left, sizeof buf));
    la_ssize_t n = archive_read_data(a, buf, want);
    if (n == 0) break;
    if (n < 0) {
      base::Error cause(archiveErrorText(a));
      return Fail(Wrapf(cause, "failed to write file {}: {}", target, cause));
    }
    // write may take fewer bytes than offered. If 600 of 1000 are taken, the next round offers the
    // 400 from offset 600. An interrupted call is repeated from the same offset.
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd.get(), buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        base::Error cause = base::SysError("write", target, errno);
        return Fail(Wrapf(cause, "failed to write file {}: {}", target, cause));
      }
      off += w;
    }
    left -= n;
  }
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not pass that on.
  if (fd.Close() != 0) {
    base::Error cause = base::SysError("close", target, errno);
    return Fail(Wrapf(cause, "failed to close file {}: {}", target, cause));
  }
  return {};
}

// The names of the folders directly inside `dir`, in byte order.
base::Result<std::vector<std::string>> listFolders(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> names;
  for (base::DirEntry& e : *entries) {
    // Plain files and other entries that are not typed as folders are left out; the order is the
    // one ListDir gives.
    if (e.type == base::DirEntry::Type::kDir) names.push_back(std::move(e.name));
  }
  return names;
}

// Places one extracted template folder at `dest`.
base::Status placeTemplate(const std::string& name, const std::string& version, const std::string& from,
                           const std::string& dest) {
  // A forced replacement first moves the old version aside, so that a failed
  // move can put it back.
  TempFolder backup;
  if (utils::DirExists(dest)) {
    // The backup is made beside dest, so the rename stays within one file system. For version
    // 1.2.0 it is called ".1.2.0.old-" plus six generated characters. Create makes an empty
    // folder, which rename may replace with another folder.
    auto s = backup.Create(utils::JoinPath(utils::ParentDir(dest), "." + version + ".old-XXXXXX"));
    if (s && ::rename(dest.c_str(), backup.path().c_str()) != 0) {
      s = Fail(base::SysError("rename", dest + " " + backup.path(), errno));
    }
    // At this point dest is still in place, and the guard removes the empty backup folder if one
    // was made.
    if (!s) return Fail(Wrapf(s.error(), "failed to remove existing template {}:{}: {}", name, version, s.error()));
  }
  // On a first install the folder named after the template does not exist yet, and the move needs
  // it as the parent.
  if (auto s = utils::EnsureDir(utils::ParentDir(dest)); !s) {
    return Fail(Wrapf(s.error(), "failed to create template directory: {}", s.error()));
  }
  if (auto s = base::MovePath(from, dest); !s) {
    if (!backup.path().empty() && ::rename(backup.path().c_str(), dest.c_str()) == 0) backup.Release();
    return Fail(Wrapf(s.error(), "failed to move template {} to {}: {}", name, dest, s.error()));
  }
  // The old version is deleted only once the new one stands at dest. The removal is done here and
  // not left to the guard, because the guard's destructor drops errors and this one has to reach
  // the caller.
  if (!backup.path().empty()) {
    std::error_code ec;
    std::filesystem::remove_all(backup.path(), ec);
    if (ec) {
      base::Error cause(fmt::format("unlinkat {}: {}", backup.path(), ErrnoText(ec.value())));
      return Fail(Wrapf(cause, "failed to remove existing template {}:{}: {}", name, version, cause));
    }
    backup.Release();
  }
  return {};
}

}  // namespace

std::string GitHubAPIBase() { return baseFromEnv("QUILLET_GITHUB_API_URL", "https://api.github.com"); }

std::string GitHubDownloadBase() { return baseFromEnv("QUILLET_GITHUB_DOWNLOAD_URL", "https://github.com"); }

// An empty string means that no config directory could be determined; Install, FindInstalled and
// VersionedTemplateDir test for it.
std::string ConfigDir() {
  std::string app = utils::AppConfigDir();
  if (app.empty()) return "";
  return utils::JoinPath(app, "templates");
}

// Gives <config dir>/<name>/<version>, or an empty string when there is no config directory.
// Install passes the version without its leading "v", and lookups must do the same to find the
// folder.
std::string VersionedTemplateDir(std::string_view name, std::string_view version) {
  std::string root = ConfigDir();
  if (root.empty()) return "";
  return utils::JoinPath(utils::JoinPath(root, name), version);
}

// Returns the tag as the release states it, leading "v" included if it has one; Install accepts
// both forms.
base::Result<std::string> LatestVersion() {
  std::string url = fmt::format("{}/repos/{}/releases/latest", GitHubAPIBase(), kReleaseRepo);
  auto resp = base::HttpGet(url);
  if (!resp) return Fail(Wrapf(resp.error(), "failed to query latest release: {}", resp.error()));
  // An HTTP error status still counts as a successful call, so it is checked apart from resp
  // itself.
  if (resp->status != 200) return Fail(Errorf("failed to query latest release: HTTP {}", resp->status));
  releaseTag release;
  if (auto st = base::UnmarshalJSON(resp->body, release); !st) {
    return Fail(Wrapf(st.error(), "failed to parse release response: {}", st.error()));
  }
  if (release.tag_name.empty()) return Fail(base::Error("no release tag found"));
  return release.tag_name;
}

base::Status extractTarGz(std::istream& in, std::string_view dest_in) {
  std::error_code ec;
  // The path check below compares text, so dest has to be absolute and in cleaned form first.
  std::string dest = utils::CleanPath(std::filesystem::absolute(std::string(dest_in), ec).string());

  // Go's gzip reader checks the header before anything else; libarchive
  // would quietly read a plain tar stream too.
  auto src = std::make_unique<ArchiveSource>();
  src->in = &in;
  // Ten bytes is the fixed part of a gzip header. They are consumed from the stream here and kept
  // in head, from which readSource replays them to libarchive. No bytes at all and one to nine
  // bytes give different errors.
  src->head.resize(10);
  in.read(src->head.data(), 10);
  src->head.resize(static_cast<size_t>(in.gcount()));
  if (src->head.empty()) return Fail(base::Error("failed to create gzip reader: EOF"));
  if (src->head.size() < 10) return Fail(base::Error("failed to create gzip reader: unexpected EOF"));
  // The two gzip magic bytes, then compression method 8, which is deflate. The casts matter
  // because 0x8b would be negative in a signed char.
  if (static_cast<unsigned char>(src->head[0]) != 0x1f || static_cast<unsigned char>(src->head[1]) != 0x8b ||
      src->head[2] != 8) {
    return Fail(base::Error("failed to create gzip reader: gzip: invalid header"));
  }

  // Declared after src so that it is destroyed first; the reader holds a pointer to src.
  std::unique_ptr<struct archive, ArchiveDeleter> a(archive_read_new());
  // With just the gzip filter and the tar format enabled, libarchive does not recognise other
  // kinds of archive.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), src.get(), nullptr, readSource, nullptr) != ARCHIVE_OK) {
    return Fail(base::Error("failed to create gzip reader: " + archiveErrorText(a.get())));
  }

  while (true) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    // The one successful way out of the loop; errors leave whatever was already unpacked in dest,
    // for the caller to remove.
    if (r == ARCHIVE_EOF) return {};
    // A warning still comes with a usable entry, so extraction goes on.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      base::Error cause(archiveErrorText(a.get()));
      return Fail(Wrapf(cause, "failed to read tar entry: {}", cause));
    }
    const char* raw = archive_entry_pathname(entry);
    // The plain name can be null when it cannot be converted to the current locale; the UTF-8 form
    // is tried next, and then an empty name is used.
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    std::string name = raw != nullptr ? raw : "";

    std::string target = utils::JoinPath(dest, utils::CleanPath(name));
    // The compared prefix ends in a slash so that a sibling does not pass: with dest /tmp/t,
    // /tmp/t/a is accepted and /tmp/t2/a is not. A dest of "/" already ends in one and gets no
    // second. One refused entry ends the whole extraction.
    if (target != dest && !target.starts_with(dest == "/" ? dest : dest + "/")) {
      return Fail(Errorf("invalid tar entry path: {}", name));
    }

    // libarchive reports a tar hard link as a regular file, so the file branch below also requires
    // that no link target is set.
    mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      if (auto s = utils::EnsureDir(target); !s) {
        return Fail(Wrapf(s.error(), "failed to create directory {}: {}", target, s.error()));
      }
    } else if (type == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
      // An archive may list a file without an entry for its folder, or before it.
      if (auto s = utils::EnsureDir(utils::ParentDir(target)); !s) {
        return Fail(Wrapf(s.error(), "failed to create parent directory: {}", s.error()));
      }
      if (auto s = writeEntry(a.get(), target, archive_entry_perm(entry)); !s) return s;
    }
    // Links, devices, FIFOs and the rest are skipped; the reader moves past
    // their data (and past what was not copied of a large file) by itself.
  }
}

// Looks for a subfolder named `version` in each template's folder. An empty version, a missing
// config directory or an unreadable one all give an empty list, not an error.
std::vector<InstalledTemplate> FindInstalled(std::string_view version) {
  std::vector<InstalledTemplate> found;
  std::string root = ConfigDir();
  if (root.empty() || version.empty()) return found;
  auto names = listFolders(root);
  if (!names) return found;
  for (const std::string& name : *names) {
    std::string dir = VersionedTemplateDir(name, version);
    if (utils::DirExists(dir)) found.push_back(InstalledTemplate{name, std::string(version), dir});
  }
  return found;
}

base::Result<std::vector<InstalledTemplate>> Install(const InstallOptions& options) {
  if (options.version.empty()) return Fail(base::Error("version is required"));
  // "1.2.0" and "v1.2.0" both give the tag "v1.2.0" for the download and the version "1.2.0" for
  // the folder name.
  std::string tag = options.version.starts_with('v') ? options.version : "v" + options.version;
  std::string version = tag.substr(1);
  // Checked before the download, since without a config directory there is nowhere to put the
  // result.
  if (ConfigDir().empty()) return Fail(base::Error("could not determine config directory"));

  std::string url =
      fmt::format("{}/{}/releases/download/{}/{}", GitHubDownloadBase(), kReleaseRepo, tag, kTemplatesAsset);
  Spool spool;
  // Opened before the request because the callback below writes each chunk to it as it arrives; a
  // failed write is returned from the callback as an error.
  if (auto s = spool.Open(); !s) return Fail(Wrapf(s.error(), "failed to download templates: {}", s.error()));
  auto resp = base::HttpGet(url, [&](std::string_view chunk) { return spool.Write(chunk); });
  if (!resp) return Fail(Wrapf(resp.error(), "failed to download templates: {}", resp.error()));
  if (resp->status != 200) return Fail(Errorf("failed to download templates: HTTP {} (url: {})", resp->status, url));

  // Templates are code: nothing is unpacked that does not match the
  // release's published digest.
  std::string sums_url = fmt::format("{}/{}/releases/download/{}/{}", GitHubDownloadBase(), kReleaseRepo, tag,
                                     kChecksumsAsset);
  auto sums = base::HttpGet(sums_url);
  if (!sums) return Fail(Wrapf(sums.error(), "failed to verify templates: {}", sums.error()));
  if (sums->status != 200) {
    return Fail(Errorf("failed to verify templates: {}: HTTP {} (url: {})", kChecksumsAsset, sums->status, sums_url));
  }
  auto expected = ChecksumFor(sums->body, kTemplatesAsset);
  // An archive with no listed checksum is refused, just like one that does not match.
  if (!expected) {
    return Fail(Errorf("failed to verify templates: no checksum for {} in {}", kTemplatesAsset, kChecksumsAsset));
  }
  // The digest can be taken once, so it is kept in `got` for both the comparison and the message.
  if (std::string got = spool.HexDigest(); got != *expected) {
    return Fail(Errorf("failed to verify templates: checksum mismatch for {}: expected {}, got {}", kTemplatesAsset,
                       *expected, got));
  }

  // Ends with this function, so the unpacked files that were not moved out, including skipped
  // templates, are removed on all return paths.
  TempFolder tmp;
  if (auto s = tmp.Create(utils::JoinPath(base::TempDir(), "quillet-templates-XXXXXX")); !s) {
    return Fail(Wrapf(s.error(), "failed to create temp directory: {}", s.error()));
  }
  auto tmp_cleanup = base::InterruptCleanup::Path(tmp.path());
  if (auto s = extractTarGz(spool.Rewind(), tmp.path()); !s) {
    return Fail(Wrapf(s.error(), "failed to extract templates: {}", s.error()));
  }
  // Each top-level folder of the archive is taken as one template and its name as the template's
  // name; files at the top level are ignored.
  auto names = listFolders(tmp.path());
  if (!names) return Fail(Wrapf(names.error(), "failed to read extracted templates: {}", names.error()));

  std::vector<InstalledTemplate> placed;
  for (const std::string& name : *names) {
    std::string dest = VersionedTemplateDir(name, version);
    // Without force, a version that is already there is left alone and is absent from the result.
    // An empty result is therefore a success, for instance when all templates were present.
    if (utils::DirExists(dest) && !options.force) continue;
    // A failure stops here, and templates placed in earlier rounds stay installed.
    if (auto s = placeTemplate(name, version, tmp.path() + "/" + name, dest); !s) return Fail(s.error());
    placed.push_back(InstalledTemplate{name, version, dest});
  }
  return placed;
}

}  // namespace quillet::store
