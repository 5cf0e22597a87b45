/*
 * Gives tests temporary folders, file helpers and guards that change an environment variable or
 * the current folder and put it back when destroyed. Both guards alter state of the whole process,
 * so nested ones have to end in reverse order, as local variables do.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace quillet::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that tests comparing resolved paths see the same spelling.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure without throwing a filesystem error, which
  // must not leave a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// An absolute rel replaces the folder instead of being added to it.
std::string TempDir::Join(std::string_view rel) const { return (path_ / rel).string(); }

std::string TempDir::WriteFile(std::string_view rel, std::string_view content) const {
  std::filesystem::path p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened gives an empty string, just like an empty file.
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Saved before the change, as setenv may invalidate the pointer. old_ stays unset for a missing
  // variable, which keeps that case apart from an empty value.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

void PlaceFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  // /proc/self/exe names the running executable through a link of its own.
  std::filesystem::path source = std::filesystem::canonical(from, ec);
  if (ec) return;
  // A hard link avoids copying the data but cannot cross file systems; the error is then cleared
  // and a real copy made.
  std::filesystem::create_hard_link(source, to, ec);
  if (!ec) return;
  ec.clear();
  std::filesystem::copy_file(source, to, ec);
}

void PlaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  PlaceFile(from, to, ec);
  if (ec) throw std::filesystem::filesystem_error("cannot place file", from, to, ec);
}

// The old folder is read in the initializer, before the body changes it.
ScopedCwd::ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

}  // namespace quillet::testing
