/*
 * Runs FileWatcher against real files in temporary folders. A typical test adds a watch, changes
 * files and only then waits, all on one thread: inotify queues events from the moment a watch is
 * added, so nothing is lost in between, and files written before that leave no events. An expected
 * change is read with WaitForChanges directly. An expected silence goes through seenSoFar, whose
 * Wake ends a wait that would otherwise block for a first change.
 */
#include "src/utils/watch.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillet::utils {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using quillet::testing::TempDir;

// A wait on changes that are already queued takes about this long, since the period has to pass
// without a further event before the burst counts as over.
constexpr auto kQuiet = std::chrono::milliseconds(100);

// The stream closes as the function returns, so the close event is queued before the caller can
// start to wait. Truncating keeps the existing file, whereas saveByRename puts a different one
// under the name.
void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A save the way most editors make one: a new file beside, renamed over.
void saveByRename(const fs::path& p, std::string_view text) {
  // resume.json is first written as .resume.json.tmp in the same folder, because a rename can
  // replace its target in one step only within one file system.
  fs::path tmp = p.parent_path() / ("." + p.filename().string() + ".tmp");
  write(tmp, text);
  fs::rename(tmp, p);
}

std::unique_ptr<FileWatcher> newWatcher() {
  auto w = FileWatcher::Create();
  // EXPECT_TRUE, because ASSERT_TRUE returns without a value and does not compile in a function
  // that must return one.
  EXPECT_TRUE(w.has_value());
  return std::move(*w);
}

// What has been seen so far; Wake makes the wait return at once after
// reading the events that are already queued.
FileWatcher::Changes seenSoFar(FileWatcher& w) {
  // Wake has to come first, as the wait blocks this same thread; a Wake with no wait running
  // counts for the next one. An empty tag set then means that no queued event counted.
  w.Wake();
  auto c = w.WaitForChanges(kQuiet);
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->woken);
  return *c;
}

TEST(FileWatcherTest, SeesAWatchedFileHoweverItIsSavedAndNothingElseInItsFolder) {
  TempDir dir;
  fs::path resume = dir.path() / "resume.json";
  write(resume, "{}");
  auto w = newWatcher();
  ASSERT_TRUE(w->WatchFile(resume.string(), 7));

  // The neighbour lies in the folder that is really watched, so its events do arrive and have to
  // be dropped by name.
  write(dir.path() / "other.json", "{}");
  EXPECT_THAT(seenSoFar(*w).tags, IsEmpty());

  struct Case {
    const char* how;
    void (*save)(const fs::path&);
  } cases[] = {
      {"in place", [](const fs::path& p) { write(p, "{\"a\":1}"); }},
      {"renamed over", [](const fs::path& p) { saveByRename(p, "{\"a\":2}"); }},
      {"deleted and made anew", [](const fs::path& p) {
         fs::remove(p);
         write(p, "{\"a\":3}");
       }},
  };
  // One watcher serves all the cases, so the later ones also show that the watch outlives the file
  // it began with: after the rename, resume.json is a different file on disk.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    c.save(resume);
    // The deletion and the new file are both queued by now and come back from one wait, which
    // leaves nothing over for a following case.
    auto changes = w->WaitForChanges(kQuiet);
    ASSERT_TRUE(changes.has_value());
    EXPECT_FALSE(changes->woken);
    EXPECT_THAT(changes->tags, ElementsAre(7));
  }
}

TEST(FileWatcherTest, AFileReachedThroughALinkIsSeenWhenItsTargetChanges) {
  TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::path target = dir.path() / "real" / "cv.json";
  write(target, "{}");
  fs::path link = dir.path() / "resume.json";
  fs::create_symlink(target, link);
  auto w = newWatcher();
  ASSERT_TRUE(w->WatchFile(link.string(), 1));
  // The write raises events in "real" only. With just the link's own folder watched, the wait
  // below would not fail but hang.
  write(target, "{\"b\":1}");
  auto changes = w->WaitForChanges(kQuiet);
  ASSERT_TRUE(changes.has_value());
  EXPECT_THAT(changes->tags, ElementsAre(1));
}

TEST(FileWatcherTest, ABurstOfChangesComesBackAsOneWithEveryTag) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  auto w = newWatcher();
  ASSERT_TRUE(w->WatchFolder((dir.path() / "a").string(), 1));
  ASSERT_TRUE(w->WatchFolder((dir.path() / "b").string(), 2));
  write(dir.path() / "a" / "template.html", "x");
  write(dir.path() / "b" / "template.tex", "y");
  // The third write repeats tag 1, which the set holds once; its sorted order is what lets
  // ElementsAre(1, 2) match.
  write(dir.path() / "a" / "template.html", "z");
  auto changes = w->WaitForChanges(kQuiet);
  ASSERT_TRUE(changes.has_value());
  EXPECT_FALSE(changes->woken);
  EXPECT_THAT(changes->tags, ElementsAre(1, 2));
}

TEST(FileWatcherTest, AFolderIsWatchedWithItsSubFoldersButNotItsScratchFilesOrExcludedFolders) {
  TempDir dir;
  fs::path t = dir.path() / "modern";
  fs::create_directories(t / "out");
  auto w = newWatcher();
  // The excluded folder is spelled with the same prefix as the watched one, and it exists before
  // the watch is added.
  ASSERT_TRUE(w->WatchFolder(t.string(), 3, {(t / "out").string()}));

  for (const char* scratch : {".template.html.swp", "template.html~", "#template.html#", "4913",
                              "template.html___jb_tmp___"}) {
    write(t / scratch, "s");
  }
  write(t / "out" / "Jane.modern.pdf", "%PDF");
  EXPECT_THAT(seenSoFar(*w).tags, IsEmpty());

  // Queued events are read before the wake is answered.
  write(t / "style.css", "body{}");
  EXPECT_THAT(seenSoFar(*w).tags, ElementsAre(3));

  // A sub-folder made after the watch began is watched too.
  fs::create_directories(t / "assets");
  // This wait is also a needed step: inotify does not watch sub-folders by itself, so "assets" can
  // get a watch only after its creation event has been read. The write that follows then tests
  // that new watch.
  ASSERT_THAT(w->WaitForChanges(kQuiet)->tags, ElementsAre(3));
  write(t / "assets" / "logo.svg", "<svg/>");
  EXPECT_THAT(w->WaitForChanges(kQuiet)->tags, ElementsAre(3));
}

