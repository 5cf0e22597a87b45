/*
 * Review picks a rate-limited provider and passes it to reviewWithProvider, which builds one
 * coordinator agent with four analyst sub-agents on that same provider, runs it on the resume and
 * collects the coordinator's own text. A run that failed goes back as an error; a completed one
 * goes through ParseReport, which finds the scores with regular expressions. Prompts and patterns
 * are tied only by wording: the score header each analyst is told to print is what ScorePatterns
 * searches for, so the two must change together. The weights, too, stand both in the coordinator's
 * prompt and in ParseReport.
 */
#include "src/ai/review.h"

#include <charconv>
#include <cmath>
#include <utility>

#include <re2/re2.h>

#include <fmt/format.h>

#include "src/ai/run.h"
#include "src/base/json_codec.h"

namespace quillet::ai {

// The header "CONTENT SCORE: X/10" is the form ScorePatterns::content matches. A reworded header
// that reaches the coordinator's report would read as a score of 0, not as an error.
const char kContentAnalystPrompt[] =
    R"(You are a resume content analyst. Your job is to score the CONTENT of a resume (1-10).

Evaluate:
- **Quantity of achievements**: Does each role have 3-5 strong bullet points? Are there enough concrete accomplishments?
- **Metrics and numbers**: Are results quantified with percentages, dollar amounts, team sizes or time frames?
- **Specificity**: Do the bullet points describe the person's own contribution rather than generic text?
- **Impact**: Do the bullet points show results and outcomes, not only responsibilities?

Output format:
CONTENT SCORE: X/10

Strengths:
- ...

Weaknesses:
- ...

Suggestions:
- ...

Be direct and specific. Refer to actual bullet points from the resume.)";

const char kWritingAnalystPrompt[] =
    R"(You are a resume writing analyst. Your job is to score the WRITING QUALITY of a resume (1-10).

Evaluate:
- **Succinctness**: Is each bullet point one or two lines? Is there filler?
- **Clarity**: Can a recruiter understand each point in under five seconds? Is anything ambiguous?
- **Readability**: Are sentences varied? Are action verbs used consistently? Is the structure parallel?
- **Grammar and mechanics**: Are spelling, grammar, punctuation and formatting consistent and correct?
- **Professional tone**: Is the tone professional, neither stiff nor casual?

Output format:
WRITING SCORE: X/10

Strengths:
- ...

Weaknesses:
- ...

Suggestions:
- ...

Be direct and specific. Quote phrases from the resume that could be improved.)";

// This analyst also needs the target role, which it can get only from its task text; the
// coordinator's prompt therefore asks for the role as a prefix to the resume.
const char kIndustryAnalystPrompt[] =
    R"(You are a resume industry analyst. Your task contains the target industry or role and the resume text. Your job is to score the INDUSTRY FIT of the resume (1-10).

Evaluate:
- **Keywords**: Does the resume contain the keywords that applicant tracking systems and recruiters look for in this industry or role?
- **Industry conventions**: Does it follow the conventions of the industry? (For example, technology resumes stress projects and skills, sales resumes stress revenue and quotas, academic CVs stress publications.)
- **Role alignment**: Does the experience align with the target role?
- **Skill relevance**: Are the listed skills current and valued in the industry, without outdated clutter?
- **Competitive positioning**: How does the resume compare with a typical applicant pool for this role?

Output format:
INDUSTRY FIT SCORE: X/10

Target role/industry analyzed:
- ...

Strengths:
- ...

Weaknesses:
- ...

Missing keywords/skills:
- ...

Suggestions:
- ...

Be direct and specific to the identified industry.)";

// The header here says STRUCTURE although the score ends up in FormatScore and under the label
// "Format & Flow"; ScorePatterns::structure depends on that word.
const char kFormatAnalystPrompt[] =
    R"(You are a resume structure analyst. The visual formatting of the resume is produced automatically by a generator, so do NOT judge fonts, spacing, bullet styles or visual hierarchy. Your job is to score the STRUCTURE of the resume's content organization (1-10).

