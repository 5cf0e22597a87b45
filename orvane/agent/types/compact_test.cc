/*
 * Checks the compactors on lists of numbered messages, so that each expected result can be written
 * as the numbers that survive. A scripted provider stands in for the model: it supplies summary
 * text or failures and records its calls, which lets the tests inspect the request as well as the
 * resulting list.
 */
#include <gtest/gtest.h>

#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/types/types.h"

namespace orvane::agent::types {
namespace {

using testing::ScriptedProvider;

// Message number k is at index k - 1; a count of zero gives an empty list.
std::vector<Message> numbered(int n) {
  std::vector<Message> out;
  for (int i = 1; i <= n; ++i) out.push_back(NewUserMessage("m" + std::to_string(i)));
  return out;
}

TEST(SlidingWindowTest, KeepsFirstAndLastWindow) {
  // The cases cover both sides of the limit: window 3 drops messages from 10 but leaves 4 whole,
  // since the first plus three is all of them. Window -2 acts like 0 and keeps only the first.
  struct Case {
    int window, count;
    std::vector<int> want;  // message numbers
  } cases[] = {
      {3, 10, {1, 8, 9, 10}}, {3, 4, {1, 2, 3, 4}}, {0, 5, {1}},
      {3, 0, {}},             {-2, 3, {1}},         {9, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    auto in = numbered(c.count);
    auto out = NewSlidingWindowCompactor(c.window)->Compact(base::Context::Background(), in, nullptr);
    ASSERT_TRUE(out.has_value());
    std::vector<Message> want;
    for (int n : c.want) want.push_back(NewUserMessage("m" + std::to_string(n)));
    EXPECT_EQ(*out, want) << "window " << c.window << " count " << c.count;
  }
}

TEST(SummarizeTest, ThresholdsAndShape) {
  auto provider = std::make_shared<ScriptedProvider>();
  // The summary comes in two pieces, so the test also shows that they are joined in order.
  provider->SetResponder([](const testing::Call&) {
    testing::Response r;
    r.deltas = testing::TextDeltas({"short", " story"});
    return r;
  });
  // With threshold 10, 11 messages keep 1 and 8 to 11 and summarize 2 to 7. Five messages exceed
  // threshold 0 but have no middle, so they stay unchanged.
  struct Case {
    int threshold, count;
    bool compacts;
    int first_kept;  // number of the first of the last messages kept
  } cases[] = {
      {10, 10, false, 0}, {10, 11, true, 8}, {0, 5, false, 0}, {0, 6, true, 3}, {-1, 1, false, 0},
  };
  for (const auto& c : cases) {
    std::size_t calls_before = provider->CallCount();
    auto in = numbered(c.count);
    auto out = NewSummarizeCompactor(c.threshold)->Compact(base::Context::Background(), in, provider);
    ASSERT_TRUE(out.has_value());
    if (!c.compacts) {
      EXPECT_EQ(*out, in) << c.threshold << "/" << c.count;
      // An unchanged list must not cost a provider call.
      EXPECT_EQ(provider->CallCount(), calls_before);
      continue;
    }
    // The first message, the summary and the last four.
    ASSERT_EQ(out->size(), 6u);
    EXPECT_EQ((*out)[0], in[0]);
    EXPECT_EQ((*out)[1], Message(NewUserMessage("Previous conversation summary: short story")));
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*out)[2 + i], in[c.first_kept - 1 + i]);
    // The request: the instruction, then a transcript of the middle.
    auto call = provider->Calls().back();
    ASSERT_EQ(call.messages.size(), 2u);
    EXPECT_EQ(call.messages[0], Message(NewSystemMessage(kSummarizeInstruction)));
    // The end is exclusive: for first_kept 8 this takes indexes 1 to 6, messages 2 to 7.
    std::vector<Message> middle(in.begin() + 1, in.begin() + (c.first_kept - 1));
    EXPECT_EQ(call.messages[1], Message(NewUserMessage(MessagesToText(middle))));
    EXPECT_TRUE(call.tools.empty());
  }
}

TEST(SummarizeTest, FailuresNeverFail) {
  auto in = numbered(8);
  auto failing = std::make_shared<ScriptedProvider>();
  testing::Response fail;
  fail.start_error = base::Error("no connection");
  failing->Push(fail);
  auto out = NewSummarizeCompactor(2)->Compact(base::Context::Background(), in, failing);
  ASSERT_TRUE(out.has_value());
  // When the stream cannot start, nothing is lost: the original list comes back.
  EXPECT_EQ(*out, in);

  auto erroring = std::make_shared<ScriptedProvider>();
  erroring->Push({ErrorDelta{base::Error("mid-stream")}});
  out = NewSummarizeCompactor(2)->Compact(base::Context::Background(), in, erroring);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 6u);
  // The stream started but brought no text, so the middle is still replaced, by the bare prefix.
  EXPECT_EQ((*out)[1], Message(NewUserMessage("Previous conversation summary: ")));
}

TEST(CompactConfigTest, ToCompactor) {
  // The second argument only carries the type to test for; its null value is never dereferenced.
  auto is = [](const std::shared_ptr<Compactor>& c, auto* type) {
    return dynamic_cast<std::remove_pointer_t<decltype(type)>*>(c.get()) != nullptr;
  };
  EXPECT_TRUE(is(CompactConfig{"summarize", 0, 7}.ToCompactor(), (SummarizeCompactor*)nullptr));
  EXPECT_EQ(dynamic_cast<SummarizeCompactor*>(CompactConfig{"summarize", 0, 7}.ToCompactor().get())->Threshold, 7);
  auto sw = CompactConfig{"sliding_window", 4, 0}.ToCompactor();
  ASSERT_TRUE(is(sw, (SlidingWindowCompactor*)nullptr));
  EXPECT_EQ(dynamic_cast<SlidingWindowCompactor*>(sw.get())->WindowSize, 4);
  // Matching is case-sensitive, so near misses also select the compactor that changes nothing.
  for (const char* s : {"Summarize", "", "SLIDING_WINDOW", "none"}) {
    EXPECT_TRUE(is(CompactConfig{s, 1, 1}.ToCompactor(), (NoopCompactor*)nullptr)) << s;
  }
  auto in = numbered(3);
  EXPECT_EQ(NoopCompactor().Compact(base::Context::Background(), in, nullptr).value(), in);
}

}  // namespace
}  // namespace orvane::agent::types
