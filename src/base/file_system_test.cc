/*
 * Runs the file layer against real files in temporary folders, and checks content, modes, error
 * text and what is left in the folder. To reach a failure path, a test builds a FileSystem that
 * fails or alters a call and puts it in place with ScopedFileSystem; the code under test then
 * picks it up through FileSystem::Current(). The replacement is declared before its guard, so that
 * the guard goes first and the current file system never points to a dead object. Expected modes
 * are computed from CurrentUmask(), so the tests do not depend on the umask they run under.
 */
#include "src/base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace quillet::base {
namespace {

namespace fs = std::filesystem;
using quillet::testing::FaultyFileSystem;
using TestDir = quillet::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// F_GETFD changes nothing and fails on a descriptor that is not open. The kernel hands out the
// lowest free number, so the answer speaks for the original descriptor only if nothing else was
// opened since it was closed.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// lstat describes a link itself, not its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits; as `st` starts zeroed, a path that cannot be
// examined gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// directory_iterator promises no order, so the names are sorted to compare with ElementsAre. Names
// that start with a dot are included, so a leftover temporary file shows up whatever it is called.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Owners ----------------------------------------------------------------

TEST(UniqueFdTest, OwnsTheDescriptorUntilReleased) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd fd(raw);
    UniqueFd moved = std::move(fd);
    // Reading the moved-from object is deliberate: its move constructor takes the descriptor
    // through Release(), which leaves -1 behind. Without that, both destructors would close the
    // same number.
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // The first descriptor is closed by now, so this one may well get the same number; the checks
  // below concern the new one.
  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int released;
  {
    UniqueFd fd(raw);
    released = fd.Release();
  }
  EXPECT_EQ(released, raw);
  // After Release() the destructor had nothing to close. Nobody owns `raw` from here until
  // `replaced` takes it below.
  EXPECT_TRUE(isOpen(raw));

  UniqueFd replaced(raw);
  // The argument is opened before Reset runs, while `raw` is still open, so the two numbers
  // differ. Were the old descriptor closed first, the new one could reuse its number and the next
  // check would find it open.
  replaced.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(isOpen(raw));
  int second = replaced.get();
  UniqueFd other;
  // Move assignment closes what the target held, here nothing, and takes over the descriptor
  // without closing it on the way.
  other = std::move(replaced);
  EXPECT_TRUE(isOpen(second));
  EXPECT_EQ(other.Close(), 0);
  EXPECT_FALSE(other.valid());
  EXPECT_FALSE(isOpen(second));
  EXPECT_EQ(other.Close(), 0);  // nothing held: nothing to report
}

// Close() must let go of the descriptor even when it reports a failure. On Linux the number is
// free again after a failed close, so a second close from the destructor could hit a file opened
// since by another thread.
TEST(UniqueFdTest, CloseReportsAFailedCloseAndStillCloses) {
  FaultyFileSystem faulty;
  faulty.Fail(FaultyFileSystem::kClose, EIO);
  ScopedFileSystem use(faulty);
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd fd(raw);
  // Cleared so that the EIO seen below can only have been set by Close() itself.
  errno = 0;
  EXPECT_EQ(fd.Close(), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(fd.valid());
  EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueDirTest, ClosesTheStream) {
  TestDir d;
  DIR* raw = ::opendir(d.path().c_str());
  ASSERT_NE(raw, nullptr);
  // The descriptor beneath the stream is the visible trace of it: closedir closes both, so
  // isOpen(fd) tells whether the stream was closed. It belongs to the stream and must not be
  // closed separately.
  int fd = ::dirfd(raw);
  {
    UniqueDir dir(raw);
    UniqueDir moved = std::move(dir);
    EXPECT_FALSE(dir.valid());
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));
}

// ---- Errors ----------------------------------------------------------------

