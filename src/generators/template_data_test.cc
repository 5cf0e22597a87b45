/*
 * Runs small template sources against a resume parsed from JSON and compares the text that comes
 * out. The fixture loads the resume, each test wraps it with NewTemplateData, and render turns
 * parse and execution failures into marked text, so that one string comparison covers both success
 * and error. The resume leaves out some sections on purpose, to show how absent ones behave.
 */
#include "src/generators/template_data.h"

#include <gtest/gtest.h>

#include "src/base/json_codec.h"
#include "src/tmpl/template.h"

namespace quillet::generators {
namespace {

std::string render(std::string_view source, const TemplateData& data) {
  tmpl::Template t("t");
  auto st = t.Parse(source);
  if (!st) return "PARSE: " + st.error().message();
  std::string out;
  // Output written before the failure is kept in front of the marker, so error tests search for
  // "EXEC: " and do not compare the whole string.
  if (auto ex = t.Execute(out, TemplateDataValue(data)); !ex) return out + "EXEC: " + ex.error().message();
  return out;
}

class TemplateDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(base::UnmarshalJSON(
        R"({"contact":{"name":"Ada & Co","email":"a@b","location":{"city":"London"},
            "links":[{"uri":"https://a"},{"uri":"https://b","label":"B"}]},
            "experience":{"positions":[{"company":"X","dates":{"start":"2020-01"},"highlights":["h1","h2"]}]},
            "layout":{"skill_columns":2}})",
        resume_));
  }
  resume::Resume resume_;
};

TEST_F(TemplateDataTest, FieldsReachableFromRootAndThroughResume) {
  TemplateData d = NewTemplateData(resume_, std::nullopt);
  EXPECT_EQ(render("{{.Contact.Name}}|{{.Resume.Contact.Name}}|{{.Contact.Location.City}}", d),
            "Ada & Co|Ada & Co|London");
  // The first link has no label, so nothing stands between its colon and semicolon.
  EXPECT_EQ(render("{{range .Contact.Links}}{{.URI}}:{{.Label}};{{end}}", d), "https://a:;https://b:B;");
  // The position has a start date but no end, and the absent end prints as <nil>.
  EXPECT_EQ(render("{{range .Experience.Positions}}{{.Company}} {{len .Highlights}} {{.Dates.Start.IsZero}} "
                   "{{.Dates.End}}{{end}}",
                   d),
            "X 2 false <nil>");
  EXPECT_EQ(render("{{.Layout.SkillColumns}} {{if .Projects}}p{{else}}no projects{{end}}", d), "2 no projects");
  EXPECT_EQ(render("{{range .SectionOrder}}{{.}} {{end}}", d),
            "summary certifications experience education skills projects languages volunteer publications awards "
            "interests references ");
}

TEST_F(TemplateDataTest, AbsentSectionsAndMissingFields) {
  TemplateData d = NewTemplateData(resume_, std::vector<std::string>{});
  EXPECT_EQ(render("[{{range .SectionOrder}}{{.}}{{end}}]", d), "[]");
  // The JSON has no projects: a condition takes the null pointer as false, but reading a field
  // through it stops execution.
  std::string through_nil = render("{{.Projects.Title}}", d);
  EXPECT_NE(through_nil.find("EXEC: "), std::string::npos) << through_nil;
  EXPECT_NE(through_nil.find("nil pointer evaluating *resume.ProjectList.Title"), std::string::npos) << through_nil;
  std::string missing = render("{{.Contact.Nickname}}", d);
  EXPECT_NE(missing.find("can't evaluate field Nickname in type resume.Contact"), std::string::npos) << missing;
  // A missing list is nil, an empty one is not; both are false in conditions.
  EXPECT_EQ(render("{{if .Skills.Categories}}y{{else}}n{{end}} {{.Skills.Categories}}", d), "n []");
}

TEST_F(TemplateDataTest, PrintsRecordTypes) {
  TemplateData d = NewTemplateData(resume_, std::nullopt);
  // Location prints with a star because it is held by pointer, while Contact is held by value.
  EXPECT_EQ(render("{{printf \"%T %T %T\" .Contact .Contact.Location .Contact.Links}}", d),
            "resume.Contact *resume.Location []resume.Link");
}

}  // namespace
}  // namespace quillet::generators
