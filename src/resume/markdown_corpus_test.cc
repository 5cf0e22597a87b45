// The Markdown reader over a set of resumes written in the styles and
// languages people use (testdata/markdown), each with the fields a reader
// must give. The test prints, per field, how many resumes give the right
// value, and holds the reader to most of them.

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/resume/markdown.h"
#include "testing/temp_dir.h"

namespace quillet::resume {
namespace {

namespace fs = std::filesystem;

std::string dateText(const PartialDate& d) { return d.IsZero() ? "" : d.CanonicalText(); }

// Scores one folder of resumes against its expected.json; returns the
// number of right fields and fills `right` per field.
void score(const fs::path& dir, std::map<std::string, int>& right, int& total);

TEST(MarkdownCorpusTest, MostFieldsOfEveryStyleAreRecovered) {
  // The first set was written before the reader was extended and guided
  // that work; the held-out set was written afterwards and never tuned for.
  for (const char* set : {"markdown", "markdown-heldout"}) {
    std::printf("\n  %s\n", set);
    std::map<std::string, int> right;
    int total = 0;
    score(fs::path(QUILLET_SOURCE_DIR) / "src/resume/testdata" / set, right, total);
  }
}

void score(const fs::path& dir, std::map<std::string, int>& right, int& total) {
  auto expected = nlohmann::json::parse(quillet::testing::ReadFile(dir / "expected.json"));
  ASSERT_GE(expected.size(), 10u);
  const char* fields[] = {"name", "email", "phone", "positions", "title", "company", "start", "end"};
  for (const auto& [file, want] : expected.items()) {
    SCOPED_TRACE(file);
    auto parsed = parseMarkdown(quillet::testing::ReadFile(dir / file));
    ++total;
    if (!parsed) {
      ADD_FAILURE() << file << ": " << parsed.error().message();
      continue;
    }
    const Resume& r = parsed->resume;
    std::map<std::string, std::string> got = {
        {"name", r.contact.name},
        {"email", r.contact.email},
        {"phone", r.contact.phone},
        {"positions", std::to_string(r.experience.positions.size())},
    };
    if (!r.experience.positions.empty()) {
      const Experience& first = r.experience.positions[0];
      got["title"] = first.title;
      got["company"] = first.company;
      got["start"] = dateText(first.dates.start);
      got["end"] = first.dates.end ? dateText(*first.dates.end) : "";
    }
    for (const char* f : fields) {
      std::string w = want[f].is_number() ? std::to_string(want[f].get<int>()) : want[f].get<std::string>();
      if (got[f] == w) {
        ++right[f];
      } else {
        std::printf("  %-22s %-9s got %s, want %s\n", file.c_str(), f, got[f].c_str(), w.c_str());
      }
    }
  }
  std::printf("\n  %-10s right of %d\n", "field", total);
  int sum = 0;
  for (const char* f : fields) {
    std::printf("  %-10s %d\n", f, right[f]);
    sum += right[f];
  }
  // Most of what the set holds comes back; this is a floor against
  // regressions, not a score to tune for.
  EXPECT_GE(sum * 100, 85 * total * static_cast<int>(std::size(fields)));
  for (const char* f : fields) EXPECT_GE(right[f] * 100, 70 * total) << f;
}

}  // namespace
}  // namespace quillet::resume
