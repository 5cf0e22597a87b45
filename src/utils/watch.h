// Waiting for files to change, with inotify.
//
//   auto watcher = FileWatcher::Create();
//   watcher->WatchFile("resume.json", kResume);
//   watcher->WatchFolder("templates/modern-html", 3);
//   for (;;) {
//     auto changed = watcher->WaitForChanges(std::chrono::milliseconds(100));
//     // changed->tags: the tags of everything that changed in the burst
//   }
//
// A watched file is seen however it is saved: written in place, or written
// beside and renamed over (as most editors save), or deleted and made anew,
// because it is its folder that is watched, by the file's name. A watched
// folder is watched with its sub-folders, also those made later. Editors'
// scratch files in a folder (hidden names, backups ending in '~', Emacs's
// #autosave#, Vim's 4913 probe) are not changes.
//
// One thread waits; Wake may be called from any thread.
#ifndef QUILLET_SRC_UTILS_WATCH_H_
#define QUILLET_SRC_UTILS_WATCH_H_

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/error.h"
#include "src/base/file_system.h"

namespace quillet::utils {

class FileWatcher {
 public:
  // What one wait saw.
  struct Changes {
    // The tags of every watch that saw a change, each once.
    std::set<int> tags;
    // Wake was called; tags holds what had been seen until then.
    bool woken = false;
  };

  // Errors: "inotify_init1: …", "eventfd: …".
  static base::Result<std::unique_ptr<FileWatcher>> Create();
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Reports changes to the file at `path` under `tag`. The file need not
  // exist; its folder must. When `path` is a symbolic link, the folder of
  // the file it points to is watched as well. Error: "inotify_add_watch <folder>: …".
  base::Status WatchFile(const std::string& path, int tag);

  // Reports a change anywhere under the folder `path` under `tag`, except
  // under the folders listed in `excluded` (an output folder inside a
  // template folder must not set off another render).
  base::Status WatchFolder(const std::string& path, int tag, const std::vector<std::string>& excluded = {});

  // Waits for a first change, then until nothing has changed for `quiet`
  // (but no longer than `longest` after the first change, so that a file
  // written without pause still gets its turn), and returns what changed.
  // When the last change completed a file (closed after writing, renamed
  // into place, its attributes set), `after_save` (when given) is waited
  // instead: nothing of that file is still being written, and an editor's
  // save ends with such a step.
  // A Wake before or during the wait ends it at once. Error when reading the
  // inotify descriptor fails. A folder that went away and comes back is
  // watched again.
  base::Result<Changes> WaitForChanges(std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds longest = std::chrono::seconds(2),
                                       std::optional<std::chrono::milliseconds> after_save = std::nullopt);

  // Ends the current or next WaitForChanges. Safe from any thread and from
  // a signal handler.
  void Wake();

 private:
  // Who is interested in what happens in a watched folder.
  struct Interest {
    std::string name;  // a file's name in the folder; empty for a whole tree
    int tag = 0;
    std::vector<std::string> excluded;  // for a tree: folders under it that do not count
    bool operator==(const Interest&) const = default;
  };
  // One inotify watch.
  struct WatchedFolder {
    std::string path;
    std::vector<Interest> interests;
  };
  // A folder the caller named (a watched file's folder, or a tree's top),
  // remembered so that it is watched again after it was removed or renamed
  // away and made anew.
  struct Root {
    std::string path;
    Interest interest;
    bool lost = false;
  };

  FileWatcher(base::UniqueFd inotify_fd, base::UniqueFd wake_fd)
      : inotify_fd_(std::move(inotify_fd)), wake_fd_(std::move(wake_fd)) {}
  base::Result<int> addFolder(const std::string& path, const Interest& interest);
  base::Status addTree(const std::string& path, const Interest& interest);
  // Reads the pending events and adds their tags to `tags`; returns whether
  // any counted, and sets `completed` to whether the last one that counted
  // completed a file.
  base::Result<bool> drain(std::set<int>& tags, bool& completed);
  void rewatchLostRoots(std::set<int>& tags);
  bool anyLost() const;

  base::UniqueFd inotify_fd_;
  base::UniqueFd wake_fd_;
  std::map<int, WatchedFolder> folders_;  // by watch descriptor
  std::vector<Root> roots_;
};

// Whether a name in a watched folder is an editor's scratch file rather than
// part of what the folder holds.
bool IsEditorScratchName(std::string_view name);

}  // namespace quillet::utils

#endif  // QUILLET_SRC_UTILS_WATCH_H_
