/*
 * Turns inotify events on folders into the tags callers registered, merging a burst of changes
 * into one result. WatchFile and WatchFolder store interests in folders_ by watch descriptor and
 * remember the named folders in roots_. WaitForChanges polls the inotify descriptor and an
 * eventfd, lets drain map events to tags, and looks again for roots whose folder went away.
 * Neither folders_ nor roots_ has a lock, so registering and waiting belong on one thread; Wake
 * touches only the eventfd.
 */
#include "src/utils/watch.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "src/base/file_system.h"
#include "src/base/syserror.h"
#include "src/utils/paths.h"

namespace quillet::utils {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Everything that can change what a folder holds, and the folder itself
// going away. IN_MODIFY is there for writers that keep a file open: each
// write extends the burst, so the render waits until they are done.
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// How often a lost root is looked for again.
constexpr std::chrono::milliseconds kRewatchInterval{250};

// Links are resolved in the part of the path that exists and the rest is only normalised, so a
// file not made yet still gets a usable path. If resolving fails, the cleaned input comes back,
// and a relative one stays relative.
std::string absolute(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? CleanPath(path) : p.string();
}

// The separator test keeps siblings apart: "/a/bc" starts with "/a/b", but its character at index
// 4 is 'c', not '/'. Both paths must already be in the same normalised form.
bool isUnder(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

bool excludedPath(const std::string& path, const std::vector<std::string>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) { return isUnder(path, e); });
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Tests the bare name, not a path; "4913" must match whole, so "4913.html" still counts. drain
// asks this for tree interests only, so a hidden file named in WatchFile is still reported.
bool IsEditorScratchName(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '.') return true;                                     // .x.swp, .#x, .goutputstream-*
  if (name.back() == '~') return true;                                      // backups
  if (name.size() >= 2 && name.front() == '#' && name.back() == '#') return true;  // Emacs autosave
  if (name == "4913") return true;                                          // Vim's write probe
  return endsWith(name, "___jb_tmp___") || endsWith(name, "___jb_old___");  // JetBrains safe write
}

base::Result<std::unique_ptr<FileWatcher>> FileWatcher::Create() {
  // Non-blocking, because drain reads until EAGAIN to learn that the queue is empty.
  base::UniqueFd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in.valid()) return base::Fail(base::Error("inotify_init1: " + base::ErrnoText(errno)));
  base::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return base::Fail(base::Error("eventfd: " + base::ErrnoText(errno)));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(in), std::move(wake)));
}

FileWatcher::~FileWatcher() = default;

base::Result<int> FileWatcher::addFolder(const std::string& path, const Interest& interest) {
  int wd = ::inotify_add_watch(inotify_fd_.get(), path.c_str(), kFolderMask);
  if (wd < 0) return base::Fail(base::SysError("inotify_add_watch", path, errno));
  // The kernel returns the same descriptor for a folder already watched, so this entry may exist.
  // Interests are merged, which lets several files or trees share one watch, and a repeated
  // registration adds nothing.
  WatchedFolder& f = folders_[wd];
  f.path = path;
  if (std::find(f.interests.begin(), f.interests.end(), interest) == f.interests.end()) {
    f.interests.push_back(interest);
  }
  return wd;
}

// The watch is set before the listing: a sub-folder made in between shows up in the listing, as an
// event, or both, and addFolder tolerates the repeat. An excluded folder is skipped with success,
// and its sub-folders are not visited.
base::Status FileWatcher::addTree(const std::string& path, const Interest& interest) {
  if (excludedPath(path, interest.excluded)) return {};
  auto wd = addFolder(path, interest);
  if (!wd) return base::Fail(wd.error());
  // Sub-folders that cannot be watched (gone meanwhile, no permission) are
  // left out rather than failing the whole tree.
  if (auto entries = base::ListDir(path)) {
    for (const base::DirEntry& e : *entries) {
      if (e.type == base::DirEntry::Type::kDir) (void)addTree((fs::path(path) / e.name).string(), interest);
    }
  }
  return {};
}

