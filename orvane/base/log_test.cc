/*
 * Checks duration text, the level filter and quoting of TextLogger, and replacing the default
 * logger, through real output rather than a mock.
 */
#include "orvane/base/log.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

TEST(LogTest, FormatsDurationsLikeGo) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},          {999ns, "999ns"},     {1500ns, "1.5µs"},
      {1500us, "1.5ms"},    {2s, "2s"},           {61s + 500ms, "1m1.5s"},
      {3600s, "1h0m0s"},    {-1500us, "-1.5ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogValue(c.d), c.want) << c.d.count();
}

TEST(LogTest, TextLoggerFiltersAndQuotes) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  TextLogger logger(f, LogLevel::kInfo);
  logger.Debug("hidden", {{"k", "v"}});
  logger.Error("provider call failed", {{"error", Error("x y")}, {"iteration", 3}});
  // C requires a repositioning call between writing and reading the same stream.
  std::rewind(f);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string out(buf, n);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  // The match starts at the level because the time before it changes with each run. The count 3
  // stays unquoted, while texts with a blank are quoted.
  EXPECT_NE(out.find("level=ERROR msg=\"provider call failed\" error=\"x y\" iteration=3\n"),
            std::string::npos)
      << out;
}

TEST(LogTest, DefaultCanBeReplacedAndRestored) {
  auto original = DefaultLogger();
  auto mine = std::make_shared<TextLogger>(stderr, LogLevel::kDebug);
  SetDefaultLogger(mine);
  EXPECT_EQ(DefaultLogger(), mine);
  // Also puts the process-wide state back for tests that run later.
  SetDefaultLogger(nullptr);
  EXPECT_EQ(DefaultLogger(), original);
  EXPECT_FALSE(original->Enabled(LogLevel::kDebug));
}

}  // namespace
}  // namespace orvane::base
