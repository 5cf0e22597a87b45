/*
 * Checks how LineReader splits lines, applies its limit and stops, using small limits so that each
 * boundary is a few bytes away.
 */
#include "orvane/agent/provider/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::agent::provider {
namespace {

TEST(LineReaderTest, SplitsAcrossPiecesAndKeepsEmptyLines) {
  const std::string stream = "{\"a\":1}\r\n\n{\"b\":2}\n{\"c\":3}";
  // Pieces of 1 and 2 bytes separate the first "\r" from its "\n"; 100 delivers the whole stream
  // in one call.
  for (std::size_t piece : {1, 2, 5, 100}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> lines;
    LineReader r([&](std::string_view l) {
      lines.emplace_back(l);
      return true;
    });
    for (std::size_t i = 0; i < stream.size(); i += piece) r.Feed(std::string_view(stream).substr(i, piece));
    r.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "", "{\"b\":2}", "{\"c\":3}"}));
    EXPECT_FALSE(r.Overflowed());
  }
}

TEST(LineReaderTest, LineLimit) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  {
    // A line of exactly the limit passes, also with CRLF and unterminated.
    lines.clear();
    LineReader r(collect, 8);
    r.Feed("12345678\r\n");
    r.Feed("abcdefgh\n");
    r.Feed("ABCDEFGH");
    r.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"12345678", "abcdefgh", "ABCDEFGH"}));
    EXPECT_FALSE(r.Overflowed());
  }
  {
    // One byte more ends reading: nothing after it is delivered.
    lines.clear();
    LineReader r(collect, 8);
    EXPECT_TRUE(r.Feed("ok\n1234"));
    // The 4 pending bytes and these 5 make 9, over the limit of 8, so the line is dropped along
    // with "after".
    EXPECT_FALSE(r.Feed("56789\nafter\n"));
    r.Finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(r.Overflowed());
  }
  {
    lines.clear();
    LineReader r(collect, 8);
    // Feed still accepts these 9 bytes, as the last could have been a "\r"; Finish finds the
    // overflow.
    r.Feed("123456789");
    r.Finish();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(r.Overflowed());
  }
  EXPECT_EQ(kMaxLineBytes, 65536u);
}

TEST(LineReaderTest, HandlerStops) {
  int n = 0;
  LineReader r([&](std::string_view) { return ++n < 2; });
  // The second line makes n 2 and the handler returns false, so "c" is never delivered, and Finish
  // adds nothing.
  EXPECT_FALSE(r.Feed("a\nb\nc\n"));
  r.Finish();
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace orvane::agent::provider
