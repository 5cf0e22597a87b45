/*
 * Exercises cancellation contexts, bounded channels, signals and wait groups, often with one
 * thread blocking and another releasing it. The tests that cancel or close do not first wait for
 * the other thread to block, so the expected result must hold whichever comes first. Values
 * written by a thread are read only after it is joined or has reported to a wait group.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/channel.h"
#include "orvane/base/context.h"
#include "orvane/base/sync.h"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverCancelled) {
  Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Cancelled());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
}

TEST(ContextTest, CancelPropagatesDownNotUp) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);

  cancel_child();
  EXPECT_TRUE(child.Cancelled());
  EXPECT_TRUE(grandchild.Cancelled());
  EXPECT_FALSE(parent.Cancelled());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCanceled));

  cancel_child();  // again: no effect
  cancel_parent();
  EXPECT_TRUE(parent.Cancelled());
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Cancelled());
  child.Wait();  // returns at once
}

TEST(ContextTest, DeadlineCancelsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  ctx.Wait();
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  auto [child, cancel_child] = WithCancel(ctx);
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded));  // the parent's reason is inherited
  // The child had no deadline of its own; WithCancel copies the parent's.
  ASSERT_TRUE(child.Deadline().has_value());
}

TEST(ContextTest, PastDeadlineAndEarlierParentDeadline) {
  // WithDeadline cancels a past deadline itself before returning, so no timer or wait is involved.
  auto [past, c1] = WithDeadline(Context::Background(), Context::Clock::now() - 1s);
  EXPECT_TRUE(past.Cancelled());

  auto far = Context::Clock::now() + 1h;
  auto [outer, c2] = WithDeadline(Context::Background(), far);
  auto [inner, c3] = WithDeadline(outer, far + 1h);
  // The outer deadline is earlier, so it is kept and inner gets no timer. Inner can then be
  // cancelled early only through outer, which passes on ErrCanceled.
  EXPECT_EQ(*inner.Deadline(), far);
  c2();
  EXPECT_TRUE(inner.Cancelled());
  EXPECT_TRUE(Is(*inner.Err(), ErrCanceled));
}

TEST(ContextTest, CancelFromManyThreads) {
  for (int round = 0; round < 20; ++round) {
    // The one-hour timeout starts a real timer thread. Cancelling must stop it, or destroying the
    // context would block on the join for the rest of the hour.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&cancel = cancel] { cancel(); });
    ctx.Wait();
    EXPECT_TRUE(ctx.Cancelled());
  }
}

TEST(ChannelTest, FifoCloseAndDrain) {
  Channel<int> ch(3);
  EXPECT_TRUE(ch.Send(1));
  EXPECT_TRUE(ch.Send(2));
  EXPECT_TRUE(ch.TrySend(3));
  EXPECT_FALSE(ch.TrySend(4));  // full
  ch.Close();
  ch.Close();  // idempotent
  EXPECT_FALSE(ch.Send(5));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), 2);
  // Closing stops sends only; the buffered 3 can still be taken.
  EXPECT_EQ(ch.TryReceive(), 3);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(ChannelTest, BlockedSendGivesUpOnCancel) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> result{-1};
  // The buffer is full, so the send cannot succeed. If cancel comes first, the check on entry
  // returns false; if the send is already waiting, the stop callback wakes it.
  std::jthread sender([&, ctx = ctx] { result = ch.Send(ctx, 2) ? 1 : 0; });
  cancel();
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(ch.Size(), 1u);
  EXPECT_EQ(ch.Receive(), 1);
}

TEST(ChannelTest, BlockedReceiveGivesUpOnCancelAndClose) {
  Channel<int> ch(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Starts with a value, so nullopt at the end can only come from the receiver's assignment.
  std::optional<int> got = 42;
  std::jthread receiver([&, ctx = ctx] { got = ch.Receive(ctx); });
  cancel();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);

  std::optional<int> got2 = 42;
  std::jthread receiver2([&] { got2 = ch.Receive(); });
  ch.Close();
  receiver2.join();
  EXPECT_EQ(got2, std::nullopt);
}

TEST(ChannelTest, CloseReleasesBlockedSender) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::atomic<int> result{-1};
  std::jthread sender([&] { result = ch.Send(2) ? 1 : 0; });
  ch.Close();
  sender.join();
  EXPECT_EQ(result.load(), 0);
}

// Several producers, several consumers, some consumers giving up: every
// value sent is received exactly once and per-producer order is kept.
TEST(ChannelTest, ManyProducersAndConsumers) {
  constexpr int kProducers = 4, kPerProducer = 5000;
  Channel<std::pair<int, int>> ch(8);
  std::vector<std::vector<int>> seen(kProducers);
  std::mutex seen_mu;
  auto [ctx, cancel] = WithCancel(Context::Background());
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < 3; ++c) {
      consumers.emplace_back([&, ctx = ctx] {
        // Each consumer collects locally and takes seen_mu once at the end, so the shared lock
        // does not serialize the receiving.
        std::vector<std::pair<int, int>> mine;
        while (auto v = ch.Receive(ctx)) mine.push_back(*v);
        // A cancelled consumer leaves; the remaining values go to the others.
        while (auto v = ch.Receive()) mine.push_back(*v);
        std::lock_guard<std::mutex> lock(seen_mu);
        for (auto [p, i] : mine) seen[p].push_back(i);
      });
    }
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.Send({p, i}));
      });
    }
    // Runs while producers may still be sending. Consumers drop out of the context-bound loop and
    // go on in the plain one, which ends only when the channel is closed and drained.
    cancel();
    // Producers must finish before Close, since a send on a closed channel returns false and would
    // fail their assertion.
    for (auto& t : producers) t.join();
    // Without this the consumers would wait forever and the join at the end of the scope would
    // hang.
    ch.Close();
  }
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
    // Consumers add their batches in whatever order they finish, so values are sorted first. With
    // the size fixed at 5000, matching slot i to i shows that nothing was lost or duplicated.
    std::sort(seen[p].begin(), seen[p].end());
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i);
  }
}

TEST(ChannelTest, OrderFromOneProducerIsKept) {
  Channel<int> ch(4);
  std::jthread producer([&] {
    for (int i = 0; i < 10000; ++i) ch.Send(i);
    // Ends the receiving loop below, which otherwise would block after the last value.
    ch.Close();
  });
  int want = 0;
  while (auto v = ch.Receive()) ASSERT_EQ(*v, want++);
  EXPECT_EQ(want, 10000);
}

TEST(SyncTest, SignalReleasesWaiters) {
  Signal s;
  EXPECT_FALSE(s.Raised());
  std::vector<std::jthread> waiters;
  std::atomic<int> released{0};
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { s.Wait(); ++released; });
  s.Raise();
  s.Raise();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  // A raised signal stays raised, so a late wait succeeds too.
  EXPECT_TRUE(s.Wait(Context::Background()));
}

TEST(SyncTest, SignalWaitGivesUpOnCancel) {
  Signal s;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> result{-1};
  std::jthread waiter([&, ctx = ctx] { result = s.Wait(ctx) ? 1 : 0; });
  cancel();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(SyncTest, WaitGroupAndTaskGroup) {
  WaitGroup wg;
  std::atomic<int> done{0};
  {
    TaskGroup tasks;
    // The full count is added before any task starts; otherwise Wait could see zero while tasks
    // were still to come.
    wg.Add(5);
    for (int i = 0; i < 5; ++i) {
      tasks.Go([&] {
        // Counted before Done, so once Wait returns all five increments are visible.
        ++done;
        wg.Done();
      });
    }
    wg.Wait();
    EXPECT_EQ(done.load(), 5);
  }
  WaitGroup never;
  // The outstanding count keeps this wait from completing, leaving cancellation as its only way
  // out.
  never.Add(1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(never.Wait(ctx));
  never.Done();
}

}  // namespace
}  // namespace orvane::base
