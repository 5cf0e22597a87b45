#include "src/services/schema.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace quillet::services {
namespace {

// The document is published: tools read it, and users keep copies. It
// changes only on purpose, with this file (testdata/resume_schema.json is
// the printed document, newline included).
TEST(ResumeSchemaDocumentTest, IsThePublishedDocumentByteForByte) {
  auto doc = ResumeSchemaDocument();
  ASSERT_TRUE(doc) << doc.error().message();
  const std::string want = quillet::testing::ReadFile(std::filesystem::path(QUILLET_SOURCE_DIR) /
                                                      "src/services/testdata/resume_schema.json");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(*doc + "\n", want);
}

TEST(ResumeSchemaDocumentTest, HeadThenTheRecord) {
  auto doc = ResumeSchemaDocument();
  ASSERT_TRUE(doc);
  auto json = nlohmann::ordered_json::parse(*doc);
  std::string keys;
  for (const auto& [key, value] : json.items()) keys += key + " ";
  EXPECT_EQ(keys, "$schema $id title description type properties additionalProperties required ");
  EXPECT_EQ(json["$id"], "https://github.com/tovad/quillet/resume/resume");
  EXPECT_EQ(json["properties"]["layout"]["properties"]["paper"]["enum"], nlohmann::ordered_json({"letter", "a4"}));
}

}  // namespace
}  // namespace quillet::services
