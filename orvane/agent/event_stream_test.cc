#include "orvane/agent/event_stream.h"

#include <thread>

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

class EventStreamTest : public ::testing::Test {
 protected:
  EventStreamTest() {
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    stream_ = std::make_unique<EventStream>(ctx, [this, cancel = cancel] {
      ++cancels_;
      cancel();
    });
  }
  std::unique_ptr<EventStream> stream_;
  std::atomic<int> cancels_{0};
};

// A writer facing a reader that never reads stalls once the queue is full;
// Cancel releases it and the deltas beyond the queue are dropped.
TEST_F(EventStreamTest, FullQueueStallsUntilCancel) {
  auto core = stream_->Core();
  std::atomic<int> sent{0}, dropped{0};
  std::jthread writer([&] {
    for (int i = 0; i < 200; ++i) (core->Send(types::TextContentDelta{std::to_string(i)}) ? sent : dropped)++;
    core->Close(std::nullopt);
  });
  stream_->Cancel();
  stream_->Cancel();
  writer.join();
  EXPECT_EQ(cancels_.load(), 1);
  EXPECT_LE(sent.load(), 128);
  EXPECT_EQ(sent + dropped, 200);
  int read = 0;
  while (auto d = stream_->Deltas().Receive()) {
    EXPECT_EQ(std::get<types::TextContentDelta>(*d).Content, std::to_string(read));
    ++read;
  }
  EXPECT_EQ(read, sent.load());
  EXPECT_TRUE(stream_->Wait().has_value());
  EXPECT_TRUE(stream_->Wait().has_value());  // again, at once
}

TEST_F(EventStreamTest, ResolutionsReachOnlyTheirWaitingPoint) {
  auto core = stream_->Core();
  stream_->ResolveMarker("unknown", true);  // no waiting point: no effect, no block
  auto point = core->AwaitResolution("c1");
  stream_->ResolveMarkerWithMessage("c1", false, types::JSONObject{{"a", 1}}, "too risky");
  stream_->ResolveMarker("c1", true);  // a second answer must not block
  auto r = point.Receive();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Approved);
  EXPECT_EQ(r->Message, "too risky");
  ASSERT_TRUE(r->ModifiedArgs.has_value());
  EXPECT_EQ(r->ModifiedArgs->at("a"), 1);
  EXPECT_FALSE(point.TryReceive().has_value());

  // A new waiting point for the same call replaces the old one.
  auto again = core->AwaitResolution("c1");
  stream_->ResolveMarker("c1", true);
  EXPECT_TRUE(again.Receive()->Approved);
  core->Close(std::nullopt);
}

TEST_F(EventStreamTest, CloseEndsDeltasBeforeDone) {
  auto core = stream_->Core();
  std::jthread run([&] {
    core->Send(types::DoneDelta{});
    core->Close(std::nullopt);
  });
  auto d = stream_->Deltas().Receive();
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(std::holds_alternative<types::DoneDelta>(*d));
  EXPECT_FALSE(stream_->Deltas().Receive().has_value());
  EXPECT_TRUE(stream_->Wait().has_value());
}

}  // namespace
}  // namespace orvane::agent
