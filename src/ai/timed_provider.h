// A limit on every model request. A server that accepts a request and never
// answers, or stops in the middle of an answer, would otherwise hold an AI
// command for as long as the connection stays open.
//
// WithRequestLimit wraps a provider so that each call (ChatStream or
// ChatStreamWithSchema) runs under its own deadline, `limit` after the call
// starts; the caller's context still cancels it earlier. A call the
// deadline cuts short ends with one ErrorDelta (or fails at once, when the
// provider fails before streaming) whose error reads
//
//   provider <name> (model <model>): request timed out after <limit> without
//   a complete answer; the limit is timeouts.ai_request in config.yaml
//
// also where the provider itself would only have closed its stream early.
// Everything else passes through unchanged: the deltas, their order, the
// provider's name, its content support and its structured output.
#ifndef QUILLET_SRC_AI_TIMED_PROVIDER_H_
#define QUILLET_SRC_AI_TIMED_PROVIDER_H_

#include <chrono>
#include <memory>
#include <string>

#include "orvane/agent/types/provider.h"
#include "orvane/base/error.h"

namespace quillet::ai {

// Identifies the timeout error of a wrapped provider (Is()).
inline const orvane::base::Error ErrRequestTimedOut = orvane::base::Error::Sentinel("model request timed out");

std::shared_ptr<orvane::agent::types::Provider> WithRequestLimit(
    std::shared_ptr<orvane::agent::types::Provider> provider, std::string model, std::chrono::milliseconds limit);

}  // namespace quillet::ai

#endif  // QUILLET_SRC_AI_TIMED_PROVIDER_H_
