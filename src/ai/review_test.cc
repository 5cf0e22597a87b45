/*
 * Exercises the score parser on literal reports, the JSON form, the analyst definitions, and whole
 * reviews against a scripted provider. The successful runs go through ReviewScript, which tells
 * the agents apart by system prompt and the coordinator's first turn from its second by message
 * count, so one provider can serve all five agents. The failure tests push a single broken reply
 * instead and look at the error's text and chain.
 */
#include "src/ai/review.h"
#include "src/ai/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "orvane/agent/testing/fake_provider.h"

namespace quillet::ai {
namespace {

namespace types = orvane::agent::types;
namespace fake = orvane::agent::testing;
using ::testing::HasSubstr;
using ::testing::Not;

const orvane::base::Context kBg = orvane::base::Context::Background();

// Joins the text blocks of a system, user or assistant message and skips blocks of other kinds,
// such as tool calls. A message that is none of the three gives an empty string.
std::string textOf(const types::Message& m) {
  std::string out;
  auto add = [&](const auto& blocks) {
    for (const auto& b : blocks) {
      if (const auto* t = std::get_if<types::TextContent>(&b)) out += t->Text;
    }
  };
  if (const auto* s = m.As<types::SystemMessage>()) add(s->Content);
  if (const auto* u = m.As<types::UserMessage>()) add(u->Content);
  if (const auto* a = m.As<types::AssistantMessage>()) add(a->Content);
  return out;
}

// The four numbers are the expected scores; 0 stands for a score the parser must not find.
struct ParseCase {
  const char* name;
  std::string report;
  double content, writing, industry, structure;
};

TEST(ParseReportTest, ScoreLines) {
  // The label needs the word SCORE, and nothing is checked after "/10": in "7/100" the match ends
  // before the last 0, so the score is 7. Unnamed scores stay 0 without disturbing the ones that
  // are found.
  const ParseCase cases[] = {
      {"mixed spellings",
       "Content Score: 8/10\nwriting score: 7.5 / 10\nIndustry Score: 6/10\nSTRUCTURE SCORE:9/10", 8, 7.5, 6, 9},
      {"industry fit", "INDUSTRY FIT SCORE: 6/10", 0, 0, 6, 0},
      {"without the word score", "Content: 8/10", 0, 0, 0, 0},
      {"out of a hundred still matches", "CONTENT SCORE: 7/100", 7, 0, 0, 0},
      {"first of two wins", "CONTENT SCORE: 4/10 ... later CONTENT SCORE: 9/10", 4, 0, 0, 0},
      {"line breaks and tabs between words", "CONTENT\n\tSCORE:\n 5 \n/\n10", 5, 0, 0, 0},
      {"no digits", "CONTENT SCORE: high/10", 0, 0, 0, 0},
      {"empty", "", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ReviewResult r = ParseReport(c.report);
    // The text is kept as given, including its odd spacing and the empty report.
    EXPECT_EQ(r.Report, c.report) << c.name;
    EXPECT_EQ(r.ContentScore, c.content) << c.name;
    EXPECT_EQ(r.WritingScore, c.writing) << c.name;
    EXPECT_EQ(r.IndustryScore, c.industry) << c.name;
    EXPECT_EQ(r.FormatScore, c.structure) << c.name;
    ASSERT_EQ(r.Categories.size(), 4u) << c.name;
    // Same order as categoryLabels(), so one index checks a label and its score together. The
    // order differs from that of the weights, where industry comes before writing.
    const double scores[] = {c.content, c.writing, c.industry, c.structure};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(r.Categories[i].Label, categoryLabels()[i]) << c.name;
      EXPECT_EQ(r.Categories[i].Score, scores[i]) << c.name;
    }
  }
}

TEST(ParseReportTest, WeightedOverallWithFusedSteps) {
  // 0.3*8 + 0.25*6 + 0.25*7.5 + 0.2*9 = 2.4 + 1.5 + 1.875 + 1.8 = 7.575.
  EXPECT_DOUBLE_EQ(ParseReport("Content Score: 8/10 writing score: 7.5 / 10 Industry Score: 6/10 "
                               "STRUCTURE SCORE:9/10")
                       .OverallScore,
                   7.575);
  // Here one rounding per step and a rounding per product part ways:
  // separate products and sums give 2.0499999999999998.
  EXPECT_EQ(ParseReport("INDUSTRY SCORE: 1/10 STRUCTURE SCORE: 9/10").OverallScore, 2.0500000000000003);
  EXPECT_EQ(ParseReport("nothing here").OverallScore, 0);
}

TEST(ParseReportTest, Labels) {
  EXPECT_EQ(categoryLabels(),
            (std::vector<std::string>{"Content Depth", "Writing Quality", "Industry Alignment", "Format & Flow"}));
}

TEST(ReviewResultTest, JSONKeys) {
  auto json = ParseReport("CONTENT SCORE: 8/10 WRITING SCORE: 7.5/10").ToJSON();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            "{\n  \"contentScore\": 8,\n  \"writingScore\": 7.5,\n  \"industryScore\": 0,\n  \"formatScore\": 0,\n"
            "  \"overallScore\": 4.275,\n  \"report\": \"CONTENT SCORE: 8/10 WRITING SCORE: 7.5/10\",\n"
            "  \"categories\": [\n    {\n      \"label\": \"Content Depth\",\n      \"score\": 8\n    },\n"
            "    {\n      \"label\": \"Writing Quality\",\n      \"score\": 7.5\n    },\n"
            "    {\n      \"label\": \"Industry Alignment\",\n      \"score\": 0\n    },\n"
            "    {\n      \"label\": \"Format \\u0026 Flow\",\n      \"score\": 0\n    }\n  ]\n}");
}

TEST(ReviewSubAgentsTest, FourAnalystsInOrder) {
  auto provider = std::make_shared<fake::ScriptedProvider>();
  auto defs = buildReviewSubAgents(provider);
  ASSERT_EQ(defs.size(), 4u);
  const char* names[] = {"content_analyst", "writing_analyst", "industry_analyst", "format_analyst"};
  const char* prompts[] = {kContentAnalystPrompt, kWritingAnalystPrompt, kIndustryAnalystPrompt,
                           kFormatAnalystPrompt};
  const char* scoreLines[] = {"CONTENT SCORE: X/10", "WRITING SCORE: X/10", "INDUSTRY FIT SCORE: X/10",
                              "STRUCTURE SCORE: X/10"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(defs[i].Name, names[i]);
    EXPECT_EQ(defs[i].SystemPrompt, prompts[i]);
    // The prompt must ask for the very line that ParseReport looks for; changing the wording on
    // one side alone would turn scores into 0.
    EXPECT_THAT(defs[i].SystemPrompt, HasSubstr(scoreLines[i]));
    EXPECT_THAT(defs[i].SystemPrompt, HasSubstr("(1-10)"));
    EXPECT_EQ(defs[i].Provider, provider);
    EXPECT_EQ(defs[i].MaxIter, 1);
    // With no tools and no sub-agents an analyst can only answer in text, so its one model call is
    // enough.
    EXPECT_EQ(defs[i].Tools, nullptr);
    EXPECT_TRUE(defs[i].SubAgents.empty());
    EXPECT_FALSE(defs[i].Description.empty());
  }
  // The description is what the coordinator sees of an analyst, as its delegation tool's
  // description, so this is where it learns to pass the target on.
  EXPECT_THAT(defs[2].Description, HasSubstr("target industry or role"));
  // These percentages repeat the weights ParseReport applies; the two must change together.
  EXPECT_THAT(std::string(kCoordinatorPrompt), HasSubstr("content 30%, industry 25%, writing 25%, format 20%"));
}

// Leaves the other fields of the response at their defaults, so no start error is set.
fake::Response respondWith(std::vector<types::Delta> deltas) {
  fake::Response r;
  r.deltas = std::move(deltas);
  return r;
}

// Plays the coordinator and the four analysts: the coordinator delegates to
// all four in one turn, each analyst answers with its score line, and the
// coordinator's second turn writes `final_report`.
class ReviewScript {
 public:
  // The responder captures `this`, so the script must stay in place and outlive every run on its
  // provider. `provider` already exists here because member initializers run before the
  // constructor body.
  explicit ReviewScript(std::string final_report) : final_report_(std::move(final_report)) {
    provider->SetResponder([this](const fake::Call& call) { return respond(call); });
  }