TEST(FileSystemErrorTest, OneNotExistErrorWhicheverCallFailed) {
  TestDir d;
  // The folder `nope` is missing too, so even the write, which would create a missing file, fails
  // with ENOENT. The four errors below come from different operations.
  const std::string missing = d.Join("nope/resume.json");
  auto read = ReadFile(missing);
  auto list = ListDir(d.Join("nope"));
  auto write = WriteFile(missing, "x", 0644);
  auto move = MovePath(d.Join("nope"), d.Join("there"));
  for (const Error& err : {read.error(), list.error(), write.error(), move.error()}) {
    EXPECT_TRUE(Is(err, ErrNotExist)) << err.message();
    EXPECT_EQ(ErrnoOf(err), ENOENT) << err.message();
    // Wrapped by a caller, the chain still says so.
    EXPECT_TRUE(Is(Wrap(err, "failed to load"), ErrNotExist));
  }
  EXPECT_EQ(read.error().message(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(list.error().message(), "open " + d.Join("nope") + ": no such file or directory");

  auto denied = SysError("open", "/x", EACCES);
  // Only a missing file or folder counts as ErrNotExist. A refused one (EACCES), or a path that
  // runs through something that is not a folder (ENOTDIR, below), must not pass for a file that is
  // merely absent.
  EXPECT_FALSE(Is(denied, ErrNotExist));
  EXPECT_EQ(ErrnoOf(Wrap(denied, "context")), EACCES);
  // Zero is the answer for an error with no system call behind it, so callers can compare the
  // result with errno values without checking first.
  EXPECT_EQ(ErrnoOf(Error("no system call here")), 0);
  EXPECT_FALSE(Is(SysError("open", "/x", ENOTDIR), ErrNotExist));
}

// ---- Whole files -----------------------------------------------------------

TEST(ReadFileTest, ReadsEveryByte) {
  TestDir d;
  // The length, 204,807 bytes, is no round number, so reading in blocks of 1 KiB or more ends with
  // a partial block. The zero byte set at index 5 would cut the result to five bytes if the
  // content were ever handled as a C string.
  std::string big(200 * 1024 + 7, 'x');
  big[5] = '\0';
  EXPECT_EQ(ReadFile(d.WriteFile("big", big)).value(), big);
  EXPECT_EQ(ReadFile(d.WriteFile("empty", "")).value(), "");
}

TEST(ReadFileTest, Failures) {
  TestDir d;
  const std::string file = d.WriteFile("f", "data");
  // Opening a folder read-only succeeds and the first read fails with EISDIR, which is why the
  // message starts with "read" and not "open".
  auto folder = ReadFile(d.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "read " + d.path().string() + ": is a directory");

  FaultyFileSystem faulty;
  faulty.Fail(FaultyFileSystem::kRead, EIO);
  ScopedFileSystem use(faulty);
  auto broken = ReadFile(file);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "read " + file + ": input/output error");
  // A single open shows that the failed read was reported as it came, and not retried by opening
  // the file again.
  EXPECT_EQ(faulty.Count(FaultyFileSystem::kOpen), 1);
}

// Inputs the user names are read only when they are regular files of a
// bounded size: a named pipe without a writer, a device that never ends or a
// folder is refused at once, without waiting or reading.
TEST(ReadInputFileTest, OnlyRegularFilesOfBoundedSize) {
  TestDir d;
  const std::string file = d.WriteFile("resume.json", "{\"contact\": {}}");
  const std::string fifo = d.Join("pipe.json");
  // Nothing ever opens the writing end, so an ordinary blocking open of this pipe would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Makes the link and returns its path, so a table row can create what it tests. In the refused
  // link's row the expected message holds the link's own path, as the user gave it, not the
  // target's.
  auto link = [&](const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, d.Join(name));
    return d.Join(name);
  };
  // One byte more than the limit of 4096 passed in the loop below.
  const std::string big = d.WriteFile("big.json", std::string(4097, 'x'));
  struct Case {
    std::string path;
    std::string error;  // empty: read
    const Error* sentinel = nullptr;
  } cases[] = {
      {file, ""},
      {link("link.json", file), ""},
      {fifo, fifo + " is not a regular file (a named pipe)", &ErrNotRegularFile},
      {link("zero.json", "/dev/zero"), d.Join("zero.json") + " is not a regular file (a character device)",
       &ErrNotRegularFile},
      {"/dev/null", "/dev/null is not a regular file (a character device)", &ErrNotRegularFile},
      {d.path().string(), d.path().string() + " is not a regular file (a folder)", &ErrNotRegularFile},
      {big, big + " is larger than 4096 bytes, the most a resume file may hold", &ErrInputTooLarge},
      {d.Join("missing.json"), "open " + d.Join("missing.json") + ": no such file or directory", &ErrNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = ReadInputFile(c.path, 4096);
    // Rows that expect success leave `sentinel` null; the `continue` keeps them from reaching the
    // line that dereferences it.
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, "{\"contact\": {}}");
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
    EXPECT_TRUE(Is(read.error(), *c.sentinel));
  }
  // The default bound is 16 MiB: a file of that size is read, one byte more is not.
  EXPECT_EQ(kMaxInputFileBytes, size_t{16} << 20);
  // 16 << 20 is 16,777,216 bytes. The limit is inclusive, so a file of exactly this size is read.
  // For this default the message gives the bound as "16 MiB", while the limit of 4096 above is
  // given in bytes.
  const std::string at_limit = d.WriteFile("limit.json", std::string(kMaxInputFileBytes, ' '));
  EXPECT_TRUE(ReadInputFile(at_limit));
  const std::string over = d.WriteFile("over.json", std::string(kMaxInputFileBytes + 1, ' '));
  auto refused = ReadInputFile(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), over + " is larger than 16 MiB, the most a resume file may hold");

  // A named pipe replaced by a file is read normally on the next call.
  std::filesystem::remove(fifo);
  // Takes the very name the pipe had. The pipe has to be removed first, since opening it for
  // writing would wait for a reader.
  d.WriteFile("pipe.json", "now a file");
  EXPECT_EQ(ReadInputFile(fifo).value(), "now a file");
}

