/*
 * Drives a tool registry through registration, lookup, listing and execution, using small
 * function-backed tools whose fixed replies show which one ran. The single-threaded tests cover
 * replacement by name, exact-case lookup, errors and wrapping. The last two add threads, to check
 * that a running tool does not hold up the registry and that parallel registrations all arrive.
 * Each test builds its own registry, so no state passes between them.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/types/types.h"

namespace orvane::agent::types {
namespace {

using testing::FuncTool;

// The lambda copies reply, because the tool outlives the temporary strings passed in.
std::shared_ptr<Tool> echoTool(const std::string& name, const std::string& reply) {
  return std::make_shared<FuncTool>(
      name, [reply](const base::Context&, const std::optional<JSONObject>&) -> base::Result<std::string> {
        return reply;
      });
}

TEST(ToolRegistryTest, LaterRegistrationWins) {
  auto reg = NewToolRegistry({echoTool("search", "first"), echoTool("search", "second")});
  auto defs = reg->Definitions();
  // An assertion, so that a wrong size ends the test before defs[0] is read.
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].Name, "search");
  EXPECT_EQ(reg->Execute(base::Context::Background(), "search", std::nullopt).value(), "second");
  reg->Register(echoTool("search", "third"));
  EXPECT_EQ(reg->Execute(base::Context::Background(), "search", std::nullopt).value(), "third");
}

TEST(ToolRegistryTest, LookupIsCaseSensitiveAndUnknownFails) {
  auto reg = NewToolRegistry({echoTool("Search", "x")});
  EXPECT_NE(reg->Get("Search"), nullptr);
  EXPECT_EQ(reg->Get("search"), nullptr);
  auto r = reg->Execute(base::Context::Background(), "search", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrToolNotFound));
  EXPECT_EQ(r.error().message(), "tool not found: search");
}

TEST(ToolRegistryTest, EmptyRegistryAndToolErrorsPassThrough) {
  auto reg = NewToolRegistry();
  EXPECT_TRUE(reg->Definitions().empty());
  base::Error boom("boom");
  reg->Register(std::make_shared<FuncTool>(
      "fail", [boom](const base::Context&, const std::optional<JSONObject>&) -> base::Result<std::string> {
        return base::Fail(boom);
      }));
  auto r = reg->Execute(base::Context::Background(), "fail", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), boom));
}

TEST(ToolRegistryTest, MarkedToolForwardsToInner) {
  auto inner = echoTool("deploy", "done");
  auto marked = std::make_shared<MarkedTool>(inner, std::vector<Marker>{{"danger", "deploys", {}}});
  auto reg = NewToolRegistry({marked});
  EXPECT_EQ(reg->Definitions().at(0).Name, "deploy");
  // Compares pointers: the lookup must give back the wrapper itself, not inner.
  EXPECT_EQ(reg->Get("deploy"), marked);
  EXPECT_EQ(marked->Execute(base::Context::Background(), std::nullopt).value(), "done");
}

// A tool that blocks inside Execute must not block registration or lookups.
TEST(ToolRegistryTest, ToolsRunOutsideTheLock) {
  auto reg = NewToolRegistry();
  base::Signal entered, release;
  reg->Register(std::make_shared<FuncTool>(
      "slow", [&](const base::Context&, const std::optional<JSONObject>&) -> base::Result<std::string> {
        entered.Raise();
        release.Wait();
        return std::string("ok");
      }));
  // Declared after reg and the signals, so it is joined before they are destroyed.
  std::jthread runner([&] { EXPECT_EQ(reg->Execute(base::Context::Background(), "slow", std::nullopt).value(), "ok"); });
  // Without this wait the registration below could finish before the tool starts, and the test
  // would prove nothing.
  entered.Wait();
  reg->Register(echoTool("other", "x"));  // would deadlock if Execute held the lock
  EXPECT_EQ(reg->Definitions().size(), 2u);
  release.Raise();
}

TEST(ToolRegistryTest, ConcurrentRegisterAndLookup) {
  auto reg = NewToolRegistry();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Names never collide, since i stays below 1000: t = 2, i = 5 gives tool2005. Hence 4 *
        // 200 = 800 entries remain.
        reg->Register(echoTool("tool" + std::to_string(t * 1000 + i), "x"));
        reg->Get("tool0");
        reg->Definitions();
      }
    });
  }
  // Destroying the jthreads joins them, so the count below sees every registration.
  threads.clear();
  EXPECT_EQ(reg->Definitions().size(), 800u);
}

}  // namespace
}  // namespace orvane::agent::types