  std::shared_ptr<fake::ScriptedProvider> provider = std::make_shared<fake::ScriptedProvider>();

  // Returns a copy made under the lock. Being a set, it merges equal tasks.
  std::set<std::string> analystTasks() {
    std::lock_guard lock(mu_);
    return tasks_;
  }

 private:
  fake::Response respond(const fake::Call& call) {
    const std::string system = textOf(call.messages.at(0));
    // The analysts' scores 2, 3, 4, 5 differ from those in the final report the tests use, so a
    // score taken from the wrong agent's text would show.
    const struct {
      const char* prompt;
      const char* answer;
    } analysts[] = {
        {kContentAnalystPrompt, "CONTENT SCORE: 2/10\nAnalyst only."},
        {kWritingAnalystPrompt, "WRITING SCORE: 3/10\nAnalyst only."},
        {kIndustryAnalystPrompt, "INDUSTRY FIT SCORE: 4/10\nAnalyst only."},
        {kFormatAnalystPrompt, "STRUCTURE SCORE: 5/10\nAnalyst only."},
    };
    for (const auto& a : analysts) {
      if (system == a.prompt) {
        // Guards the set in case analysts are called at the same time.
        std::lock_guard lock(mu_);
        tasks_.insert(textOf(call.messages.back()));
        return respondWith(fake::TextDeltas({a.answer}));
      }
    }
    // The coordinator: delegate first, then write the report.
    if (call.messages.size() == 2) {
      // Text written before the tool calls is part of the coordinator's own stream, so it must
      // turn up at the front of the report.
      std::vector<std::vector<types::Delta>> parts = {fake::TextDeltas({"Target role: backend engineer.\n"})};
      int n = 0;
      for (const char* tool : {"delegate_to_content_analyst", "delegate_to_writing_analyst",
                               "delegate_to_industry_analyst", "delegate_to_format_analyst"}) {
        // Each call gets its own id, call_0 to call_3, but the same task text.
        types::JSONObject args{{"task", "Target: backend engineer\n\nRESUME"}};
        parts.push_back(fake::ToolCallDeltas("call_" + std::to_string(n++), tool, args));
      }
      return respondWith(fake::Concat(std::move(parts)));
    }
    // Two deltas make the run join pieces. The report needs at least 5 characters, since substr(5)
    // throws on a shorter string.
    return respondWith(fake::TextDeltas({final_report_.substr(0, 5), final_report_.substr(5)}));
  }

