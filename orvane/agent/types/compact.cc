/*
 * Shortens a message list by a strategy picked from the configuration: no change, a window of
 * recent messages, or a summary in place of the middle. The two that shorten build a new list that
 * starts with the original first message and ends with the latest ones, and return the input as it
 * is when there is nothing to drop.
 */
#include "orvane/agent/types/compact.h"

#include <algorithm>

namespace orvane::agent::types {

// Names must match exactly; any other text, including an empty one, turns compaction off.
std::shared_ptr<Compactor> CompactConfig::ToCompactor() const {
  if (Strategy == CompactSummarize) return NewSummarizeCompactor(Threshold);
  if (Strategy == CompactSlidingWindow) return NewSlidingWindowCompactor(WindowSize);
  return std::make_shared<NoopCompactor>();
}

base::Result<std::vector<Message>> NoopCompactor::Compact(const base::Context&,
                                                          const std::vector<Message>& messages,
                                                          const std::shared_ptr<Provider>&) {
  return messages;
}

base::Result<std::vector<Message>> SlidingWindowCompactor::Compact(
    const base::Context&, const std::vector<Message>& messages, const std::shared_ptr<Provider>&) {
  // Clamped before the cast, since a negative int would become a huge size and keep every message.
  const std::size_t window = static_cast<std::size_t>(std::max(WindowSize, 0));
  // Also covers the empty list. Past this point at least one message is dropped and the tail
  // cannot overlap the first message: window 3 of 10 keeps 1, 8, 9 and 10.
  if (window + 1 >= messages.size()) return messages;
  std::vector<Message> out;
  out.reserve(window + 1);
  out.push_back(messages.front());
  out.insert(out.end(), messages.end() - static_cast<std::ptrdiff_t>(window), messages.end());
  return out;
}

base::Result<std::vector<Message>> SummarizeCompactor::Compact(
    const base::Context& ctx, const std::vector<Message>& messages,
    const std::shared_ptr<Provider>& provider) {
  const std::size_t len = messages.size();
  // A negative threshold skips this test, because its cast would be huge; every length then counts
  // as too long.
  if (Threshold >= 0 && len <= static_cast<std::size_t>(Threshold)) return messages;
  if (len == 0) return messages;
  // Needs the empty check above, as len - 1 would wrap around at zero.
  const std::size_t keep_last = std::min<std::size_t>(4, len - 1);
  // Everything after the first message and before the last keep_last.
  const std::size_t first = 1, end = len - keep_last;
  // With 5 messages the last four start right after the first, so there is no middle; with 6, the
  // middle is the second message alone.
  if (end <= first || provider == nullptr) return messages;

  std::vector<Message> middle(messages.begin() + first, messages.begin() + end);
  std::vector<Message> request = {NewSystemMessage(kSummarizeInstruction),
                                  NewUserMessage(MessagesToText(middle))};
  auto stream = provider->ChatStream(ctx, request, {});
  if (!stream) return messages;
  std::string summary;
  // Read to the closure: the provider's task must be able to finish.
  while (auto d = stream->Receive()) {
    // Other kinds, errors included, are read and dropped.
    if (const auto* t = std::get_if<TextContentDelta>(&*d)) summary += t->Content;
  }
  std::vector<Message> out;
  out.reserve(2 + keep_last);
  out.push_back(messages.front());
  out.push_back(NewUserMessage(kSummaryPrefix + summary));
  out.insert(out.end(), messages.begin() + end, messages.end());
  return out;
}

std::shared_ptr<SlidingWindowCompactor> NewSlidingWindowCompactor(int window_size) {
  return std::make_shared<SlidingWindowCompactor>(window_size);
}

std::shared_ptr<SummarizeCompactor> NewSummarizeCompactor(int threshold) {
  return std::make_shared<SummarizeCompactor>(threshold);
}

}  // namespace orvane::agent::types
