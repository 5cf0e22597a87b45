// Deltas: the events streamed by providers and by agent runs.
//
// Providers produce the first eight kinds; the agent produces the others and
// relays provider deltas to its consumer. Deltas are immutable values; a
// delta belongs to whoever receives it.
#ifndef ORVANE_AGENT_TYPES_DELTA_H_
#define ORVANE_AGENT_TYPES_DELTA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/agent/types/json.h"
#include "orvane/agent/types/message.h"
#include "orvane/agent/types/tool_def.h"
#include "orvane/base/channel.h"
#include "orvane/base/error.h"

namespace orvane::agent::types {

struct Delta;

// A text block begins.
struct TextStartDelta {};
// The next piece of the current text block.
struct TextContentDelta {
  std::string Content;
};
// The current text block is complete.
struct TextEndDelta {};
// A tool-call block begins.
struct ToolCallStartDelta {
  std::string ID;
  std::string Name;
};
// The next fragment of the call's arguments, raw JSON text (display only).
struct ToolCallArgumentDelta {
  std::string Content;
};
// The tool call is complete; Arguments are absent when none came or the
// text did not parse.
struct ToolCallEndDelta {
  std::optional<JSONObject> Arguments;
};
// Token usage. Providers send counts with Latency zero; the agent sends one
// per provider call with the measured latency.
struct UsageDelta {
  std::int64_t PromptTokens = 0;
  std::int64_t CompletionTokens = 0;
  std::int64_t TotalTokens = 0;
  Duration Latency{0};
};
// A failure.
struct ErrorDelta {
  base::Error Error;
};
// The last delta of a run (agent only).
struct DoneDelta {};
// A tool call starts executing.
struct ToolExecStartDelta {
  std::string ToolCallID;
  std::string Name;
};
// One delta of a delegated sub-agent's stream, relayed under the parent's
// call. Inner is never null.
struct ToolExecDelta {
  std::string ToolCallID;
  std::shared_ptr<const Delta> Inner;
};
// A tool call finished.
struct ToolExecEndDelta {
  std::string ToolCallID;
  std::string Result;
  std::string Error;
};
// A marked tool waits for approval.
struct MarkerDelta {
  std::string ToolCallID;
  std::string ToolName;
  std::optional<JSONObject> Arguments;
  std::vector<Marker> Markers;
};

using DeltaVariant =
    std::variant<TextStartDelta, TextContentDelta, TextEndDelta, ToolCallStartDelta,
                 ToolCallArgumentDelta, ToolCallEndDelta, UsageDelta, ErrorDelta, DoneDelta,
                 ToolExecStartDelta, ToolExecDelta, ToolExecEndDelta, MarkerDelta>;

// The closed family of deltas. It is a std::variant: use std::get_if,
// std::holds_alternative or std::visit.
struct Delta : DeltaVariant {
  using DeltaVariant::DeltaVariant;
  using DeltaVariant::operator=;
};

// The kind's name, such as "TextContentDelta" (for logs and test output).
std::string_view DeltaName(const Delta& d);

// A delta stream: a bounded queue with one producer, which closes it, and
// one consumer, which reads until it is closed.
using DeltaStream = base::Channel<Delta>;

// The capacity of a provider call's delta stream.
inline constexpr std::size_t kProviderStreamCapacity = 64;

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_DELTA_H_
