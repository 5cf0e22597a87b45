// The HTML variant against Go's html/template: every expected output and
// error text below is what Go 1.19's html/template produces for the same
// template over the same data (decoded from JSON, as tmplrender decodes it),
// except where a comment says a later Go release changed it.
#include "src/tmpl/html_template.h"

#include "src/base/time.h"
#include "src/tmpl/time_value.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillet::tmpl {
namespace {

using namespace std::string_literals;

// Takes the string by value and moves it into the Value. A std::string carries its length, so a
// literal with the s suffix keeps an embedded NUL; a plain literal such as "left" converts up to
// its first NUL.
Value S(std::string s) { return Value::OwnedString(std::move(s)); }
// Numbers enter as floats because JSON decoding yields floats. A whole value still prints without
// a fraction: N(42) is "42" in text and " 42 " in a script.
Value N(double f) { return Value::Float(f); }

// {"s": tricky text, "u": an unsafe URL, "h": a URL with spaces and a query,
//  "n": 42, "f": 1.5, "b": true, "z": null, "l": [1, "a", null, {"k": "</script>"}],
//  "m": {"b": 1, "a": "<x>"}, "e": "", "w": "left"}
Value testData() {
  return ValueMap::Make({
      {"s", S("O'Reilly: How are <i>you</i>? & \"q\" + = ` \n\t\u00e9\u2028 \0"s)},
      {"u", S("javascript:alert(1)")},
      {"h", S("http://x.com/a b?c=d&e")},
      {"n", N(42)},
      {"f", N(1.5)},
      {"b", Value::Bool(true)},
      {"z", Value::Nil()},
      {"l", ValueList::Make({N(1), S("a"), Value::Nil(), ValueMap::Make({{"k", S("</script>")}})})},
      {"m", ValueMap::Make({{"b", N(1)}, {"a", S("<x>")}})},
      {"e", S("")},
      {"w", S("left")},
  });
}

// Functions that mark a string as trusted content of each kind.
FuncMap safeFuncs() {
  // Each function returns its argument unchanged but gives it the named content type, and that
  // type is what the escaper functions look at when the template runs. The same text therefore
  // comes out differently by type: "<b>x</b>" passes whole in HTML text as HTMLType(), while "<x>"
  // marked as URLType() is written there as &lt;x&gt;.
  FuncMap m;
  // Captures m by reference, which is enough because add is called before safeFuncs returns and is
  // not stored.
  auto add = [&m](const std::string& name, const Type* t) {
    // The type t is captured by value because the stored function outlives this call of add. It
    // reads a[0] without looking at the size, so it counts on being called with the single string
    // argument that its signature declares.
    m[name] = MakeFunction(name, Signature{{Type::String()}, false, t, false},
                           [t](std::span<const Value> a) -> base::Result<Value> {
                             return Value::OwnedString(t, std::string(a[0].AsString()));
                           });
  };
  // The table rows call these functions by name in their template text, so a function renamed here
  // must be renamed in the rows as well.
  add("safeHTML", HTMLType());
  add("safeHTMLAttr", HTMLAttrType());
  add("safeURL", URLType());
  add("safeJS", JSType());
  add("safeJSStr", JSStrType());
  add("safeCSS", CSSType());
  add("safeSrcset", SrcsetType());
  return m;
}

// One template with what its execution over testData() must give. Tables are brace-initialised in
// field order, so a row that expects success can leave out the error, and a new field belongs at
// the end.
struct Case {
  // A C string, so template text ends at its first NUL. Hostile bytes such as NUL reach the
  // escapers through the data.
  const char* text;
  std::string out;
  // Empty means that both parsing and execution must succeed. A row that sets it still has its out
  // compared, so it must also give the text written before the failure, usually none.
  std::string error = {};  // Go's error, when Go fails
};

// Runs one row on its own template. A shared one would not do, since a set refuses Parse after it
// has executed. The steps follow the required order: Funcs, then Parse, then Execute if parsing
// succeeded. Failures are recorded with EXPECT, so a bad row does not stop the rows after it, and
// the template text in the message tells which row it was.
void check(const Case& c) {
  HTMLTemplate t("t");
  // The functions must be known before Parse, because parsing resolves function names; a row that
  // calls safeHTML would otherwise fail there.
  t.Funcs(safeFuncs());
  // One string receives the message of either stage, so a row does not say whether its error comes
  // from parsing or from execution; the prefix of the message tells them apart where it matters.
  std::string out, error;
  auto st = t.Parse(c.text);
  if (!st) {
    error = st.error().message();
  } else if (auto ex = t.Execute(out, testData()); !ex) {
    error = ex.error().message();
  }
  // A success row is compared with "" rather than just tested, so an unexpected failure prints its
  // message.
  if (!c.error.empty()) {
    EXPECT_EQ(error, c.error) << c.text;
  } else {
    EXPECT_EQ(error, "") << c.text;
  }
  // Compared for failing rows too. An escaping error comes before any output, so out stays empty,
  // but an execution error leaves what was already written: the row with {{index .l 9}} expects
  // "<p title=\"" beside its error.
  EXPECT_EQ(out, c.out) << c.text;
}

// Values in element text, in title and textarea, and in comments. In text, ' becomes &#39;, +
// becomes &#43; and NUL becomes U+FFFD. Inside textarea the template's own "<b>" is written
// "&lt;b>", because no element can start there. HTML comments vanish along with the actions in
// them, so the row with two comments around x yields just "x". In title, HTMLType() content still
// has its brackets escaped, but its "&amp;" is not escaped a second time; outside title the same
// content passes whole.
const Case kText[] = {
    {"{{.s}}", "O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"{{.w}} {{.n}} {{.f}} {{.b}}", "left 42 1.5 true"s},
    {"{{.z}}{{.missing}}{{.e}}", ""s},
    {"{{.l}} {{.m}}", "[1 a &lt;nil&gt; map[k:&lt;/script&gt;]] map[a:&lt;x&gt; b:1]"s},
    {"<title>{{.s}}</title>", "<title>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</title>"s},
    {"<textarea><b>{{.s}}</b></textarea>", "<textarea>&lt;b>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275&lt;/b></textarea>"s},
    {"<!-- {{.s}} -->x<!-- y -->", "x"s},
    {"a < b <3 </ c {{.w}}", "a &lt; b &lt;3 &lt;/ c left"s},
    {"<!DOCTYPE html><!doctype x><p>{{.w}}</p>", "<!DOCTYPE html><!doctype x><p>left</p>"s},
    {"<title>{{safeHTML \"<b>a&amp;b</b>\"}}</title>", "<title>&lt;b&gt;a&amp;b&lt;/b&gt;</title>"s},
    {"{{safeHTML \"<b>x</b>\"}}", "<b>x</b>"s},
    {"<p>{{safeHTMLAttr \"<x>\"}} {{safeURL \"<x>\"}}</p>", "<p>&lt;x&gt; &lt;x&gt;</p>"s},
};

// Values as attribute values and as attribute names. Unquoted values need more escaping than
// quoted ones: a space becomes &#32; and = becomes &#61;, or the value would end early. A computed
// name must be a plain attribute, so "left" passes and "CHECKED" is lowercased, while "onclick",
// "href" and "value" become ZgotmplZ. One prefix is dropped when a name is classified: data-href
// and my:href count as URLs, but my:data-href is left with data-href, which does not. HTMLType()
// content loses its tags and comments here.
const Case kAttributes[] = {
    {"<a title='{{.s}}'>", "<a title='O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275'>"s},
    {"<a title=\"{{.s}}\">", "<a title=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275\">"s},
    {"<a title={{.s}}>", "<a title=O&#39;Reilly:&#32;How&#32;are&#32;&lt;i&gt;you&lt;/i&gt;?&#32;&amp;&#32;&#34;q&#34;&#32;&#43;&#32;&#61;&#32;&#96;&#32;&#10;&#9;\303\251\342\200\250&#32;&#xfffd;>"s},
    {"<a title={{.e}}>", "<a title=>"s},
    {"<p title= {{.w}} class={{.w}}{{.w}}>", "<p title= left class=leftleft>"s},
    {"<a title=\"{{safeHTML \"<b>x&amp;y</b> <!-- c -->z\"}}\">", "<a title=\"x&amp;y z\">"s},
    {"<a title={{safeHTML \"<b>x y</b>\"}}>", "<a title=x&#32;y>"s},
    {"<a title=\"{{safeHTML \"a <p title=\\\"1>2\\\">b</p> c\"}}\">", "<a title=\"a b c\">"s},
    {"<input {{.w}}>", "<input left>"s},
    {"<input {{.w}}=\"1\">", "<input left=\"1\">"s},
    {"<input {{.s}}>", "<input ZgotmplZ>"s},
    {"<input {{.e}}=x>", "<input ZgotmplZ=x>"s},
    {"<input {{\"onclick\"}}=x>", "<input ZgotmplZ=x>"s},
    {"<input {{\"href\"}}=x>", "<input ZgotmplZ=x>"s},
    {"<input {{\"CHECKED\"}}>", "<input checked>"s},
    {"<input {{\"value\"}}=x>", "<input ZgotmplZ=x>"s},
    {"<p x{{.w}}=y>", "<p xleft=y>"s},
    {"<p {{safeHTMLAttr \"dir=\\\"ltr\\\"\"}}>", "<p dir=\"ltr\">"s},
    {"<p title=\"{{.s}}\" {{.w}}>", "<p title=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275\" left>"s},
    {"<a data-href=\"{{.u}}\">", "<a data-href=\"#ZgotmplZ\">"s},
    {"<a my:href=\"{{.u}}\">", "<a my:href=\"#ZgotmplZ\">"s},
    {"<a my:data-href=\"{{.u}}\">", "<a my:data-href=\"javascript:alert(1)\">"s},
    {"<a xmlns:title=\"{{.u}}\">", "<a xmlns:title=\"#ZgotmplZ\">"s},
    {"<a data-foo=\"{{.u}}\">", "<a data-foo=\"javascript:alert(1)\">"s},
    {"<a imgsrc=\"{{.u}}\" myuri=\"{{.u}}\" theurl=\"{{.u}}\">", "<a imgsrc=\"#ZgotmplZ\" myuri=\"#ZgotmplZ\" theurl=\"#ZgotmplZ\">"s},
    {"<a srcdoc=\"{{.s}}\">", "<a srcdoc=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275\">"s},
    {"<p\ntitle\n=\n\"{{.w}}\">", "<p\ntitle\n=\n\"left\">"s},
    {"<p a c=\"{{.s}}\">", "<p a c=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275\">"s},
};

// The treatment depends on the place in the URL. At its start the scheme is filtered:
// "javascript:alert(1)" and "tel:1" become #ZgotmplZ, while "/a:b" passes because its slash comes
// before the colon. In the path, reserved characters such as ":" stay. After ? or # they are
// encoded, so ":" becomes %3a, and "&#63;" counts as that "?". Valid escapes are kept: "%41%zz"
// gives "%41%25zz". In srcset each comma-separated candidate is judged alone, so "javascript:x 1x,
// b.png" gives "#ZgotmplZ, b.png".
const Case kURLs[] = {
    {"<a href=\"{{.s}}\">", "<a href=\"#ZgotmplZ\">"s},
    {"<a href=\"/{{.s}}\">", "<a href=\"/O%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?%20&amp;%20%22q%22%20&#43;%20=%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<a href=\"?q={{.s}}\">", "<a href=\"?q=O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f%20%26%20%22q%22%20%2b%20%3d%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<a href=\"#{{.s}}\">", "<a href=\"#O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f%20%26%20%22q%22%20%2b%20%3d%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<a href=\"{{.u}}\">", "<a href=\"#ZgotmplZ\">"s},
    {"<a href=\"{{.h}}\">", "<a href=\"http://x.com/a%20b?c=d&amp;e\">"s},
    {"<a href=\"{{.h}}?x={{.h}}#{{.h}}\">", "<a href=\"http://x.com/a%20b?c=d&amp;e?x=http%3a%2f%2fx.com%2fa%20b%3fc%3dd%26e#http%3a%2f%2fx.com%2fa%20b%3fc%3dd%26e\">"s},
    {"<a href=\"{{\"HTTPS://a/%41%zz\"}}\">", "<a href=\"HTTPS://a/%41%25zz\">"s},
    {"<a href=\"{{\"mailto:a@b\"}}\">", "<a href=\"mailto:a@b\">"s},
    {"<a href=\"{{\"tel:1\"}}\">", "<a href=\"#ZgotmplZ\">"s},
    {"<a href=\"{{\"/a:b\"}}\">", "<a href=\"/a:b\">"s},
    {"<a href=\"{{\" javascript:x\"}}\">", "<a href=\"#ZgotmplZ\">"s},
    {"<a href={{.h}}>", "<a href=http://x.com/a%20b?c&#61;d&amp;e>"s},
    {"<a href='{{.h}}'>", "<a href='http://x.com/a%20b?c=d&amp;e'>"s},
    {"<a href=\"{{safeURL \"javascript:x()\"}}\">", "<a href=\"javascript:x%28%29\">"s},
    {"<a href=\"?q={{safeURL \"a b&c\"}}\">", "<a href=\"?q=a%20b&amp;c\">"s},
    {"<a href=\"x&amp;y={{.s}}\">", "<a href=\"x&amp;y=O%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?%20&amp;%20%22q%22%20&#43;%20=%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<a href=\"&#63;{{.s}}\">", "<a href=\"&#63;O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f%20%26%20%22q%22%20%2b%20%3d%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<a href=\"javascript:{{.s}}\">", "<a href=\"javascript:O%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?%20&amp;%20%22q%22%20&#43;%20=%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<form action=\"{{.u}}\"><img src=\"{{.u}}\"><object data=\"{{.u}}\">", "<form action=\"#ZgotmplZ\"><img src=\"#ZgotmplZ\"><object data=\"#ZgotmplZ\">"s},
    {"<img srcset=\"{{.h}}\">", "<img srcset=\"#ZgotmplZ\">"s},
    {"<img srcset=\"{{.s}}\">", "<img srcset=\"#ZgotmplZ\">"s},
    {"<img srcset=\"a.png 1x, {{.u}} 2x\">", "<img srcset=\"a.png 1x, #ZgotmplZ 2x\">"s},
    {"<img srcset=\"{{\"a.png 1x, b.png 2x\"}}\">", "<img srcset=\"a.png 1x, b.png 2x\">"s},
    {"<img srcset=\"{{\"a.png 1.5x\"}}\">", "<img srcset=\"#ZgotmplZ\">"s},
    {"<img srcset=\"{{\"javascript:x 1x, b.png\"}}\">", "<img srcset=\"#ZgotmplZ, b.png\">"s},
    {"<img srcset={{\"a.png 1x\"}}>", "<img srcset=a.png&#32;1x>"s},
    {"<img srcset=\"{{safeSrcset \"a.png 1x, javascript:b\"}}\">", "<img srcset=\"a.png 1x, javascript:b\">"s},
    {"<img srcset=\"{{safeURL \"a b,c\"}}\">", "<img srcset=\"a%20b%2cc\">"s},
};

// A bare value becomes a JSON literal, and one inside quotes or a regexp gets only its characters
// escaped. Numbers, booleans and null are padded with spaces so that they cannot join a
// neighbouring token: x = a /{{.n}}/ 2 gives "a / 42 / 2". An empty value in a regexp becomes
// (?:), since "//" would start a comment. The token before a slash decides its meaning: after a,
// b++ or ")" it divides, after return it opens a regexp. Comments in script elements shrink to a
// space, or to a newline if they held one.
const Case kJavaScript[] = {
    {"<script>var a = {{.s}}; var b = {{.n}}; var c = {{.f}}; var d = {{.b}}; var e = {{.z}};</script>", "<script>var a = \"O'Reilly: How are \\u003ci\\u003eyou\\u003c/i\\u003e? \\u0026 \\\"q\\\" + = ` \\n\\t\303\251\\u2028 \\u0000\"; var b =  42 ; var c =  1.5 ; var d =  true ; var e =  null ;</script>"s},
    {"<script>var l = {{.l}}; var m = {{.m}}; var x = {{.missing}};</script>", "<script>var l = [1,\"a\",null,{\"k\":\"\\u003c/script\\u003e\"}]; var m = {\"a\":\"\\u003cx\\u003e\",\"b\":1}; var x =  null ;</script>"s},
    {"<script>var x = '{{.s}}', y = \"{{.s}}\";</script>", "<script>var x = 'O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e? \\u0026 \\u0022q\\u0022 \\u002b = \\u0060 \\n\\t\303\251\\u2028 \\u0000', y = \"O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e? \\u0026 \\u0022q\\u0022 \\u002b = \\u0060 \\n\\t\303\251\\u2028 \\u0000\";</script>"s},
    {"<script>x = /{{.s}}/; y = /{{.e}}/</script>", "<script>x = /O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e\\? \\u0026 \\u0022q\\u0022 \\u002b = ` \\n\\t\303\251\\u2028 \\u0000/; y = /(?:)/</script>"s},
    {"<a onclick='f(\"{{.s}}\")'>", "<a onclick='f(\"O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e? \\u0026 \\u0022q\\u0022 \\u002b = \\u0060 \\n\\t\303\251\\u2028 \\u0000\")'>"s},
    {"<a onclick='f({{.s}})'>", "<a onclick='f(&#34;O&#39;Reilly: How are \\u003ci\\u003eyou\\u003c/i\\u003e? \\u0026 \\&#34;q\\&#34; &#43; = ` \\n\\t\303\251\\u2028 \\u0000&#34;)'>"s},
    {"<a onclick='p = /{{.s}}/;'>", "<a onclick='p = /O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e\\? \\u0026 \\u0022q\\u0022 \\u002b = ` \\n\\t\303\251\\u2028 \\u0000/;'>"s},
    {"<a onclick=\"alert(&quot;{{.w}}&quot;)\">", "<a onclick=\"alert(&quot;left&quot;)\">"s},
    // A legacy reference is read as the prefix of a longer name, ";" or not.
    {"<a onclick=\"alert(&quotre;{{.w}}&quot;)\">", "<a onclick=\"alert(&quotre;left&quot;)\">"s},
    {"<a onmouseover={{.w}}>", "<a onmouseover=&#34;left&#34;>"s},
    {"<script>{{safeJS \"a+b\"}}; \"{{safeJSStr \"a\\\\b'\"}}\"; {{safeJSStr \"x\"}}</script>", "<script>a+b; \"a\\b\\u0027\"; \"x\"</script>"s},
    {"<script>/* {{.s}} */ a // {{.s}}\nb</script>", "<script>   a \nb</script>"s},
    {"<script>a /* x\ny */ b /* z */ c</script>", "<script>a \n b   c</script>"s},
    {"<a onclick=\"/* a */ x\">", "<a onclick=\"/* a */ x\">"s},
    {"<script>var s = \"</script>\"; {{.w}}", "<script>var s = \"</script>\"; left"s},
    {"<script>a</scriptx>{{.w}}</script>", "<script>a</scriptx>left</script>"s},
    {"<script type=\"text/template\"><p title={{.w}}></script>", "<script type=\"text/template\"><p title=left></script>"s},
    {"<script type=module>{{.w}}</script>", "<script type=module>\"left\"</script>"s},
    {"<script type=\"application/ld+json\">{{.m}}</script>", "<script type=\"application/ld+json\">{\"a\":\"\\u003cx\\u003e\",\"b\":1}</script>"s},
    {"<script>x = a /{{.n}}/ 2</script>", "<script>x = a / 42 / 2</script>"s},
    {"<script>return /{{.w}}/</script>", "<script>return /left/</script>"s},
    {"<script>x = b++ /{{.n}}/i</script>", "<script>x = b++ / 42 /i</script>"s},
    {"<script>x = 4. /{{.n}}</script>", "<script>x = 4. / 42 </script>"s},
    {"<script>x = ) /{{.n}}</script>", "<script>x = ) / 42 </script>"s},
    {"<script>var x = {{print .w .n}}</script>", "<script>var x = \"left42\"</script>"s},
    {"<script>{{range .l}}{{.}},{{end}}</script>", "<script> 1 ,\"a\", null ,{\"k\":\"\\u003c/script\\u003e\"},</script>"s},
};

// A value in a property, selector or similar position is replaced whole by ZgotmplZ if any part is
// refused, whereas strings and url() use the URL rules and give #ZgotmplZ. CSS escapes are decoded
// before the check: the data \41 bc comes out as "Abc", and e\78pression is refused because it
// decodes to expression. In these rows a backslash passes through two string syntaxes, C++ and the
// template's, so one backslash in the data is written as four.
const Case kCSS[] = {
    {"<style>p.{{.w}} {color: {{.w}}}</style>", "<style>p.left {color: left}</style>"s},
    {"<style>p { color: {{.s}} }</style>", "<style>p { color: ZgotmplZ }</style>"s},
    {"<p style=\"border-{{.w}}: 4px\">", "<p style=\"border-left: 4px\">"s},
    {"<p style=color:{{.w}}>", "<p style=color:left>"s},
    {"<p style=\"background: '{{.s}}'\">", "<p style=\"background: '#ZgotmplZ'\">"s},
    {"<p style=\"background: url('{{.s}}')\">", "<p style=\"background: url('#ZgotmplZ')\">"s},
    {"<p style=\"background: url({{.h}})\">", "<p style=\"background: url(http://x.com/a%20b?c=d&amp;e)\">"s},
    {"<p style=\"background: url(&quot;{{.u}}&quot;)\">", "<p style=\"background: url(&quot;#ZgotmplZ&quot;)\">"s},
    {"<style>p { background: url(x{{.s}}) }</style>", "<style>p { background: url(xO%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?%20&%20%22q%22%20+%20=%20%60%20%0a%09%c3%a9%e2%80%a8%20%00) }</style>"s},
    {"<style>@import \"{{.s}}\";</style>", "<style>@import \"#ZgotmplZ\";</style>"s},
    {"<style>/* {{.s}} */ p {} // x\n q {}</style>", "<style>   p {} \n q {}</style>"s},
    {"<p style=\"color: {{\"expression(x)\"}}\">", "<p style=\"color: ZgotmplZ\">"s},
    {"<p style=\"color: {{\"e\\\\78pression(x)\"}}\">", "<p style=\"color: ZgotmplZ\">"s},
    {"<p style=\"color: {{\"a--b\"}}\">", "<p style=\"color: ZgotmplZ\">"s},
    {"<p style=\"color: {{\"\\\\41 bc\"}}\">", "<p style=\"color: Abc\">"s},
    {"<p style=\"font: {{\"Times New Roman\"}}\">", "<p style=\"font: Times New Roman\">"s},
    {"<p style=\"color: {{\"mozBinding\"}}\">", "<p style=\"color: ZgotmplZ\">"s},
    {"<p style=\"{{safeCSS \"color: red; x: (y)\"}}\">", "<p style=\"color: red; x: (y)\">"s},
    {"<style>{{.l}} {{.n}}</style>", "<style>ZgotmplZ 42</style>"s},
};

const Case kPredefined[] = {
    {"{{.s | html}}", "O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; + = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"{{html .s}}", "O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; + = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"{{html .s .n}}", "O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; + = ` \n\t\303\251\342\200\250 \357\277\27542"s},
    {"<a href=\"{{.s | urlquery}}\">", "<a href=\"%23ZgotmplZ\">"s},
    {"<a href=\"?q={{.s | urlquery}}\">", "<a href=\"?q=O%27Reilly%3A&#43;How&#43;are&#43;%3Ci%3Eyou%3C%2Fi%3E%3F&#43;%26&#43;%22q%22&#43;%2B&#43;%3D&#43;%60&#43;%0A%09%C3%A9%E2%80%A8&#43;%00\">"s},
    {"{{.s | urlquery}}", "O%27Reilly%3A&#43;How&#43;are&#43;%3Ci%3Eyou%3C%2Fi%3E%3F&#43;%26&#43;%22q%22&#43;%2B&#43;%3D&#43;%60&#43;%0A%09%C3%A9%E2%80%A8&#43;%00"s},
    {"{{.s | js}}", "O\\&#39;Reilly: How are \\u003Ci\\u003Eyou\\u003C/i\\u003E? \\u0026 \\&#34;q\\&#34; &#43; \\u003D ` \\u000A\\u0009\303\251\\u2028 \\u0000"s},
    {"<a title=\"{{.s | html}}\">", "<a title=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; + = ` \n\t\303\251\342\200\250 \357\277\275\">"s},
    {"<script>{{.s | html}}</script>", "<script>\"O\\u0026#39;Reilly: How are \\u0026lt;i\\u0026gt;you\\u0026lt;/i\\u0026gt;? \\u0026amp; \\u0026#34;q\\u0026#34; + = ` \\n\\t\303\251\\u2028 \357\277\275\"</script>"s},
    {"{{html}}", ""s},
    {"<a href=\"{{urlquery .s .n}}\">", "<a href=\"%23ZgotmplZ\">"s},
    {"{{printf \"%s\" .s | html}}", "O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; + = ` \n\t\303\251\342\200\250 \357\277\275"s},
};

// Contexts carried through branches, loops and calls. Both arms of a branch must end in the same
// context, and text after it is escaped for that: "/x?" and "/y?" both leave the URL in its query,
// so {{.s}} there is fully encoded. The escaper also covers arms that do not run. A called
// template starts in its caller's context and may end in another: "a" opens href=" and the caller
// closes it. A template's own markup stays as written inside an attribute; only the values are
// escaped for it.
const Case kFlow[] = {
    {"{{if .b}}<a href=\"{{.h}}\">{{else}}<b>{{end}}x", "<a href=\"http://x.com/a%20b?c=d&amp;e\">x"s},
    {"{{if .b}}<a>{{end}}{{.s}}", "<a>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"<a href=\"{{if .b}}/x?{{else}}/y?{{end}}{{.s}}\">", "<a href=\"/x?O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f%20%26%20%22q%22%20%2b%20%3d%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<p title={{if .b}}{{.s}}{{end}}>", "<p title=O&#39;Reilly:&#32;How&#32;are&#32;&lt;i&gt;you&lt;/i&gt;?&#32;&amp;&#32;&#34;q&#34;&#32;&#43;&#32;&#61;&#32;&#96;&#32;&#10;&#9;\303\251\342\200\250&#32;&#xfffd;>"s},
    {"<script>{{if .b}}x = 1{{else}}\"y\"{{end}} + {{.n}}</script>", "<script>x = 1 +  42 </script>"s},
    {"{{with .m}}<b title=\"{{.a}}\">{{else}}<i>{{end}}", "<b title=\"&lt;x&gt;\">"s},
    {"{{range .l}}<li>{{.}}</li>{{else}}none{{end}}", "<li>1</li><li>a</li><li></li><li>map[k:&lt;/script&gt;]</li>"s},
    {"{{range .l}}{{if .}}{{break}}{{end}}<p>{{.}}{{end}}", ""s},
    {"{{range .l}}{{if not .}}{{continue}}{{end}}<i>{{.}}</i>{{end}}", "<i>1</i><i>a</i><i>map[k:&lt;/script&gt;]</i>"s},
    {"{{$x := .s}}<p title=\"{{$x}}\">", "<p title=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275\">"s},
    {"{{define \"x\"}}<b>{{.}}</b>{{end}}{{template \"x\" .s}}<p title=\"{{template \"x\" .s}}\">", "<b>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</b><p title=\"<b>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</b>\">"s},
    {"{{define \"x\"}}{{.}}{{end}}<script>var a = {{template \"x\" .s}};</script><a href=\"{{template \"x\" .u}}\">", "<script>var a = \"O'Reilly: How are \\u003ci\\u003eyou\\u003c/i\\u003e? \\u0026 \\\"q\\\" + = ` \\n\\t\303\251\\u2028 \\u0000\";</script><a href=\"#ZgotmplZ\">"s},
    {"{{define \"a\"}}{{template \"b\" .}}{{end}}{{define \"b\"}}<i>{{.}}</i>{{end}}<p title=\"{{template \"a\" .s}}\">{{template \"a\" .s}}", "<p title=\"<i>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</i>\"><i>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</i>"s},
    {"{{define \"r\"}}{{if .}}<b>{{template \"r\" false}}</b>{{end}}{{end}}{{template \"r\" true}}", "<b></b>"s},
    {"{{define \"a\"}}<a href=\"{{.}}{{end}}{{template \"a\" \"x\"}}\">", "<a href=\"x\">"s},
    {"{{block \"bl\" .}}<b>{{.s}}</b>{{end}}<p title=\"{{template \"bl\" .}}\">", "<b>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</b><p title=\"<b>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275</b>\">"s},
};

// Errors from escaping, then two from execution. Those tied to an action give line and column, as
// in "t:1:5"; those found in literal text give the name alone. A context is printed as state,
// delimiter, URL part, slash meaning, attribute, element and error. Branches that differ only in
// URL part may merge: "/x/" against "/y?" is accepted until {{.s}} at column 41 needs to know
// which applies. Two rows, the recursive "r" and y--/, have no error and must succeed.
const Case kErrors[] = {
    {"{{if .b}}<a href=\"{{end}}", "", "html/template:t:1:5: {{if}} branches end in different contexts: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}, {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
    {"<a href=\"{{if .b}}/x/{{else}}/y?{{end}}{{.s}}\">", "", "html/template:t:1:41: {{.s}} appears in an ambiguous context within a URL"s},
    {"<script>{{if .b}}var x = 1{{end}}\n/-{{.n}}/i.test(x)</script>", "", "html/template:t: '/' could start a division or regexp: \"/-\""s},
    {"{{range .l}}<a{{end}}", "", "html/template:t:1: on range loop re-entry: \"<\" in attribute name: \"<a\""s},
    {"<script>var x = [{{range .l}}'{{.}},{{end}}]</script>", "", "html/template:t:1:25: on range loop re-entry: {{range}} branches end in different contexts: {stateJSSqStr delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}, {stateJS delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}"s},
    {"{{range .l}}{{if .}}{{break}}{{end}}<a href=\"{{.}}{{end}}", "", "html/template:t:1:22: at range loop break: {{range}} branches end in different contexts: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}, {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
    {"{{range .l}}{{if .}}<a href=\"{{continue}}{{end}}{{.}}{{end}}", "", "html/template:t:1:31: at range loop continue: {{range}} branches end in different contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"s},
    {"{{template \"nope\"}}", "", "html/template:t:1:11: no such template \"nope\""s},
    {"{{define \"r\"}}{{if .}}{{template \"r\" false}}{{end}}{{.}}\",{{end}}{{template \"r\" .}}", "false\",map[b:true e: f:1.5 h:http://x.com/a b?c=d&amp;e l:[1 a &lt;nil&gt; map[k:&lt;/script&gt;]] m:map[a:&lt;x&gt; b:1] n:42 s:O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275 u:javascript:alert(1) w:left z:&lt;nil&gt;]\","s},
    {"<a title={{.s | html}}>", "", "html/template:t:1:11: predefined escaper \"html\" disallowed in template"s},
    {"{{.s | html | print}}", "", "html/template:t:1:2: predefined escaper \"html\" disallowed in template"s},
    {"{{.s | urlquery | print}}", "", "html/template:t:1:2: predefined escaper \"urlquery\" disallowed in template"s},
    {"<div", "", "html/template:t: ends in a non-text context: {stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
    {"<div title=\"x", "", "html/template:t: ends in a non-text context: {stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
    {"<script>f()", "", "html/template:t: ends in a non-text context: {stateJS delimNone urlPartNone jsCtxDivOp attrNone elementScript <nil>}"s},
    {"<title>x", "", "html/template:t: ends in a non-text context: {stateRCDATA delimNone urlPartNone jsCtxRegexp attrNone elementTitle <nil>}"s},
    {"<!-- x", "", "html/template:t: ends in a non-text context: {stateHTMLCmt delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
    {"<a =x>", "", "html/template:t: expected space, attr name, or end of tag, but got \"=x>\""s},
    {"<a b\"c>", "", "html/template:t: \"\\\"\" in attribute name: \" b\\\"c>\""s},
    {"<a href = /search?q=foo>", "", "html/template:t: \"=\" in unquoted attr: \"/search?q=foo\""s},
    {"<a b=c=d>", "", "html/template:t: \"=\" in unquoted attr: \"c=d\""s},
    {"<a b=`x>", "", "html/template:t: \"`\" in unquoted attr: \"`x\""s},
    {"<script>x = `{{.s}}`</script>", "", "html/template:t:1:15: {{.s}} appears in a JS template literal"s},
    {"<script>\"\\{{.s}}\"</script>", "", "html/template:t: unfinished escape sequence in JS string: \"\\\\\""s},
    {"<script>var p=/a[{{.s}}]/</script>", "", "html/template:t: unfinished JS regexp charset: \"a[\""s},
    {"<p style=\"x: '\\{{.s}}'\">", "", "html/template:t: unfinished escape sequence in CSS string: \"\\\\\""s},
    {"<script>x = y--/{{.n}}</script>", "<script>x = y--/ 42 </script>"s},
    {"{{.s.x}}", "", "template: t:1:4: executing \"t\" at <.s.x>: can't evaluate field x in type interface {}"s},
    {"<p title=\"{{index .l 9}}\">", "<p title=\"", "template: t:1:12: executing \"t\" at <index .l 9>: error calling index: index out of range: 9"s},
};


// Boundary rows for tokens and character references. References in attributes are decoded before
// the context is worked out: in onclick, "x&#x2f;" is a division, so the next value becomes a
// quoted string, while "&quot" without a semicolon already opens a string. In expected strings an
// octal escape takes at most three digits, so "\2000" is the byte \200 and then a "0". That is the
// result of \110000: the number exceeds the last code point, so its final digit is left as text
// after U+11000.
const Case kEdges[] = {
    // Only these characters count as white space before a "/".
    {"<script>x = return\013/{{.w}}/</script>", "<script>x = return\013/\"left\"/</script>"},
    {"<script>x = return\302\240/{{.w}}/</script>", "<script>x = return\302\240/\"left\"/</script>"},
    {"<script>x = return\357\273\277/{{.w}}/</script>", "<script>x = return\357\273\277/\"left\"/</script>"},
    {"<script>x = return\342\200\250/{{.w}}/</script>", "<script>x = return\342\200\250/left/</script>"},
    {"<script>x = return\342\200\251/{{.w}}/</script>", "<script>x = return\342\200\251/left/</script>"},
    {"<script>x = return \t\n\015\014/{{.w}}/</script>", "<script>x = return \t\n\015\014/left/</script>"},
    {"<p{{.w}} /* xmlns:a={{.w}}", "", "html/template:t: ends in a non-text context: {stateURL delimSpaceOrTagEnd urlPartNone jsCtxRegexp attrNone elementNone <nil>}"s},
    {"<p srcset=-", "", "html/template:t: ends in a non-text context: {stateSrcset delimSpaceOrTagEnd urlPartPreQuery jsCtxRegexp attrSrcset elementNone <nil>}"s},
    {"<p srcset=a?", "", "html/template:t: ends in a non-text context: {stateSrcset delimSpaceOrTagEnd urlPartQueryOrFrag jsCtxRegexp attrSrcset elementNone <nil>}"s},
    {"{{html .missing .z}}", "&lt;nil&gt; &lt;nil&gt;"s},
    {"<a style={{.s}}>", "<a style=ZgotmplZ>"s},
    // Go 1.19.9 and later refuse angle brackets in a CSS value (1.19.8 wrote them).
    {"<style>p { x: {{\"<b>\"}} }</style>", "<style>p { x: ZgotmplZ }</style>"s},
    {"<script>x = a\302\240/{{.n}}/</script>", "<script>x = a\302\240/ 42 /</script>"s},
    {"<script>x = a\357\273\277/{{.n}}</script>", "<script>x = a\357\273\277/ 42 </script>"s},
    {"<script>// c\342\200\250{{.s}}</script>", "<script>\342\200\250\"O'Reilly: How are \\u003ci\\u003eyou\\u003c/i\\u003e? \\u0026 \\\"q\\\" + = ` \\n\\t\303\251\\u2028 \\u0000\"</script>"s},
    {"<p style=\"color: {{\"\\\\110000\"}}\">", "<p style=\"color: \360\221\200\2000\">"s},
    {"<a onclick=\"x&#x2f;{{.w}}/\">", "<a onclick=\"x&#x2f;&#34;left&#34;/\">"s},
    {"<a onclick=\"&quot{{.w}}\">", "<a onclick=\"&quotleft\">"s},
    {"<a href=\"&#x6a;avascript:{{.s}}\">", "<a href=\"&#x6a;avascript:O%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?%20&amp;%20%22q%22%20&#43;%20=%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"<textarea>{{.w}}</TEXTAREA>{{.s}}", "<textarea>left</TEXTAREA>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"<title>a</title/>{{.s}}", "<title>a</title/>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"<script>a</script\t>{{.s}}", "<script>a</script\t>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275"s},
    {"<script>var s = \"</SCRIPT >\"; {{.w}}</script>", "<script>var s = \"</SCRIPT >\"; left</script>"s},
    {"<style>\303\251url({{.s}})</style>", "<style>\303\251url(ZgotmplZ)</style>"s},
    {"<style>-url({{.s}})</style>", "<style>-url(ZgotmplZ)</style>"s},
    {"<style>url( \"{{.s}}\" )</style>", "<style>url( \"#ZgotmplZ\" )</style>"s},
    {"<style>url('a\\'b{{.s}}')</style>", "<style>url('a\\'bO%27Reilly:%20How%20are%20%3ci%3eyou%3c/i%3e?%20&%20%22q%22%20+%20=%20%60%20%0a%09%c3%a9%e2%80%a8%20%00')</style>"s},
    {"{{if .b}}<b title=\"{{else if .z}}<i title=\"{{else}}<u title=\"{{end}}{{.s}}\">", "<b title=\"O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275\">"s},
    {"{{define \"q\"}}?{{end}}<a href=\"{{template \"q\"}}{{.s}}\">", "<a href=\"?O%27Reilly%3a%20How%20are%20%3ci%3eyou%3c%2fi%3e%3f%20%26%20%22q%22%20%2b%20%3d%20%60%20%0a%09%c3%a9%e2%80%a8%20%00\">"s},
    {"{{define \"x\"}}({{end}}<script>{{template \"x\"}} /{{.s}}/)</script>", "<script>( /O\\u0027Reilly: How are \\u003ci\\u003eyou\\u003c\\/i\\u003e\\? \\u0026 \\u0022q\\u0022 \\u002b = ` \\n\\t\303\251\\u2028 \\u0000/)</script>"s},
    {"<p title={{.s}}{{.s}}>", "<p title=O&#39;Reilly:&#32;How&#32;are&#32;&lt;i&gt;you&lt;/i&gt;?&#32;&amp;&#32;&#34;q&#34;&#32;&#43;&#32;&#61;&#32;&#96;&#32;&#10;&#9;\303\251\342\200\250&#32;&#xfffd;O&#39;Reilly:&#32;How&#32;are&#32;&lt;i&gt;you&lt;/i&gt;?&#32;&amp;&#32;&#34;q&#34;&#32;&#43;&#32;&#61;&#32;&#96;&#32;&#10;&#9;\303\251\342\200\250&#32;&#xfffd;>"s},
    {"<a title=/x/>", "<a title=/x/>"s},
    {"<a title=x/>{{.s}}", "<a title=x/>O&#39;Reilly: How are &lt;i&gt;you&lt;/i&gt;? &amp; &#34;q&#34; &#43; = ` \n\t\303\251\342\200\250 \357\277\275"s},
};

// The table tests share check, whose failures do not end the loop, so one run reports each failing
// row of a table.
TEST(HTMLTemplate, Text) { for (const Case& c : kText) check(c); }
TEST(HTMLTemplate, Attributes) { for (const Case& c : kAttributes) check(c); }
TEST(HTMLTemplate, URLs) { for (const Case& c : kURLs) check(c); }
TEST(HTMLTemplate, JavaScript) { for (const Case& c : kJavaScript) check(c); }
TEST(HTMLTemplate, CSS) { for (const Case& c : kCSS) check(c); }

// What the filter makes of hostile values in a CSS value position: the
// forbidden words spelt with hyphens, other cases, escapes, comments and
// characters outside ASCII (which do not count as letters of the word), NUL,
// unbalanced brackets and quotes. Each expected output is Go's.
struct CSSValueCase {
  // Passed as data instead of being written into the template, so it skips the template's own
  // string syntax and a CSS backslash is written as two characters here. It is a std::string
  // because some values hold a NUL.
  std::string value;
  // The text expected inside a style element. The test derives the attribute form from it.
  std::string out;
};

// A CSS escape takes at most six hex digits: e\000078pression decodes to the forbidden word and is
// refused, whereas e\0000078pression uses 000007, giving the character U+0007 and then
// "8pression". By the same reading a\0b is the escape 0b, so its result is "a\013". One white
// space after an escape belongs to it, with CR LF counting as one, so "\41  B" gives "A B".
// Hyphens are ignored when words are matched, but two adjacent ones are refused even when one is
// escaped, as in -\2d.
const CSSValueCase kCSSValues[] = {
    {"-moz-binding"s, "ZgotmplZ"s},
    {"moz-binding"s, "ZgotmplZ"s},
    {"-MOZ-BINDING"s, "ZgotmplZ"s},
    {"MoZ-BiNdInG"s, "ZgotmplZ"s},
    {"exp-ression"s, "ZgotmplZ"s},
    {"-e-x-p-r-e-s-s-i-o-n"s, "ZgotmplZ"s},
    {"expression"s, "ZgotmplZ"s},
    {"EXPRESSION"s, "ZgotmplZ"s},
    {"e\\78pression"s, "ZgotmplZ"s},
    {"e\\78 pression"s, "ZgotmplZ"s},
    {"e\\000078pression"s, "ZgotmplZ"s},
    {"e\\0000078pression"s, "e\0078pression"s},
    {"\\45XPRESSION"s, "ZgotmplZ"s},
    {"mo\\7a-binding"s, "ZgotmplZ"s},
    {"moz\\-binding"s, "ZgotmplZ"s},
    {"m\\oz-binding"s, "ZgotmplZ"s},
    {"\\2d moz-binding"s, "ZgotmplZ"s},
    {"ex\303\251pression"s, "ZgotmplZ"s},
    {"exp\302\255ression"s, "ZgotmplZ"s},
    {"exp\342\200\213ression"s, "ZgotmplZ"s},
    {"exp\304\261ession"s, "exp\304\261ession"s},
    {"\303\251t\303\251"s, "\303\251t\303\251"s},
    {"\360\237\230\200"s, "\360\237\230\200"s},
    {"exp\0ression"s, "ZgotmplZ"s},
    {"\\0"s, "ZgotmplZ"s},
    {"a\\0b"s, "a\013"s},
    {"red\\"s, "red"s},
    {"x\\\\y"s, "ZgotmplZ"s},
    {"\\\\"s, "ZgotmplZ"s},
    {"\\\""s, "ZgotmplZ"s},
    {"a-b"s, "a-b"s},
    {"a--b"s, "ZgotmplZ"s},
    {"-\\2d"s, "ZgotmplZ"s},
    {"\\2d\\2d"s, "ZgotmplZ"s},
    {"a- -b"s, "a- -b"s},
    {"<!--"s, "ZgotmplZ"s},
    {"-->"s, "ZgotmplZ"s},
    {"exp/**/ression"s, "ZgotmplZ"s},
    {"x;y"s, "ZgotmplZ"s},
    {"x{y"s, "ZgotmplZ"s},
    {"x}y"s, "ZgotmplZ"s},
    {"x(y"s, "ZgotmplZ"s},
    {"x'y"s, "ZgotmplZ"s},
    {"x@y"s, "ZgotmplZ"s},
    {"x`y"s, "ZgotmplZ"s},
    {"x[y"s, "ZgotmplZ"s},
    {"\\110000"s, "\360\221\200\2000"s},
    {"\\d800"s, "\357\277\275"s},
    {"\\41\\42"s, "AB"s},
    {"\\41 B"s, "AB"s},
    {"\\41  B"s, "A B"s},
    {"\\41\r\nB"s, "AB"s},
    {"\\41\tB"s, "AB"s},
    {"moz_binding"s, "moz_binding"s},
    {"mozbindin"s, "mozbindin"s},
    {"expressio n"s, "ZgotmplZ"s},
    {"10px"s, "10px"s},
    {"#fff"s, "#fff"s},
    {"a b, c"s, "a b, c"s},
    // Go 1.19.9 and later refuse angle brackets, which could close the style
    // element; 1.19.8 and earlier let them through. We keep the later behaviour.
    {"a<b"s, "ZgotmplZ"s},
    {"a>b"s, "ZgotmplZ"s},
    {"\\3c"s, "ZgotmplZ"s},
    {"\\3e "s, "ZgotmplZ"s},
};

// Runs each value in a style element and in a style attribute, since both use the same value
// filter but the attribute adds a second escaping step. One template serves the whole table, as
// repeated executions of a parsed template are allowed.
TEST(HTMLTemplate, CSSValueFilter) {
  for (const char* text : {"<style>p { color: {{.}} }</style>", "<p style=\"color: {{.}}\">"}) {
    HTMLTemplate t("t");
    ASSERT_TRUE(t.Parse(text));
    // Tells the two templates apart by their first characters; a third template starting with "<p"
    // would be taken for the attribute form.
    bool attribute = std::string_view(text).starts_with("<p");
    for (const CSSValueCase& c : kCSSValues) {
      std::string out;
      // A refused value is not an error: execution succeeds and writes ZgotmplZ in its place, so
      // success is required for every row.
      ASSERT_TRUE(t.Execute(out, Value::OwnedString(c.value))) << c.value;
      // In an attribute the filtered value is also escaped as attribute text.
      std::string want = c.out;
      if (attribute) {
        std::string e;
        // Maps just the angle brackets. The attribute escaper also rewrites quotes, & and +, so a
        // row whose out contained one of those would need its reference added here.
        for (char ch : want) e += ch == '<' ? "&lt;"s : ch == '>' ? "&gt;"s : std::string(1, ch);
        want = "<p style=\"color: " + e + "\">";
      } else {
        want = "<style>p { color: " + want + " }</style>";
      }
      EXPECT_EQ(out, want) << "value: " << c.value << " in " << text;
    }
  }
}
TEST(HTMLTemplate, PredefinedEscapers) { for (const Case& c : kPredefined) check(c); }
TEST(HTMLTemplate, BranchesAndTemplates) { for (const Case& c : kFlow) check(c); }
TEST(HTMLTemplate, Errors) { for (const Case& c : kErrors) check(c); }
TEST(HTMLTemplate, EdgeCases) { for (const Case& c : kEdges) check(c); }

// Executes by name, defaulting to "t", and folds the status into the returned text so that one
// EXPECT_EQ covers success and failure. On failure any partial output is dropped. It goes through
// ExecuteTemplate even for the principal template, which matters for a template that was not
// parsed, where Execute words its error differently.
std::string run(HTMLTemplate& t, const Value& data, std::string_view name = "t") {
  std::string out;
  auto st = t.ExecuteTemplate(out, name, data);
  if (!st) return "ERROR: " + st.error().message();
  return out;
}

// A called template is escaped for the context of each call, and on its own
// for its own execution.
TEST(HTMLTemplate, TemplatesAreEscapedPerCallingContext) {
  // The one template "x" is called in an unquoted attribute, in text and in a script, so its
  // single action needs three different escapings.
  HTMLTemplate t("t");
  ASSERT_TRUE(t.Parse(R"t({{define "x"}}{{.}}{{end}}<p title={{template "x" .}}>{{template "x" .}}<script>{{template "x" .}}</script>)t"));
  Value v = S("a b");
  // The same "a b" becomes a&#32;b in the unquoted attribute, stays as it is in text and becomes a
  // quoted JSON string in the script.
  EXPECT_EQ(run(t, v), "<p title=a&#32;b>a b<script>\"a b\"</script>");
  EXPECT_EQ(run(t, v, "x"), "a b");
  // The derived copies are templates of the set, the originals unchanged.
  int derived = 0;
  // Three calls give two copies: one for the attribute and one for the script. The call in text
  // uses "x" itself, whose own escaping is already the right one.
  for (const auto& n : t.TemplateNames()) derived += n.starts_with("x$htmltemplate_") ? 1 : 0;
  EXPECT_EQ(derived, 2);
  // Executed alone, "x" must still escape for text. Had a calling context been written into the
  // original, this would show attribute or script escaping.
  EXPECT_EQ(run(t, S("<"), "x"), "&lt;");
}

// Escaping rewrites the trees once; later executions reuse them.
TEST(HTMLTemplate, EscapesOnceBeforeTheFirstExecution) {
  HTMLTemplate t("t");
  ASSERT_TRUE(t.Parse(R"t(<a href="/{{.}}">{{.}}</a>)t"));
  // Escapes without executing, so the rewritten tree can be examined before any output is made.
  ASSERT_TRUE(t.Escape("t"));
  const Tree* tree = t.text().LookupTree("t");
  ASSERT_NE(tree, nullptr);
  // The two actions get different chains. In the URL path the value is first normalised as a URL
  // and then escaped for the attribute; the reverse order would let the URL step encode the
  // character references. The action in text needs one escaper.
  EXPECT_EQ(tree->root->String(),
            "<a href=\"/{{. | _html_template_urlnormalizer | _html_template_attrescaper}}\">{{. | "
            "_html_template_htmlescaper}}</a>");
  // Repeating the execution would show escapers added twice: a second pass over "a b<" would turn
  // "&lt;" into "&amp;lt;".
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(t, S("a b<")), "<a href=\"/a%20b%3c\">a b&lt;</a>");
  EXPECT_EQ(tree->root->String().size(), t.text().LookupTree("t")->root->String().size());
  // The text is valid, so the failure can come only from the set having executed. A definition
  // added now could change contexts that escaping has already settled.
  auto st = t.Parse("{{define \"y\"}}{{end}}");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "html/template: cannot Parse after Execute");
}

TEST(HTMLTemplate, EscapingErrorsStayWithTheTemplate) {
  HTMLTemplate t("t");
  // "t" stops inside an open href value, which is an error at the end of the template, while "ok"
  // is complete in itself.
  ASSERT_TRUE(t.Parse(R"t({{define "ok"}}<b>{{.}}</b>{{end}}<a href="{{.}})t"));
  const std::string want =
      "ERROR: html/template:t: ends in a non-text context: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp "
      "attrURL elementNone <nil>}";
  EXPECT_EQ(run(t, S("x")), want);
  // The second execution must give the identical message. Without a lasting result it might run a
  // partly escaped tree or report something else.
  EXPECT_EQ(run(t, S("x")), want);
  // Other templates of the set still work.
  EXPECT_EQ(run(t, S("<"), "ok"), "<b>&lt;</b>");
  EXPECT_EQ(run(t, S("x"), "nope"), "ERROR: html/template: \"nope\" is undefined");

  // A template with a name but no parsed text. The two entry points report it in different words
  // and with different prefixes: Execute as the plain-text variant does, ExecuteTemplate with
  // "html/template:".
  HTMLTemplate unparsed("t");
  std::string out;
  auto st = unparsed.Execute(out, Value());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: \"t\" is an incomplete or empty template");
  EXPECT_EQ(run(unparsed, Value()), "ERROR: html/template: \"t\" is an incomplete template");
}

// Several threads execute templates of one set for the first time at once:
// each template is escaped once, and escaping one template (which adds
// derived templates to the set) does not disturb executions of another.
TEST(HTMLTemplate, ConcurrentFirstExecutions) {
  // "t" calls "x" and "u" calls "y", each in a context that needs a derived copy, so the first
  // executions of both add templates to the set while other threads may be executing.
  HTMLTemplate t("t");
  ASSERT_TRUE(t.Parse(
      R"t({{define "x"}}{{.}}{{end}}{{define "y"}}{{.}}{{end}}{{define "u"}}<script>var v = {{template "y" .}};</script><a href="{{template "y" .}}">{{end}}<p title="{{template "x" .}}" onclick="f({{.}})">{{template "x" .}})t"));
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // reallocate under them; no lock is needed for the results.
  std::vector<std::string> outs(16);
  std::vector<std::thread> threads;
  Value v = S("<'>");
  for (size_t i = 0; i < outs.size(); ++i) {
    // i is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go out of
    // scope.
    threads.emplace_back([&, i] {
      // Odd threads run "u" and even ones "t", so both are contended from the start. The first
      // rounds compete for the escaping and later ones read the finished trees; outs keeps the
      // last round.
      for (int k = 0; k < 20; ++k) outs[i] = run(t, v, i % 2 ? "u" : "t");
    });
  }
  // Joining first makes the threads' writes to outs visible to the comparisons below.
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(outs[i], i % 2 ? "<script>var v = \"\\u003c'\\u003e\";</script><a href=\"%3c%27%3e\">"
                             : "<p title=\"&lt;&#39;&gt;\" onclick=\"f(&#34;\\u003c&#39;\\u003e&#34;)\">&lt;&#39;&gt;");
  }
}

// Trusted content is recognised by its type; a named string type of the same
// spelling made elsewhere counts as the same type.
TEST(HTMLTemplate, SafeContentTypes) {
  // Made from the name and kind rather than taken from HTMLType(), as a caller with its own type
  // table would do.
  const Type* own_html = Type::Named("template.HTML", Kind::kString);
  FuncMap f;
  f["mine"] = MakeFunction("mine", Signature{{Type::String()}, false, own_html, false},
                           [own_html](std::span<const Value> a) -> base::Result<Value> {
                             return Value::OwnedString(own_html, std::string(a[0].AsString()));
                           });
  HTMLTemplate t("t");
  t.Funcs(f);
  ASSERT_TRUE(t.Parse(R"t({{mine .a}}|{{.b}})t"));
  // The same "<b>" goes in twice: through mine it carries the type and passes, as a plain string
  // it is escaped.
  EXPECT_EQ(run(t, ValueMap::Make({{"a", S("<b>")}, {"b", S("<b>")}})), "<b>|&lt;b&gt;");
  // The type can also come with the data, with no function in the template.
  EXPECT_EQ(run(t, ValueMap::Make({{"a", S("<i>")}, {"b", Value::String(HTMLType(), "<i>")}})), "<i>|<i>");
  // These names take part in recognising the types, so they must keep the spelling of Go's type
  // names.
  EXPECT_EQ(HTMLType()->name(), "template.HTML");
  EXPECT_EQ(JSStrType()->name(), "template.JSStr");
  EXPECT_EQ(SrcsetType()->kind(), Kind::kString);
}

// Plain structs with no knowledge of templates. The Type descriptions in the test below reach
// their members through pointers to the object.
struct City {
  std::string name;
};
struct Person {
  // Described as an embedded field, so its own fields appear directly in the enclosing record's
  // JSON.
  City home;
  std::string name;
  int64_t n;
  base::Time when;
  // A bare integer here; its accessor attaches MonthType(), which is what makes it print as a
  // month name.
  int64_t month;
  // Left null by the test to show how a nil pointer of a known type is written.
  const City* p;
  std::vector<int64_t> months;
};

// Values in scripts are JSON, as Go's encoding/json writes them: records by
// field (embedded ones inlined), times in RFC 3339, a Stringer as its text at
// the top but by its kind inside a structure.
TEST(HTMLTemplate, RecordsTimesAndStringersInScripts) {
  // Accessors receive the object as a void pointer and cast it back, so a Type must be paired with
  // objects of exactly the struct its accessors name; the compiler cannot check this.
  const Type* city = Type::Record(
      "main.Inner", {Field("City", Type::String(), [](const void* o) {
                       return Value::String(static_cast<const City*>(o)->name);
                     })});
  const Type* city_ptr = Type::PointerTo(city);
  // A list is described by two functions, its size and its element by index. Each element is
  // wrapped as MonthType() to test a type with its own text inside a structure.
  const Type* months = Type::ListOf(
      MonthType(), ListOps{[](const void* o) { return static_cast<const std::vector<int64_t>*>(o)->size(); },
                           [](const void* o, size_t i) {
                             return Value::Int(MonthType(), (*static_cast<const std::vector<int64_t>*>(o))[i]);
                           }});
  // The order of the fields here sets their order in the JSON. The final true on the first field
  // marks it as embedded, so "City" appears at the top level instead of under "Inner". Accessors
  // that capture a Type pointer do so by value, because they are kept after this statement.
  const Type* person = Type::Record(
      "main.Rec",
      {
          Field("Inner", city, [city](const void* o) { return Value::Borrow(city, &static_cast<const Person*>(o)->home); },
                true),
          Field("Name", Type::String(), [](const void* o) { return Value::String(static_cast<const Person*>(o)->name); }),
          Field("N", Type::Int(), [](const void* o) { return Value::Int(static_cast<const Person*>(o)->n); }),
          Field("When", TimeType(), [](const void* o) { return BorrowTime(&static_cast<const Person*>(o)->when); }),
          Field("M", MonthType(), [](const void* o) { return Value::Int(MonthType(), static_cast<const Person*>(o)->month); }),
          Field("P", city_ptr, [city_ptr](const void* o) { return Value::Borrow(city_ptr, static_cast<const Person*>(o)->p); }),
          Field("L", months, [months](const void* o) { return Value::Borrow(months, &static_cast<const Person*>(o)->months); }),
      });
  // The 600 nanoseconds test the fraction of a second: nine digits would be .000000600, and
  // dropping the trailing zeros leaves .0000006.
  Person d{{"Paris"}, "Ada <x>", 3, base::Time::Date(2020, 1, 2, 3, 4, 5, 600), 3, nullptr, {1, 2}};
  HTMLTemplate t("t");
  // Writes the record whole and then its fields singly, since month 3 must be 3 inside the record
  // but "March" when it is the value of an action. P also appears in text and in an attribute to
  // cover the nil pointer there.
  ASSERT_TRUE(t.Parse(
      "<script>var r = {{.}}; var m = {{.M}}; var w = {{.When}}; var p = {{.P}}; var l = {{.L}};</script>{{.P}} {{.M}} "
      "<a title={{.P}}>"));
  // The record is borrowed, so d must live until the execution ends. The nil pointer P is null in
  // scripts but &lt;nil&gt; in text and in the attribute, unlike the nil "z" of testData(), which
  // prints as nothing in text.
  EXPECT_EQ(run(t, Value::Borrow(person, &d)),
            "<script>var r = "
            "{\"City\":\"Paris\",\"Name\":\"Ada \\u003cx\\u003e\",\"N\":3,\"When\":\"2020-01-02T03:04:05.0000006Z\","
            "\"M\":3,\"P\":null,\"L\":[1,2]}; var m = \"March\"; var w = \"2020-01-02T03:04:05.0000006Z\"; var p =  null "
            "; var l = [1,2];</script>&lt;nil&gt; March <a title=&lt;nil&gt;>");
}

// Go's fmt and encoding/json number forms inside scripts.
TEST(HTMLTemplate, NumbersInScripts) {
  HTMLTemplate t("t");
  ASSERT_TRUE(t.Parse("<script>{{.}}</script>"));
  std::vector<Value> nums;
  // Picks values on both sides of the points where the notation changes: 1e20 is written out in
  // full and 1e21 with an exponent, 0.000001 in full and 1e-7 with one. Negative zero must keep
  // its sign, and the smallest and largest doubles check that the shortest exact digits are used.
  for (double f : {0.0, -0.0, 100.0, 1e20, 1e21, 1e-6, 1e-7, 0.1, 123456789.123, 5e-324, 1.7976931348623157e308,
                   -2.5e-10}) {
    nums.push_back(N(f));
  }
  // Executed as one list, so the numbers appear without the padding that a number gets on its own.
  EXPECT_EQ(run(t, ValueList::Make(nums)),
            "<script>[0,-0,100,100000000000000000000,1e+21,0.000001,1e-7,0.1,123456789.123,5e-324,1.7976931348623157e+"
            "308,-2.5e-10]</script>");
  // Alone, the number starts and ends with characters that could join a neighbouring token, so it
  // gets a space on each side. The list above begins and ends with brackets and needs none.
  EXPECT_EQ(run(t, N(1.5)), "<script> 1.5 </script>");
}

// Data nested deeper than Go's depth for looking for cycles is encoded whole
// in scripts; data that contains itself is refused with Go's error.
TEST(HTMLTemplate, DeepAndCyclicDataInScripts) {
  HTMLTemplate t("t");
  ASSERT_TRUE(t.Parse("<script>var a = {{.}};</script>"));
  Value deep = N(1);
  // Wraps the value 1500 times, past the depth of 1000 at which Go's encoder begins to track
  // pointers. Tracking must not be taken for a limit: depth without a repeated list is valid.
  for (int i = 0; i < 1500; ++i) deep = ValueList::Make({deep});
  std::string out;
  ASSERT_TRUE(t.Execute(out, deep));
  EXPECT_EQ(out, "<script>var a = " + std::string(1500, '[') + "1" + std::string(1500, ']') + ";</script>");

  // The list is created empty and then given itself as an element, which needs write access to the
  // object behind the Value; hence the cast that removes const.
  Value cyclic = ValueList::Make({});
  auto* list = static_cast<ValueList*>(const_cast<void*>(cyclic.object()));
  list->items.push_back(cyclic);
  // Drops the text of the deep list so that the comparison below covers this execution alone.
  out.clear();
  // The encoding failure is not an execution error. The message goes into a JavaScript comment
  // followed by null, so the assignment in the script remains a complete statement.
  ASSERT_TRUE(t.Execute(out, cyclic));
  EXPECT_EQ(out, "<script>var a =  /* json: unsupported value: encountered a cycle via []interface {} */null ;</script>");
  list->items.clear();  // the list no longer owns itself
}

}  // namespace
}  // namespace quillet::tmpl