// Registers the path as given and, if it differs, the resolved one. Without the first, replacing
// the link itself would go unseen; without the second, writes to its target in another folder
// would.
base::Status FileWatcher::WatchFile(const std::string& path, int tag) {
  std::string abs = absolute(path);
  std::vector<std::string> targets = {CleanPath(fs::absolute(path).string())};
  if (targets.front() != abs) targets.push_back(abs);  // a link: its target's folder too
  for (const std::string& file : targets) {
    Interest interest{fs::path(file).filename().string(), tag, {}};
    std::string folder = ParentDir(file);
    if (auto wd = addFolder(folder, interest); !wd) return base::Fail(wd.error());
    roots_.push_back(Root{folder, interest, false});
  }
  return {};
}

base::Status FileWatcher::WatchFolder(const std::string& path, int tag, const std::vector<std::string>& excluded) {
  // The empty name marks a tree interest; drain and rewatchLostRoots branch on it. Exclusions go
  // through the same normalisation as the root, since isUnder compares plain text.
  Interest interest{"", tag, {}};
  for (const std::string& e : excluded) interest.excluded.push_back(absolute(e));
  std::string root = absolute(path);
  if (auto st = addTree(root, interest); !st) return st;
  roots_.push_back(Root{root, interest, false});
  return {};
}

bool FileWatcher::anyLost() const {
  return std::any_of(roots_.begin(), roots_.end(), [](const Root& r) { return r.lost; });
}

// A root that is still absent or cannot be watched stays lost and is tried again on the next call.
// Trees are walked anew, because the watches on their old sub-folders do not cover the new ones.
void FileWatcher::rewatchLostRoots(std::set<int>& tags) {
  for (Root& r : roots_) {
    if (!r.lost || !DirExists(r.path)) continue;
    bool watched = r.interest.name.empty() ? addTree(r.path, r.interest).has_value()
                                           : addFolder(r.path, r.interest).has_value();
    if (!watched) continue;
    r.lost = false;
    // What it holds now may differ from what was rendered.
    tags.insert(r.interest.tag);
  }
}

// Reads until the queue is empty. Tags add up over calls, and `completed` keeps its earlier value
// when no event counts.
base::Result<bool> FileWatcher::drain(std::set<int>& tags, bool& completed) {
  alignas(inotify_event) char buf[64 * 1024];
  bool counted = false;
  // Losing a folder or events says nothing about a finished save, so `completed` is cleared and
  // the normal quiet time applies.
  auto countAll = [&](const WatchedFolder& f) {
    for (const Interest& i : f.interests) tags.insert(i.tag);
    counted = true;
    completed = false;
  };
  // A save in place gives IN_MODIFY, then IN_CLOSE_WRITE, so `completed` goes from false to true;
  // a save by renaming ends with IN_MOVED_TO.
  constexpr uint32_t kCompleting = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB;
  for (;;) {
    ssize_t n = ::read(inotify_fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return counted;
    if (n < 0) return base::Fail(base::Error("read inotify: " + base::ErrnoText(errno)));
    if (n == 0) return counted;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // A record is the header plus `len` bytes of name. The offset moves on before the event is
      // handled, so each `continue` below lands on the next record.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // Checked before the lookup, because an overflow event carries descriptor -1 and would match
      // no folder.
      if (ev->mask & IN_Q_OVERFLOW) {
        // Events were lost: anything may have changed.
        for (const auto& [wd, f] : folders_) countAll(f);
        continue;
      }
      auto it = folders_.find(ev->wd);
      // Events can still arrive for a watch already erased, such as the IN_IGNORED that follows
      // IN_DELETE_SELF.
      if (it == folders_.end()) continue;
      WatchedFolder& folder = it->second;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        countAll(folder);
        // A folder renamed away is still watched where it went; the path is
        // what matters, so the watch is dropped and the path looked for again.
        if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(inotify_fd_.get(), ev->wd);
        for (Root& r : roots_) {
          if (r.path == folder.path) r.lost = true;
        }
        folders_.erase(it);
        continue;
      }
      // No name means the event is about the folder itself, for example its own attributes, not an
      // entry in it.
      if (ev->len == 0) continue;
      std::string name(ev->name);
      std::string path = JoinPath(folder.path, name);
      // Copied: adding a sub-folder may grow folders_ and move this entry.
      std::vector<Interest> interests = folder.interests;
      for (const Interest& i : interests) {
        if (!i.name.empty()) {
          if (i.name == name) {
            tags.insert(i.tag);
            counted = true;
            completed = (ev->mask & kCompleting) != 0;
          }
          continue;
        }
        if (IsEditorScratchName(name) || excludedPath(path, i.excluded)) continue;
        tags.insert(i.tag);
        counted = true;
        completed = (ev->mask & kCompleting) != 0;
        // The new folder may already hold sub-folders, so the whole tree is added. Files written
        // before the watch exists raise no event here, but the folder's arrival has already
        // counted.
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) (void)addTree(path, i);
      }
    }
  }
}