Evaluate:
- **Section order**: Are the sections ordered by relevance to the target role, with the most impactful first?
- **Length**: Is the length suited to the experience level (concise for under ten years of experience, more detail acceptable for senior candidates)?
- **Information density**: Is there redundant or filler content? Are there gaps that need more detail?
- **Section completeness**: Are contact, experience, education and skills present? Is anything critical missing? Where the resume has publications, awards, volunteering, interests, references or sections of its own (talks, patents, teaching), are they worth their space and well placed?
- **Logical flow**: Does the resume tell a coherent career story?

Output format:
STRUCTURE SCORE: X/10

Strengths:
- ...

Weaknesses:
- ...

Suggestions:
- ...

Be direct and specific about structure. Do not comment on visual formatting.)";

// The percentages must agree with the factors in ParseReport. The overall score the model writes
// stays in the report text but is never read back; OverallScore is computed anew from the four
// dimension scores.
const char kCoordinatorPrompt[] =
    R"(You are a senior resume review coordinator. You lead a team of four specialist analysts.

Your process:
1. Read the resume and identify the candidate's target industry or role.
2. Delegate to ALL FOUR analysts (content, writing, industry, format) by calling each delegate tool. Pass the full resume text as the task to each analyst, prefixed with the target industry or role you identified.
3. After you have received all four reports, write a final assessment containing:
   - The target industry or role
   - The individual dimension scores from each analyst
   - The overall score as a weighted average (content 30%, industry 25%, writing 25%, format 20%)
   - The three most impactful improvements across all dimensions

Always consult all four analysts; never skip one. Keep the final report clean and readable.)";

namespace {

namespace agent = orvane::agent;

// Each pattern has one capture group, the number before "/10", with an optional fraction: "Content
// score: 7.5 / 10" captures "7.5". Only white space may stand between the colon and the number, so
// other characters there prevent a match.
struct ScorePatterns {
  RE2 content{R"((?i)CONTENT\s+SCORE:\s*(\d+(?:\.\d+)?)\s*/\s*10)"};
  RE2 writing{R"((?i)WRITING\s+SCORE:\s*(\d+(?:\.\d+)?)\s*/\s*10)"};
  // FIT is optional because a coordinator may shorten the header: "INDUSTRY SCORE: 8/10" and
  // "INDUSTRY FIT SCORE: 8/10" both give 8.
  RE2 industry{R"((?i)INDUSTRY\s+(?:FIT\s+)?SCORE:\s*(\d+(?:\.\d+)?)\s*/\s*10)"};
  RE2 structure{R"((?i)STRUCTURE\s+SCORE:\s*(\d+(?:\.\d+)?)\s*/\s*10)"};
};

// Compiled once; RE2 objects are safe to share between threads.
const ScorePatterns& scorePatterns() {
  // The object is never deleted, so no destructor runs at exit while another thread might still be
  // matching. The language makes the first initialization of a function's static thread-safe.
  static const ScorePatterns* kPatterns = new ScorePatterns();
  return *kPatterns;
}

// The number in the first match of `re`, or 0 when there is none.
double findScore(const RE2& re, const std::string& text) {
  std::string number;
  if (!RE2::PartialMatch(text, re, &number)) return 0;
  double v = 0;
  // from_chars ignores the locale, so "7.5" is read the same everywhere, and it reports trouble
  // without throwing. A number too large for a double yields an error code and so counts as 0,
  // like a missing score.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  return v;
}

}  // namespace

const std::vector<std::string>& categoryLabels() {
  // The order is part of the contract: ParseReport pairs these labels with its scores by index.
  static const std::vector<std::string> kLabels = {"Content Depth", "Writing Quality", "Industry Alignment",
                                                   "Format & Flow"};
  return kLabels;
}

base::Result<std::string> ReviewResult::ToJSON() const { return base::MarshalJSON(*this, "  "); }

