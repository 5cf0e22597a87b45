/*
 * Turns resume text, or an existing resume with an optional job description, into resume JSON by
 * way of a language model. The public entry points refuse blank input, pick a provider and hand
 * over to the provider-level functions, which build the prompt, run one agent turn and read the
 * answer. A run's failure is looked at before its text, and the text has to pass through the
 * resume record, so the caller gets re-encoded data and not the model's own bytes. Failures of the
 * run are explained with the provider options at the outermost level.
 */
#include "src/ai/create.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "orvane/agent/agent.h"
#include "src/ai/run.h"
#include "src/ai/schema.h"
#include "src/base/json_codec.h"
#include "src/base/unicode.h"
#include "src/resume/resume.h"

namespace quillet::ai {

// The request for bare JSON is not relied on: extract still removes a code fence. Of the required
// fields listed here, the contact name is the one extract checks for itself.
const char kCreatorSystemPrompt[] =
    R"(You are a resume data-extraction assistant. You convert free-form resume text into JSON that matches the resume schema.

Rules:
1. Output ONLY valid JSON. No explanations, no markdown code fences, no commentary.
2. Every required field must be present: contact.name, contact.email, skills, experience, education. If the text contains no email address, use a placeholder such as "your.name@example.com".
3. Dates: use "YYYY-MM" when the exact day is unknown, and "YYYY" when the month is unknown.
4. Never invent data that the text does not state or imply.
5. Map free-form bullet points to "highlights" lists inside experience positions.
6. Group skills into sensible categories (for example "Programming Languages", "Frameworks", "Tools").
7. Keep the section order of the input text where possible.
8. Date ranges use "start" and "end" fields; leave out "end" for current or ongoing roles.
9. Locations include only the fields present in the text (city, state, country).
10. Start your output directly with { and do not wrap it in code fences.
11. Publications, awards, volunteering, interests and references go into their own sections; a section of any other kind (talks, patents, teaching, ...) goes into "custom_sections" with its heading as the title and a short lower-case key such as "talks".)";

// These rules bind the model by instruction; of the input's data, the code itself puts back only
// extras.
const char kOptimizerSystemPrompt[] =
    R"(You are a professional resume optimizer. Given a resume in JSON and, optionally, a target job description, you improve the content while preserving its structure.

Focus on:
1. Stronger bullet points: rewrite vague or weak highlights to be specific, quantified and impact-driven, using the formula "Accomplished [X] as measured by [Y], by doing [Z]".
2. Better metrics: add or improve quantities (percentages, dollar amounts, team sizes, time frames) where the data supports it. Never invent numbers.
3. Keyword optimization: if a job description is provided, work its relevant keywords and skills naturally into the experience highlights and the skills.
4. Conciseness: tighten wordy bullet points to one or two lines at most.
5. Action verbs: begin each bullet point with a strong action verb and avoid repeating a verb.
6. Skill relevance: if a job description is provided, favour the skills and experiences that match the target role.

Rules:
- Do NOT change contact information, dates, company names, job titles or education details.
- Do NOT add invented experiences or achievements.
- Keep all existing sections and their order.
- Output ONLY valid JSON matching the resume schema, starting with {.
- Output the complete improved resume.)";

namespace {

namespace agent = orvane::agent;
using ProviderPtr = std::shared_ptr<agent::types::Provider>;

constexpr std::string_view kFence = "```";

bool isBlank(const std::string& s) { return base::TrimSpace(s).empty(); }

// Runs a single-turn agent held to the resume schema. Its one request is
// limited by the provider (see resolveLimitedProvider).
RunOutput runResumeAgent(const orvane::base::Context& ctx, const char* name, const char* system_prompt,
                         ProviderPtr provider, const std::string& prompt) {
  agent::AgentConfig cfg;
  cfg.Name = name;
  cfg.SystemPrompt = system_prompt;
  cfg.Provider = std::move(provider);
  // One iteration is enough: no tools are configured, so the first reply is the answer.
  cfg.MaxIter = 1;
  cfg.ResponseSchema = ResumeSchema();
  auto a = agent::NewAgent(std::move(cfg));
  return collectAgentText(ctx, *a, prompt);
}

// `keep`: what the answer's record takes over from the resume the model was
// given (data of other formats, which the schema does not show the model).
base::Result<std::string> extract(const std::string& answer, bool require_name, const resume::Resume* keep = nullptr) {
  std::string t = base::TrimSpace(answer);
  if (t.starts_with(kFence)) {
    // Take a fence tagged json, {...} on the next line and a closing fence: this step drops the
    // tag line, the next cuts from the last fence on, and {...} remains. If a fence and {...}
    // share the only line, nothing is dropped here, the cut falls at offset 0 and the reader gets
    // empty text, which it rejects.
    if (size_t nl = t.find('\n'); nl != std::string::npos) t = t.substr(nl + 1);
    if (size_t last = t.rfind(kFence); last != std::string::npos) t.resize(last);
    t = base::TrimSpace(t);
  }
  resume::Resume r;
  if (auto st = base::UnmarshalJSON(t, r); !st) {
    return base::Fail(base::Wrap(st.error(), "output is not valid JSON"));
  }
  // An absent name and an empty one are the same here, as both leave the field empty.
  if (require_name && r.contact.name.empty()) {
    return base::Fail(base::Error("output JSON is missing required 'contact.name' field"));
  }
  // Replaces whatever the model wrote under extras, also when the input had none, so that a value
  // the model made up is dropped.
  if (keep) r.extras = keep->extras;
  auto out = base::MarshalJSON(r, "  ");
  if (!out) return base::Fail(base::Wrap(out.error(), "failed to format JSON"));
  return std::move(*out);
}

}  // namespace

std::string buildCreatePrompt(const std::string& text) {
  return "Convert this plain-text resume into structured JSON matching the resume schema.\n\n"
         "## Resume Text\n\n" +
         text;
}

std::string buildOptimizePrompt(const std::string& resume_json, const std::string& job_description) {
  std::string p = "Optimize the following resume:\n\n## Current Resume (JSON)\n\n" + resume_json;
  // Only the test for blankness trims; the job text itself goes in unchanged.
  if (!isBlank(job_description)) p += "\n\n## Target Job Description\n\n" + job_description;
  return p;
}

// The name check is left out for the optimizer, so a resume that has no name yet can still be
// optimized.
base::Result<std::string> extractResumeJSON(const std::string& answer) { return extract(answer, true); }
base::Result<std::string> extractOptimizedJSON(const std::string& answer) { return extract(answer, false); }

base::Result<CreateResult> createWithProvider(const orvane::base::Context& ctx, const std::string& text,
                                              ProviderPtr provider) {
  RunOutput run = runResumeAgent(ctx, "resume-creator", kCreatorSystemPrompt, std::move(provider),
                                 buildCreatePrompt(text));
  // A failed run can leave empty or partial text, so it has to be reported before extraction,
  // which would otherwise blame the JSON.
  if (auto failure = runFailure(run)) return base::Fail(*failure);
  auto json = extractResumeJSON(run.text);
  if (!json) {
    // Wrapf puts the cause's text only where the format names it, so the message is passed
    // explicitly; the error itself stays attached as the cause.
    return base::Fail(base::Wrapf(json.error(), "failed to extract valid resume from LLM response: {}\n\nRaw output:\n{}",
                                  json.error().message(), run.text));
  }
  return CreateResult{std::move(*json)};
}

base::Result<OptimizeResult> optimizeWithProvider(const orvane::base::Context& ctx, const std::string& resume_json,
                                                  const std::string& job_description, ProviderPtr provider) {
  RunOutput run = runResumeAgent(ctx, "resume-optimizer", kOptimizerSystemPrompt, std::move(provider),
                                 buildOptimizePrompt(resume_json, job_description));
  if (auto failure = runFailure(run)) return base::Fail(*failure);
  // A quillet resume's kept data of other formats is not the model's to
  // rewrite: it goes from the input to the answer unchanged.
  resume::Resume given;
  // A resume that cannot be read is no error here, because its text has already gone to the model
  // as it is. Nothing is carried over then, and the answer keeps its own extras.
  bool have_given = static_cast<bool>(base::UnmarshalJSON(resume_json, given));
  auto json = extract(run.text, false, have_given ? &given : nullptr);
  if (!json) {
    return base::Fail(base::Wrapf(json.error(), "failed to extract optimized resume: {}\n\nRaw output:\n{}",
                                  json.error().message(), run.text));
  }
  return OptimizeResult{std::move(*json)};
}

base::Result<CreateResult> Create(const orvane::base::Context& ctx, const std::string& text,
                                  const ProviderOptions& opts) {
  // Tested before the provider is resolved, so blank input gives this error even with unusable
  // options.
  if (isBlank(text)) return base::Fail(base::Error("input text is empty"));
  auto provider = resolveLimitedProvider(ctx, opts);
  if (!provider) return base::Fail(provider.error());
  auto r = createWithProvider(ctx, text, std::move(*provider));
  // Only errors marked ErrRunFailed are explained; an extraction error already holds its cause and
  // the answer, and passes unchanged.
  if (!r && base::Is(r.error(), ErrRunFailed)) return base::Fail(explainRunFailure(opts, r.error()));
  return r;
}

base::Result<OptimizeResult> Optimize(const orvane::base::Context& ctx, const std::string& resume_json,
                                      const std::string& job_description, const ProviderOptions& opts) {
  if (isBlank(resume_json)) return base::Fail(base::Error("resume content is empty"));
  auto provider = resolveLimitedProvider(ctx, opts);
  if (!provider) return base::Fail(provider.error());
  auto r = optimizeWithProvider(ctx, resume_json, job_description, std::move(*provider));
  // As in Create, the mark on the error decides. This has to happen here because
  // optimizeWithProvider never sees opts.
  if (!r && base::Is(r.error(), ErrRunFailed)) return base::Fail(explainRunFailure(opts, r.error()));
  return r;
}

}  // namespace quillet::ai