// With quiet 100 ms and longest 2 s, changes at 0 and 80 ms return at 180 ms, while unbroken
// changes return at about 2 s. If the change at 80 ms completed a file and after_save is 20 ms,
// the return comes at 100 ms.
base::Result<FileWatcher::Changes> FileWatcher::WaitForChanges(std::chrono::milliseconds quiet,
                                                             std::chrono::milliseconds longest,
                                                             std::optional<std::chrono::milliseconds> after_save) {
  Changes out;
  std::optional<Clock::time_point> first;
  Clock::time_point last;
  bool completed = false;
  auto noteChange = [&] {
    Clock::time_point now = Clock::now();
    if (!first) first = now;
    last = now;
  };
  // A root lost in an earlier call may be back by now; finding it starts the burst at once.
  if (anyLost()) {
    size_t before = out.tags.size();
    rewatchLostRoots(out.tags);
    if (out.tags.size() != before) noteChange();
  }
  for (;;) {
    int timeout_ms = -1;
    if (first) {
      Clock::time_point end = std::min(last + (completed && after_save ? *after_save : quiet), *first + longest);
      // Rounded up, so that 0.4 ms left becomes a 1 ms wait rather than an early return.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return out;
      timeout_ms = static_cast<int>(left);
    }
    // No event announces that a missing path has appeared, so poll must wake at least every 250 ms
    // while a root is lost, even before any change.
    if (anyLost()) {
      int every = static_cast<int>(kRewatchInterval.count());
      timeout_ms = timeout_ms < 0 ? every : std::min(timeout_ms, every);
    }
    pollfd fds[2] = {{inotify_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, timeout_ms);
    // An interrupted poll falls through to another turn, which works out the time left afresh.
    if (r < 0 && errno != EINTR) return base::Fail(base::Error("poll: " + base::ErrnoText(errno)));
    // Events first: a wake reports what had happened until then.
    if (r > 0 && (fds[0].revents & POLLIN)) {
      auto counted = drain(out.tags, completed);
      if (!counted) return base::Fail(counted.error());
      if (*counted) noteChange();
    }
    if (r > 0 && (fds[1].revents & POLLIN)) {
      // Reading resets the eventfd's counter, so several Wakes before this point end just one
      // wait.
      uint64_t value = 0;
      (void)!::read(wake_fd_.get(), &value, sizeof value);
      out.woken = true;
      return out;
    }
    if (anyLost()) {
      size_t before = out.tags.size();
      rewatchLostRoots(out.tags);
      if (out.tags.size() != before) {
        noteChange();
        completed = false;
      }
    }
  }
}

// The count stays in the eventfd until a wait reads it, so a Wake between two waits is not lost. A
// single write(2) without a lock is what allows the call from a signal handler.
void FileWatcher::Wake() {
  uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
}

}  // namespace quillet::utils
