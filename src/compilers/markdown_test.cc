#include "src/compilers/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::compilers {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The frame around the converted Markdown, split where the body goes.
std::pair<std::string, std::string> frameOf(const std::string& page, const std::string& body) {
  size_t at = page.find(body);
  // When the body is missing both halves are empty, and the caller's checks on them then fail.
  if (at == std::string::npos) return {};
  return {page.substr(0, at), page.substr(at + body.size())};
}

TEST(MarkdownToHTMLTest, EmptyTextGivesTheBareFrame) {
  auto page = MarkdownToHTML("");
  ASSERT_TRUE(page) << page.error().message();
  // A page without a title prints as a PDF titled "about:blank".
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                                "<title>Resume</title>\n<style>\n"))
      << *page;
  // Empty Markdown converts to no HTML, so the line break after <body> and the one before </body>
  // meet and leave a blank line.
  EXPECT_TRUE(page->ends_with("</style>\n</head>\n<body>\n\n</body>\n</html>")) << *page;
}

// The title, the footer's name and the paper come from the caller, escaped
// for where they land: no value can end the title or the style element, or
// leave its CSS string.
TEST(MarkdownToHTMLTest, PageFrameCarriesTitleFooterAndPaper) {
  // Strings in present must occur in the page for that frame, and strings in absent must not.
  struct Case {
    MarkdownPage frame;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The second case traces the CSS escapes: a quote is byte 0x22 and becomes "\22 ", whose space
  // ends the escape. The backslash becomes "\5c " and is followed by the text's own space, hence
  // two spaces in a row. The Chinese letters are bytes above 0x7f and pass through unchanged.
  const Case cases[] = {
      {{.title = "Jane Doe \u2013 Resume", .footer = "Jane Doe", .a4 = false},
       {"<title>Jane Doe \u2013 Resume</title>", "size: Letter;", "content: \"Jane Doe\";",
        "content: \"Page \" counter(page) \" of \" counter(pages);", "@page :first {"},
       {"size: A4;"}},
      {{.title = "Zoë </title><script>", .footer = "O\"Brien \\ </style> & 李明华\n", .a4 = true},
       {"<title>Zoë &lt;/title&gt;&lt;script&gt;</title>", "size: A4;",
        R"(content: "O\22 Brien \5c  \3c /style\3e  \26  李明华\a ";)"},
       {"</title><script>", "</style> &", "size: Letter;"}},
      {{.title = "", .footer = "", .a4 = false}, {"<title></title>", "content: \"\";"}, {}},
  };
  for (const auto& c : cases) {
    // The title labels a failure, so the case with the empty title shows an empty label.
    SCOPED_TRACE(c.frame.title);
    auto page = MarkdownToHTML("# x", c.frame);
    ASSERT_TRUE(page) << page.error().message();
    for (const auto& p : c.present) EXPECT_THAT(*page, HasSubstr(p));
    for (const auto& a : c.absent) EXPECT_THAT(*page, Not(HasSubstr(a)));
    // Exactly one style element, closed once, before the body.
    EXPECT_EQ(page->find("</style>"), page->rfind("</style>"));
    // A page without any closing style tag would pass the comparison above, since both searches
    // give npos. It fails here, because npos is never less than another position.
    EXPECT_LT(page->find("</style>"), page->find("<body>"));
  }
}

TEST(MarkdownToHTMLTest, ConvertedHTMLSitsBetweenTwoLineBreaks) {
  auto empty = MarkdownToHTML("");
  auto page = MarkdownToHTML("# Jane Doe\n\nEngineer");
  ASSERT_TRUE(empty && page);
  // The converter ends each block with a line break, so the one after </p> belongs to the body and
  // the suffix starts with the frame's own.
  const std::string body = "<h1>Jane Doe</h1>\n<p>Engineer</p>\n";
  auto [prefix, suffix] = frameOf(*page, body);
  EXPECT_TRUE(prefix.ends_with("<body>\n")) << *page;
  EXPECT_EQ(suffix, "\n</body>\n</html>");
  // The frame does not depend on the content.
  EXPECT_EQ(prefix + suffix, *empty);
}

TEST(MarkdownToHTMLTest, StylesheetHasEveryRule) {
  auto page = MarkdownToHTML("x");
  ASSERT_TRUE(page);
  const char* declarations[] = {
      // Open Sans first, the CJK families after the Latin ones.
      "font-family: \"Open Sans\", \"Segoe UI\", Roboto, \"Helvetica Neue\", Arial, \"DejaVu Sans\", "
      "\"Noto Sans CJK SC\", \"Noto Sans CJK JP\", \"PingFang SC\", \"Microsoft YaHei\", sans-serif;",
      // The sizes the fit steps lower, and a measure of about 95 characters.
      "--size: 10.5pt;", "--leading: 1.34;", "--space: 0.7;", "font-size: var(--size);",
      "line-height: var(--leading);", "--measure: 6.9in;", "max-width: var(--measure);", "margin: 0 auto;", "padding: 0.5in 0;",
      "text-align: start;", "font-synthesis: none;", "margin: 0.6in 0.8in 0.65in;",
      "font-size: 1.75em;", "font-size: 1.12em;", "border-bottom: 1px solid #c8ccd0;",
      "margin: calc(1em * var(--space)) 0 calc(0.35em * var(--space)) 0;",
      "padding-left: 1.4em;", "color: #0b5cad;", "text-decoration: none;",
      "border: none;", "border-top: 1px solid #c8ccd0;",
      "@media print {\n  body {\n    padding: 0;\n  }\n}",
      // Where pages may break.
      "h1, h2, h3 {\n  break-inside: avoid;\n  break-after: avoid;\n}",
      "li {\n  break-inside: avoid;\n}", "li:first-child:not(:last-child) {\n  break-after: avoid;\n}",
      "a {\n  white-space: nowrap;\n}",
  };
  for (const char* d : declarations) EXPECT_THAT(*page, HasSubstr(d));
  for (const char* selector : {"body {", "h1 {", "h2 {", "h3 {", "ul {", "li {", "p {", "a {", "hr {"}) {
    EXPECT_THAT(*page, HasSubstr(std::string("\n") + selector + "\n"));
  }
}

// The fit steps lower the spacing, then the margins, then the type, and
// the last step keeps body text at 9.5 pt.
TEST(MarkdownToHTMLTest, FitStepsTightenThePage) {
  auto loose = MarkdownToHTML("x", {});
  ASSERT_TRUE(loose);
  EXPECT_THAT(*loose, Not(HasSubstr("--space: 0.6;")));
  MarkdownPage first;
  first.fit = 1;
  auto one = MarkdownToHTML("x", first);
  ASSERT_TRUE(one);
  EXPECT_THAT(*one, HasSubstr("--space: 0.6;"));
  EXPECT_THAT(*one, HasSubstr("margin: 0.6in 0.8in 0.65in;"));
  MarkdownPage last;
  last.fit = 5;
  auto five = MarkdownToHTML("x", last);
  ASSERT_TRUE(five);
  EXPECT_THAT(*five, HasSubstr("--size: 9.5pt;"));
  EXPECT_THAT(*five, HasSubstr("margin: 0.42in 0.45in 0.45in;"));
  // The overriding values come after the stylesheet's own.
  EXPECT_LT(five->find("--size: 10.5pt;"), five->find("--size: 9.5pt;"));
  MarkdownPage beyond;
  beyond.fit = 9;
  EXPECT_EQ(*MarkdownToHTML("x", beyond), *five);
}

// CommonMark only, in its safe mode.
TEST(MarkdownToHTMLTest, DefaultSafeCommonMark) {
  // Each case pairs HTML or text that the conversion must give with text that would show up if an
  // extension or the unsafe mode were on.
  struct Case {
    const char* name;
    const char* markdown;
    const char* contains;
    const char* absent;
  } cases[] = {
      {"pipe table stays text", "| a | b |\n|---|---|\n| 1 | 2 |\n", "<p>| a | b |", "<table"},
      {"inline HTML omitted", "Hello <span style=\"color:red\">there</span>\n",
       "<!-- raw HTML omitted -->", "<span"},
      {"HTML block omitted", "<div onclick=\"x()\">\nhi\n</div>\n", "<!-- raw HTML omitted -->",
       "onclick"},
      {"javascript link emptied", "[click](javascript:alert(1))", "<a href=\"\">click</a>",
       "javascript:"},
      {"bare address not linked", "see https://example.com now", "see https://example.com now",
       "<a"},
      {"no strikethrough", "~~gone~~", "~~gone~~", "<del>"},
      {"no task list", "- [ ] todo", "<li>[ ] todo</li>", "checkbox"},
      {"ordinary link kept", "[site](https://example.com)", "<a href=\"https://example.com\">site</a>",
       "raw HTML omitted"},
  };
  for (const auto& c : cases) {
    auto page = MarkdownToHTML(c.markdown);
    ASSERT_TRUE(page) << c.name;
    EXPECT_THAT(*page, HasSubstr(c.contains)) << c.name;
    // The stylesheet never holds these, so the body is what is tested.
    EXPECT_THAT(*page, Not(HasSubstr(c.absent))) << c.name;
  }
}

}  // namespace
}  // namespace quillet::compilers