TEST(FileWatcherTest, AFolderRemovedAndMadeAnewIsWatchedAgain) {
  TempDir dir;
  fs::path t = dir.path() / "classic";
  fs::create_directories(t);
  auto w = newWatcher();
  ASSERT_TRUE(w->WatchFolder(t.string(), 4));

  // Replaced the way a checkout or an unpacked archive replaces it.
  fs::path fresh = dir.path() / "classic.new";
  fs::create_directories(fresh);
  // The new folder is filled before it moves into place, so nothing is written under the watched
  // path and tag 4 has to come from the swap itself.
  write(fresh / "template.md", "# {{.Contact.Name}}");
  fs::rename(t, dir.path() / "classic.old");
  fs::rename(fresh, t);
  auto changes = w->WaitForChanges(kQuiet);
  ASSERT_TRUE(changes.has_value());
  EXPECT_THAT(changes->tags, ElementsAre(4));

  // Drain whatever the swap still has queued, then a change inside the new
  // folder must be seen, and one in the old folder must not.
  (void)seenSoFar(*w);
  // An inotify watch belongs to the folder on disk, not to its path, so one left over from before
  // the swap would still report this write.
  write(dir.path() / "classic.old" / "template.md", "old");
  EXPECT_THAT(seenSoFar(*w).tags, IsEmpty());
  write(t / "template.md", "# {{.Contact.Email}}");
  EXPECT_THAT(w->WaitForChanges(kQuiet)->tags, ElementsAre(4));
}

// Which quiet period ends a burst, told apart by making the other one
// endless: a wait that chose wrongly would not return.
TEST(FileWatcherTest, AFileStillBeingWrittenWaitsTheQuietPeriodAndACompletedSaveTheShortOne) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  TempDir dir;
  fs::path resume = dir.path() / "resume.json";
  write(resume, "{}");
  auto w = newWatcher();
  ASSERT_TRUE(w->WatchFile(resume.string(), 1));

  saveByRename(resume, "{\"a\":1}");
  // The rename completes the file, so the 10 ms period applies. Both the quiet period and the
  // longest wait are an hour, so neither can end the wait in its place.
  auto saved = w->WaitForChanges(hours(1), hours(1), milliseconds(10));
  ASSERT_TRUE(saved.has_value());
  EXPECT_THAT(saved->tags, ElementsAre(1));

  // Written and not closed: more may come, so the full quiet period holds.
  std::ofstream open_writer(resume, std::ios::binary | std::ios::trunc);
  open_writer << "{\"a\":2";
  // Text still in the stream's buffer raises no event; flushing hands it to the kernel while the
  // file stays open.
  open_writer.flush();
  // The roles are swapped: the last event is a write without a close, so 50 ms of quiet must end
  // the wait and the hour for a completed save must not apply.
  auto writing = w->WaitForChanges(milliseconds(50), hours(1), hours(1));
  ASSERT_TRUE(writing.has_value());
  EXPECT_THAT(writing->tags, ElementsAre(1));
  open_writer << "}";
  // Closing writes the last byte and queues the close event, which makes this a completed save
  // again.
  open_writer.close();
  auto closed = w->WaitForChanges(hours(1), hours(1), milliseconds(10));
  ASSERT_TRUE(closed.has_value());
  EXPECT_THAT(closed->tags, ElementsAre(1));
}

TEST(FileWatcherTest, WakeEndsAWaitFromAnotherThread) {
  TempDir dir;
  auto w = newWatcher();
  ASSERT_TRUE(w->WatchFolder(dir.path().string(), 1));
  std::thread waker([&] {
    // The pause makes it likely that the main thread is already waiting. The outcome does not hang
    // on it, since an early Wake ends the next wait too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    w->Wake();
  });
  auto changes = w->WaitForChanges(kQuiet);
  // Joined before the assertion: ASSERT_TRUE may leave the function, and destroying a thread that
  // is still joinable ends the program.
  waker.join();
  ASSERT_TRUE(changes.has_value());
  EXPECT_TRUE(changes->woken);
  EXPECT_THAT(changes->tags, IsEmpty());
}

TEST(FileWatcherTest, WatchingAFileInAMissingFolderFails) {
  TempDir dir;
  auto w = newWatcher();
  auto st = w->WatchFile((dir.path() / "nope" / "resume.json").string(), 1);
  ASSERT_FALSE(st.has_value());
  // Only the start is compared, since the folder's path differs from run to run.
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("inotify_add_watch "));
}

TEST(FileWatcherTest, ScratchNames) {
  // The empty name counts as scratch as well.
  for (const char* name : {".x.swp", "x~", "#x#", "4913", ".#x", "x___jb_old___", ""}) {
    EXPECT_TRUE(IsEditorScratchName(name)) << name;
  }
  // Near misses: a single '#' at either end is not enough, and 4913 has to be the whole name, so
  // 49130 is an ordinary file.
  for (const char* name : {"template.html", "metadata.yml", "x#", "#x", "49130", "style.css"}) {
    EXPECT_FALSE(IsEditorScratchName(name)) << name;
  }
}

}  // namespace
}  // namespace quillet::utils