// A file that grows while it is read (a log being written, a file under
// /proc that stat reports as empty) is cut off at the bound, not read on.
TEST(ReadInputFileTest, TheBoundHoldsForWhatIsRead) {
  // Reports each file as empty, so a check of the size up front lets the 10,000-byte file through
  // and only a count of the bytes actually read can refuse it.
  struct growing : FileSystem {
    int Fstat(int fd, struct stat* st) override {
      int r = FileSystem::Fstat(fd, st);
      st->st_size = 0;  // as /proc reports
      return r;
    }
  } fs;
  TestDir d;
  const std::string path = d.WriteFile("r.json", std::string(10000, 'x'));
  ScopedFileSystem use(fs);
  auto read = ReadInputFile(path, 4096);
  ASSERT_FALSE(read);
  EXPECT_TRUE(Is(read.error(), ErrInputTooLarge));
  // The limit equals the true length: 10,000 bytes are accepted, so the count refuses only what
  // goes beyond the bound.
  EXPECT_TRUE(ReadInputFile(path, 10000));
}

TEST(IsRegularFileTest, FollowsLinks) {
  TestDir d;
  const std::string file = d.WriteFile("f", "x");
  fs::create_symlink(file, d.path() / "link");
  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_TRUE(IsRegularFile(d.Join("link")));
  // A folder and a missing path both give false; the function has no way to report an error, so
  // callers cannot tell the two apart.
  EXPECT_FALSE(IsRegularFile(d.path().string()));
  EXPECT_FALSE(IsRegularFile(d.Join("nope")));
}

TEST(WriteFileTest, CreatesOrTruncates) {
  TestDir d;
  const std::string path = d.WriteFile("out.json", "a much longer old content");
  // The old content is longer on purpose. Without truncation its tail would survive and the file
  // would hold "shorth longer old content".
  ASSERT_TRUE(WriteFile(path, "short", 0600));
  // Spelled out in full because a plain ReadFile here would be the one from quillet::base, which
  // is itself under test.
  EXPECT_EQ(quillet::testing::ReadFile(path), "short");
  const std::string fresh = d.Join("fresh.json");
  ASSERT_TRUE(WriteFile(fresh, "new", 0640));
  EXPECT_EQ(modeOf(fresh), 0640 & ~CurrentUmask());
}

