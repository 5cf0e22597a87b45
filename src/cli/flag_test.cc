/*
 * Runs tables of inputs through the free parsers ReadCSVLine, ParseBool and ParseInt, comparing
 * the values and the exact error texts, then drives the same parsing through flags. The flag tests
 * define flags on a FlagSet bound to local variables, find them with Lookup, feed them with Set
 * and read the result back from the variable. The last test prints a group of flags with
 * FlagUsages and compares the text byte for byte. Variables begin with a value other than the
 * default where a test has to show that defining the flag overwrote it.
 */
#include "src/cli/flag.h"

#include <gtest/gtest.h>

namespace quillet::cli {
namespace {

// Columns count from 1 at the start of the line, not of the field: in x,a"b the stray quote is
// column 4. For "a"b the column is that of the closing quote, 3, and for the unclosed "abc it is
// one past the end, 5. Only the first record is read, so a newline outside quotes ends it and
// leading blank lines are skipped; a lone newline therefore gives EOF, while empty input succeeds
// with no fields.
TEST(ReadCSVLineTest, FieldsAndErrors) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
    const char* error;  // nullptr when reading succeeds
  };
  const Case cases[] = {
      {"", {}, nullptr},
      {"a", {"a"}, nullptr},
      {"a,b", {"a", "b"}, nullptr},
      {"b, a", {"b", " a"}, nullptr},
      {"a,,b", {"a", "", "b"}, nullptr},
      {"a,", {"a", ""}, nullptr},
      {"\"x,y\",z", {"x,y", "z"}, nullptr},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}, nullptr},
      {"\"a\nb\",c", {"a\nb", "c"}, nullptr},
      {"a\nb", {"a"}, nullptr},
      {"\n\na", {"a"}, nullptr},
      {"a\r\n", {"a"}, nullptr},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted-field"},
      {"x,a\"b", {}, "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"\"a\"b", {}, "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"\"abc", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"\n", {}, "EOF"},
  };
  for (const Case& c : cases) {
    auto got = ReadCSVLine(c.in);
    if (c.error == nullptr) {
      // Stops before the dereference below, which needs a value.
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), c.error) << c.in;
    }
  }
}