  std::string final_report_;
  std::mutex mu_;
  std::set<std::string> tasks_;
};

TEST(ReviewTest, CoordinatorDelegatesToAllFourAndItsTextIsTheReport) {
  const std::string final_report =
      "## Final\nCONTENT SCORE: 8/10\nWRITING SCORE: 7.5/10\nINDUSTRY FIT SCORE: 6/10\nSTRUCTURE SCORE: 9/10\n";
  ReviewScript script(final_report);
  auto r = reviewWithProvider(kBg, "name: Jane", script.provider);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The report is the text of both coordinator turns joined with nothing between them, not just
  // the last turn.
  EXPECT_EQ(r->Report, "Target role: backend engineer.\n" + final_report);
  EXPECT_THAT(r->Report, Not(HasSubstr("Analyst only.")));
  EXPECT_EQ(r->ContentScore, 8);
  EXPECT_EQ(r->WritingScore, 7.5);
  EXPECT_EQ(r->IndustryScore, 6);
  EXPECT_EQ(r->FormatScore, 9);
  EXPECT_DOUBLE_EQ(r->OverallScore, 7.575);
  // One element means that the recorded tasks were all the same, passed on unchanged; how many
  // analysts ran is shown by the call count below.
  EXPECT_EQ(script.analystTasks(), std::set<std::string>{"Target: backend engineer\n\nRESUME"});

  auto calls = script.provider->Calls();
  ASSERT_EQ(calls.size(), 6u);  // two coordinator turns, four analysts
  const fake::Call* first = nullptr;
  for (const auto& c : calls) {
    // Two messages, system and user, mark the turn before any delegation. The pointer refers into
    // `calls`, which must not change while it is used.
    if (textOf(c.messages.at(0)) == kCoordinatorPrompt && c.messages.size() == 2) first = &c;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(textOf(first->messages[1]), "Assess the following resume (in YAML format):\n\n---\nname: Jane\n---");
  // The coordinator answers in free text, which is why the scores have to be parsed out of it.
  EXPECT_FALSE(first->schema.has_value());
  auto defs = buildReviewSubAgents(script.provider);
  std::map<std::string, types::ToolDef> offered;
  for (const auto& t : first->tools) offered[t.Name] = t;
  ASSERT_EQ(offered.size(), 4u);
  for (const auto& d : defs) {
    // The tool name is built from the analyst's name, so renaming an analyst also renames the tool
    // that the coordinator calls.
    auto it = offered.find("delegate_to_" + d.Name);
    ASSERT_NE(it, offered.end()) << d.Name;
    EXPECT_EQ(it->second.Description, d.Description);
    EXPECT_EQ(it->second.Parameters.Required, std::vector<std::string>{"task"});
    ASSERT_EQ(it->second.Parameters.Properties.count("task"), 1u);
    EXPECT_EQ(it->second.Parameters.Properties.at("task").Type, "string");
  }
}

TEST(ReviewTest, AnalystScoresCountOnlyWhenTheCoordinatorRepeatsThem) {
  ReviewScript script("All four analysts reported. Overall: solid.\n");
  auto r = reviewWithProvider(kBg, "cv", script.provider);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ContentScore, 0);
  EXPECT_EQ(r->WritingScore, 0);
  EXPECT_EQ(r->IndustryScore, 0);
  EXPECT_EQ(r->FormatScore, 0);
  EXPECT_EQ(r->OverallScore, 0);
  // Six calls prove that the analysts did run and answer with scores; the zeros come from the
  // coordinator not repeating them.
  EXPECT_EQ(script.provider->CallCount(), 6u);
}

TEST(ReviewTest, AProviderFailureIsAFailedReviewNotAnEmptyReport) {
  {
    auto provider = std::make_shared<fake::ScriptedProvider>();
    fake::Response reply;
    // Fails the call before any delta arrives, so there is no partial text.
    reply.start_error = orvane::base::Error("connection refused");
    provider->Push(reply);
    auto r = reviewWithProvider(kBg, "cv", provider);
    ASSERT_FALSE(r.has_value());
    // Only the cause: the command line puts "Review failed: " before it.
    EXPECT_EQ(r.error().message(), "connection refused");
    // The message leaves the sentinel out, but callers can still recognise a failed run through
    // the chain.
    EXPECT_TRUE(base::Is(r.error(), ErrRunFailed));
  }
  {
    // The stream breaks after part of the report: the part is not passed off
    // as the whole.
    auto provider = std::make_shared<fake::ScriptedProvider>();
    // The text that did arrive would parse as a content score of 8, so a result here would look
    // plausible.
    provider->Push(fake::Concat({fake::TextDeltas({"CONTENT SCORE: 8/10\n"}),
                                 {types::ErrorDelta{orvane::base::Error("stream ended mid-event")}}}));
    auto r = reviewWithProvider(kBg, "cv", provider);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "stream ended mid-event");
  }
}

TEST(ReviewTest, ProviderSelectionErrorPassesUnchanged) {
  // Selection fails before a run exists, so its message must arrive with nothing added. The empty
  // resume text is not what gets reported.
  auto r = Review(kBg, "", ProviderOptions{"Anthropic", "", ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unknown provider: Anthropic");
}

}  // namespace
}  // namespace quillet::ai