TEST(WriteFileTest, NamesTheFailedCall) {
  struct Case {
    FaultyFileSystem::Call call;
    int errnum;
    const char* want;  // before the path
    const char* reason;
  } cases[] = {
      {FaultyFileSystem::kOpen, EACCES, "open ", ": permission denied"},
      {FaultyFileSystem::kWrite, ENOSPC, "write ", ": no space left on device"},
      {FaultyFileSystem::kClose, EIO, "close ", ": input/output error"},
  };
  // Folder, faults and guard are made anew for each row, so no fault carries over. The guard is
  // declared last and destroyed first, so the real file system is back before the folder is
  // destroyed.
  for (const Case& c : cases) {
    TestDir d;
    const std::string path = d.Join("out.json");
    FaultyFileSystem faulty;
    faulty.Fail(c.call, c.errnum);
    ScopedFileSystem use(faulty);
    auto st = WriteFile(path, "data", 0644);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().message(), c.want + path + c.reason);
  }
}

TEST(WriteFileAtomicTest, ReplacesTheFileAndKeepsItsMode) {
  TestDir d;
  const std::string path = d.WriteFile("config.yaml", "old");
  ::chmod(path.c_str(), 0640);
  // The mode passed, 0600, applies only to a new file; this one exists, so its 0640 must survive
  // the replacement. The new file below does get the mode asked for, less the umask: 0666 under a
  // umask of 022 becomes 0644.
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0600));
  EXPECT_EQ(quillet::testing::ReadFile(path), "new");
  EXPECT_EQ(modeOf(path), 0640u);
  const std::string fresh = d.Join("fresh.yaml");
  ASSERT_TRUE(WriteFileAtomic(fresh, "x", 0666));
  EXPECT_EQ(modeOf(fresh), 0666 & ~CurrentUmask());
  EXPECT_THAT(listing(d.path()), ElementsAre("config.yaml", "fresh.yaml"));
}

// Whichever step fails, the previous content stays and no temporary file is
// left beside it.
TEST(WriteFileAtomicTest, AFailedStepKeepsThePreviousFile) {
  // One row for each step of the atomic write, in order: make the temporary file, set its mode,
  // write, flush, close, rename. The fault stands in for the call's own failure, so EXDEV can be
  // tried without a second file system.
  struct Case {
    FaultyFileSystem::Call call;
    int errnum;
    const char* prefix;
  } cases[] = {
      {FaultyFileSystem::kMakeTemp, EACCES, "open "},
      {FaultyFileSystem::kFchmod, EPERM, "chmod "},
      {FaultyFileSystem::kWrite, EFBIG, "write "},
      {FaultyFileSystem::kFsync, EIO, "sync "},
      {FaultyFileSystem::kClose, EIO, "close "},
      {FaultyFileSystem::kRename, EXDEV, "rename "},
  };
  for (const Case& c : cases) {
    TestDir d;
    const std::string path = d.WriteFile("config.yaml", "precious");
    FaultyFileSystem faulty;
    faulty.Fail(c.call, c.errnum);
    ScopedFileSystem use(faulty);
    auto st = WriteFileAtomic(path, std::string(100000, 'n'), 0644);
    ASSERT_FALSE(st) << c.prefix;
    // The error names the temporary file, not `path`. Its last six characters are random, so only
    // the part before them is compared.
    EXPECT_THAT(st.error().message(), StartsWith(c.prefix + path + ".tmp-"));
    // ErrnoOf finds no number in the error of a failed rename and gives 0, although the fault was
    // EXDEV. The other rows give back the errno that was injected.
    EXPECT_EQ(ErrnoOf(st.error()), c.call == FaultyFileSystem::kRename ? 0 : c.errnum) << st.error().message();
    EXPECT_EQ(quillet::testing::ReadFile(path), "precious") << c.prefix;
    EXPECT_THAT(listing(d.path()), ElementsAre("config.yaml")) << c.prefix;
  }
}

