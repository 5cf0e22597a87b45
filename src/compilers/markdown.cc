#include "src/compilers/markdown.h"

#include <cmark.h>

#include <cstdlib>

#include <fmt/format.h>

namespace quillet::compilers {

namespace {

// Before the language: "<!DOCTYPE html>\n<html lang=\"en\">\n<head>...".
constexpr std::string_view kPageHeadStart = "<!DOCTYPE html>\n<html lang=\"";
constexpr std::string_view kPageHeadEnd = R"(>
<head>
<meta charset="UTF-8">
)";

// The Latin families first; the CJK families after them supply Chinese,
// Japanese and Korean letters wherever one of them is installed.
constexpr std::string_view kFontFamily =
    R"(-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, )"
    R"("Noto Sans CJK SC", "Noto Sans CJK JP", "PingFang SC", "Microsoft YaHei", sans-serif)";

// After the page rule. Beyond the look of the text, the rules at the end
// decide where pages may break: never right after a heading or an entry's
// date line, inside a list item, between a list's first two items, inside
// a list of at most three items, or before the line that closes an entry
// (its technologies); an address never breaks (a break at one of its
// hyphens reads back as a soft hyphen, and the hyphen is lost).
constexpr std::string_view kStyleRules = R"(body {
  font-family: {FONT};
  font-size: 11pt;
  line-height: 1.4;
  color: #333;
  max-width: 8.5in;
  margin: 0 auto;
  padding: 0.5in;
}
h1 {
  font-size: 1.6em;
  margin: 0 0 0.3em 0;
}
h2 {
  font-size: 1.2em;
  margin: 1em 0 0.3em 0;
  border-bottom: 1px solid #ccc;
  padding-bottom: 0.2em;
}
h3 {
  font-size: 1em;
  margin: 0.8em 0 0.2em 0;
}
ul {
  margin: 0.2em 0;
  padding-left: 1.5em;
}
li {
  margin: 0.1em 0;
}
p {
  margin: 0.3em 0;
}
a {
  color: #0066cc;
  text-decoration: none;
}
hr {
  border: none;
  border-top: 1px solid #ccc;
  margin: 0.5em 0;
}
@media print {
  body {
    padding: 0;
  }
}
h1, h2, h3 {
  break-inside: avoid;
  break-after: avoid;
}
h3 + p:has(+ ul) {
  break-after: avoid;
}
li {
  break-inside: avoid;
}
li:first-child:not(:last-child) {
  break-after: avoid;
}
ul:not(:has(> li:nth-child(4))) {
  break-inside: avoid;
}
ul + p {
  break-before: avoid;
}
p {
  orphans: 2;
  widows: 2;
}
a {
  white-space: nowrap;
}
</style>
</head>
<body>
)";

constexpr std::string_view kPageSuffix = "\n</body>\n</html>";

// Text for an HTML element's content.
std::string htmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A CSS string literal inside a style element: quotes, backslashes, angle
// brackets and ampersands (so no "</style>" can form) and control characters
// become hexadecimal escapes; every other character stays as it is.
std::string cssString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0x7f) {
      out += fmt::format("\\{:x} ", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The paper, and from the second page on the footer: the text at the left,
// the page numbers at the right.
std::string pageRule(const MarkdownPage& frame) {
  std::string font = "8pt " + std::string(kFontFamily);
  std::string rule = "<style>\n@page {\n  size: ";
  rule += frame.a4 ? "A4" : "Letter";
  rule += ";\n  margin: 1cm 1cm 1.4cm;\n";
  rule += "  @bottom-left {\n    content: " + cssString(frame.footer) + ";\n    font: " + font +
          ";\n    color: #777;\n  }\n";
  rule += "  @bottom-right {\n    content: " + cssString(frame.page_before) + " counter(page) " +
          cssString(frame.page_between) + " counter(pages)" +
          (frame.page_after.empty() ? std::string() : " " + cssString(frame.page_after)) + ";\n    font: " + font +
          ";\n    color: #777;\n  }\n}\n";
  rule += "@page :first {\n  @bottom-left {\n    content: none;\n  }\n  @bottom-right {\n    content: none;\n  }\n}\n";
  return rule;
}

}  // namespace

base::Result<std::string> MarkdownToHTML(std::string_view markdown) { return MarkdownToHTML(markdown, {}); }

base::Result<std::string> MarkdownToHTML(std::string_view markdown, const MarkdownPage& frame) {
  // CMARK_OPT_DEFAULT is the safe rendering: without CMARK_OPT_UNSAFE raw
  // HTML is omitted and javascript:, vbscript:, file: and most data: links
  // are emptied.
  char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  if (html == nullptr) {
    return base::Fail(base::Wrap(base::Error("the converter produced no output"),
                                 "failed to convert Markdown to HTML"));
  }
  static const std::string kStyle = [] {
    std::string s(kStyleRules);
    s.replace(s.find("{FONT}"), 6, kFontFamily);
    return s;
  }();
  std::string page(kPageHeadStart);
  page += htmlText(frame.lang.empty() ? std::string("en") : frame.lang) + "\"";
  if (frame.rtl) page += " dir=\"rtl\"";
  page += kPageHeadEnd;
  page += "<title>" + htmlText(frame.title) + "</title>\n";
  page += pageRule(frame);
  page += kStyle;
  page.append(html);
  page.append(kPageSuffix);
  std::free(html);
  return page;
}

}  // namespace quillet::compilers