// With content 8, writing 7, industry 6 and structure 9 the overall score is 2.4 + 1.5 + 1.75 +
// 1.8 = 7.45. A missing score enters as 0 and the other weights are not scaled up, so without the
// industry score the same report gives 5.95.
ReviewResult ParseReport(const std::string& report) {
  const ScorePatterns& p = scorePatterns();
  ReviewResult r;
  r.Report = report;
  r.ContentScore = findScore(p.content, report);
  r.WritingScore = findScore(p.writing, report);
  r.IndustryScore = findScore(p.industry, report);
  r.FormatScore = findScore(p.structure, report);
  // One rounding per step, in a fixed order.
  double overall = 0.3 * r.ContentScore;
  // fma rounds product and sum together, so the result does not hang on whether the compiler would
  // merge a separate multiplication and addition. Reordering the steps can change the last bits.
  overall = std::fma(0.25, r.IndustryScore, overall);
  overall = std::fma(0.25, r.WritingScore, overall);
  overall = std::fma(0.2, r.FormatScore, overall);
  r.OverallScore = overall;
  // This follows the order of categoryLabels, which differs from the order of the sum above. The
  // loop below runs to the number of labels, so a new label needs a new entry here or the array is
  // read past its end.
  const double scores[] = {r.ContentScore, r.WritingScore, r.IndustryScore, r.FormatScore};
  r.Categories = base::Slice<CategoryResult>::Empty();
  for (size_t i = 0; i < categoryLabels().size(); ++i) r.Categories.push_back({categoryLabels()[i], scores[i]});
  return r;
}

std::vector<agent::SubAgentDef> buildReviewSubAgents(std::shared_ptr<agent::types::Provider> provider) {
  // The lambda copies the shared pointer into each definition, so the four analysts share one
  // provider and keep it alive.
  auto def = [&](std::string name, std::string description, const char* prompt) {
    agent::SubAgentDef d;
    d.Name = std::move(name);
    d.Description = std::move(description);
    d.SystemPrompt = prompt;
    d.Provider = provider;
    // One call is enough because the definition gives an analyst no tools or sub-agents; its first
    // reply is its report.
    d.MaxIter = 1;
    return d;
  };
  return {
      def("content_analyst",
          "Analyzes resume content quality: number of achievements, use of metrics and numbers, specificity of "
          "accomplishments, and demonstrated impact. Pass the full resume text.",
          kContentAnalystPrompt),
      def("writing_analyst",
          "Analyzes resume writing quality: succinctness, clarity, readability, grammar, and professional tone. "
          "Pass the full resume text.",
          kWritingAnalystPrompt),
      def("industry_analyst",
          "Analyzes resume industry fit: relevant keywords, industry conventions, role-specific expectations, and "
          "compatibility with applicant tracking systems. Pass the full resume text together with the target "
          "industry or role.",
          kIndustryAnalystPrompt),
      def("format_analyst",
          "Analyzes resume content structure: section order, information density, completeness, and suitable "
          "length. Pass the full resume text.",
          kFormatAnalystPrompt),
  };
}

base::Result<ReviewResult> reviewWithProvider(const orvane::base::Context& ctx, const std::string& text,
                                              std::shared_ptr<agent::types::Provider> provider) {
  agent::AgentConfig cfg;
  cfg.Name = "resume-coordinator";
  cfg.SystemPrompt = kCoordinatorPrompt;
  cfg.Provider = provider;
  // Leaves room for a model that delegates one analyst at a time: four calls to delegate and one
  // to write the report make five.
  cfg.MaxIter = 10;
  cfg.SubAgents = buildReviewSubAgents(provider);
  auto coordinator = agent::NewAgent(std::move(cfg));

  // The resume is an argument, not part of the format string, so braces in it are inserted
  // literally.
  RunOutput run = collectAgentText(
      ctx, *coordinator, fmt::format("Assess the following resume (in YAML format):\n\n---\n{}\n---", text));
  // A run that stopped on an error (the provider unreachable, a broken
  // stream, a request past its limit) has no complete report; it is a
  // failed review, not an empty one. The command line says "Review failed";
  // the error adds only the cause.
  if (auto failure = runFailure(run)) return base::Fail(*failure);
  return ParseReport(run.text);
}

base::Result<ReviewResult> Review(const orvane::base::Context& ctx, const std::string& text,
                                  const ProviderOptions& opts) {
  auto provider = resolveLimitedProvider(ctx, opts);
  if (!provider) return base::Fail(provider.error());
  auto r = reviewWithProvider(ctx, text, std::move(*provider));
  // Only errors marked with ErrRunFailed are explained in terms of opts; any other error would
  // pass through as it is.
  if (!r && base::Is(r.error(), ErrRunFailed)) return base::Fail(explainRunFailure(opts, r.error()));
  return r;
}

}  // namespace quillet::ai