// A write the file system reports as done but that did not reach the file
// whole (a full disk that loses the tail of a file) is caught by reading the
// file back, and the previous file stays.
TEST(WriteFileAtomicVerifiedTest, ALostWriteKeepsThePreviousFile) {
  // If the 15 bytes of "the stamped PDF" are written in one call, 14 reach the file and 15 are
  // reported. No call fails, so only the comparison after reading back can notice. A genuine
  // failure is still passed on as negative.
  struct lossy : FileSystem {
    ssize_t Write(int fd, const void* buf, size_t n) override {
      // Reports every byte written, keeps all but the last.
      ssize_t written = FileSystem::Write(fd, buf, n > 1 ? n - 1 : n);
      return written < 0 ? written : static_cast<ssize_t>(n);
    }
  } fs;
  TestDir d;
  const std::string path = d.WriteFile("resume.pdf", "the browser's PDF");
  {
    // The guard lives only in this block, so the second write further down goes through the real
    // file system and succeeds.
    ScopedFileSystem use(fs);
    auto st = WriteFileAtomicVerified(path, "the stamped PDF", 0644);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith("read " + path + ".tmp-"));
    EXPECT_THAT(st.error().message(), HasSubstr(": the file read back differs from what was written"));
  }
  EXPECT_EQ(quillet::testing::ReadFile(path), "the browser's PDF");
  EXPECT_THAT(listing(d.path()), ElementsAre("resume.pdf"));
  ASSERT_TRUE(WriteFileAtomicVerified(path, "the stamped PDF", 0644));
  EXPECT_EQ(quillet::testing::ReadFile(path), "the stamped PDF");
  EXPECT_THAT(listing(d.path()), ElementsAre("resume.pdf"));
}

// Of many writers racing for one new name, exactly one creates it, whole;
// the others are told it exists, and nothing else is left in the folder.
TEST(WriteFileExclusiveTest, OneWinnerAndTheOthersSeeTheFile) {
  TestDir d;
  const std::string path = d.Join("out.json");
  constexpr int kWriters = 10;
  std::vector<std::thread> threads;
  // Sized before any thread starts. Each writer stores into its own element and the vector never
  // grows, so no lock is needed; the results are read only after every thread has been joined.
  std::vector<Status> results(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    // `i` is captured by value because the loop moves on while the thread runs. Each writer fills
    // its data with a letter of its own, 'a' to 'j', so the content shows who won and would betray
    // a mixture of two writers.
    threads.emplace_back([&, i] { results[i] = WriteFileExclusive(path, std::string(50000, char('a' + i)), 0644); });
  }
  for (auto& t : threads) t.join();
  int won = -1;
  for (int i = 0; i < kWriters; ++i) {
    if (results[i]) {
      EXPECT_EQ(won, -1) << "two writers created the file";
      won = i;
    } else {
      EXPECT_EQ(results[i].error().message(), "open " + path + ": file exists");
      EXPECT_EQ(ErrnoOf(results[i].error()), EEXIST);
    }
  }
  ASSERT_NE(won, -1);
  EXPECT_EQ(quillet::testing::ReadFile(path), std::string(50000, char('a' + won)));
  // The nine losers must have removed their temporary files as well as the winner.
  EXPECT_THAT(listing(d.path()), ElementsAre("out.json"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~CurrentUmask());

  // A dangling link counts as taken too: nothing is written through it.
  std::filesystem::create_symlink(d.Join("elsewhere"), d.Join("link.json"));
  auto through = WriteFileExclusive(d.Join("link.json"), "x", 0644);
  ASSERT_FALSE(through);
  EXPECT_EQ(ErrnoOf(through.error()), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(d.Join("elsewhere")));
}

TEST(WriteFileAtomicTest, RefusesAFolder) {
  TestDir d;
  fs::create_directories(d.path() / "config.yaml");
  // The refusal names the folder itself, not a temporary file as a failed rename would.
  auto st = WriteFileAtomic(d.Join("config.yaml"), "x", 0644);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + d.Join("config.yaml") + ": is a directory");
}

