/*
 * Turns user-given paths into clean absolute ones and searches for assets. CleanPath is the base:
 * JoinPath ends in it, and the resolving functions build on both, adding the environment and the
 * working folder. ResolveAssetPath collects an ordered list of candidates and then asks the file
 * system about them one by one. Failures travel up as base::Result errors, except that
 * AppConfigDir turns them into "" and the asset search passes over a source it cannot determine.
 */
#include "src/utils/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "src/base/syserror.h"

namespace quillet::utils {

namespace {

// Text of nothing but white space becomes "", which lets a blank environment variable count as
// unset.
std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string envTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? trimSpace(v) : std::string();
}

base::Result<std::string> workingDir() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) {
    return base::Fail(base::Errorf("getwd: {}", base::ErrnoText(errno)));
  }
  // getcwd ends the path with a NUL inside a buffer of PATH_MAX bytes. Without the cut the
  // remaining NULs would stay part of the string and of every path joined to it.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// A string_view need not end in NUL, which stat requires, hence the copy.
int statPath(std::string_view path, struct stat* st) {
  std::string p(path);
  return ::stat(p.c_str(), st);
}

}  // namespace

// Keeps the parts as a stack of views into `path`: "a/b/../c" pushes a and b, pops b, pushes c and
// gives "a/c".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." survives only at the start of a relative path: "../../x" keeps both, while in
      // "/../x" it is dropped because the root is its own parent.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Reached by relative paths that cancel out, such as "a/..".
  if (out.empty()) return ".";
  return out;
}

std::string ParentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Empty elements are left out before joining, or "" and "x" would become the absolute "/x".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return CleanPath(s);
}

base::Result<std::string> UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Fail(base::Error("$HOME is not defined"));
  return std::string(home);
}

base::Result<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return base::Fail(base::Error("path in $XDG_CONFIG_HOME is relative"));
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return base::Fail(base::Error("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  }
  return std::string(home) + "/.config";
}

base::Result<std::string> ResolvePath(std::string_view path) {
  if (path.empty()) return std::string();
  std::string p(path);
  if (p[0] == '~') {
    auto home = UserHomeDir();
    if (!home) return base::Fail(home.error());
    // For "~/cv" the rest is "/cv"; the doubled slash this makes is cleaned away by JoinPath.
    p = JoinPath(*home, std::string_view(p).substr(1));
  }
  // Tested after the "~" step, so a relative $HOME is made absolute as well.
  if (p[0] != '/') {
    auto wd = workingDir();
    if (!wd) return base::Fail(wd.error());
    p = JoinPath(*wd, p);
  }
  return CleanPath(p);
}

base::Result<std::string> GetExecutableDir() {
  std::string buf(PATH_MAX, '\0');
  // readlink writes no NUL; its return value is the only length there is.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n < 0) return base::Fail(base::Errorf("readlink /proc/self/exe: {}", base::ErrnoText(errno)));
  buf.resize(static_cast<size_t>(n));
  char* real = ::realpath(buf.c_str(), nullptr);
  if (real == nullptr) return base::Fail(base::SysError("lstat", buf, errno));
  std::string resolved(real);
  std::free(real);
  return ParentDir(resolved);
}

std::string AppConfigDir() {
  auto dir = UserConfigDir();
  if (!dir) return "";
  return JoinPath(*dir, "quillet");
}

base::Result<std::string> ResolveAssetPath(std::string_view rel_in) {
  if (rel_in.empty()) return std::string();
  std::string rel = CleanPath(rel_in);
  struct stat st;
  // An absolute path that does not exist falls through and is looked for below each candidate
  // folder, "/templates/x" as "<folder>/templates/x".
  if (rel[0] == '/' && statPath(rel, &st) == 0) return rel;

  std::vector<std::string> candidates;
  std::string templates_dir = envTrimmed("RESUME_TEMPLATES_DIR");
  // A templates folder that is set shuts out the assets variable, even when it does not hold the
  // asset.
  if (!templates_dir.empty()) {
    if (auto d = ResolvePath(templates_dir)) candidates.push_back(JoinPath(*d, rel));
  } else {
    std::string assets_dir = envTrimmed("RESUME_ASSETS_DIR");
    if (!assets_dir.empty()) {
      if (auto d = ResolvePath(assets_dir)) candidates.push_back(JoinPath(*d, rel));
    }
  }
  if (std::string app = AppConfigDir(); !app.empty()) candidates.push_back(JoinPath(app, rel));
  // Stops at the root, whose parent is itself: "/a/b" adds candidates in "/a/b", "/a" and "/".
  auto walkUp = [&](std::string dir) {
    while (true) {
      candidates.push_back(JoinPath(dir, rel));
      std::string up = ParentDir(dir);
      if (up == dir) break;
      dir = up;
    }
  };
  auto wd = workingDir();
  if (wd) walkUp(CleanPath(*wd));
  if (auto exe = GetExecutableDir()) walkUp(CleanPath(*exe));

  std::unordered_set<std::string> tried;
  for (const auto& c : candidates) {
    std::string clean = CleanPath(c);
    // The two walks share at least the root; a repeated path is queried once, at its earliest
    // place.
    if (!tried.insert(clean).second) continue;
    if (statPath(clean, &st) == 0) return clean;
  }
  if (wd) return JoinPath(*wd, rel);
  return rel;
}

bool FileExists(std::string_view path) {
  struct stat st;
  return statPath(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirExists(std::string_view path) {
  struct stat st;
  return statPath(path, &st) == 0 && S_ISDIR(st.st_mode);
}

base::Status EnsureDir(std::string_view path) {
  std::string p = CleanPath(path);
  struct stat st;
  if (statPath(p, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::Errorf("mkdir {}: not a directory", p));
  }
  // Create ancestors first.
  std::string parent = ParentDir(p);
  // The recursion ends at "/" or ".", each its own parent.
  if (parent != p && !DirExists(parent)) {
    if (auto s = EnsureDir(parent); !s) return s;
  }
  // Another process may create the folder between the query and this call, so EEXIST is no
  // failure.
  if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Fail(base::SysError("mkdir", p, errno));
  }
  return {};
}

}  // namespace quillet::utils
