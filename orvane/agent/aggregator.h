// Folds the deltas of one provider call into the assistant message the run
// records.
#ifndef ORVANE_AGENT_AGGREGATOR_H_
#define ORVANE_AGENT_AGGREGATOR_H_

#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/types/types.h"

namespace orvane::agent {

// One aggregator serves one provider call. Text blocks and tool calls are
// tracked independently (one of each may be open); blocks are recorded in
// the order they complete. Argument fragments are collected but never
// parsed: a call's arguments come from its ToolCallEndDelta.
class DefaultAggregator {
 public:
  // Folds in one delta; kinds other than text and tool-call deltas are
  // ignored, as are ends without an open block.
  void Push(const types::Delta& d);

  // The message so far: the completed blocks, then the open text block when
  // it has text (an open tool call is left out); nullopt without blocks.
  std::optional<types::AssistantMessage> Message() const;

 private:
  std::vector<types::AssistantContent> content_blocks_;
  std::string text_buf_;
  bool in_text_ = false;
  std::string tool_id_;
  std::string tool_name_;
  std::string args_buf_;
  bool in_tool_ = false;
};

inline DefaultAggregator NewDefaultAggregator() { return DefaultAggregator(); }

}  // namespace orvane::agent

#endif  // ORVANE_AGENT_AGGREGATOR_H_
