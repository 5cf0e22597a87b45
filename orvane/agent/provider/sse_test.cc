#include "orvane/agent/provider/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::agent::provider {
namespace {

struct Collected {
  std::vector<SSEEvent> events;
  bool cut = false;
};

// Feeds `stream` in pieces of `piece` bytes (0: all at once).
Collected read(const std::string& stream, std::size_t piece = 0) {
  Collected c;
  SSEReader r([&](const SSEEvent& e) {
    c.events.push_back(e);
    return true;
  });
  if (piece == 0) {
    r.Feed(stream);
  } else {
    for (std::size_t i = 0; i < stream.size(); i += piece) r.Feed(std::string_view(stream).substr(i, piece));
  }
  c.cut = r.Finish();
  return c;
}

TEST(SSEReaderTest, FieldsAndLineEndings) {
  struct Case {
    const char* name;
    std::string stream;
  };
  // The same two events, written with each line ending the format allows.
  const Case cases[] = {
      {"lf", "event: a\ndata: one\n\nevent: b\ndata: two\ndata: lines\n\n"},
      {"crlf", "event: a\r\ndata: one\r\n\r\nevent: b\r\ndata: two\r\ndata: lines\r\n\r\n"},
      {"cr", "event: a\rdata: one\r\revent: b\rdata: two\rdata: lines\r\r"},
      {"comments and bom", "\xEF\xBB\xBF: hello\nevent: a\ndata: one\n\n: ping\n\nevent: b\ndata: two\ndata: lines\n\n"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      Collected got = read(c.stream, piece);
      ASSERT_EQ(got.events.size(), 2u);
      EXPECT_EQ(got.events[0].event, "a");
      EXPECT_EQ(got.events[0].data, "one");
      EXPECT_EQ(got.events[1].event, "b");
      EXPECT_EQ(got.events[1].data, "two\nlines");
      EXPECT_FALSE(got.cut);
    }
  }
}

TEST(SSEReaderTest, ValueRules) {
  // Only one blank after the colon is removed; a field without a colon has
  // an empty value; an event without data is not dispatched; unknown fields
  // are ignored; the type does not carry over to the next event.
  Collected got = read("data:  two blanks\nretry: 10\nfoo: bar\n\nevent: only\n\ndata\n\nevent: x\ndata:{}\n\ndata: plain\n\n");
  ASSERT_EQ(got.events.size(), 4u);
  EXPECT_EQ(got.events[0].data, " two blanks");
  EXPECT_EQ(got.events[0].event, "");
  EXPECT_EQ(got.events[1].data, "");
  EXPECT_EQ(got.events[1].event, "");
  EXPECT_EQ(got.events[2].event, "x");
  EXPECT_EQ(got.events[2].data, "{}");
  EXPECT_EQ(got.events[3].event, "");
}

TEST(SSEReaderTest, StreamEndingMidEventDropsItAndSaysSo) {
  for (const std::string tail : {"data: {\"partial\"", "data: whole line\n", "event: x\n"}) {
    SCOPED_TRACE(tail);
    Collected got = read("data: first\n\n" + tail);
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].data, "first");
    EXPECT_TRUE(got.cut);
  }
  EXPECT_FALSE(read("data: first\n\n: trailing comment ended by blank\n\n").cut);

  // What the cut event carried stays readable.
  SSEReader r([](const SSEEvent&) { return true; });
  r.Feed("data: one\ndata: [DO");
  r.Feed("NE]");
  EXPECT_TRUE(r.Finish());
  EXPECT_EQ(r.Pending(), "one\n[DONE]");
}

TEST(SSEReaderTest, HandlerStopsReading) {
  int seen = 0;
  SSEReader r([&](const SSEEvent&) { return ++seen < 2; });
  EXPECT_TRUE(r.Feed("data: 1\n\n"));
  EXPECT_FALSE(r.Feed("data: 2\n\ndata: 3\n\n"));
  EXPECT_FALSE(r.Feed("data: 4\n\n"));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace orvane::agent::provider
