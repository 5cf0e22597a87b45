/*
 * Packs lists of entries into gzip-compressed tar archives held in a string, and publishes such
 * archives on a local HTTP server under release-style paths. BuildTarGz makes the bytes;
 * ServeArchive hashes them and registers both the archive and a matching checksum text.
 * Constructing a FakeGitHub points environment variables at its own folder and server, so it has
 * to exist before the code under test reads them.
 */
#include "src/store/installer_testing.h"

#include <filesystem>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "src/store/self_update.h"

namespace quillet::store::testing {
namespace {

// Write callback for libarchive: client is the string given to archive_write_open. Returning len
// reports the whole block as consumed; a smaller count would make libarchive offer the rest again.
la_ssize_t appendTo(struct archive*, void* client, const void* buf, size_t len) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), len);
  return static_cast<la_ssize_t>(len);
}

}  // namespace

std::string BuildTarGz(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // Without this, libarchive pads the last block to the full block size, leaving filler bytes
  // after the gzip stream.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const TarEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.perm);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header comes before the data and records its length, so the size must be set
        // before archive_write_header.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::kDir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Kind::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The link target, not the file type, makes this a hard link: the type stays that of a
        // regular file, and no size or data follows.
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Kind::kFifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case TarEntry::Kind::kCharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
    }
    if (archive_write_header(a, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    // For links, content holds the target and must not be written as data. An empty file is
    // complete with its header alone.
    if (e.kind == TarEntry::Kind::kFile && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing pushes the end-of-archive marker and the gzip trailer through appendTo, so out is
  // complete only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string SampleTemplatesArchive() {
  return BuildTarGz({
      File("README.md", "# Templates\n"),
      Dir("modern-html/"),
      File("modern-html/metadata.yml", "name: modern-html\nformat: html\n"),
      File("modern-html/template.html", "<!DOCTYPE html><html>{{.Contact.Name}}</html>\n"),
      Dir("classic-latex/"),
      File("classic-latex/metadata.yml", "name: classic-latex\nformat: latex\n"),
      File("classic-latex/template.tex", "\\documentclass{article}{{.Contact.Name}}\n"),
  });
}

FakeGitHub::FakeGitHub()
    : xdg_("XDG_CONFIG_HOME", root_.Join("config")),
      tmp_("TMPDIR", root_.Join("tmp")),
      api_("QUILLET_GITHUB_API_URL", server_.url()),
      download_("QUILLET_GITHUB_DOWNLOAD_URL", server_.url()) {
  // Setting TMPDIR does not create the folder, and TempLeftovers would throw if it were missing.
  std::filesystem::create_directories(root_.Join("tmp"));
}

void FakeGitHub::ServeArchive(const std::string& tag, std::string body) {
  // The hash has to be taken before the next statement moves body away.
  ServeChecksums(tag, SHA256Hex(body) + "  templates.tar.gz\n");
  server_.Serve(ArchivePath(tag), 200, std::move(body));
}

void FakeGitHub::ServeChecksums(const std::string& tag, std::string text) {
  server_.Serve(ChecksumsPath(tag), 200, std::move(text));
}

std::string FakeGitHub::ChecksumsPath(const std::string& tag) {
  return "/tovad/quillet/releases/download/" + tag + "/checksums.txt";
}

void FakeGitHub::ServeLatest(std::string json, int status) {
  server_.Serve(LatestPath(), status, std::move(json), "application/json");
}

std::string FakeGitHub::ArchivePath(const std::string& tag) {
  return "/tovad/quillet/releases/download/" + tag + "/templates.tar.gz";
}

std::string FakeGitHub::LatestPath() { return "/repos/tovad/quillet/releases/latest"; }

// Lists only the top level, in whatever order the file system gives, so compare several names
// without relying on their order.
std::vector<std::string> FakeGitHub::TempLeftovers() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_.Join("tmp"))) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

}  // namespace quillet::store::testing
