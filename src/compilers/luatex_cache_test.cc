// The shared LuaTeX font cache on its own: where it lives, its lock, what it
// takes as damage and what it publishes. The runs of an engine over it are in
// latex_test.cc (a stand-in engine) and latex_tex_test.cc (LuaTeX itself).
#include "src/compilers/luatex_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/base/file_system.h"
#include "src/compilers/test_util.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace quillet::compilers {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using quillet::testing::FaultyFileSystem;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

constexpr char kIndex[] = "luatex-cache/generic/names/luaotfload-names.luc.gz";
constexpr char kLookups[] = "luatex-cache/generic/names/luaotfload-lookup-cache.luc";
constexpr char kFont[] = "luatex-cache/generic/fonts/otl/dejavusans.luc";

// `text` gzip-compressed; with `luatex_trailer`, the trailer's checksum and
// length zeroed as LuaTeX writes them.
std::string gzipped(const std::string& text, bool luatex_trailer) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (luatex_trailer) out.replace(out.size() - 8, 8, std::string(8, '\0'));
  return out;
}

LuaTeXFontCache::Identity identity(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {.inode = st.st_ino, .size = st.st_size, .mtime_ns = st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec,
          .ctime_ns = st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Plays one engine run over the cache: prepares, lets `engine` write into the
// private folder (the first entry of SearchPath), publishes.
struct PlayedRun {
  std::string search_path;
  bool shared = false;
  base::Status prepared;
  base::Result<size_t> published = size_t{0};
};

template <typename F>
PlayedRun playRun(const std::string& shared, const std::string& private_dir, F engine,
                    std::string_view user_caches = "") {
  LuaTeXFontCache cache(shared, private_dir);
  PlayedRun run;
  run.prepared = cache.Prepare(user_caches);
  run.search_path = cache.SearchPath();
  run.shared = cache.Shared();
  engine(private_dir);
  run.published = cache.Publish();
  fs::remove_all(private_dir);
  return run;
}

void write(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(base::WriteFile(path, data, 0644));
}

TEST(LuaTeXCacheFolderTest, FollowsTheUserCacheFolder) {
  TempDir dir;
  std::string engine = WriteScript(dir, "bin/lualatex", "exit 0\n");
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string want;  // the folder's parent, or the error
    bool ok;
  } cases[] = {
      {"XDG_CACHE_HOME", "/x/cache", "/h", "/x/cache/quillet/luatex", true},
      {"HOME when XDG_CACHE_HOME is empty", "", "/h", "/h/.cache/quillet/luatex", true},
      {"HOME when XDG_CACHE_HOME is unset", std::nullopt, "/h/", "/h/.cache/quillet/luatex", true},
      {"relative XDG_CACHE_HOME", "cache", "/h", "path in $XDG_CACHE_HOME is relative", false},
      {"relative HOME", std::nullopt, "h", "path in $HOME is relative", false},
      {"neither", std::nullopt, std::nullopt, "neither $XDG_CACHE_HOME nor $HOME are defined", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem env;
    c.xdg ? env.SetEnv("XDG_CACHE_HOME", *c.xdg) : env.UnsetEnv("XDG_CACHE_HOME");
    c.home ? env.SetEnv("HOME", *c.home) : env.UnsetEnv("HOME");
    base::ScopedFileSystem use(env);
    auto folder = LuaTeXCacheFolder(engine);
    if (c.ok) {
      ASSERT_TRUE(folder) << folder.error().message();
      EXPECT_EQ(fs::path(*folder).parent_path().string(), c.want);
      EXPECT_THAT(fs::path(*folder).filename().string(), StartsWith("lualatex-"));
    } else {
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error().message(), c.want);
    }
  }
}

// One installation, however it is reached, has one cache; two have two.
TEST(LuaTeXCacheFolderTest, EachInstallationHasItsOwn) {
  TempDir dir;
  std::string engine = WriteScript(dir, "tl/bin/luahbtex", "exit 0\n");
  std::string other = WriteScript(dir, "tl2/bin/luahbtex", "exit 0\n");
  fs::create_directories(dir.path() / "bin");
  fs::create_symlink(engine, dir.path() / "bin/lualatex");
  FaultyFileSystem env;
  env.SetEnv("XDG_CACHE_HOME", "/c");
  base::ScopedFileSystem use(env);
  auto direct = LuaTeXCacheFolder(engine);
  auto linked = LuaTeXCacheFolder(dir.Join("bin/lualatex"));
  auto second = LuaTeXCacheFolder(other);
  ASSERT_TRUE(direct && linked && second);
  EXPECT_EQ(*direct, *linked);
  EXPECT_NE(*direct, *second);
  EXPECT_THAT(*direct, StartsWith("/c/quillet/luatex/luahbtex-"));
}

// What a run built is published with its identity recorded; a later run
// finds it, gets the index copied in, and publishes nothing back.
TEST(LuaTeXFontCacheTest, PublishesWhatARunBuiltAndSeedsTheNext) {
  TempDir dir;
  std::string shared = dir.Join("shared"), priv = dir.Join("run/texmf-var");
  std::string index = gzipped("return { version = 1 }", true);
  PlayedRun first = playRun(shared, priv, [&](const std::string& p) {
    write(p + "/" + kIndex, index);
    write(p + "/" + kLookups, "lookups");
    write(p + "/" + kFont, "font");
  });
  ASSERT_TRUE(first.prepared) << first.prepared.error().message();
  EXPECT_TRUE(first.shared);
  EXPECT_EQ(first.search_path, priv + ":" + shared);
  ASSERT_TRUE(first.published) << first.published.error().message();
  EXPECT_EQ(*first.published, 3u);
  EXPECT_EQ(ReadFile(shared + "/" + kIndex), index);
  EXPECT_EQ(ReadFile(shared + "/" + kFont), "font");
  EXPECT_THAT(ReadFile(shared + "/manifest"), StartsWith("quillet luatex font cache 1\n"));
  auto font_id = identity(shared + "/" + kFont);

  std::string seen_index, seen_font;
  PlayedRun second = playRun(shared, priv, [&](const std::string& p) {
    seen_index = ReadFile(p + "/" + kIndex);  // copied in
    seen_font = ReadFile(p + "/" + kFont);    // read from the shared folder, not copied
  });
  ASSERT_TRUE(second.prepared);
  EXPECT_EQ(seen_index, index);
  EXPECT_EQ(seen_font, "");
  EXPECT_EQ(*second.published, 0u);
  EXPECT_EQ(identity(shared + "/" + kFont), font_id);

  // A run that rebuilt the index publishes the index alone.
  std::string rebuilt = gzipped("return { version = 2 }", false);
  PlayedRun third = playRun(shared, priv, [&](const std::string& p) { write(p + "/" + kIndex, rebuilt); });
  EXPECT_EQ(*third.published, 1u);
  EXPECT_EQ(ReadFile(shared + "/" + kIndex), rebuilt);
  EXPECT_EQ(identity(shared + "/" + kFont), font_id);
}

// Whatever no longer matches its record, or has none, is gone before the
// engine runs; damage in the names folder takes the whole folder.
TEST(LuaTeXFontCacheTest, DamageIsRemovedBeforeTheRun) {
  struct Case {
    const char* name;
    std::function<void(const std::string& shared)> damage;
    std::vector<std::string> kept;  // of kIndex, kLookups, kFont
  };
  const std::vector<Case> cases = {
      {"index rewritten", [](const std::string& s) { write(s + "/" + kIndex, "garbage"); }, {kFont}},
      {"lookups cut short", [](const std::string& s) { fs::resize_file(s + "/" + kLookups, 3); }, {kFont}},
      {"font replaced", [](const std::string& s) {
         write(s + "/new", "font");
         fs::rename(s + "/new", s + "/" + kFont);
       }, {kIndex, kLookups}},
      {"a file with no record",
       [](const std::string& s) { write(s + "/luatex-cache/generic/fonts/otl/x.luc.part-a1b2c3", "half"); },
       {kIndex, kLookups, kFont}},
      {"manifest unreadable", [](const std::string& s) { write(s + "/manifest", "garbage\n"); }, {}},
      {"manifest cut short", [](const std::string& s) {
         std::string m = ReadFile(s + "/manifest");
         write(s + "/manifest", m.substr(0, m.size() - 5));
       }, {}},
      {"manifest gone", [](const std::string& s) { fs::remove(s + "/manifest"); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string shared = dir.Join("shared"), priv = dir.Join("run/texmf-var");
    playRun(shared, priv, [](const std::string& p) {
      write(p + "/" + kIndex, gzipped("index", true));
      write(p + "/" + kLookups, "lookups");
      write(p + "/" + kFont, "font");
    });
    c.damage(shared);
    std::vector<std::string> seen;
    PlayedRun run = playRun(shared, priv, [&](const std::string&) {
      for (const auto& e : fs::recursive_directory_iterator(shared)) {
        if (e.is_regular_file()) seen.push_back(fs::relative(e.path(), shared).string());
      }
    });
    ASSERT_TRUE(run.prepared) << run.prepared.error().message();
    std::vector<std::string> want = c.kept;
    want.insert(want.end(), {".lock", "manifest"});
    std::sort(want.begin(), want.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
  }
}

// A gzip file that does not decompress to its end is what a write that fell
// short leaves; it stays out of the shared cache.
TEST(LuaTeXFontCacheTest, IndexCutShortIsNotPublished) {
  std::string whole = gzipped(std::string(5000, 'x') + "return {}", true);
  struct Case {
    const char* name;
    std::string data;
    bool published;
  } cases[] = {
      {"whole, LuaTeX's trailer", whole, true},
      {"whole, checked trailer", gzipped("return {}", false), true},
      {"trailer missing", whole.substr(0, whole.size() - 8), false},
      {"cut short", whole.substr(0, whole.size() / 2), false},
      {"empty", "", false},
      {"not gzip", "return {}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string shared = dir.Join("shared");
    PlayedRun run = playRun(shared, dir.Join("run"), [&](const std::string& p) { write(p + "/" + kIndex, c.data); });
    ASSERT_TRUE(run.published);
    EXPECT_EQ(*run.published, c.published ? 1u : 0u);
    EXPECT_EQ(fs::exists(shared + "/" + kIndex), c.published);
  }
}

// A lock that stays taken costs the run its shared cache, not the run.
TEST(LuaTeXFontCacheTest, LockHeldElsewhereIsGivenUpAfterTheWait) {
  TempDir dir;
  std::string shared = dir.Join("shared"), priv = dir.Join("run");
  dir.WriteFile("user/luatex-cache/generic/names/luaotfload-names.luc.gz", "user index");
  fs::create_directories(shared);
  base::UniqueFd held(::open((shared + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  LuaTeXFontCache cache(shared, priv);
  cache.SetLockWait(std::chrono::milliseconds(50));
  auto prepared = cache.Prepare(dir.Join("user"));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(),
            "LuaTeX font cache " + shared + ": lock " + shared + "/.lock: not obtained within 50ms");
  EXPECT_FALSE(cache.Shared());
  EXPECT_EQ(cache.SearchPath(), priv + ":" + dir.Join("user"));
  // The user's index is the run's starting point instead.
  EXPECT_EQ(ReadFile(priv + "/" + kIndex), "user index");
  write(priv + "/" + kFont, "font");
  auto published = cache.Publish();
  ASSERT_TRUE(published);
  EXPECT_EQ(*published, 0u);
  EXPECT_FALSE(fs::exists(shared + "/" + kFont));
}

// A cache folder that cannot be made, or whose lock cannot be opened, leaves
// the run to its private folder.
TEST(LuaTeXFontCacheTest, UnwritableCacheFolderIsNotUsed) {
  struct Case {
    const char* name;
    FaultyFileSystem::Call call;
    std::string want;  // the end of the error
  } cases[] = {
      {"read-only home", FaultyFileSystem::kMkdir, "mkdir {shared}: read-only file system"},
      {"read-only cache folder", FaultyFileSystem::kOpen, "open {shared}/.lock: read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string shared = dir.Join("home/.cache/quillet/luatex/x"), priv = dir.Join("run");
    if (c.call == FaultyFileSystem::kOpen) fs::create_directories(shared);
    FaultyFileSystem faulty;
    faulty.Fail(c.call, EROFS, dir.Join("home"));
    base::ScopedFileSystem use(faulty);
    LuaTeXFontCache cache(shared, priv);
    auto prepared = cache.Prepare("");
    ASSERT_FALSE(prepared);
    std::string want = c.want;
    want.replace(want.find("{shared}"), 8, c.call == FaultyFileSystem::kMkdir ? dir.Join("home") : shared);
    EXPECT_THAT(prepared.error().message(), AllOf(StartsWith("LuaTeX font cache " + shared + ": "), EndsWith(want)));
    EXPECT_FALSE(cache.Shared());
    EXPECT_EQ(cache.SearchPath(), priv);
    EXPECT_TRUE(fs::is_directory(priv));
  }
}

// kpathsea would split or expand such a path, and LuaTeX would then write
// wherever the pieces point.
TEST(LuaTeXFontCacheTest, PathsTeXWouldNotTakeLiterallyAreLeftOut) {
  TempDir dir;
  std::string odd_shared = dir.Join("a:b"), priv = dir.Join("run");
  fs::create_directories(dir.path() / "u$HOME/luatex-cache");
  fs::create_directories(dir.path() / "plain/luatex-cache");
  LuaTeXFontCache cache(odd_shared, priv);
  auto prepared = cache.Prepare(dir.Join("u$HOME") + ":" + dir.Join("plain") + ":" + dir.Join("missing"));
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error().message(), HasSubstr("its path cannot be passed to TeX"));
  EXPECT_EQ(cache.SearchPath(), priv + ":" + dir.Join("plain"));
  EXPECT_FALSE(fs::exists(odd_shared));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace quillet::compilers
