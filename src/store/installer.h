// The template installer: finds the latest release, downloads a release's
// templates.tar.gz, checks it against the release's checksums.txt, unpacks it
// safely into a temporary folder and moves each template folder to
// templates/<name>/<version> under the application folder.
// Recording what was placed in config.yaml is the caller's job.
//
//   auto placed = store::Install({.version = "v1.4.0", .force = false});
//   // [{modern-html, 1.4.0, ~/.config/quillet/templates/modern-html/1.4.0}, ...]
//
// The release hosts are https://api.github.com and https://github.com; the
// environment variables QUILLET_GITHUB_API_URL and QUILLET_GITHUB_DOWNLOAD_URL
// replace them (a base address such as http://127.0.0.1:8080 for a mirror or
// a test server; the request paths are appended unchanged).
#ifndef QUILLET_SRC_STORE_INSTALLER_H_
#define QUILLET_SRC_STORE_INSTALLER_H_

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace quillet::store {

// The repository whose releases carry the templates and the program.
inline constexpr std::string_view kReleaseRepo = "tovad/quillet";

// The release's templates archive.
inline constexpr std::string_view kTemplatesAsset = "templates.tar.gz";

// At most this many bytes of one archive entry are written; the rest of a
// larger entry is skipped without an error.
inline constexpr int64_t kMaxEntryBytes = 50 * 1024 * 1024;

struct InstallOptions {
  // The release tag, with or without its leading v. Required.
  std::string version;
  // Replace versions that are already installed.
  bool force = false;
};

struct InstalledTemplate {
  // The archive's top-level folder name.
  std::string name;
  // Without the leading v.
  std::string version;
  // The absolute folder it was moved to.
  std::string path;
};

// The base addresses of the GitHub REST API and of release downloads, from
// the override variables when they are set (surrounding white space and
// trailing slashes dropped), else GitHub's own.
std::string GitHubAPIBase();
std::string GitHubDownloadBase();

// templates/ under the application folder, or "" when that folder cannot be
// determined.
std::string ConfigDir();

// ConfigDir()/<name>/<version>, or "" when ConfigDir() is. `version` is used
// as given (callers pass it without the leading v).
std::string VersionedTemplateDir(std::string_view name, std::string_view version);

// The latest release's tag as published (for example v1.4.0). Errors:
//   "failed to query latest release: <transport error>"
//   "failed to query latest release: HTTP <status>"
//   "failed to parse release response: <decode error>"
//   "no release tag found"
base::Result<std::string> LatestVersion();

// Downloads the release's templates.tar.gz and its checksums.txt (both from
// <download base>/tovad/quillet/releases/download/<tag>/), refuses an archive
// whose SHA-256 is not the one listed:
//   "failed to verify templates: checksums.txt: HTTP <n> (url: <url>)"
//   "failed to verify templates: no checksum for templates.tar.gz in checksums.txt"
//   "failed to verify templates: checksum mismatch for templates.tar.gz: expected <hex>, got <hex>"
// then unpacks it into a temporary
// "quillet-templates-*" folder (removed again on every path) and moves each
// top-level folder, in name order, to VersionedTemplateDir(name, version).
// A version already installed is skipped unless `force` is set; a forced
// replacement keeps the old folder until the new one is in place and puts it
// back when the move fails. When the temporary folder is on another file
// system, the folder is copied next to its destination and renamed into
// place, so a destination never holds half a template. Top-level files of
// the archive are ignored. Returns the templates placed (empty when every
// version was already there). A failure stops at that template: the ones
// moved before it stay installed, but only the error is returned.
base::Result<std::vector<InstalledTemplate>> Install(const InstallOptions& options);

// The templates that have a folder for `version` (without the leading v)
// under ConfigDir(), in name order, whether or not they are registered.
std::vector<InstalledTemplate> FindInstalled(std::string_view version);

// Unpacks the gzip-compressed tar stream `in` below `dest`:
//   - an entry whose cleaned name leads outside `dest` fails the whole
//     extraction ("invalid tar entry path: <name>"); an absolute name is
//     taken relative to `dest`;
//   - directories are created with mode 0755; regular files with the entry's
//     permission bits less set-user-ID, set-group-ID, sticky and
//     world-writable (and the umask), at most kMaxEntryBytes of each;
//   - links (symbolic and hard), devices, FIFOs and every other entry type
//     are skipped.
// What was written before a failure stays; callers extract into a
// temporary folder.
base::Status extractTarGz(std::istream& in, std::string_view dest);

}  // namespace quillet::store

#endif  // QUILLET_SRC_STORE_INSTALLER_H_
