/*
 * Checks the reflected resume schema, its bare shape and its JSON form. The schema tests build the
 * tree with ResumeSchemaNode and reach into it by property path, while the shape test walks the
 * whole and the stripped tree and compares them line by line. The writer test builds a small tree
 * by hand and compares the exact output text. References taken from a tree point into it, so each
 * test keeps its root in a local variable.
 */
#include "src/resume/schema.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace quillet::resume {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The node at a path of property names; "[]" steps into array items.
const SchemaNode& at(const SchemaNode& root, const std::vector<std::string>& path) {
  // Walks by pointer because the current node changes with each step; the result refers into root
  // and must not outlive it.
  const SchemaNode* node = &root;
  for (const std::string& step : path) {
    if (step == "[]") {
      EXPECT_TRUE(node->items != nullptr) << step;
      node = node->items.get();
      continue;
    }
    const SchemaNode* next = nullptr;
    if (node->properties) {
      for (const auto& [key, child] : *node->properties) {
        if (key == step) next = &child;
      }
    }
    EXPECT_NE(next, nullptr) << "no property " << step;
    // The fatal ASSERT macros need a function returning void, so a missing property is recorded as
    // a failure and root is returned to give the caller a valid reference.
    if (next == nullptr) return root;
    node = next;
  }
  return *node;
}

// Keeps declaration order, which lets callers compare with ElementsAre. A node without properties
// gives an empty list, just as an object with none does.
std::vector<std::string> keys(const SchemaNode& node) {
  std::vector<std::string> out;
  if (node.properties) {
    for (const auto& [key, child] : *node.properties) out.push_back(key);
  }
  return out;
}

// ElementsAre compares order as well as content, so these checks also pin the required lists to
// the declaration order of the fields.
TEST(ResumeSchemaTest, RequirednessFollowsTheOmitEmptyMarking) {
  SchemaNode root = ResumeSchemaNode();
  EXPECT_THAT(root.required, ElementsAre("contact", "skills", "experience", "education"));
  EXPECT_THAT(at(root, {"contact"}).required, ElementsAre("name", "email"));
  // Always written in JSON, but marked: not required.
  EXPECT_THAT(at(root, {"projects", "projects", "[]"}).required, ElementsAre("name"));
  EXPECT_THAT(at(root, {"education", "institutions", "[]", "thesis"}).required, ElementsAre("title", "link"));
  EXPECT_THAT(at(root, {"education", "institutions", "[]", "gpa"}).required, IsEmpty());
  // An empty required list would also fit a plain string node, so the keys confirm that gpa is a
  // record whose two fields are both optional.
  EXPECT_THAT(keys(at(root, {"education", "institutions", "[]", "gpa"})), ElementsAre("gpa", "max_gpa"));
  EXPECT_THAT(at(root, {"layout"}).required, IsEmpty());
  EXPECT_EQ(at(root, {"layout", "skill_columns"}).type, "integer");
  EXPECT_EQ(at(root, {"layout", "references"}).type, "boolean");
  EXPECT_EQ(at(root, {"layout", "paper"}).type, "string");
  EXPECT_THAT(at(root, {"layout", "paper"}).enum_values, ElementsAre("letter", "a4"));
}

// The location record is used in three places, and each must carry its full definition, since the
// schema has no references to share one.
TEST(ResumeSchemaTest, EveryOccurrenceIsInlineAndClosed) {
  SchemaNode root = ResumeSchemaNode();
  for (const auto& path : std::vector<std::vector<std::string>>{
           {"contact", "location"}, {"experience", "positions", "[]", "location"},
           {"education", "institutions", "[]", "location"}}) {
    const SchemaNode& loc = at(root, path);
    EXPECT_EQ(loc.type, "object");
    EXPECT_TRUE(loc.closed);
    EXPECT_THAT(keys(loc), ElementsAre("address", "postal_code", "city", "state", "province", "country", "remote"));
    // Seven properties but one required key: the other six fields are marked omit-when-empty.
    EXPECT_THAT(loc.required, ElementsAre("city"));
  }
  const SchemaNode& highlights = at(root, {"experience", "positions", "[]", "highlights"});
  EXPECT_EQ(highlights.type, "array");
  EXPECT_EQ(highlights.items->type, "string");
}