TEST(WriteFileAtomicTest, ADanglingLinkIntoAMissingFolder) {
  TestDir d;
  // The target is relative, so it is looked up from the folder that holds the link. The message
  // gives both the resolved target, whose folder is missing, and the link that led there.
  fs::create_symlink("gone/config.yaml", d.path() / "config.yaml");
  auto st = WriteFileAtomic(d.Join("config.yaml"), "x", 0644);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open " + d.Join("gone/config.yaml") +
                                      ": no such file or directory (the symbolic link " + d.Join("config.yaml") +
                                      " points there)");
  // A relative target is taken from the link's folder, cleaned.
  fs::create_directories(d.path() / "real");
  fs::create_directories(d.path() / "sub");
  // Taken from `sub`, "../real/./cfg.yaml" comes to real/cfg.yaml in the test's folder. That file
  // does not exist yet, so the write has to create it, and the link must still be a link
  // afterwards.
  fs::create_symlink("../real/./cfg.yaml", d.path() / "sub" / "cfg.yaml");
  ASSERT_TRUE(WriteFileAtomic(d.Join("sub/cfg.yaml"), "through", 0644));
  EXPECT_EQ(quillet::testing::ReadFile(d.path() / "real" / "cfg.yaml"), "through");
  EXPECT_TRUE(fs::is_symlink(d.path() / "sub" / "cfg.yaml"));
}

TEST(InstallFileTest, TheFinalNameShowsTheWholeFileOrTheOldOne) {
  TestDir d;
  const std::string final_path = d.WriteFile("resume.pdf", "%PDF-old");
  auto partial = CreateFileBeside(final_path);
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_THAT(*partial, StartsWith(final_path + ".part-"));
  // The suffix adds twelve characters, ".part-" and six random ones. As these cannot be predicted,
  // only the start and the length are checked.
  EXPECT_EQ(partial->size(), final_path.size() + std::string(".part-XXXXXX").size());
  EXPECT_EQ(modeOf(*partial), 0600u);
  EXPECT_EQ(quillet::testing::ReadFile(*partial), "");
  // Stands in for whatever produces the bytes. It truncates the existing partial file, which stays
  // private at 0600 until InstallFile gives it the final mode.
  ASSERT_TRUE(WriteFile(*partial, "%PDF-new", 0600));
  ASSERT_TRUE(InstallFile(*partial, final_path, 0644));
  EXPECT_EQ(quillet::testing::ReadFile(final_path), "%PDF-new");
  EXPECT_EQ(modeOf(final_path), 0644 & ~CurrentUmask());
  EXPECT_THAT(listing(d.path()), ElementsAre("resume.pdf"));

  // A disk that reports its failure only on the flush.
  auto second = CreateFileBeside(final_path);
  ASSERT_TRUE(second);
  ASSERT_TRUE(WriteFile(*second, "%PDF-lost", 0600));
  {
    FaultyFileSystem faulty;
    // The flush comes before the rename, so its failure leaves the final name untouched with
    // "%PDF-new". InstallFile also removes the partial file, and the caller has nothing to clean
    // up.
    faulty.Fail(FaultyFileSystem::kFsync, ENOSPC);
    ScopedFileSystem use(faulty);
    auto st = InstallFile(*second, final_path, 0644);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "fsync " + *second + ": no space left on device");
  }
  EXPECT_EQ(quillet::testing::ReadFile(final_path), "%PDF-new");
  EXPECT_THAT(listing(d.path()), ElementsAre("resume.pdf"));

  auto missing = InstallFile(d.Join("nope.part-1"), final_path, 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + d.Join("nope.part-1") + ": no such file or directory");

  auto no_folder = CreateFileBeside(d.Join("gone/resume.pdf"));
  ASSERT_FALSE(no_folder);
  // Only the start is compared, because what follows is the random part of the name or its
  // pattern. A caller can still recognise the missing folder through ErrNotExist.
  EXPECT_THAT(no_folder.error().message(), StartsWith("open " + d.Join("gone/resume.pdf") + ".part-"));
  EXPECT_TRUE(Is(no_folder.error(), ErrNotExist));
}

