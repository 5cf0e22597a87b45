#include "orvane/base/json_quote.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(JSONWriterTest, StringEscapingFollowsGo) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"bad\xff\xfe utf8 \xC3", R"("bad\ufffd\ufffd utf8 \ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is malformed
      {"é✓😀", "\"é✓😀\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
  // The table relies on the default argument, so the unescaped form needs its own call.
  std::string raw;
  AppendJSONString(raw, "<&>", /*escape_html=*/false);
  EXPECT_EQ(raw, R"("<&>")");
}

}  // namespace
}  // namespace orvane::base
