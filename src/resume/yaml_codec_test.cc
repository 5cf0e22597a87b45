/*
 * Feeds short YAML texts to the decoder and checks the resulting records, the returned errors and
 * the JSON kept for free-form data. The older keys are tested on single records. The largest case
 * reads one resume from JSON and from YAML and compares both after marshalling to JSON, which
 * covers many fields without naming each.
 */
#include "src/resume/yaml_codec.h"

#include <gtest/gtest.h>

#include "src/base/json_codec.h"

namespace quillet::resume {
namespace {

TEST(YAMLCodecTest, DegreeNoteBecomesDescription) {
  Degree d;
  ASSERT_TRUE(UnmarshalYAMLDegree("name: BSc\nnote: with honours\n", d));
  EXPECT_EQ(d.name, "BSc");
  ASSERT_EQ(d.descriptions.size(), 1u);
  EXPECT_EQ(d.descriptions[0], "with honours");

  // With both keys present, the list wins and the note is dropped rather than appended.
  Degree both;
  ASSERT_TRUE(UnmarshalYAMLDegree("name: BSc\ndescriptions: [a]\nnote: ignored\n", both));
  EXPECT_EQ(both.descriptions, (Slice<std::string>{"a"}));
}

TEST(YAMLCodecTest, EducationCredentialFillsEmptyDegree) {
  Education e;
  // The note sits inside the credential, so this passes through both older keys: the note becomes
  // the credential's description, then name and descriptions move to the empty degree. A bare 2010
  // has to read as a date of year precision.
  ASSERT_TRUE(UnmarshalYAMLEducation(
      "institution: U\ncredential:\n    name: MSc\n    note: thesis track\ndates:\n    start: 2010\n", e));
  EXPECT_EQ(e.degree.name, "MSc");
  EXPECT_EQ(e.degree.descriptions, (Slice<std::string>{"thesis track"}));
  EXPECT_EQ(e.dates.start.precision, PrecisionYear);

  Education kept;
  ASSERT_TRUE(UnmarshalYAMLEducation("degree:\n    name: BA\ncredential:\n    name: MSc\n", kept));
  EXPECT_EQ(kept.degree.name, "BA");
  // The credential is skipped as a whole: a degree with its own name takes no descriptions from it
  // either.
  EXPECT_TRUE(kept.degree.descriptions.empty());
}

TEST(YAMLCodecTest, YAMLFormReadsAsTheJSONForm) {
  const char* json =
      R"({"contact":{"name":"Ada","email":"a@b.c","links":[{"uri":"https://x"}]},"summary":"multi\nline",)"
      R"("experience":{"positions":[{"company":"Co","title":"T","dates":{"start":"2019-07","end":"2021"}}]},)"
      R"("projects":{"projects":[{"name":"P"}]},"layout":{"skill_columns":3}})";
  // The same resume in YAML, block style with four-space indentation, the
  // empty project link left out and the missing lists written as [].
  const char* yaml =
      "contact:\n"
      "    name: Ada\n"
      "    email: a@b.c\n"
      "    links:\n"
      "        -   uri: https://x\n"
      "summary: \"multi\\nline\"\n"
      "skills:\n"
      "    categories: []\n"
      "experience:\n"
      "    positions:\n"
      "        -   company: Co\n"
      "            title: T\n"
      "            dates:\n"
      "                start: 2019-07\n"
      "                end: 2021\n"
      "projects:\n"
      "    projects:\n"
      "        -   name: P\n"
      "education:\n"
      "    institutions: []\n"
      "layout:\n"
      "    skill_columns: 3\n";
  Resume r;
  ASSERT_TRUE(base::UnmarshalJSON(json, r));
  Resume back;
  ASSERT_TRUE(UnmarshalYAML(yaml, back));
  // Lists given as [] come back present and empty.
  std::string want = *base::MarshalJSON(r);
  // Lists absent from the JSON input marshal as null, while the YAML gives them as []. Each pass
  // rewrites one ":null", so the loop ends when none is left. It rewrites them all, so a field
  // that is null for some reason other than being an absent list would break the comparison.
  for (size_t at; (at = want.find(":null")) != std::string::npos;) want.replace(at, 5, ":[]");
  EXPECT_EQ(*base::MarshalJSON(back), want);
}

TEST(YAMLCodecTest, BadDateAndBadTypes) {
  Resume r;
  // The date's own message comes up unchanged, without the "yaml:" prefix that type errors and
  // parse errors carry.
  auto st = UnmarshalYAML("experience:\n    positions:\n        - dates:\n              start: soon\n", r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cannot parse date \"soon\": expected YYYY, YYYY-MM, or full date/timestamp");
  EXPECT_FALSE(UnmarshalYAML("layout:\n    skill_columns: many\n", r));
  // The unclosed bracket makes yaml-cpp throw; the test expects a failed Status, not an exception.
  EXPECT_FALSE(UnmarshalYAML("contact: [\n", r));
}

}  // namespace
}  // namespace quillet::resume

namespace quillet::resume {
namespace {

// The new sections read from YAML as from JSON; kept data becomes JSON with
// the scalar types YAML gives them ("!" keeps a scalar text).
TEST(YAMLCodecTest, NewSectionsAndKeptData) {
  // Under `extras`, v1.0.0 fits no number and stays text, while 007 would read as a number without
  // its tag. The key `on` stays a string because keys are written from their text and never tried
  // as booleans.
  const char* yaml = R"(contact:
  name: Ada
  email: a@b.c
  headline: Engineer
publications:
  items:
    - title: P
      date: 2021-03
      authors: [A, B]
custom_sections:
  - key: talks
    items:
      - title: T
        date: 2023
extras:
  meta:
    version: v1.0.0
    count: 3
    ratio: 0.5
    on: true
    code: ! 007
    none: ~
    list: [a, 2]
)";
  Resume r;
  ASSERT_TRUE(UnmarshalYAML(yaml, r));
  EXPECT_EQ(r.contact.headline, "Engineer");
  ASSERT_TRUE(r.publications);
  EXPECT_EQ(r.publications->items.at(0).authors, (Slice<std::string>{"A", "B"}));
  EXPECT_EQ(r.publications->items.at(0).date->precision, PrecisionMonth);
  ASSERT_EQ(r.custom_sections.size(), 1u);
  EXPECT_EQ(r.custom_sections[0].items.at(0).date->precision, PrecisionYear);
  // An exact text match, so it also fixes the order of the keys, which follows the YAML.
  EXPECT_EQ(r.extras.text,
            R"({"meta":{"version":"v1.0.0","count":3,"ratio":0.5,"on":true,"code":"007","none":null,"list":["a",2]}})");
}

}  // namespace
}  // namespace quillet::resume
