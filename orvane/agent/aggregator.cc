/*
 * Folds text and tool-call deltas into content blocks through two independent open-block states,
 * each switched on by a start and off by an end. Push appends a block once its end arrives, and
 * Message builds its result from copies, so calling it midway leaves the folding undisturbed.
 */
#include "orvane/agent/aggregator.h"

namespace orvane::agent {

void DefaultAggregator::Push(const types::Delta& d) {
  using namespace types;
  if (std::holds_alternative<TextStartDelta>(d)) {
    in_text_ = true;
    // A start while text is open discards what was collected and records no block for it.
    text_buf_.clear();
  } else if (const auto* c = std::get_if<TextContentDelta>(&d)) {
    if (in_text_) text_buf_ += c->Content;
  } else if (std::holds_alternative<TextEndDelta>(d)) {
    if (in_text_) {
      content_blocks_.emplace_back(TextContent{std::move(text_buf_)});
      // A moved-from string has an unspecified value, so it is emptied explicitly.
      text_buf_.clear();
      in_text_ = false;
    }
  } else if (const auto* s = std::get_if<ToolCallStartDelta>(&d)) {
    in_tool_ = true;
    tool_id_ = s->ID;
    tool_name_ = s->Name;
    args_buf_.clear();
  } else if (const auto* a = std::get_if<ToolCallArgumentDelta>(&d)) {
    if (in_tool_) args_buf_ += a->Content;
  } else if (const auto* e = std::get_if<ToolCallEndDelta>(&d)) {
    if (in_tool_) {
      content_blocks_.emplace_back(ToolUseContent{tool_id_, tool_name_, e->Arguments});
      in_tool_ = false;
    }
  }
}

std::optional<types::AssistantMessage> DefaultAggregator::Message() const {
  types::AssistantMessage m{content_blocks_};
  if (in_text_ && !text_buf_.empty()) m.Content.emplace_back(types::TextContent{text_buf_});
  if (m.Content.empty()) return std::nullopt;
  return m;
}

}  // namespace orvane::agent
