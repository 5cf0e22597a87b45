/*
 * Checks the reflected schema as a tree of nodes, without going through its JSON text. Each test
 * builds the tree afresh and walks to the nodes of interest with at(), which returns references
 * into that tree, so the root has to outlive them. Between them the tests cover which keys are
 * required, that nested records are repeated in full, and which date strings the pattern accepts.
 */
#include "src/services/schema.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace quillet::services {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The node at a path of property names; "[]" steps into array items.
const SchemaNode& at(const SchemaNode& root, const std::vector<std::string>& path) {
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
        // The pointer refers to the element in the tree, not to a copy, because the loop binds by
        // reference.
        if (key == step) next = &child;
      }
    }
    EXPECT_NE(next, nullptr) << "no property " << step;
    // The failure is already recorded; returning the root gives the caller a valid node, so the
    // test can go on to its other checks.
    if (next == nullptr) return root;
    node = next;
  }
  return *node;
}

std::vector<std::string> keys(const SchemaNode& node) {
  std::vector<std::string> out;
  if (node.properties) {
    for (const auto& [key, child] : *node.properties) out.push_back(key);
  }
  return out;
}

TEST(ResumeSchemaTest, RequirednessFollowsTheOmitEmptyMarking) {
  SchemaNode root = ResumeSchemaNode();
  // ElementsAre compares order too, so moving a field in the record's description fails here even
  // when the set of keys is unchanged.
  EXPECT_THAT(root.required, ElementsAre("contact", "skills", "experience", "education"));
  EXPECT_THAT(at(root, {"contact"}).required, ElementsAre("name", "email"));
  // Always written in JSON, but marked: not required.
  EXPECT_THAT(at(root, {"projects", "projects", "[]"}).required, ElementsAre("name"));
  EXPECT_THAT(at(root, {"education", "institutions", "[]", "thesis"}).required, ElementsAre("title", "link"));
  // Compared with keys() on the next line: a record can have properties of which none is required.
  EXPECT_THAT(at(root, {"education", "institutions", "[]", "gpa"}).required, IsEmpty());
  EXPECT_THAT(keys(at(root, {"education", "institutions", "[]", "gpa"})), ElementsAre("gpa", "max_gpa"));
  EXPECT_THAT(at(root, {"layout"}).required, IsEmpty());
  EXPECT_EQ(at(root, {"layout", "skill_columns"}).type, "integer");
  EXPECT_EQ(at(root, {"layout", "references"}).type, "boolean");
  EXPECT_EQ(at(root, {"layout", "paper"}).type, "string");
  // This list is not a product of reflection; ResumeSchemaNode adds it afterwards.
  EXPECT_THAT(at(root, {"layout", "paper"}).enum_values, ElementsAre("letter", "a4"));
}

TEST(ResumeSchemaTest, EveryOccurrenceIsInlineAndClosed) {
  SchemaNode root = ResumeSchemaNode();
  // One record type used in three places: each occurrence must carry the full description, as the
  // schema has no references to share it.
  for (const auto& path : std::vector<std::vector<std::string>>{
           {"contact", "location"}, {"experience", "positions", "[]", "location"},
           {"education", "institutions", "[]", "location"}}) {
    const SchemaNode& loc = at(root, path);
    EXPECT_EQ(loc.type, "object");
    EXPECT_TRUE(loc.closed);
    EXPECT_THAT(keys(loc), ElementsAre("city", "state", "province", "country", "remote"));
    EXPECT_THAT(loc.required, ElementsAre("city"));
  }
  const SchemaNode& highlights = at(root, {"experience", "positions", "[]", "highlights"});
  EXPECT_EQ(highlights.type, "array");
  // The elements are described by a plain string node, one level down from the array.
  EXPECT_EQ(highlights.items->type, "string");
}

TEST(ResumeSchemaTest, DatesAreStringsInTheFormsTheLoaderReads) {
  SchemaNode root = ResumeSchemaNode();
  // The paths cover dates directly in a record, inside a nested date range and inside a list
  // within a list.
  for (const auto& path : std::vector<std::vector<std::string>>{
           {"experience", "positions", "[]", "dates", "start"},
           {"experience", "positions", "[]", "dates", "end"},
           {"certifications", "items", "[]", "date"},
           {"education", "institutions", "[]", "awards", "[]", "date"}}) {
    const SchemaNode& date = at(root, path);
    EXPECT_EQ(date.type, "string");
    // A date must not be reflected as a record, which would give it properties.
    EXPECT_FALSE(date.properties.has_value());
    EXPECT_EQ(date.pattern, DateSchema().pattern);
  }
  RE2 pattern(DateSchema().pattern);
  // A pattern that does not compile would match nothing and let the list of bad dates pass.
  ASSERT_TRUE(pattern.ok());
  for (const char* ok : {"2021", "2021-03", "2021-12", "2021-03-15", "2021-03-15T10:00:00Z",
                         "2021-03-15T10:00:00.123+02:00"}) {
    EXPECT_TRUE(RE2::FullMatch(ok, pattern)) << ok;
  }
  // The near misses each break one part: a one-digit month, month 13, a blank instead of the T, a
  // time without seconds.
  for (const char* bad : {"21", "2021-3", "2021-13", "March 2021", "2021-03-15 10:00", "2021-03-15T10:00Z", ""}) {
    EXPECT_FALSE(RE2::FullMatch(bad, pattern)) << bad;
  }
}

}  // namespace
}  // namespace quillet::services
