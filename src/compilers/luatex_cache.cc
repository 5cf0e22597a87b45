#include "src/compilers/luatex_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "src/base/file_system.h"
#include "src/base/interrupt.h"
#include "src/compilers/process.h"
#include "src/utils/paths.h"

namespace quillet::compilers {

namespace {

using Identity = LuaTeXFontCache::Identity;
using Manifest = std::map<std::string, Identity>;

// The top of the tree luaotfload keeps in a cache folder; everything the
// shared cache holds for it lies below.
constexpr std::string_view kTree = "luatex-cache";
constexpr std::string_view kLockName = ".lock";
constexpr std::string_view kManifestName = "manifest";
constexpr std::string_view kManifestHeader = "quillet luatex font cache 1";
// Deeper than luaotfload ever nests; a deeper tree is not walked further.
constexpr int kMaxDepth = 16;

std::string join(std::string_view a, std::string_view b) { return utils::JoinPath(a, b); }

// Characters that kpathsea reads as list separators or expansions in a
// TEXMFCACHE entry.
bool kpathseaLiteral(std::string_view path) { return path.find_first_of(":;${}\n") == std::string_view::npos; }

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Identity identityOf(const struct stat& st) {
  return {.inode = st.st_ino, .size = st.st_size, .mtime_ns = nanoseconds(st.st_mtim),
          .ctime_ns = nanoseconds(st.st_ctim)};
}

bool statFile(const std::string& path, Identity* id) {
  struct stat st;
  if (base::FileSystem::Current().Lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = identityOf(st);
  return true;
}

bool isDir(const std::string& path) {
  struct stat st;
  return base::FileSystem::Current().Stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p through the file-system seam. Error: "mkdir <path>: <reason>",
// "not a directory" where a file is in the way.
base::Status makeDirs(const std::string& path) {
  struct stat st;
  if (base::FileSystem::Current().Stat(path, &st) == 0) {
    return S_ISDIR(st.st_mode) ? base::Status() : base::Fail(base::SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = utils::ParentDir(path);
  if (parent != path) {
    if (auto made = makeDirs(parent); !made) return made;
  }
  if (base::FileSystem::Current().Mkdir(path, 0755) != 0 && !(errno == EEXIST && isDir(path))) {
    return base::Fail(base::SysError("mkdir", path, errno));
  }
  return {};
}

struct TreeFile {
  std::string rel;  // relative to the walked folder
  base::DirEntry::Type type;
};

// Every entry below `root` that is not a folder, with its path relative to
// `root`; `rel` is the part walked so far. Folders that cannot be listed are
// passed over.
void walk(const std::string& root, const std::string& rel, int depth, std::vector<TreeFile>* out) {
  if (depth > kMaxDepth) return;
  auto entries = base::ListDir(rel.empty() ? root : join(root, rel));
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.type == base::DirEntry::Type::kDir) {
      walk(root, path, depth + 1, out);
    } else {
      out->push_back({std::move(path), e.type});
    }
  }
}

// The names folder a cache file lies in ("luatex-cache/generic/names"), or ""
// when it lies in none: luaotfload's font index and its lookup cache, which
// it reads only from the folder it writes to.
std::string_view namesFolderOf(std::string_view rel) {
  // luatex-cache/<namespace>/names/<file>
  if (!rel.starts_with(kTree) || rel.size() <= kTree.size() || rel[kTree.size()] != '/') return {};
  size_t ns_end = rel.find('/', kTree.size() + 1);
  if (ns_end == std::string_view::npos) return {};
  std::string_view rest = rel.substr(ns_end + 1);
  if (!rest.starts_with("names/") || rest.find('/', 6) != std::string_view::npos) return {};
  return rel.substr(0, ns_end + 6);
}

// ---- The manifest -----------------------------------------------------------
//
// A text file: the header line, then one line per file,
// "<inode> <size> <mtime ns> <ctime ns> <path>", the path relative to the
// shared folder. Files whose names hold a line break are never published.

bool parseInt(std::string_view text, auto* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The manifest's records; an unreadable or malformed manifest has none.
Manifest readManifest(const std::string& path) {
  Manifest m;
  auto text = base::ReadFile(path);
  if (!text) return m;
  std::string_view rest = *text;
  size_t nl = rest.find('\n');
  if (nl == std::string_view::npos || rest.substr(0, nl) != kManifestHeader) return m;
  rest.remove_prefix(nl + 1);
  while (!rest.empty()) {
    nl = rest.find('\n');
    if (nl == std::string_view::npos) return {};  // cut short
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    Identity id;
    std::string_view fields[4];
    for (std::string_view& f : fields) {
      size_t sp = line.find(' ');
      if (sp == std::string_view::npos) return {};
      f = line.substr(0, sp);
      line.remove_prefix(sp + 1);
    }
    if (line.empty() || !parseInt(fields[0], &id.inode) || !parseInt(fields[1], &id.size) ||
        !parseInt(fields[2], &id.mtime_ns) || !parseInt(fields[3], &id.ctime_ns)) {
      return {};
    }
    m[std::string(line)] = id;
  }
  return m;
}

base::Status writeManifest(const std::string& path, const Manifest& m) {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const auto& [rel, id] : m) {
    text += fmt::format("{} {} {} {} {}\n", id.inode, id.size, id.mtime_ns, id.ctime_ns, rel);
  }
  return base::WriteFileAtomic(path, text, 0644);
}

// ---- The lock ----------------------------------------------------------------

// Holds the exclusive lock on `path` (created when missing) until destroyed.
// A lock not free within `wait` is given up: "lock <path>: not obtained
// within <wait>".
base::Result<base::UniqueFd> lockFile(const std::string& path, std::chrono::milliseconds wait) {
  base::UniqueFd fd(base::FileSystem::Current().Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::Fail(base::SysError("open", path, errno));
  auto deadline = std::chrono::steady_clock::now() + wait;
  // The lock is held for milliseconds at a time, so polling costs little;
  // a blocking flock would have no way out.
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return base::Fail(base::SysError("lock", path, errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Fail(base::Errorf("lock {}: not obtained within {}", path, FormatLimit(wait)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// ---- Copying and publishing ---------------------------------------------------

// Whether the gzip file at `path` is whole: its compressed stream reaches its
// end and the 8-byte trailer follows. luaotfload writes its index compressed
// and does not notice a write that fell short. (LuaTeX leaves the trailer's
// checksum and length at zero, so they cannot be checked.)
bool gzipComplete(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
  size_t n = data->size(), at = 10;
  if (n < 18 || bytes[0] != 0x1f || bytes[1] != 0x8b || bytes[2] != 8) return false;
  unsigned char flags = bytes[3];
  if (flags & 0x04) {  // FEXTRA
    if (at + 2 > n) return false;
    at += 2 + (bytes[at] | (bytes[at + 1] << 8));
  }
  for (unsigned char bit : {0x08, 0x10}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flags & bit)) continue;
    while (at < n && bytes[at] != 0) ++at;
    ++at;
  }
  if (flags & 0x02) at += 2;  // FHCRC
  if (at >= n) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(bytes + at);
  zs.avail_in = static_cast<uInt>(n - at);
  unsigned char out[16384];
  int rc;
  do {
    zs.next_out = out;
    zs.avail_out = sizeof out;
    rc = inflate(&zs, Z_NO_FLUSH);
  } while (rc == Z_OK);
  bool whole = rc == Z_STREAM_END && zs.avail_in == 8;
  inflateEnd(&zs);
  return whole;
}

// Puts the finished file `from` at `to` so that `to` shows the whole file or
// what was there before: flushed and renamed when both are on one file
// system, else copied beside `to` first.
base::Status installFile(const std::string& from, const std::string& to) {
  base::FileSystem& fs = base::FileSystem::Current();
  {
    base::UniqueFd fd(fs.Open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!fd.valid()) return base::Fail(base::SysError("open", from, errno));
    if (fs.Fsync(fd.get()) != 0) return base::Fail(base::SysError("fsync", from, errno));
  }
  if (fs.Rename(from, to) == 0) return {};
  if (errno != EXDEV) return base::Fail(base::Errorf("rename {} {}: {}", from, to, base::ErrnoText(errno)));
  auto partial = base::CreateFileBeside(to);
  if (!partial) return base::Fail(partial.error());
  auto cleanup = base::InterruptCleanup::Path(*partial);
  if (auto copied = base::CopyFile(from, *partial); !copied) {
    fs.Unlink(*partial);
    return copied;
  }
  return base::InstallFile(*partial, to, 0644);
}

// Copies the files `rels` of the cache folder `from` to the same places in
// `to`, keeping the bytes of each copy in `copies` (when given); on a failure
// the copies made so far are removed again, so that the engine never reads a
// copy cut short.
base::Status copyFiles(const std::string& from, const std::string& to, const std::vector<std::string>& rels,
                       std::map<std::string, std::string>* copies) {
  std::map<std::string, std::string> made;
  base::Status status;
  for (const std::string& rel : rels) {
    std::string dst = join(to, rel);
    if (status = makeDirs(utils::ParentDir(dst)); !status) break;
    auto data = base::ReadFile(join(from, rel));
    if (!data) {
      status = base::Fail(data.error());
      break;
    }
    if (status = base::WriteFile(dst, *data, 0644); !status) {
      base::FileSystem::Current().Unlink(dst);
      break;
    }
    made[rel] = std::move(*data);
  }
  if (!status) {
    for (const auto& [rel, data] : made) base::FileSystem::Current().Unlink(join(to, rel));
    return status;
  }
  if (copies != nullptr) copies->merge(made);
  return {};
}

}  // namespace

base::Result<std::string> LuaTeXCacheFolder(std::string_view engine) {
  base::FileSystem& fs = base::FileSystem::Current();
  std::string base;
  const char* xdg = fs.Getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    if (xdg[0] != '/') return base::Fail(base::Error("path in $XDG_CACHE_HOME is relative"));
    base = xdg;
  } else {
    const char* home = fs.Getenv("HOME");
    if (home == nullptr || *home == '\0') {
      return base::Fail(base::Error("neither $XDG_CACHE_HOME nor $HOME are defined"));
    }
    // TeX runs in another folder, where a relative path would mean
    // something else.
    if (home[0] != '/') return base::Fail(base::Error("path in $HOME is relative"));
    base = join(home, ".cache");
  }
  // The key: the executable's name, and a hash (FNV-1a) of its resolved path
  // to tell installations apart.
  std::string resolved(engine);
  if (auto found = LookPath(engine)) {
    resolved = *found;
    if (char* real = ::realpath(found->c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    }
  }
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : resolved) hash = (hash ^ c) * 1099511628211ull;
  std::string name = resolved.substr(resolved.rfind('/') + 1);
  return join(base, fmt::format("quillet/luatex/{}-{:016x}", name, hash));
}

LuaTeXFontCache::LuaTeXFontCache(std::string shared_dir, std::string private_dir)
    : shared_dir_(std::move(shared_dir)), private_dir_(std::move(private_dir)), search_path_(private_dir_) {}

std::string LuaTeXFontCache::sharedContext() const { return "LuaTeX font cache " + shared_dir_; }

base::Status LuaTeXFontCache::Prepare(std::string_view user_caches) {
  shared_ = false;
  seeded_.clear();
  // The private folder is where the engine writes; without it the run goes
  // on as it would have before (luaotfload makes the folder itself).
  (void)makeDirs(private_dir_);

  std::vector<std::string> users;
  for (size_t start = 0; start <= user_caches.size();) {
    size_t end = user_caches.find_first_of(":;", start);
    if (end == std::string_view::npos) end = user_caches.size();
    std::string dir(user_caches.substr(start, end - start));
    start = end + 1;
    // Only caches that exist: luaotfload would make a missing one, outside
    // the run's folders.
    if (!dir.empty() && dir[0] == '/' && kpathseaLiteral(dir) && isDir(join(dir, kTree))) users.push_back(dir);
  }

  base::Status status;
  if (!shared_dir_.empty()) {
    if (!kpathseaLiteral(shared_dir_)) {
      status = base::Fail(base::Error(sharedContext() + ": its path cannot be passed to TeX"));
    } else {
      status = prepareShared();
      if (!status) status = base::Fail(base::Wrap(status.error(), sharedContext()));
    }
  }

  // Without an index from the shared cache, the user's own is the next best.
  bool have_names = std::any_of(seeded_.begin(), seeded_.end(),
                                [](const auto& entry) { return !namesFolderOf(entry.first).empty(); });
  for (size_t i = 0; i < users.size() && !have_names; ++i) {
    std::vector<TreeFile> files;
    walk(users[i], std::string(kTree), 0, &files);
    std::vector<std::string> names;
    for (const TreeFile& f : files) {
      if (f.type == base::DirEntry::Type::kFile && !namesFolderOf(f.rel).empty()) names.push_back(f.rel);
    }
    have_names = !names.empty() && copyFiles(users[i], private_dir_, names, nullptr);
  }

  search_path_ = private_dir_;
  if (shared_) search_path_ += ":" + shared_dir_;
  for (const std::string& dir : users) search_path_ += ":" + dir;
  return status;
}

base::Status LuaTeXFontCache::prepareShared() {
  if (auto made = makeDirs(shared_dir_); !made) return made;
  auto lock = lockFile(join(shared_dir_, kLockName), lock_wait_);
  if (!lock) return base::Fail(lock.error());

  base::FileSystem& fs = base::FileSystem::Current();
  const std::string manifest_path = join(shared_dir_, kManifestName);
  Manifest manifest = readManifest(manifest_path);
  std::vector<TreeFile> files;
  walk(shared_dir_, "", 0, &files);

  // Keep what matches its record; every other entry goes, and a damaged
  // index file takes the rest of its names folder with it, since the index
  // and its lookup cache only make sense together.
  std::vector<std::string> kept;
  std::vector<std::string> damaged_names;
  bool changed = false;
  for (const TreeFile& f : files) {
    if (f.rel == kLockName || f.rel == kManifestName) continue;
    Identity id;
    auto it = manifest.find(f.rel);
    if (f.type == base::DirEntry::Type::kFile && it != manifest.end() && statFile(join(shared_dir_, f.rel), &id) &&
        id == it->second) {
      kept.push_back(f.rel);
      continue;
    }
    std::string_view names = namesFolderOf(f.rel);
    if (!names.empty()) damaged_names.emplace_back(names);
    fs.Unlink(join(shared_dir_, f.rel));
    if (it != manifest.end()) manifest.erase(it);
    changed = true;
  }
  std::set<std::string> present;
  for (const std::string& rel : kept) {
    bool in_damaged = false;
    for (const std::string& n : damaged_names) in_damaged = in_damaged || namesFolderOf(rel) == n;
    if (in_damaged) {
      fs.Unlink(join(shared_dir_, rel));
      manifest.erase(rel);
    } else {
      present.insert(rel);
    }
  }
  // Records of files that are gone.
  for (auto it = manifest.begin(); it != manifest.end();) {
    if (!present.contains(it->first)) {
      it = manifest.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) {
    if (auto written = writeManifest(manifest_path, manifest); !written) return written;
  }

  // Seed the private folder with the index.
  std::vector<std::string> names;
  for (const std::string& rel : present) {
    if (!namesFolderOf(rel).empty()) names.push_back(rel);
  }
  if (auto copied = copyFiles(shared_dir_, private_dir_, names, &seeded_); !copied) return copied;
  shared_ = true;
  return {};
}

base::Result<size_t> LuaTeXFontCache::Publish() {
  if (!shared_) return size_t{0};
  std::vector<TreeFile> files;
  walk(private_dir_, std::string(kTree), 0, &files);
  std::vector<std::string> fresh;
  for (const TreeFile& f : files) {
    if (f.type != base::DirEntry::Type::kFile || f.rel.find('\n') != std::string::npos) continue;
    const std::string path = join(private_dir_, f.rel);
    auto seeded = seeded_.find(f.rel);
    if (seeded != seeded_.end()) {
      auto now = base::ReadFile(path);
      if (now && *now == seeded->second) continue;  // as it came
    }
    if (f.rel.ends_with(".gz") && !gzipComplete(path)) continue;
    fresh.push_back(f.rel);
  }
  if (fresh.empty()) return size_t{0};

  auto lock = lockFile(join(shared_dir_, kLockName), lock_wait_);
  if (!lock) return base::Fail(base::Wrap(lock.error(), sharedContext()));
  const std::string manifest_path = join(shared_dir_, kManifestName);
  // Others may have published since Prepare: their records stay.
  Manifest manifest = readManifest(manifest_path);
  size_t published = 0;
  base::Status status;
  for (const std::string& rel : fresh) {
    std::string to = join(shared_dir_, rel);
    if (status = makeDirs(utils::ParentDir(to)); !status) break;
    manifest.erase(rel);
    if (status = installFile(join(private_dir_, rel), to); !status) break;
    Identity id;
    if (statFile(to, &id)) {
      manifest[rel] = id;
      ++published;
    }
  }
  if (published > 0) {
    if (auto written = writeManifest(manifest_path, manifest); !written && status) status = written;
  }
  if (!status) return base::Fail(base::Wrap(status.error(), sharedContext()));
  return published;
}

}  // namespace quillet::compilers
