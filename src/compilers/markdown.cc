#include "src/compilers/markdown.h"

#include <cmark.h>

#include <cstdlib>

namespace quillet::compilers {

namespace {

constexpr std::string_view kPagePrefix = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<style>
body {
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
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
</style>
</head>
<body>
)";

constexpr std::string_view kPageSuffix = "\n</body>\n</html>";

}  // namespace

base::Result<std::string> MarkdownToHTML(std::string_view markdown) {
  // CMARK_OPT_DEFAULT is the safe rendering: without CMARK_OPT_UNSAFE raw
  // HTML is omitted and javascript:, vbscript:, file: and most data: links
  // are emptied.
  char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  if (html == nullptr) {
    return base::Fail(base::Wrap(base::Error("the converter produced no output"),
                                 "failed to convert Markdown to HTML"));
  }
  std::string page;
  page.reserve(kPagePrefix.size() + std::char_traits<char>::length(html) + kPageSuffix.size());
  page.append(kPagePrefix);
  page.append(html);
  page.append(kPageSuffix);
  std::free(html);
  return page;
}

}  // namespace quillet::compilers
