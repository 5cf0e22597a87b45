// LuaTeX's font cache, kept from one run to the next and shared by every
// LuaTeX run of every quillet process.
//
// luaotfload, LuaTeX's OpenType font loader, keeps two things in the TeX
// cache folders (TEXMFCACHE): an index of every font it can find, and each
// font it has loaded, processed into Lua tables. Building them costs seconds
// (tens of seconds for a CJK font), which a run whose cache folder is new
// pays in full. The cache here lives in the user's cache folder
// (LuaTeXCacheFolder) and holds what earlier runs built.
//
//   LuaTeXFontCache cache(*LuaTeXCacheFolder("lualatex"), private_dir);
//   if (auto st = cache.Prepare(user_caches); !st) …   // the run still works, unshared
//   run the engine with TEXMFCACHE=cache.SearchPath()
//   if (the engine exited with status 0) cache.Publish();
//
// The engine never writes into the shared cache. Each run has a private
// cache folder (inside its working folder), listed first in TEXMFCACHE, so
// that luaotfload writes there; the shared cache and then the user's own TeX
// caches follow it, to be read from. luaotfload reads its font index only
// from the folder it writes to, so Prepare copies the index (the names
// folders) into the private folder: from the shared cache when it has one,
// else from the first of the user's caches that has one. After a run that
// succeeded, Publish moves what the engine wrote into the shared cache, each
// file flushed to disk and renamed into place, so that a reader finds a whole
// file under its name or none. A run that failed or was stopped publishes
// nothing.
//
// Damage: a manifest in the shared folder records the identity (inode, size,
// modification and change times) every published file had when it was put
// there. Before each run, a file that no longer matches its record (rewritten,
// cut short, replaced), or that no record lists (left by an interrupted
// publication, or put there by another program), is removed, and with a damaged
// index file the rest of its names folder too; the run then builds what is
// missing in its private folder and publishes it. An unreadable manifest
// counts as an empty one, which empties the cache. A file whose bytes changed
// while its identity stayed the same is not noticed.
//
// Concurrency: Prepare and Publish hold an exclusive lock (flock on <shared
// folder>/.lock) while they check, copy or rename; the engine runs without
// it, so runs overlap. Two runs that start on an empty cache both build the
// index and the fonts in their private folders and both publish them; the
// later one's files win, and both sets are whole. A lock not obtained within
// the lock wait (60 s unless set) is given up: Prepare then fails (the run
// goes unshared) and Publish publishes nothing.
//
// One LuaTeXFontCache serves one run from one thread.
#ifndef QUILLET_SRC_COMPILERS_LUATEX_CACHE_H_
#define QUILLET_SRC_COMPILERS_LUATEX_CACHE_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::compilers {

// The shared font cache for the LuaTeX engine `engine` (a name looked up on
// PATH, or a path): <user cache folder>/quillet/luatex/<key>, where the user
// cache folder is $XDG_CACHE_HOME, else $HOME/.cache (read through
// base::FileSystem), and the key names the engine's executable with its
// symbolic links resolved, so that two TeX installations keep caches apart.
// Nothing is created. Errors: "neither $XDG_CACHE_HOME nor $HOME are
// defined", "path in $XDG_CACHE_HOME is relative", "path in $HOME is
// relative".
base::Result<std::string> LuaTeXCacheFolder(std::string_view engine);

class LuaTeXFontCache {
 public:
  // `shared_dir`: the shared cache folder, or "" for none (the run keeps to
  // its private folder, as when the shared one cannot be used).
  // `private_dir`: the run's own cache folder; Prepare makes it, the caller
  // removes it after the run.
  LuaTeXFontCache(std::string shared_dir, std::string private_dir);

  // Before the run. `user_caches` is the list of TeX cache folders the engine
  // would use unprompted (TEXMFCACHE as kpsewhich expands it, ':' or ';'
  // separated); they are only ever read. Makes the private folder and the
  // shared one (with its ancestors), takes the lock, removes what is damaged,
  // and seeds the private folder with the font index. An error means that the
  // shared cache is not used for this run ("LuaTeX font cache <dir>: <cause>",
  // the cause e.g. "mkdir <path>: read-only file system" or "lock <path>: not
  // obtained within 60s"); SearchPath then still works, without it.
  base::Status Prepare(std::string_view user_caches);

  // TEXMFCACHE for the engine: the private folder, then the shared folder
  // (when in use), then those of the user's caches that hold a LuaTeX cache.
  // Folders whose names kpathsea would not take literally (":", ";", "$",
  // "{", "}") are left out.
  const std::string& SearchPath() const { return search_path_; }

  // Whether this run reads the shared cache and will publish into it.
  bool Shared() const { return shared_; }
  const std::string& SharedFolder() const { return shared_dir_; }

  // After a run that exited with status 0: moves the files the engine wrote
  // or changed in the private folder into the shared one and records them.
  // A gzip file that does not decompress whole is not published. Returns how
  // many files were published (0 when the cache is not shared). Errors name
  // the step that failed ("LuaTeX font cache <dir>: rename <from> <to>: …").
  base::Result<size_t> Publish();

  // How long Prepare and Publish wait for the lock.
  void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ = wait; }

  // What a file of the shared cache is recorded as.
  struct Identity {
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Identity&) const = default;
  };

 private:
  base::Status prepareShared();
  std::string sharedContext() const;

  std::string shared_dir_;
  std::string private_dir_;
  std::string search_path_;
  bool shared_ = false;
  std::chrono::milliseconds lock_wait_{std::chrono::seconds(60)};
  // The private files copied from the shared cache (relative to the cache
  // folder) with the bytes copied: unchanged ones are not published back.
  std::map<std::string, std::string> seeded_;
};

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_LUATEX_CACHE_H_
