#include "src/ai/run.h"

#include <variant>
#include <vector>

namespace quillet::ai {

namespace types = orvane::agent::types;

std::optional<base::Error> runFailure(const RunOutput& run) {
  const auto& failure = run.error ? run.error : run.stream_error;
  if (!failure) return std::nullopt;
  // The failure's own text and chain, so that its causes and sentinels stay
  // reachable; the run's sentinel is matched besides.
  return base::Error::Make(failure->message(), &*failure, &ErrRunFailed, nullptr);
}

RunOutput collectAgentText(const orvane::base::Context& ctx, orvane::agent::Agent& agent,
                           const std::string& prompt) {
  std::vector<types::Message> input;
  input.emplace_back(types::UserMessage{{types::TextContent{prompt}}});
  auto stream = agent.Invoke(ctx, std::move(input));
  RunOutput out;
  // An ErrorDelta does not end the loop; reading goes on until the stream closes.
  while (auto d = stream->Deltas().Receive()) {
    if (const auto* text = std::get_if<types::TextContentDelta>(&*d)) {
      out.text += text->Content;
    } else if (const auto* failure = std::get_if<types::ErrorDelta>(&*d); failure && !out.stream_error) {
      out.stream_error = failure->Error;
    }
  }
  if (auto st = stream->Wait(); !st) out.error = st.error();
  return out;
}

}  // namespace quillet::ai
