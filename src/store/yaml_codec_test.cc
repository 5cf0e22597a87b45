/*
 * Checks how Config records and single strings are written as YAML and read back. Single strings
 * go straight to FormatYAMLScalar and YAMLPlainIsNonString, so quoting rules can be pinned without
 * a record around them. Whole records pass through EncodeConfig and DecodeConfig, which shows how
 * indentation, omitted fields, aliases and error messages come out in a real layout. The two
 * directions meet in a round trip that puts awkward strings in every string position. Each test
 * builds its own input and shares no state, so they can run in any order.
 */
#include "src/store/yaml_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/store/registry.h"

namespace quillet::store {
namespace {

// What yaml.v3 writes for a string value of a top-level key ("key: <here>").
TEST(YAMLScalarTest, QuotesOnlyWhenNeeded) {
  // `want` holds what follows "key: ", without the final newline. That is why "a\n\n" expects just
  // one newline after its text: the caller adds the last one. In "|4-" the digit gives the block's
  // indentation, because the first line of " x\ny" itself starts with a space; a reader inferring
  // the depth from that line would take 5 columns and lose the space.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      // Plain: nothing else would read them back differently.
      {"modern-html", "modern-html"},
      {"/home/u/My Templates/x", "/home/u/My Templates/x"},
      {"1.0.0", "1.0.0"},
      {"v1.2.0", "v1.2.0"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"café", "café"},
      {"<<", "<<"},
      {"nan", "nan"},
      {"0x", "0x"},
      // Would resolve to null, bool, int, float or timestamp: double quotes.
      {"", "\"\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"true", "\"true\""},
      {"FALSE", "\"FALSE\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"2", "\"2\""},
      {"-7", "\"-7\""},
      {"1.0", "\"1.0\""},
      {"1_000", "\"1_000\""},
      {"0x1F", "\"0x1F\""},
      {"0o17", "\"0o17\""},
      {"08", "\"08\""},
      {"1e5", "\"1e5\""},
      {".5", "\".5\""},
      {".inf", "\".inf\""},
      {"-.Inf", "\"-.Inf\""},
      {"2024-01-05", "\"2024-01-05\""},
      {"2024-1-5T10:20:30Z", "\"2024-1-5T10:20:30Z\""},
      {"1:30", "\"1:30\""},
      {"99999999999999999999", "\"99999999999999999999\""},
      // Plain would misread the indicators: single quotes.
      {"- x", "'- x'"},
      {"-", "'-'"},
      {"a: b", "'a: b'"},
      {"x #y", "'x #y'"},
      {"#x", "'#x'"},
      {"*ref", "'*ref'"},
      {"[x]", "'[x]'"},
      {"{x}", "'{x}'"},
      {"!tag", "'!tag'"},
      {"@x", "'@x'"},
      {"'q'", "'''q'''"},
      {"\"q\"", "'\"q\"'"},
      {"it's: here", "'it''s: here'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"---", "'---'"},
      {"...x", "'...x'"},
      {"? x", "'? x'"},
      {": x", "': x'"},
      // Characters that only double quotes can carry.
      {"a\tb", "\"a\\tb\""},
      {"bell\x07", "\"bell\\a\""},
      {"nul\x01", "\"nul\\x01\""},
      {"cr\rlf", "\"cr\\rlf\""},
      {"smile \xF0\x9F\x98\x80", "\"smile \\U0001F600\""},
      {"ls\xE2\x80\xA8x", "\"ls\\Lx\""},
      {"nel\xC2\x85x", "\"nel\\u0085x\""},
      {"back\\slash\x7f", "\"back\\\\slash\\x7F\""},
      // Line breaks: literal blocks with chomping indicators.
      {"a\nb", "|-\n    a\n    b"},
      {"a\n", "|\n    a"},
      {"a\n\n", "|+\n    a\n"},
      {"a\n\nb", "|-\n    a\n\n    b"},
      {" x\ny", "|4-\n     x\n    y"},
      {"a \nb", "\"a \\nb\""},
      {"a\nb ", "\"a\\nb \""},
  };
  // 0 and 4 are the values encodeRecordFields passes for a top-level key, since childIndent(0) is
  // 4. The block cases therefore expect lines indented by four spaces.
  for (const auto& c : cases) EXPECT_EQ(FormatYAMLScalar(c.in, 0, 4), c.want) << "input: " << c.in;
}

TEST(YAMLScalarTest, BytesThatAreNotUTF8AreBinary) {
  // Two bytes are 16 bits, which fill three Base64 digits and need one "=" of padding.
  EXPECT_EQ(FormatYAMLScalar("\xff\xfe", 0, 4), "!!binary //4=");
  // Long Base64 text is wrapped at 70 characters into a literal block.
  std::string long_bytes(60, '\xff');
  // 60 bytes become 80 Base64 characters, past the limit of 70, so the text splits into lines of
  // 70 and 10.
  std::string got = FormatYAMLScalar(long_bytes, 0, 4);
  // "!!binary |" and its newline take 11 characters, the indentation 4, and three Base64 digits
  // bring the prefix to 18. Bytes with all bits set encode as slashes.
  EXPECT_EQ(got.substr(0, 18), "!!binary |\n    ///");
  // Searching from 11 skips the newline after the block header, so the one found ends the first
  // Base64 line.
  EXPECT_EQ(got.find('\n', 11), 11u + 4 + 70);
}

TEST(YAMLScalarTest, LiteralInsideSequenceItemsIsQuotedWhenIndicatorWouldMislead) {
  // A literal needing an indentation indicator cannot express an item's
  // content offset; quoting keeps the value readable.
  EXPECT_EQ(FormatYAMLScalar(" x\ny", 8, 10), "\" x\\ny\"");
  // 8 and 10 match an item of defaults.templates: its dash stands at column 8 and its content
  // starts two columns later. Without a leading space no indentation digit is needed, so the
  // literal block stays.
  EXPECT_EQ(FormatYAMLScalar("x\ny", 8, 10), "|-\n          x\n          y");
}

// The second template has an empty version on purpose: the expected text must then have no version
// line for it, while the first entry shows the full set of keys.
Config sampleConfig() {
  Config c;
  c.defaults.templates = {"modern-html", "modern-latex:1.0.0"};
  c.defaults.latex_engine = "xelatex";
  c.defaults.output_dir = "/home/u/out";
  c.templates = {{"modern-html", "1.0.0", "/home/u/.config/quillet/templates/modern-html/1.0.0"},
                 {"mine", "", "/home/u/tpl/mine"}};
  return c;
}

TEST(YAMLCodecTest, WritesBlockStyleWithFourSpaceIndentation) {
  // Lists sit one step deeper than their key: templates under defaults is at column 4, so its
  // dashes are at 8. In the top-level list the dash is at 4 and the record's keys at 6, the first
  // key sharing the dash's line.
  EXPECT_EQ(EncodeConfig(sampleConfig()),
            "defaults:\n"
            "    templates:\n"
            "        - modern-html\n"
            "        - modern-latex:1.0.0\n"
            "    latex_engine: xelatex\n"
            "    output_dir: /home/u/out\n"
            "templates:\n"
            "    - name: modern-html\n"
            "      version: 1.0.0\n"
            "      path: /home/u/.config/quillet/templates/modern-html/1.0.0\n"
            "    - name: mine\n"
            "      path: /home/u/tpl/mine\n");
}

TEST(YAMLCodecTest, EmptyPartsStayAsKeys) {
  // Both top-level keys are written even when empty. Every field inside defaults is omitted, so
  // the nested encoder reports nothing written and {} takes its place.
  EXPECT_EQ(EncodeConfig(Config{}), "defaults: {}\ntemplates: []\n");
  Config c;
  c.defaults.latex_engine = "lualatex";
  // Name and path are written even when empty, unlike version. The version "1.10" needs quotes
  // because its plain form would resolve to a float, whereas "1.0.0" with two dots would not.
  c.templates = {{"", "1.10", ""}};
  EXPECT_EQ(EncodeConfig(c),
            "defaults:\n"
            "    latex_engine: lualatex\n"
            "templates:\n"
            "    - name: \"\"\n"
            "      version: \"1.10\"\n"
            "      path: \"\"\n");
}

TEST(YAMLCodecTest, MultilineValuesIndentUnderTheirKey) {
  Config c;
  // The three multiline values cover three starting columns. The list item's dash is at 8, so its
  // text goes to 10; output_dir is at 4, so its text goes to 8; name is at 6, and childIndent(6)
  // rounds down to 8, only two columns further in.
  c.defaults.templates = {"a\nb"};
  c.defaults.output_dir = "x\ny";
  c.templates = {{"n\nm", "", "/p"}};
  EXPECT_EQ(EncodeConfig(c),
            "defaults:\n"
            "    templates:\n"
            "        - |-\n"
            "          a\n"
            "          b\n"
            "    output_dir: |-\n"
            "        x\n"
            "        y\n"
            "templates:\n"
            "    - name: |-\n"
            "        n\n"
            "        m\n"
            "      path: /p\n");
}

// Whatever a name or path holds, saving and reading back gives it unchanged.
TEST(YAMLCodecTest, TrickyStringsRoundTripInEveryPosition) {
  // The string with a NUL in it is built with an explicit length, since a plain literal would end
  // at the NUL. The 60-byte value is long enough to need the wrapped binary form.
  std::vector<std::string> values = {
      "", "~", "null", "true", "yes", "2", "1.0", "0x1F", "1:30", "2024-01-05", "-", "- x", "a: b", "x #y",
      "#x", "'", "\"", "\\", "*a", "&a", "!a", "%a", "@a", "`a", "[a]", "{a}", "|", ">", "?", ":", "---", "...",
      " lead", "trail ", "a\tb", "a\nb", "a\n", "a\n\n", "\n", "\nx", " x\ny", "a \nb", "a\n b", "x\r\ny",
      "ls\xE2\x80\xA8x", "nel\xC2\x85x", "bom\xEF\xBB\xBFx", "emoji \xF0\x9F\x98\x80", "\x01\x02",
      "\xff\xfe", std::string(60, '\xfe'), std::string("nul\0x", 5), "é:  ü", "a'b: c",
  };
  for (const auto& v : values) {
    Config c;
    // The "z" item, like the "after" entry below, follows the tricky value so that one ending in
    // the wrong place would damage its neighbour or break the parse.
    c.defaults.templates = {v, "z"};
    c.defaults.latex_engine = v;
    c.defaults.output_dir = v;
    c.templates = {{v, v, v}, {"after", "", "/after"}};
    std::string text = EncodeConfig(c);
    auto back = DecodeConfig(text);
    ASSERT_TRUE(back) << back.error().message() << "\n" << text;
    Config want = c;
    if (v.empty()) want.defaults.latex_engine.clear();  // omitted when empty: same value
    EXPECT_EQ(back->defaults.templates, want.defaults.templates) << text;
    EXPECT_EQ(back->defaults.latex_engine, want.defaults.latex_engine) << text;
    EXPECT_EQ(back->defaults.output_dir, want.defaults.output_dir) << text;
    // The size must be asserted before the entries are indexed; a failure here stops the test
    // instead of reading past the end.
    ASSERT_EQ(back->templates.size(), 2u) << text;
    EXPECT_EQ(back->templates[0].name, v) << text;
    EXPECT_EQ(back->templates[0].version, v) << text;
    EXPECT_EQ(back->templates[0].path, v) << text;
    EXPECT_EQ(back->templates[1].path, "/after") << text;
  }
}

TEST(YAMLCodecTest, ReadsLikeYamlV3) {
  auto c = DecodeConfig(
      "# comment\n"
      "extra: ignored\n"
      "defaults:\n"
      "  templates: [a, 'b', \"c:1\", ~, 7]\n"
      "  latex_engine: null\n"
      "  output_dir: 1.10\n"
      "templates:\n"
      "  - name: one\n"
      "    version: 1.10\n"
      "    path: /p\n"
      "    unknown: {x: 1}\n"
      "  - ~\n"
      "  - {name: two, path: /q}\n");
  ASSERT_TRUE(c) << c.error().message();
  // The null item keeps its place as an empty string, and the bare 7 arrives as its text.
  EXPECT_EQ(c->defaults.templates, (std::vector<std::string>{"a", "b", "c:1", "", "7"}));
  EXPECT_EQ(c->defaults.latex_engine, "");
  // Scalars keep their text: 1.10 is not read as the number 1.1.
  EXPECT_EQ(c->defaults.output_dir, "1.10");
  // The "~" item counts: decodeRecord leaves an empty record for a null node and the list keeps
  // it, so "two" lands at index 2.
  ASSERT_EQ(c->templates.size(), 3u);
  EXPECT_EQ(c->templates[0].version, "1.10");
  EXPECT_EQ(c->templates[1].name, "");
  EXPECT_EQ(c->templates[2].name, "two");
}

// Anchors and aliases, tags, and every document after the first.
TEST(YAMLCodecTest, AliasesTagsAndLaterDocuments) {
  // The key "base" names no field and is ignored when decoding, yet its anchors are still
  // registered while parsing, so *entry and *v can refer to them.
  auto c = DecodeConfig(
      "base: &entry {name: shared, version: &v 2.0, path: /s}\n"
      "defaults:\n"
      "  templates: [*v, !!str 3, !custom x, !!binary aGVsbG8=]\n"
      "  latex_engine: *v\n"
      "templates:\n"
      "  - *entry\n"
      "  - *entry\n"
      "---\n"
      "defaults: {latex_engine: second}\n");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->defaults.templates, (std::vector<std::string>{"2.0", "3", "x", "hello"}));
  // The value "2.0" also shows that the document after "---" was not read, as that one would have
  // set "second".
  EXPECT_EQ(c->defaults.latex_engine, "2.0");
  ASSERT_EQ(c->templates.size(), 2u);
  EXPECT_EQ(c->templates[1].name, "shared");
  EXPECT_EQ(c->templates[1].path, "/s");

