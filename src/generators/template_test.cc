/*
 * Checks how template formats, file names, config text and network hosts are read and normalised.
 * Valid input is compared field by field after trimming, case folding and defaults. Bad input is
 * compared by its error message, mostly the exact text, so rewording a message in the parser
 * breaks these tests.
 */
#include "src/generators/template.h"

#include <gtest/gtest.h>

namespace quillet::generators {
namespace {

TEST(TemplateTypeTest, ParsesTheFourFormatsOnly) {
  struct Case {
    const char* in;
    TemplateType want;
  } ok[] = {
      {"html", TemplateType::kHTML},     {" HTML ", TemplateType::kHTML},   {"LaTeX", TemplateType::kLaTeX},
      {"markdown", TemplateType::kMarkdown}, {"\tdocx\n", TemplateType::kDOCX},
  };
  for (const auto& c : ok) {
    auto t = parseTemplateType(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(*t, c.want) << c.in;
  }
  // Outer white space and letter case are forgiven, but file extensions are not format names. The
  // last entry has a no-break space inside the word, where trimming cannot remove it.
  for (const char* bad : {"md", "tex", "pdf", "", "h tml", "Markdown\xC2\xA0x"}) {
    auto t = parseTemplateType(bad);
    ASSERT_FALSE(t) << bad;
    // The message repeats the input as given, before any trimming or lowering.
    EXPECT_EQ(t.error().message(), std::string("unsupported template format: ") + bad);
  }
  EXPECT_EQ(fmt::format("{}", TemplateType::kMarkdown), "markdown");
}

TEST(TemplateTypeTest, FileNameDefaultsByType) {
  EXPECT_EQ(resolveTemplateFilename(TemplateType::kHTML, ""), "template.html");
  // A name of spaces alone counts as empty and gets the default for its type.
  EXPECT_EQ(resolveTemplateFilename(TemplateType::kLaTeX, "  "), "template.tex");
  EXPECT_EQ(resolveTemplateFilename(TemplateType::kMarkdown, ""), "template.md");
  EXPECT_EQ(resolveTemplateFilename(TemplateType::kDOCX, ""), "template.xml");
  EXPECT_EQ(resolveTemplateFilename(TemplateType::kHTML, " layouts/main.html "), "layouts/main.html");
}

TEST(TemplateConfigTest, Normalises) {
  // The quotes keep the outer spaces in the YAML values, so it is the config parser that has to
  // trim them. The unknown key must not cause an error.
  auto cfg = parseTemplateConfig(
      "name: '  Classic  '\n"
      "description: A classic look\n"
      "format: ' HTML '\n"
      "author: Someone\n"
      "tags: [clean, one-page]\n"
      "template_file: main.html\n"
      "unknown: ignored\n",
      "folder");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->name, "Classic");
  // With no display_name in the config, the trimmed name takes its place.
  EXPECT_EQ(cfg->display_name, "Classic");
  EXPECT_EQ(cfg->description, "A classic look");
  EXPECT_EQ(cfg->format, "html");
  EXPECT_EQ(cfg->author, "Someone");
  EXPECT_EQ(cfg->tags, (std::vector<std::string>{"clean", "one-page"}));
  EXPECT_EQ(cfg->template_file, "main.html");

  // The doubled backslash leaves the escape for YAML to decode, so the name arrives as a single
  // no-break space and the folder name replaces it.
  auto fallback = parseTemplateConfig("display_name: Fancy\nformat: latex\nname: \"\\u00a0\"\n", "folder");
  ASSERT_TRUE(fallback) << fallback.error().message();
  // Unicode white space counts as empty, as with Go's TrimSpace.
  EXPECT_EQ(fallback->name, "folder");
  EXPECT_EQ(fallback->display_name, "Fancy");
}

TEST(TemplateConfigTest, Errors) {
  // A format of spaces counts as missing. The error uses the config's own name where there is one,
  // here x, and the folder name otherwise.
  auto no_format = parseTemplateConfig("name: x\nformat: '  '\n", "folder");
  ASSERT_FALSE(no_format);
  EXPECT_EQ(no_format.error().message(), "template x config missing format");
  auto unnamed = parseTemplateConfig("", "folder");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message(), "template folder config missing format");

  auto bad_types = parseTemplateConfig("format: html\ntags: clean\n", "folder");
  ASSERT_FALSE(bad_types);
  EXPECT_EQ(bad_types.error().message(),
            "failed to parse template config for folder: yaml: unmarshal errors:\n"
            "  line 2: cannot unmarshal !!str `clean` into []string");
  auto not_yaml = parseTemplateConfig("format: [html\n", "folder");
  ASSERT_FALSE(not_yaml);
  // Only the prefix is compared, which leaves the line number and the parser's wording free to
  // vary.
  EXPECT_TRUE(not_yaml.error().message().starts_with("failed to parse template config for folder: yaml: line "))
      << not_yaml.error().message();
  // The YAML error must stay attached as the cause as well as being part of the message.
  ASSERT_NE(not_yaml.error().cause(), nullptr);
}

TEST(TemplateConfigTest, NetworkHostsAreHostNamesOnly) {
  // Hosts are trimmed and lowercased before they are stored, and keep their order.
  auto cfg = parseTemplateConfig("format: html\nnetwork_hosts: [' Fonts.Example.COM ', cdn.example.org]\n", "f");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->network_hosts, (std::vector<std::string>{"fonts.example.com", "cdn.example.org"}));
  auto none = parseTemplateConfig("format: html\n", "f");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->network_hosts.empty());

  for (const char* host : {"a.b", "fonts.googleapis.com", "x-1.example.co.uk", "1.example.com", "xn--bcher-kva.de"}) {
    EXPECT_TRUE(CheckNetworkHost(host)) << host;
  }
  // A scheme, port, path, user, wildcard, address or the user's own machine.
  for (const char* host : {"", "localhost", "example", "https://fonts.example.com", "fonts.example.com:443",
                           "fonts.example.com/css", "user@fonts.example.com", "*.example.com", "127.0.0.1",
                           "10.0.0.1", "[::1]", "printer.localhost", "-bad.example.com", "bad-.example.com",
                           "a..b", "example.com.", ".example.com", "exa mple.com", "ex_ample.com"}) {
    auto st = CheckNetworkHost(host);
    ASSERT_FALSE(st) << host;
    EXPECT_EQ(st.error().message(),
              "network host \"" + std::string(host) + "\" is not a host name such as fonts.example.com");
  }
  // One bad host fails the whole config even when a good one comes before it, and the error names
  // the template web, not the folder f.
  auto refused = parseTemplateConfig("name: web\nformat: html\nnetwork_hosts: [fonts.example.com, 127.0.0.1]\n", "f");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "template web: network host \"127.0.0.1\" is not a host name such as fonts.example.com");
}

}  // namespace
}  // namespace quillet::generators