TEST(CopyFileTest, TruncatesAnExistingDestination) {
  TestDir dir;
  dir.WriteFile("src", "short");
  dir.WriteFile("dst", "a much longer old content");
  ASSERT_TRUE(CopyFile(dir.Join("src"), dir.Join("dst")));
  EXPECT_EQ(quillet::testing::ReadFile(dir.Join("dst")), "short");
}

TEST(CopyFileTest, Options) {
  TestDir d;
  const std::string src = d.WriteFile("src", std::string(150000, 's'));
  d.WriteFile("taken", "kept");
  fs::create_symlink("src", d.path() / "link");

  // Refusing must happen at the open, before anything is truncated, so that the existing file
  // still reads "kept" afterwards.
  auto exclusive = CopyFile(src, d.Join("taken"), {.exclusive = true});
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().message(), "open " + d.Join("taken") + ": file exists");
  EXPECT_EQ(quillet::testing::ReadFile(d.Join("taken")), "kept");

  // With O_NOFOLLOW a link as the last part of the path fails with ELOOP, whose standard text
  // speaks of too many levels even though there is just one link. By default, as below, the link
  // is followed.
  auto link = CopyFile(d.Join("link"), d.Join("from-link"), {.no_follow = true});
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "open " + d.Join("link") + ": too many levels of symbolic links");
  ASSERT_TRUE(CopyFile(d.Join("link"), d.Join("followed")));
  EXPECT_EQ(quillet::testing::ReadFile(d.Join("followed")), std::string(150000, 's'));

  // The mode is set exactly and not reduced by the umask: under 027, creation alone could give at
  // most 0750. An exclusive copy also starts out as 0600, so without the final step it would never
  // reach 0751.
  ASSERT_TRUE(CopyFile(src, d.Join("exact"), {.exclusive = true, .set_mode = true, .mode = 0751}));
  EXPECT_EQ(modeOf(d.Join("exact")), 0751u);
  EXPECT_EQ(quillet::testing::ReadFile(d.Join("exact")), std::string(150000, 's'));
}

TEST(CopyFileTest, NamesTheFailedCall) {
  struct Case {
    FaultyFileSystem::Call call;
    int errnum;
    bool on_source;
    const char* op;
    const char* reason;
  } cases[] = {
      {FaultyFileSystem::kRead, EIO, true, "read ", ": input/output error"},
      {FaultyFileSystem::kWrite, ENOSPC, false, "write ", ": no space left on device"},
      {FaultyFileSystem::kFchmod, EPERM, false, "chmod ", ": operation not permitted"},
      // The last bytes may never have reached the disk: not a complete copy.
      {FaultyFileSystem::kClose, EIO, false, "close ", ": input/output error"},
  };
  for (const Case& c : cases) {
    TestDir d;
    const std::string src = d.WriteFile("source.bin", "bytes");
    const std::string dst = d.Join("copy.bin");
    FaultyFileSystem faulty;
    // The name ties the fault to one of the two files. Both are opened and closed during a copy,
    // so a close fault without a name could strike the source instead of the copy.
    faulty.Fail(c.call, c.errnum, c.on_source ? "source.bin" : "copy.bin");
    ScopedFileSystem use(faulty);
    // The mode has to be requested, since a copy without set_mode has no permission bits to set
    // and the chmod row would not fail.
    auto st = CopyFile(src, dst, {.set_mode = true, .mode = 0600});
    ASSERT_FALSE(st) << c.op;
    EXPECT_EQ(st.error().message(), c.op + (c.on_source ? src : dst) + c.reason);
  }
}

// ---- Folders ---------------------------------------------------------------