TEST(ResumeSchemaTest, DatesAreStringsInTheFormsTheLoaderReads) {
  SchemaNode root = ResumeSchemaNode();
  for (const auto& path : std::vector<std::vector<std::string>>{
           {"experience", "positions", "[]", "dates", "start"},
           {"experience", "positions", "[]", "dates", "end"},
           {"certifications", "items", "[]", "date"},
           {"education", "institutions", "[]", "awards", "[]", "date"}}) {
    const SchemaNode& date = at(root, path);
    EXPECT_EQ(date.type, "string");
    // Guards against a date being reflected as a record, which would list the date type's own
    // fields as properties.
    EXPECT_FALSE(date.properties.has_value());
    EXPECT_EQ(date.pattern, DateSchema().pattern);
  }
  RE2 pattern(DateSchema().pattern);
  // Fatal on purpose: matching against a pattern that failed to compile returns false, so every
  // rejection below would pass without testing anything.
  ASSERT_TRUE(pattern.ok());
  for (const char* ok : {"2021", "2021-03", "2021-12", "2021-03-15", "2021-03-15T10:00:00Z",
                         "2021-03-15T10:00:00.123+02:00"}) {
    EXPECT_TRUE(RE2::FullMatch(ok, pattern)) << ok;
  }
  // Each entry breaks one part of the form: "2021-3" has a one-digit month, "2021-13" a month past
  // 12, "2021-03-15 10:00" a space where T or t must stand, and "2021-03-15T10:00Z" no seconds.
  // The empty string lacks the four digits of the year.
  for (const char* bad : {"21", "2021-3", "2021-13", "March 2021", "2021-03-15 10:00", "2021-03-15T10:00Z", ""}) {
    EXPECT_FALSE(RE2::FullMatch(bad, pattern)) << bad;
  }
}

// Every node of the tree, depth first, with its path.
void walk(const SchemaNode& node, const std::string& path,
          const std::function<void(const std::string&, const SchemaNode&)>& f) {
  // The parent is reported before its children. The root's path is empty, and a nested one reads
  // like .experience.positions[].dates.start.
  f(path, node);
  if (node.items) walk(*node.items, path + "[]", f);
  if (node.properties) {
    for (const auto& [key, child] : *node.properties) walk(child, path + "." + key, f);
  }
}

// The paths of every node, with the keywords that make up its shape.
std::vector<std::string> shapeLines(const SchemaNode& root) {
  std::vector<std::string> out;
  walk(root, "", [&](const std::string& path, const SchemaNode& node) {
    // One line per node, for example ".education.institutions[].location object closed props
    // [city,]". Descriptions, patterns and enumerations are left out, so a tree and its shape
    // should give equal lists.
    std::string line = path + " " + node.type + (node.closed ? " closed" : "") +
                       (node.properties ? " props" : "") + (node.items ? " items" : "") + " [";
    for (const auto& key : node.required) line += key + ",";
    out.push_back(line + "]");
  });
  return out;
}

// Compares structure first, then looks for leftover annotations, so neither a lost node nor a kept
// description goes unnoticed.
TEST(ShapeOfTest, KeepsTheStructureAndDropsEveryAnnotation) {
  SchemaNode root = ResumeSchemaNode();
  SchemaNode shape = ShapeOf(root);
  EXPECT_EQ(shapeLines(shape), shapeLines(root));
  int annotated = 0;
  walk(root, "", [&](const std::string&, const SchemaNode& node) {
    // The whole condition is one bool, so a node adds at most 1 however many annotations it has.
    annotated += !node.description.empty() || !node.pattern.empty() || !node.enum_values.empty();
  });
  // Without an annotated node in the source tree, the emptiness checks below would hold even if
  // ShapeOf stripped nothing.
  EXPECT_GT(annotated, 0);  // dates and layout.paper
  walk(shape, "", [&](const std::string& path, const SchemaNode& node) {
    EXPECT_TRUE(node.description.empty()) << path;
    EXPECT_TRUE(node.pattern.empty()) << path;
    EXPECT_TRUE(node.enum_values.empty()) << path;
  });
  // A date stays a string without properties of its own.
  const SchemaNode& start = at(shape, {"experience", "positions", "[]", "dates", "start"});
  EXPECT_EQ(start.type, "string");
  EXPECT_FALSE(start.properties.has_value());
}

TEST(WriteSchemaTest, HeadFirstThenKeywordsInTheirOrder) {
  SchemaNode item;
  item.type = "string";
  item.description = "a <b>";
  item.pattern = "^\\d+$";
  SchemaNode list;
  list.type = "array";
  list.items = std::make_shared<const SchemaNode>(item);
  SchemaNode paper;
  paper.type = "string";
  paper.enum_values = {"letter", "a4"};
  SchemaNode empty;
  empty.type = "object";
  // Set but empty, so the output must hold "properties":{}; as this node is not closed, no
  // additionalProperties follows.
  empty.properties.emplace();
  SchemaNode node;
  node.type = "object";
  node.description = "d";
  // Assigned before the properties yet expected after them in the output, since the order comes
  // from WriteSchema and not from the assignments.
  node.closed = true;
  node.properties.emplace();
  node.properties->emplace_back("dates", list);
  node.properties->emplace_back("paper", paper);
  node.properties->emplace_back("empty", empty);
  node.required = {"dates"};
  base::JSONWriter w;
  WriteSchema(w, node, {{"$schema", std::string(kJSONSchemaDraft)}, {"title", "T&T"}});
  // Compares the whole text, so a change in keyword order, spacing or escaping fails here.
  EXPECT_EQ(w.str(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"T\u0026T","type":"object",)"
            R"("description":"d","properties":{"dates":{"type":"array","items":{"type":"string",)"
            R"("description":"a \u003cb\u003e","pattern":"^\\d+$"}},"paper":{"type":"string","enum":["letter","a4"]},)"
            R"("empty":{"type":"object","properties":{}}},"additionalProperties":false,"required":["dates"]})");
}

}  // namespace
}  // namespace quillet::resume