TEST(ParseBoolTest, AcceptsGoSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* bad : {"yes", "tRUE", "", "2"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    // The std::string is needed because two C strings can't be joined with +. The input is quoted
    // as given, so the empty one shows as two adjacent quotes.
    EXPECT_EQ(got.error().message(),
              std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

// Expected values and messages from Go's strconv.ParseInt(s, 0, 32).
TEST(ParseIntTest, ReadsNumbersAsGoDoes) {
  // Success is marked here by an empty `error`, not by nullptr as in the CSV table, so a row must
  // always give a string.
  struct Case {
    const char* in;
    long long want;
    const char* error;
  } cases[] = {
      {"0", 0, ""}, {"8080", 8080, ""}, {"-1", -1, ""}, {"+7", 7, ""}, {"0x1F", 31, ""}, {"0o17", 15, ""},
      {"017", 15, ""}, {"0b101", 5, ""}, {"1_000", 1000, ""}, {"0x_1f", 31, ""},
      {"_1", 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1__0", 0, "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"1_", 0, "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {"08", 0, "strconv.ParseInt: parsing \"08\": invalid syntax"},
      {"0x", 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"", 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"2147483647", 2147483647, ""},
      {"2147483648", 0, "strconv.ParseInt: parsing \"2147483648\": value out of range"},
      {"-2147483648", -2147483648LL, ""},
      {"-2147483649", 0, "strconv.ParseInt: parsing \"-2147483649\": value out of range"},
      {"99999999999999999999", 0, "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"12a", 0, "strconv.ParseInt: parsing \"12a\": invalid syntax"},
      {" 1", 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
  };
  for (const Case& c : cases) {
    // With 32 bits the limits are -2147483648 and 2147483647, and one step beyond either is out of
    // range although long long could hold it. The base comes from the prefix: 017 is 1*8+7 = 15,
    // and 08 is a syntax error because 8 is no octal digit.
    auto got = ParseInt(c.in, 32);
    if (*c.error == '\0') {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(FlagTest, AnIntFlagParsesItsValueAndShowsItsType) {
  FlagSet set;
  // Starts at 7 so that the 0 read after the definition can only be the stored default.
  int port = 7;
  set.Int(&port, "port", '\0', 0, "Port to listen on");
  EXPECT_EQ(port, 0);
  // 0x1F90 is 4096 + 3840 + 144 = 8080.
  ASSERT_TRUE(set.Lookup("port")->Set("0x1F90"));
  EXPECT_EQ(port, 8080);
  auto bad = set.Lookup("port")->Set("eighty");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "strconv.ParseInt: parsing \"eighty\": invalid syntax");
  // The zero default is left out, and six blanks stand where "  -s, " would be for a flag with a
  // shorthand.
  EXPECT_EQ(FlagUsages({set.Lookup("port")}), "      --port int   Port to listen on\n");
}

TEST(FlagTest, DefinitionStoresDefaultAndListOccurrencesAccumulate) {
  FlagSet set;
  std::string s = "stale";
  std::vector<std::string> list = {"stale"};
  bool b = true;
  set.String(&s, "out", 'o', "dflt", "where");
  set.StringList(&list, "tag", 't', {"x", "y"}, "tags");
  set.Bool(&b, "dry", '\0', false, "dry run");
  EXPECT_EQ(s, "dflt");
  EXPECT_EQ(list, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(b);

  Flag* tag = set.Lookup("tag");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(set.LookupShorthand('t'), tag);
  // Storing the default doesn't count as giving the flag; only Set makes it changed.
  EXPECT_FALSE(tag->changed());
  // The first occurrence replaces the default, later ones append.
  ASSERT_TRUE(tag->Set("b,a"));
  ASSERT_TRUE(tag->Set("a"));
  // Values keep the order given and duplicates stay: "b,a" then "a" makes three entries.
  EXPECT_EQ(list, (std::vector<std::string>{"b", "a", "a"}));
  EXPECT_TRUE(tag->changed());
  // An empty occurrence adds nothing.
  ASSERT_TRUE(tag->Set(""));
  EXPECT_EQ(list.size(), 3u);

  // A value that fails to parse leaves the variable as it was.
  EXPECT_FALSE(set.Lookup("dry")->Set("maybe"));
  EXPECT_FALSE(b);
  EXPECT_EQ(set.Lookup("out")->DisplayName(), "-o, --out");
  EXPECT_EQ(set.Lookup("dry")->DisplayName(), "--dry");
  EXPECT_EQ(set.Lookup("missing"), nullptr);
  EXPECT_EQ(set.LookupShorthand('z'), nullptr);
}

TEST(FlagUsagesTest, AlignsSortsAndShowsTypesAndNonZeroDefaults) {
  FlagSet set;
  std::string host, model;
  std::vector<std::string> tags, defaulted;
  bool on = false, yes = true;
  set.String(&host, "ollama-host", '\0', "http://localhost:11434", "Ollama host URL");
  set.String(&model, "model", 'm', "", "Model name");
  set.StringList(&tags, "tag", 't', {}, "Tags");
  set.StringList(&defaulted, "only", '\0', {"a", "b,c"}, "Only these");
  // The line break in the help text makes the second line start in the usage column, 29 blanks in:
  // 26 for the longest entry, --ollama-host string, and 3 as a gap.
  set.Bool(&on, "dry-run", '\0', false, "Preview\nwithout writing");
  set.Bool(&yes, "color", '\0', true, "Colour");
  set.Bool(&on, "secret", '\0', false, "Hidden");
  set.MarkHidden("secret");
  std::vector<const Flag*> flags;
  // The hidden flag is passed in too, so its absence from the text shows that FlagUsages itself
  // drops it. The pointers are borrowed and `set` must stay alive while they are used.
  for (const auto& f : set.flags()) flags.push_back(f.get());
  EXPECT_EQ(FlagUsages(flags),
            "      --color                Colour (default true)\n"
            "      --dry-run              Preview\n"
            "                             without writing\n"
            "  -m, --model string         Model name\n"
            "      --ollama-host string   Ollama host URL (default \"http://localhost:11434\")\n"
            "      --only strings         Only these (default [a,\"b,c\"])\n"
            "  -t, --tag strings          Tags\n");
}

}  // namespace
}  // namespace quillet::cli
