// Create and optimize: one single-turn agent each, held to the resume
// schema, whose streamed answer is checked to be a resume record and
// returned re-encoded (keys in record order, unknown keys gone, dates in
// their canonical form). Nothing is written to disk here.
#ifndef QUILLET_SRC_AI_CREATE_H_
#define QUILLET_SRC_AI_CREATE_H_

#include <chrono>
#include <memory>
#include <string>

#include "orvane/agent/types/types.h"
#include "orvane/base/context.h"
#include "src/ai/provider.h"
#include "src/base/error.h"

namespace quillet::ai {

struct CreateResult {
  std::string JSON;  // the resume as JSON indented by two spaces, no final line feed
};

struct OptimizeResult {
  std::string JSON;  // likewise
};

// The agents' instructions.
extern const char kCreatorSystemPrompt[];
extern const char kOptimizerSystemPrompt[];

// Converts free-form resume text into resume JSON. Errors: "input text is
// empty" (blank text; nothing else is consulted), the provider selection's
// error unchanged, the run's failure (a provider error, the request limit
// of opts passing, cancellation: see runFailure and explainRunFailure),
// and "failed to extract valid resume from LLM response: <cause>\n\nRaw
// output:\n<answer>" when a completed answer is not a resume with a contact
// name.
base::Result<CreateResult> Create(const orvane::base::Context& ctx, const std::string& text,
                                  const ProviderOptions& opts);

// Rewrites the content of a resume JSON text, aimed at `job_description`
// when that is not blank. The input is sent as it is, unparsed. Errors:
// "resume content is empty", the provider selection's error, the run's
// failure as for Create, "failed to extract optimized resume:
// <cause>\n\nRaw output:\n<answer>".
base::Result<OptimizeResult> Optimize(const orvane::base::Context& ctx, const std::string& resume_json,
                                      const std::string& job_description, const ProviderOptions& opts);

// Create and Optimize on a provider already chosen (the steps after
// provider selection); what tests drive with a scripted provider.
base::Result<CreateResult> createWithProvider(const orvane::base::Context& ctx, const std::string& text,
                                              std::shared_ptr<orvane::agent::types::Provider> provider);
base::Result<OptimizeResult> optimizeWithProvider(const orvane::base::Context& ctx,
                                                  const std::string& resume_json,
                                                  const std::string& job_description,
                                                  std::shared_ptr<orvane::agent::types::Provider> provider);

// The user messages.
std::string buildCreatePrompt(const std::string& text);
std::string buildOptimizePrompt(const std::string& resume_json, const std::string& job_description);

// The answer text as resume JSON: trimmed, a leading code fence line and
// everything from the last fence on removed, read as a Resume, required to
// have a contact name, written back indented. Errors: "output is not valid
// JSON: <reader's error>", "output JSON is missing required 'contact.name'
// field", "failed to format JSON: <cause>".
base::Result<std::string> extractResumeJSON(const std::string& answer);
// The same without the contact-name check.
base::Result<std::string> extractOptimizedJSON(const std::string& answer);

}  // namespace quillet::ai

#endif  // QUILLET_SRC_AI_CREATE_H_
