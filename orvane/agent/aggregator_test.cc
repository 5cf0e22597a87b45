/*
 * Runs a table of delta sequences, each through its own aggregator, and compares the resulting
 * message with the expected one. The rows cover blocks left open, content and ends without a
 * start, repeated starts, interleaved blocks and unrelated delta kinds.
 */
#include "orvane/agent/aggregator.h"

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

using namespace types;

TEST(AggregatorTest, Cases) {
  // Serves as both input and expectation. It differs from the fragment in the "arguments come from
  // the end delta" row, so that row fails if fragments are ever parsed instead.
  JSONObject args = {{"q", "x"}};
  struct Case {
    const char* name;
    std::vector<Delta> deltas;
    // nullopt differs from a message holding one empty text: a text start alone gives the former,
    // a start followed by an end the latter.
    std::optional<AssistantMessage> want;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"empty text block", {TextStartDelta{}, TextEndDelta{}}, AssistantMessage{{TextContent{""}}}},
      {"open text block", {TextStartDelta{}, TextContentDelta{"Hel"}, TextContentDelta{"lo"}},
       AssistantMessage{{TextContent{"Hello"}}}},
      {"open empty text block", {TextStartDelta{}}, std::nullopt},
      {"content outside block", {TextContentDelta{"x"}, TextEndDelta{}}, std::nullopt},
      {"restart discards", {TextStartDelta{}, TextContentDelta{"a"}, TextStartDelta{}, TextContentDelta{"b"}, TextEndDelta{}},
       AssistantMessage{{TextContent{"b"}}}},
      {"end without start", {ToolCallEndDelta{args}}, std::nullopt},
      {"call without arguments", {ToolCallStartDelta{"c1", "t"}, ToolCallEndDelta{}},
       AssistantMessage{{ToolUseContent{"c1", "t", std::nullopt}}}},
      {"arguments come from the end delta",
       {ToolCallStartDelta{"c1", "t"}, ToolCallArgumentDelta{"{\"ignored\":1}"}, ToolCallEndDelta{args}},
       AssistantMessage{{ToolUseContent{"c1", "t", args}}}},
      {"second start replaces", {ToolCallStartDelta{"c1", "a"}, ToolCallStartDelta{"c2", "b"}, ToolCallEndDelta{}},
       AssistantMessage{{ToolUseContent{"c2", "b", std::nullopt}}}},
      {"open call dropped", {ToolCallStartDelta{"c1", "a"}, ToolCallArgumentDelta{"{"}}, std::nullopt},
      {"completion order, interleaved",
       {TextStartDelta{}, TextContentDelta{"hi"}, ToolCallStartDelta{"c1", "t"}, ToolCallEndDelta{args},
        TextEndDelta{}},
       AssistantMessage{{ToolUseContent{"c1", "t", args}, TextContent{"hi"}}}},
      {"open text after completed blocks",
       {ToolCallStartDelta{"c1", "t"}, ToolCallEndDelta{}, TextStartDelta{}, TextContentDelta{"tail"}},
       AssistantMessage{{ToolUseContent{"c1", "t", std::nullopt}, TextContent{"tail"}}}},
      {"other kinds ignored", {UsageDelta{1, 2, 3}, ErrorDelta{base::Error("x")}, DoneDelta{}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Completed blocks stay in an aggregator, so reusing one would carry them into the next row.
    DefaultAggregator agg = NewDefaultAggregator();
    for (const auto& d : c.deltas) agg.Push(d);
    // A mismatch is reported with the row's name and the remaining rows still run.
    EXPECT_EQ(agg.Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace orvane::agent
