/*
 * Checks the derived properties field by field from small JSON resumes, then the XML part from
 * properties written by hand, so that a failure points to one of the two steps.
 */
#include "src/generators/document_properties.h"

#include <gtest/gtest.h>

#include "src/base/json_codec.h"

namespace quillet::generators {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// parse the test goes on with whatever was filled in.
resume::Resume parse(std::string_view json) {
  resume::Resume r;
  auto st = base::UnmarshalJSON(json, r);
  EXPECT_TRUE(st) << st.error().message();
  return r;
}

TEST(DocumentPropertiesTest, FromTheResumeAsPrinted) {
  struct Case {
    const char* name;
    const char* json;
    DocumentProperties want;
  } cases[] = {
      {"the latest position, wherever it is listed; skills trimmed, each once",
       R"({"contact":{"name":"  Jane Doe "},
           "experience":{"positions":[{"title":"Intern","dates":{"start":"2015"}},
                                      {"title":" Staff Engineer ","dates":{"start":"2021-03"}}]},
           "skills":{"categories":[{"category":"A","items":[" Go","C++",""]},{"category":"B","items":["Go","SQL"]}]}})",
       {"Jane Doe \u2013 Resume", "Jane Doe", "Staff Engineer", {"Go", "C++", "SQL"}}},
      {"a blank title gives way to the next position",
       R"({"contact":{"name":"A"},"experience":{"positions":[{"title":" ","dates":{"start":"2022"}},
           {"title":"Chef","dates":{"start":"2020"}}]}})",
       {"A \u2013 Resume", "A", "Chef", {}}},
      {"no positions, no skills", R"({"contact":{"name":"李明华"}})", {"李明华 \u2013 Resume", "李明华", "", {}}},
      {"no name", R"({"contact":{"name":" "}})", {"Resume", "", "", {}}},
  };
  // The first case lists the 2015 post before the 2021 one, so taking the first listed title would
  // give "Intern". Its skills hold " Go" and "Go", which become equal only after trimming.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentProperties got = DocumentPropertiesOf(parse(c.json));
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.author, c.want.author);
    EXPECT_EQ(got.subject, c.want.subject);
    EXPECT_EQ(got.keywords, c.want.keywords);
  }
}

TEST(DocumentPropertiesTest, CorePropertiesPartEscapesAndLeavesOutEmptyFields) {
  std::string xml = CorePropertiesXML({"Zoë <O'Brien> & Co \u2013 Resume", "Zoë <O'Brien> & Co", "", {"C#", "a&b"}});
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<cp:coreProperties ", 0), 0u);
  for (const char* want : {"<dc:title>Zoë &lt;O&#39;Brien&gt; &amp; Co \u2013 Resume</dc:title>",
                           "<dc:creator>Zoë &lt;O&#39;Brien&gt; &amp; Co</dc:creator>",
                           "<cp:keywords>C#, a&amp;b</cp:keywords>", "</cp:coreProperties>\n"}) {
    EXPECT_NE(xml.find(want), std::string::npos) << want << "\n" << xml;
  }
  // The subject passed in was empty, so even its tag must be absent.
  EXPECT_EQ(xml.find("dc:subject"), std::string::npos);
}

}  // namespace
}  // namespace quillet::generators
