// The escaping functions on their own, for what templates over decoded JSON
// cannot reach: values JSON cannot hold, and trusted HTML reduced to text.
// Expected values are Go's html/template outputs for the same inputs.
#include "src/tmpl/html_escape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/tmpl/html_template.h"

namespace quillet::tmpl {
namespace {

// Failures come back as prefixed text, so the EXPECT_EQ in a test shows the message. Escaping runs
// inside Execute, so its errors carry "EXEC: ", not "PARSE: ".
std::string render(const char* text, const Value& data) {
  HTMLTemplate t("t");
  if (auto st = t.Parse(text); !st) return "PARSE: " + st.error().message();
  std::string out;
  if (auto st = t.Execute(out, data); !st) return "EXEC: " + st.error().message();
  return out;
}

TEST(HTMLEscape, ValuesJSONCannotHoldBecomeComments) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  double inf = std::numeric_limits<double>::infinity();
  // In L the infinity follows a valid 1: one bad element turns the whole list into null.
  Value data = ValueMap::Make({{"N", Value::Float(nan)},
                               {"I", Value::Float(-inf)},
                               {"L", ValueList::Make({Value::Float(1), Value::Float(inf)})}});
  // Of the two spaces after each "=", the first is the template's and the second comes from the
  // escaper.
  EXPECT_EQ(render("<script>a = {{.N}}; b = {{.I}}; c = {{.L}}</script>", data),
            "<script>a =  /* json: unsupported value: NaN */null ; b =  /* json: unsupported value: -Inf */null ; c =  "
            "/* json: unsupported value: +Inf */null </script>");
}

TEST(HTMLEscape, TrustedHTMLInAttributesKeepsOnlyItsText) {
  // The ">" inside the quoted class must not end the tag. The script's "e" and the textarea's
  // "<b>" go along with their tags, while the spaces around removed parts stay, hence the double
  // spaces below.
  const char* markup =
      "a <b class=\"x>y\">b</b> <!-- c --> d <script>e</script> f<br/>g<textarea><b></textarea>";
  EXPECT_EQ(render("<p title=\"{{.}}\">{{.}}</p>", Value::String(HTMLType(), markup)),
            std::string("<p title=\"a b  d  fg\">") + markup + "</p>");
  // "<3" opens no tag, so it stays, and "&" is not escaped here.
  EXPECT_EQ(html::StripTags("no tags & <3"), "no tags & <3");
  EXPECT_EQ(html::StripTags("a<i>b</i> c"), "ab c");
}

TEST(HTMLEscape, EscapersByName) {
  const FuncMap& f = html::EscaperFuncs();
  for (const char* name : {"_html_template_htmlescaper", "_html_template_attrescaper", "_html_template_urlfilter",
                           "_html_template_jsvalescaper", "_html_template_cssvaluefilter", "_eval_args_"}) {
    EXPECT_TRUE(f.contains(name)) << name;
  }
  Value arg = Value::String("a<b");
  EXPECT_EQ(html::Escape(html::Escaper::kHTML, std::span<const Value>(&arg, 1)), "a&lt;b");
  EXPECT_EQ(html::Escape(html::Escaper::kJSVal, std::span<const Value>(&arg, 1)), "\"a\\u003cb\"");
  Value none;
  EXPECT_EQ(html::Escape(html::Escaper::kHTML, std::span<const Value>(&none, 1)), "");
  // An empty result between slashes would read as "//", a JavaScript comment.
  EXPECT_EQ(html::Escape(html::Escaper::kJSRegexp, std::span<const Value>(&none, 1)), "(?:)");
}

}  // namespace
}  // namespace quillet::tmpl