TEST(ListDirTest, EntriesInByteOrderWithTheirTypes) {
  TestDir d;
  d.WriteFile("b.txt", "");
  d.WriteFile("B.txt", "");
  d.WriteFile("a/inner", "");
  fs::create_symlink("a", d.path() / "link");
  ASSERT_EQ(::mkfifo(d.Join("pipe").c_str(), 0600), 0);
  // Starts with the byte 0xc3, which must sort after every ASCII name. Compared as signed
  // characters it would be negative and come first. Byte order also puts "B.txt" (0x42) before "a"
  // (0x61).
  d.WriteFile("\xc3\xa9t\xc3\xa9", "");
  auto entries = ListDir(d.path().string());
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> seen;
  for (const DirEntry& e : *entries) {
    const char* type = e.type == DirEntry::Type::kFile  ? "file"
                       : e.type == DirEntry::Type::kDir ? "dir"
                       : e.type == DirEntry::Type::kLink ? "link"
                                                         : "other";
    seen.push_back(e.name + ":" + type);
  }
  // The link points to the folder `a` and is still listed as a link. The file inside `a` does not
  // appear, because only direct entries are listed.
  EXPECT_THAT(seen, ElementsAre("B.txt:file", "a:dir", "b.txt:file", "link:link", "pipe:other",
                                "\xc3\xa9t\xc3\xa9:file"));
  auto inner = ListDir(d.Join("a"));
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->size(), 1u);
  EXPECT_EQ(inner->front().name, "inner");
}

TEST(ListDirTest, Failures) {
  TestDir d;
  const std::string file = d.WriteFile("file", "x");
  auto not_dir = ListDir(file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message(), "open " + file + ": not a directory");

  FaultyFileSystem faulty;
  // readdir returns nullptr both at the end and on failure, and only errno tells them apart.
  // Without that check a broken folder would look like a short or empty one.
  faulty.Fail(FaultyFileSystem::kReadDir, EIO);
  ScopedFileSystem use(faulty);
  auto broken = ListDir(d.path().string());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "readdirent " + d.path().string() + ": input/output error");
}

TEST(MakeTempFolderTest, NewPrivateFoldersAndTheirFailures) {
  TestDir d;
  const std::string pattern = d.Join("work-XXXXXX");
  // The pattern is taken by value, so the caller's string keeps its XXXXXX and can be used again
  // for the second folder.
  auto a = MakeTempFolder(pattern);
  auto b = MakeTempFolder(pattern);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE(*a, *b);
  for (const std::string& made : {*a, *b}) {
    EXPECT_THAT(made, StartsWith(d.Join("work-")));
    EXPECT_EQ(made.size(), pattern.size());
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(modeOf(made), 0700u);
  }

  auto missing = MakeTempFolder(d.Join("gone/work-XXXXXX"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "mkdirtemp " + d.Join("gone/work-XXXXXX") + ": no such file or directory");
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  // mkdtemp needs six X characters at the end; with three it fails with EINVAL and creates
  // nothing.
  auto bad = MakeTempFolder(d.Join("work-XXX"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "mkdirtemp " + d.Join("work-XXX") + ": invalid argument");

  FaultyFileSystem faulty;
  faulty.Fail(FaultyFileSystem::kMakeTempDir, ENOSPC);
  ScopedFileSystem use(faulty);
  auto full = MakeTempFolder(pattern);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "mkdirtemp " + pattern + ": no space left on device");
  // Only the two folders made at the start are there: none of the three failed attempts left
  // anything behind.
  EXPECT_EQ(listing(d.path()).size(), 2u);
}

// ---- Environment -----------------------------------------------------------

TEST(TempDirTest, TMPDIROrTmp) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* want;
  } cases[] = {
      {nullptr, "/tmp"},
      {"", "/tmp"},
      {"/var/scratch", "/var/scratch"},
      {"relative/dir", "relative/dir"},
  };
  for (const Case& c : cases) {
    FaultyFileSystem env;
    // Unset and empty are separate cases that both lead to /tmp. The variable has to be removed
    // explicitly, since the machine running the test may have a TMPDIR of its own.
    if (c.tmpdir == nullptr) {
      env.UnsetEnv("TMPDIR");
    } else {
      env.SetEnv("TMPDIR", c.tmpdir);
    }
    ScopedFileSystem use(env);
    // A value that is not empty comes back exactly as it was set: "relative/dir" is neither made
    // absolute nor checked for existence.
    EXPECT_EQ(base::TempDir(), c.want) << (c.tmpdir ? c.tmpdir : "unset");
  }
}

}  // namespace
}  // namespace quillet::base
