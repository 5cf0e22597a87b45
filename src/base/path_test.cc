/*
 * Runs one table of paths through the three functions and names the failing path.
 */
#include "src/base/path.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(PathTest, BaseNameExtAndStem) {
  struct Case {
    std::string_view path, base, ext, stem;
  } cases[] = {
      {"a/b.json", "b.json", ".json", "b"},
      {"/x/y/resume.quillet.json", "resume.quillet.json", ".json", "resume.quillet"},
      {"x.tar.gz", "x.tar.gz", ".gz", "x.tar"},
      {"a/b", "b", "", "b"},
      {"a.d/b", "b", "", "b"},
      {".bashrc", ".bashrc", ".bashrc", ""},
      {"a/", "", "", ""},
      {"", "", "", ""},
      {"name.", "name.", ".", "name"},
      {"RESUME.JSON", "RESUME.JSON", ".JSON", "RESUME"},
  };
  // In each row stem and ext joined give base again: "x.tar" and ".gz" make "x.tar.gz", "name" and
  // "." make "name.".
  for (const auto& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(Ext(c.path), c.ext) << c.path;
    EXPECT_EQ(Stem(c.path), c.stem) << c.path;
  }
}

}  // namespace
}  // namespace quillet::base
