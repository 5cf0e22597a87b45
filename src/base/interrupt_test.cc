/*
 * Counts registry entries to check that an InterruptCleanup holds one registration from its
 * creation until it is released, replaced or destroyed, that a move hands it over, and that empty
 * input registers nothing. The test raises no signal.
 */
#include "src/base/interrupt.h"

#include <utility>

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(InterruptCleanupTest, RegistrationsLastAsLongAsTheirObjects) {
  // The registry is shared by the whole process, so counts are compared with this starting value,
  // not with zero.
  const std::size_t before = RegisteredInterruptCleanups();
  {
    auto path = InterruptCleanup::Path("/tmp/quillet-x");
    auto process = InterruptCleanup::Process(12345, true);
    EXPECT_EQ(RegisteredInterruptCleanups(), before + 2);
    {
      // Not called without an interrupt; released like the others.
      bool called = false;
      auto call = InterruptCleanup::Call([&] { called = true; });
      EXPECT_EQ(RegisteredInterruptCleanups(), before + 3);
      call.Release();
      EXPECT_FALSE(called);
    }
    EXPECT_EQ(RegisteredInterruptCleanups(), before + 2);

    InterruptCleanup moved = std::move(path);  // still one registration
    EXPECT_EQ(RegisteredInterruptCleanups(), before + 2);
    process.Release();
    EXPECT_EQ(RegisteredInterruptCleanups(), before + 1);
    moved = InterruptCleanup::Path("/tmp/quillet-y");  // replaces, does not add
    EXPECT_EQ(RegisteredInterruptCleanups(), before + 1);
  }
  // The destructor of moved dropped the last entry; path holds id 0 since the move and released
  // nothing.
  EXPECT_EQ(RegisteredInterruptCleanups(), before);
  // Nothing to clean up registers nothing.
  auto none = InterruptCleanup::Path("");
  auto no_process = InterruptCleanup::Process(0, false);
  auto no_call = InterruptCleanup::Call(nullptr);
  EXPECT_EQ(RegisteredInterruptCleanups(), before);
}

}  // namespace
}  // namespace quillet::base
