#include "src/compilers/markdown.h"

#include <cmark.h>

#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace quillet::compilers {

namespace {

// Before the language: "<!DOCTYPE html>\n<html lang=\"en\">\n<head>...".
constexpr std::string_view kPageHeadStart = "<!DOCTYPE html>\n<html lang=\"";
constexpr std::string_view kPageHeadEnd = R"(>
<head>
<meta charset="UTF-8">
)";

// Open Sans (Debian's fonts-open-sans) is the page's face: a humanist sans
// with Greek and Cyrillic; the CJK families after it supply Chinese,
// Japanese and Korean letters wherever one of them is installed.
constexpr std::string_view kFontFamily =
    R"("Open Sans", "Segoe UI", Roboto, "Helvetica Neue", Arial, "DejaVu Sans", )"
    R"("Noto Sans CJK SC", "Noto Sans CJK JP", "PingFang SC", "Microsoft YaHei", sans-serif)";

// After the page rule. The measure (about 6.9 in at 10.5 pt) keeps a line of
// body text under about 95 characters; the text is ragged right. The sizes
// come from three properties that the fit steps lower (spacing first, then
// the margins in the page rule, then the type, never below 9.5 pt). Beyond
// the look of the text, the rules at the end decide where pages may break:
// never right after a heading or an entry's date line, inside a list item,
// or between a list's first two items, nor before the line that closes an
// entry (its technologies); an address never breaks (a break at one of its
// hyphens reads back as a soft hyphen, and the hyphen is lost).
constexpr std::string_view kStyleRules = R"(:root {
  --size: 10.5pt;
  --leading: 1.34;
  --space: 0.7;
  --measure: 6.9in;
}
body {
  font-family: {FONT};
  font-size: var(--size);
  line-height: var(--leading);
  color: #2b2f33;
  max-width: var(--measure);
  margin: 0 auto;
  padding: 0.5in 0;
  text-align: start;
  font-synthesis: none;
}
h1 {
  font-size: 1.75em;
  line-height: 1.15;
  margin: 0 0 calc(0.25em * var(--space)) 0;
  color: #1b1f23;
}
h2 {
  font-size: 1.12em;
  margin: calc(1em * var(--space)) 0 calc(0.35em * var(--space)) 0;
  border-bottom: 1px solid #c8ccd0;
  padding-bottom: 0.15em;
  color: #1b1f23;
}
h3 {
  font-size: 1em;
  margin: calc(0.8em * var(--space)) 0 calc(0.1em * var(--space)) 0;
  color: #1b1f23;
}
ul {
  margin: calc(0.2em * var(--space)) 0;
  padding-left: 1.4em;
}
li {
  margin: calc(0.1em * var(--space)) 0;
}
p {
  margin: calc(0.3em * var(--space)) 0;
}
a {
  color: #0b5cad;
  text-decoration: none;
}
hr {
  border: none;
  border-top: 1px solid #c8ccd0;
  margin: calc(0.5em * var(--space)) 0;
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

// The fit steps (MarkdownPage::fit): spacing, leading, then margins (in the
// page rule), then the type size down to its floor of 9.5 pt.
// The last two let lines run longer, which saves the most lines of all.
struct FitStep {
  std::string_view size, leading, space, margin, measure;
};
constexpr FitStep kFitSteps[] = {
    {"10.5pt", "1.34", "0.7", "0.6in 0.8in 0.65in", "6.9in"},  {"10.5pt", "1.3", "0.6", "0.6in 0.8in 0.65in", "6.9in"},
    {"10.5pt", "1.28", "0.5", "0.6in 0.8in 0.65in", "6.9in"},  {"10.5pt", "1.28", "0.5", "0.45in 0.65in 0.5in", "6.9in"},
    {"10pt", "1.26", "0.45", "0.45in 0.6in 0.5in", "7.1in"},   {"9.5pt", "1.16", "0.3", "0.42in 0.45in 0.45in", "7.6in"},
};

const FitStep& fitStep(int fit) {
  constexpr int last = static_cast<int>(std::size(kFitSteps)) - 1;
  return kFitSteps[fit < 0 ? 0 : fit > last ? last : fit];
}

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
  const FitStep& step = fitStep(frame.fit);
  std::string rule = "<style>\n@page {\n  size: ";
  rule += frame.a4 ? "A4" : "Letter";
  rule += ";\n  margin: " + std::string(step.margin) + ";\n";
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
  if (frame.fit > 0) {
    const FitStep& step = fitStep(frame.fit);
    // After the stylesheet's own :root, so that these values win.
    page.insert(page.rfind("</style>"),
                fmt::format(":root {{\n  --size: {};\n  --leading: {};\n  --space: {};\n  --measure: {};\n}}\n",
                            step.size, step.leading, step.space, step.measure));
  }
  page.append(html);
  page.append(kPageSuffix);
  std::free(html);
  return page;
}

}  // namespace quillet::compilers