  // An alias to a list where a string belongs is a mismatch at the alias's
  // anchor line, as the anchored node is the one read.
  auto bad = DecodeConfig("list: &l [a]\ndefaults:\n  latex_engine: *l\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string");
}

TEST(YAMLCodecTest, EmptyAndCommentOnlyDocumentsAreEmptyRecords) {
  // Each text gives a null root. BeginRecord then returns false without recording an error, so
  // decoding succeeds with the record left at its defaults.
  for (const char* text : {"", "\n", "# nothing\n", "---\n", "~\n"}) {
    auto c = DecodeConfig(text);
    ASSERT_TRUE(c) << text << ": " << c.error().message();
    EXPECT_TRUE(c->templates.empty());
    EXPECT_TRUE(c->defaults.templates.empty());
  }
}

TEST(YAMLCodecTest, ErrorsReadLikeYamlV3) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"hello", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into store.Config"},
      {"- a\n- b\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into store.Config"},
      {"defaults: [1]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into store.Defaults"},
      {"templates: oops\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `oops` into []store.TemplateEntry"},
      {"templates:\n  - name: [x]\n    path: {a: b}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string\n"
       "  line 3: cannot unmarshal !!map into string"},
      {"templates:\n  - 12345678901\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `1234567...` into store.TemplateEntry"},
      {"defaults:\n  templates: 3\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!int `3` into []string"},
      {"defaults:\n  templates: [[a]]\n", "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string"},
      {"templates: []\ntemplates: []\n",
       "yaml: unmarshal errors:\n  line 2: mapping key \"templates\" already defined at line 1"},
      // Every pair, by the earlier key first.
      {"defaults:\n  x: 1\n  y: 0\n  x: 2\n  x: 3\n",
       "yaml: unmarshal errors:\n  line 4: mapping key \"x\" already defined at line 2\n"
       "  line 5: mapping key \"x\" already defined at line 2\n"
       "  line 5: mapping key \"x\" already defined at line 4"},
  };
  for (const auto& c : cases) {
    auto got = DecodeConfig(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

TEST(YAMLCodecTest, SyntaxErrorsNameTheLine) {
  // The key "c" is indented by one space, matching neither the outer level nor the level of "a",
  // and its list is never closed. Only the start of the message is checked, leaving the reason and
  // line number free.
  auto got = DecodeConfig("defaults:\n  a: b\n c: [\n");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("yaml: line ")) << got.error().message();
  auto tabs = DecodeConfig("templates: [unclosed\n");
  ASSERT_FALSE(tabs);
  EXPECT_TRUE(tabs.error().message().starts_with("yaml: ")) << tabs.error().message();
}

TEST(YAMLCodecTest, PlainResolution) {
  // These reach the edges of each form: the largest unsigned and smallest signed 64-bit integers,
  // underscores between digits, base-60 numbers, one-letter booleans, and a timestamp with a space
  // and no zone.
  for (const char* s : {"1", "+1", "-0b101", "0o7", "017", "1.5e-3", "6.8523015e+5", "190:20:30", "2001-12-14 21:59:43.10",
                        "2001-12-14t21:59:43.10-05:00", "Y", "NO", "18446744073709551615", "-9223372036854775808",
                        "+0x7fffffffffffffff", "1_000", "0b_1"}) {
    EXPECT_TRUE(YAMLPlainIsNonString(s)) << s;
  }
  // Near misses that stay strings: dates with no such month or day, prefixes or exponents without
  // digits, a digit outside its base, and a "T" timestamp lacking a zone.
  for (const char* s : {"1.2.3", "v1", "2024-13-01", "2024-02-30", "1-2", "0b", "+", "1.0.0-rc1", "abc", "0x1G",
                        "2001-12-14T21:59:43", "1e"}) {
    EXPECT_FALSE(YAMLPlainIsNonString(s)) << s;
  }
}

}  // namespace
}  // namespace quillet::store
