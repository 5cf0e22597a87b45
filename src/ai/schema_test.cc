/*
 * Tests the resume schema at both of its stages, the JSON Schema document and the agent library's
 * ParameterSchema converted from it, and then the converter alone on a handwritten document. The
 * ParameterSchema tests look nodes up by name through at() and keys(), or visit the whole tree
 * with walk(). Its properties sit in a sorted map, so field order can be checked only on the JSON
 * document. A stored copy of that document pins whatever the named checks leave out.
 */
#include "src/ai/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "testing/temp_dir.h"

namespace quillet::ai {
namespace {

using nlohmann::ordered_json;
using orvane::agent::types::ParameterSchema;
using orvane::agent::types::PropertyDef;
using Strings = std::vector<std::string>;

// A missing key marks the test as failed but does not stop it: the caller gets an empty definition
// and goes on. That one is static so the returned reference stays valid; otherwise the reference
// points into `props`, which must outlive it.
const PropertyDef& at(const std::map<std::string, PropertyDef>& props, const std::string& key) {
  auto it = props.find(key);
  if (it == props.end()) {
    ADD_FAILURE() << "missing property " << key;
    static const PropertyDef kNone;
    return kNone;
  }
  return it->second;
}

// The names come out sorted, not in field order, which is why callers compare them without regard
// to order.
std::vector<std::string> keys(const std::map<std::string, PropertyDef>& props) {
  std::vector<std::string> out;
  for (const auto& [k, v] : props) out.push_back(k);
  return out;
}

// Every node of the tree, depth first, with its path.
void walk(const PropertyDef& def, const std::string& path,
          const std::function<void(const std::string&, const PropertyDef&)>& f) {
  // A path reads like "experience.positions[].dates.start", where "[]" stands for the step into a
  // list's items. The recursion ends because the definitions form a finite tree.
  f(path, def);
  if (def.Items) walk(*def.Items, path + "[]", f);
  for (const auto& [k, v] : def.Properties) walk(v, path + "." + k, f);
}

// Contact, positions and institutions all use the same location shape; `where` tells in a failure
// message which of them was being checked.
void expectLocation(const PropertyDef& loc, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(loc.Type, "object");
  EXPECT_EQ(loc.Required, Strings{"city"});
  EXPECT_THAT(keys(loc.Properties), ::testing::UnorderedElementsAre("address", "postal_code", "city", "state", "province",
                                                                   "country", "remote"));
  EXPECT_EQ(at(loc.Properties, "remote").Type, "boolean");
  EXPECT_EQ(at(loc.Properties, "country").Type, "string");
}

void expectDateRange(const PropertyDef& range, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(range.Type, "object");
  EXPECT_EQ(range.Required, Strings{"start"});
  // A failed ASSERT leaves only this helper; the calling test continues with its next check.
  ASSERT_EQ(range.Properties.size(), 2u);
  for (const char* k : {"start", "end"}) {
    const PropertyDef& d = at(range.Properties, k);
    EXPECT_EQ(d.Type, "string") << k;
    // A date must stay one plain string, with no object of year and month beneath it.
    EXPECT_TRUE(d.Properties.empty()) << k;
  }
}

TEST(ResumeSchemaTest, TopLevel) {
  ParameterSchema s = ResumeSchema();
  EXPECT_EQ(s.Type, "object");
  // Compared as a sequence, so the required names must also come in this order.
  EXPECT_EQ(s.Required, (Strings{"contact", "skills", "experience", "education"}));
  // "extras" is missing from this list because resumeJSONSchema removes it before the document is
  // written.
  EXPECT_THAT(keys(s.Properties), ::testing::UnorderedElementsAre("contact", "summary", "certifications", "skills",
                                                                 "experience", "projects", "education", "languages",
                                                                 "publications", "awards", "volunteer", "interests",
                                                                 "references", "custom_sections", "layout"));
  EXPECT_EQ(ResumeSchema(), s);  // built afresh, same every time
}

TEST(ResumeSchemaTest, RequiredListsFollowTheOmitEmptyMarking) {
  ParameterSchema s = ResumeSchema();
  const PropertyDef& contact = at(s.Properties, "contact");
  EXPECT_EQ(contact.Required, (Strings{"name", "email"}));
  expectLocation(at(contact.Properties, "location"), "contact");
  const PropertyDef& links = at(contact.Properties, "links");
  EXPECT_EQ(links.Type, "array");
  ASSERT_NE(links.Items, nullptr);
  EXPECT_EQ(links.Items->Required, Strings{"uri"});

  // `position` refers into `s`, so the schema is held in a local variable for the length of the
  // test.
  const PropertyDef& position = *at(at(s.Properties, "experience").Properties, "positions").Items;
  EXPECT_EQ(position.Required, (Strings{"company", "title", "dates"}));
  expectLocation(at(position.Properties, "location"), "positions");
  expectDateRange(at(position.Properties, "dates"), "positions");
  EXPECT_EQ(at(position.Properties, "highlights").Items->Type, "string");

  const PropertyDef& project = *at(at(s.Properties, "projects").Properties, "projects").Items;
  EXPECT_EQ(project.Required, Strings{"name"});  // link is marked, so optional
  // Optional and required apply level by level: a project may omit its link, but a link that is
  // given must have a uri.
  EXPECT_EQ(at(project.Properties, "link").Required, Strings{"uri"});

  const PropertyDef& inst = *at(at(s.Properties, "education").Properties, "institutions").Items;
  EXPECT_EQ(inst.Required, (Strings{"institution", "degree", "dates"}));
  expectLocation(at(inst.Properties, "location"), "institutions");
  expectDateRange(at(inst.Properties, "dates"), "institutions");
  EXPECT_EQ(at(inst.Properties, "thesis").Required, (Strings{"title", "link"}));
  EXPECT_EQ(at(inst.Properties, "degree").Required, Strings{"name"});
  const PropertyDef& gpa = at(inst.Properties, "gpa");
  // Neither value is required, so an empty gpa object satisfies the schema.
  EXPECT_TRUE(gpa.Required.empty());
  EXPECT_THAT(keys(gpa.Properties), ::testing::UnorderedElementsAre("gpa", "max_gpa"));
  const PropertyDef& award = *at(inst.Properties, "awards").Items;
  EXPECT_EQ(award.Required, Strings{"name"});
  EXPECT_EQ(at(award.Properties, "date").Type, "string");

  const PropertyDef& layout = at(s.Properties, "layout");
  EXPECT_TRUE(layout.Required.empty());
  EXPECT_EQ(at(layout.Properties, "skill_columns").Type, "integer");
  EXPECT_EQ(at(layout.Properties, "references").Type, "boolean");

  EXPECT_EQ(at(at(s.Properties, "skills").Properties, "categories").Items->Required, (Strings{"category", "items"}));
  EXPECT_EQ(at(at(s.Properties, "certifications").Properties, "items").Items->Required, Strings{"name"});
  EXPECT_EQ(at(at(s.Properties, "languages").Properties, "languages").Items->Required, Strings{"name"});
}

TEST(ResumeSchemaTest, NoNodeCarriesDescriptionsEnumsOrDefaults) {
  ParameterSchema s = ResumeSchema();
  int nodes = 0;
  for (const auto& [k, v] : s.Properties) {
    walk(v, k, [&](const std::string& path, const PropertyDef& d) {
      ++nodes;
      // A union or a reference would convert to a node without a type, so this also shows that the
      // resume schema contains neither below its top node.
      EXPECT_FALSE(d.Type.empty()) << path;
      // The converter copies descriptions and enumerations when it finds them, so their absence
      // shows that the shape was stripped before conversion.
      EXPECT_TRUE(d.Description.empty()) << path;
      EXPECT_TRUE(d.Enum.empty()) << path;
      EXPECT_FALSE(d.Default.has_value()) << path;
      if (d.Type != "object") {
        EXPECT_TRUE(d.Properties.empty() && d.Required.empty()) << path;
      }
      // Holds in both directions: a list must describe its elements, and nothing else may have
      // items.
      EXPECT_EQ(d.Type == "array", d.Items != nullptr) << path;
    });
  }
  // Without this the test would pass on a schema with no properties, since the loop would check
  // nothing.
  EXPECT_GT(nodes, 0);
}

TEST(ResumeJSONSchemaTest, PropertiesInFieldOrderAndClosedObjects) {
  ordered_json doc = resumeJSONSchema();
  EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
  std::vector<std::string> order;
  // ordered_json keeps the order of the document, so this sees the field order that the converted
  // schema loses.
  for (const auto& [k, v] : doc["properties"].items()) order.push_back(k);
  EXPECT_EQ(order, (Strings{"contact", "summary", "certifications", "skills", "experience", "projects", "education",
                            "languages", "publications", "awards", "volunteer", "interests", "references",
                            "custom_sections", "layout"}));
  EXPECT_EQ(doc["additionalProperties"], false);
  EXPECT_EQ(doc["properties"]["contact"]["additionalProperties"], false);
  // Nested records must be written out in place, because the converter does not follow references
  // and would leave an empty node.
  EXPECT_FALSE(doc.dump().find("$ref") != std::string::npos);
}

// What models are held to: the shape of the record's schema, as a document
// (testdata/resume_json_schema.json, indented by two blanks), and the
// agent schema converted from it.
TEST(ResumeJSONSchemaTest, IsTheRecordSchemaShapeByteForByte) {
  const std::string want = quillet::testing::ReadFile(std::filesystem::path(QUILLET_SOURCE_DIR) /
                                                      "src/ai/testdata/resume_json_schema.json");
  ASSERT_FALSE(want.empty());
  // dump writes no final newline while the file ends in one, hence the addition. A changed key
  // order or indentation fails here as surely as a changed field, so an intended schema change
  // means updating the file too.
  EXPECT_EQ(resumeJSONSchema().dump(2) + "\n", want);
  EXPECT_EQ(ResumeSchema(), convertSchema(ordered_json::parse(want)));
}

TEST(ConvertTest, KeepsOnlyWhatTheAgentSchemaHolds) {
  ordered_json node = ordered_json::parse(R"({
    "type": "object",
    "properties": {
      "kind": {"type": "string", "description": "which", "enum": ["a", 1, "b", null], "default": "a"},
      "tags": {"type": "array", "items": {"type": "string", "format": "uri", "pattern": "^x"}},
      "union": {"oneOf": [{"type": "string"}, {"type": "integer"}]},
      "ref": {"$ref": "#/$defs/X"},
      "listed": {"type": "object", "properties": {}, "required": ["ghost"]},
      "unlisted": {"type": "object", "required": ["ghost"], "additionalProperties": false}
    }
  })");
  ParameterSchema s = convertSchema(node);
  EXPECT_EQ(s.Type, "object");
  EXPECT_TRUE(s.Required.empty());
  const PropertyDef& kind = at(s.Properties, "kind");
  EXPECT_EQ(kind.Type, "string");
  EXPECT_EQ(kind.Description, "which");
  // The number 1 and the null are skipped, as only strings are taken over from an enumeration.
  EXPECT_EQ(kind.Enum, (Strings{"a", "b"}));
  EXPECT_FALSE(kind.Default.has_value());
  const PropertyDef& tags = at(s.Properties, "tags");
  ASSERT_NE(tags.Items, nullptr);
  PropertyDef string_node;
  string_node.Type = "string";
  // Comparing the whole node, not just its type, proves that "format" and "pattern" left nothing
  // behind.
  EXPECT_EQ(*tags.Items, string_node);
  // A node with none of the keywords the converter knows becomes an empty definition instead of an
  // error.
  EXPECT_EQ(at(s.Properties, "union"), PropertyDef{});
  EXPECT_EQ(at(s.Properties, "ref"), PropertyDef{});
  // An empty property list still counts as one, so the required names are kept, even a name that
  // no property has.
  EXPECT_EQ(at(s.Properties, "listed").Required, Strings{"ghost"});
  const PropertyDef& unlisted = at(s.Properties, "unlisted");
  // With no "properties" at all the required names are dropped. The top node differs:
  // convertSchema reads its required list whether or not it has properties.
  EXPECT_TRUE(unlisted.Required.empty());
  EXPECT_TRUE(unlisted.Properties.empty());
}

}  // namespace
}  // namespace quillet::ai
