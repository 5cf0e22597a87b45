// Review: a coordinator agent delegates to four analyst sub-agents (content,
// writing, industry fit, structure), each scoring one dimension from 1 to
// 10, and writes a final report; the four scores are read back out of the
// coordinator's text and combined into a weighted overall score.
#ifndef QUILLET_SRC_AI_REVIEW_H_
#define QUILLET_SRC_AI_REVIEW_H_

#include <memory>
#include <string>
#include <vector>

#include "orvane/agent/agent.h"
#include "orvane/base/context.h"
#include "src/ai/provider.h"
#include "src/base/error.h"
#include "src/base/record.h"
#include "src/base/slice.h"

namespace quillet::ai {

struct CategoryResult {
  std::string Label;
  double Score = 0;
};

struct ReviewResult {
  double ContentScore = 0;   // 0 when the report names none
  double WritingScore = 0;
  double IndustryScore = 0;
  double FormatScore = 0;
  double OverallScore = 0;   // 0.3 content + 0.25 industry + 0.25 writing + 0.2 structure
  std::string Report;        // the coordinator's complete text
  base::Slice<CategoryResult> Categories;  // the four scores with their labels, in order

  // The result as indented JSON under the keys contentScore, writingScore,
  // industryScore, formatScore, overallScore, report and categories
  // (label, score).
  base::Result<std::string> ToJSON() const;
};

// "Content Depth", "Writing Quality", "Industry Alignment", "Format & Flow".
const std::vector<std::string>& categoryLabels();

// The analysts' and the coordinator's instructions.
extern const char kContentAnalystPrompt[];
extern const char kWritingAnalystPrompt[];
extern const char kIndustryAnalystPrompt[];
extern const char kFormatAnalystPrompt[];
extern const char kCoordinatorPrompt[];

// Reviews a resume text (used unchanged, whatever its format). Errors: the
// provider selection's error unchanged, or the run's failure (a provider
// error, a request past the limit of opts, cancellation; see runFailure and
// explainRunFailure), whether Wait or the stream reported it. A completed
// report that names no score gives 0 for it.
base::Result<ReviewResult> Review(const orvane::base::Context& ctx, const std::string& text,
                                  const ProviderOptions& opts);

// Review on a provider already chosen.
base::Result<ReviewResult> reviewWithProvider(const orvane::base::Context& ctx, const std::string& text,
                                              std::shared_ptr<orvane::agent::types::Provider> provider);

// The four analysts on `provider`: content_analyst, writing_analyst,
// industry_analyst, format_analyst, each limited to one model call.
std::vector<orvane::agent::SubAgentDef> buildReviewSubAgents(
    std::shared_ptr<orvane::agent::types::Provider> provider);

// The scores named in a report: the first "CONTENT SCORE: X/10", "WRITING
// SCORE: X/10", "INDUSTRY [FIT] SCORE: X/10" and "STRUCTURE SCORE: X/10"
// (any letter case, free spacing), the weighted overall score and the
// categories. Never fails; a score not found is 0.
ReviewResult ParseReport(const std::string& report);

}  // namespace quillet::ai

namespace quillet::base {

template <>
struct RecordTraits<ai::CategoryResult> {
  using R = ai::CategoryResult;
  static constexpr std::string_view kName = "CategoryResult";
  static constexpr std::string_view kGoType = "ai.CategoryResult";
  static constexpr auto kFields = std::make_tuple(Field("Label", "label", &R::Label), Field("Score", "score", &R::Score));
};

template <>
struct RecordTraits<ai::ReviewResult> {
  using R = ai::ReviewResult;
  static constexpr std::string_view kName = "ReviewResult";
  static constexpr std::string_view kGoType = "ai.ReviewResult";
  static constexpr auto kFields = std::make_tuple(
      Field("ContentScore", "contentScore", &R::ContentScore), Field("WritingScore", "writingScore", &R::WritingScore),
      Field("IndustryScore", "industryScore", &R::IndustryScore), Field("FormatScore", "formatScore", &R::FormatScore),
      Field("OverallScore", "overallScore", &R::OverallScore), Field("Report", "report", &R::Report),
      Field("Categories", "categories", &R::Categories));
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_AI_REVIEW_H_
