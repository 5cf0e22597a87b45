// Running an agent on one user message and keeping the text it writes
// itself.
#ifndef QUILLET_SRC_AI_RUN_H_
#define QUILLET_SRC_AI_RUN_H_

#include <optional>
#include <string>

#include "orvane/agent/agent.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"
#include "src/base/error.h"

namespace quillet::ai {

struct RunOutput {
  // The Content of every TextContentDelta of the agent's own stream, in
  // arrival order. Sub-agents' text arrives wrapped in ToolExecDelta and is
  // not part of it.
  std::string text;
  // What Wait reported.
  std::optional<orvane::base::Error> error;
  // The first ErrorDelta of the agent's own stream: the run stopped early
  // (a provider failure, cancellation), so `text` may be short or empty.
  std::optional<orvane::base::Error> stream_error;
};

// In the chain of every error runFailure makes.
inline const base::Error ErrRunFailed = base::Error::Sentinel("model run failed");

// Why the run stopped early: what Wait reported, else the first ErrorDelta
// of its stream (a provider failure, a request that timed out,
// cancellation), with the agent library's text; nothing for a run that
// completed. Such a run's text is short or empty, so it is never an answer.
std::optional<base::Error> runFailure(const RunOutput& run);

// Invokes `agent` with one user message holding `prompt` as text, reads the
// stream until it closes, then waits for the run.
RunOutput collectAgentText(const orvane::base::Context& ctx, orvane::agent::Agent& agent,
                           const std::string& prompt);

}  // namespace quillet::ai

#endif  // QUILLET_SRC_AI_RUN_H_
