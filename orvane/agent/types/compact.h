// Compactors: shorten the message list sent to a provider. They work on
// lists only and never touch a tree, so the full history stays recorded.
#ifndef ORVANE_AGENT_TYPES_COMPACT_H_
#define ORVANE_AGENT_TYPES_COMPACT_H_

#include <memory>
#include <vector>

#include "orvane/agent/types/message.h"
#include "orvane/agent/types/provider.h"

namespace orvane::agent::types {

// The instruction of every summary request.
inline constexpr char kSummarizeInstruction[] =
    "Summarize the following conversation concisely, preserving key facts and decisions.";
// The text in front of the summary that replaces the middle of a list.
inline constexpr char kSummaryPrefix[] = "Previous conversation summary: ";

// Returns its input unchanged.
class NoopCompactor : public Compactor {
 public:
  base::Result<std::vector<Message>> Compact(const base::Context& ctx,
                                             const std::vector<Message>& messages,
                                             const std::shared_ptr<Provider>& provider) override;
};

// Keeps the first message and the last WindowSize messages. A negative
// window counts as zero.
class SlidingWindowCompactor : public Compactor {
 public:
  explicit SlidingWindowCompactor(int window_size) : WindowSize(window_size) {}
  base::Result<std::vector<Message>> Compact(const base::Context& ctx,
                                             const std::vector<Message>& messages,
                                             const std::shared_ptr<Provider>& provider) override;
  const int WindowSize;
};

// Once the list is longer than Threshold, replaces everything between the
// first message and the last four by one user message holding a summary
// written by the provider. Never fails: a summary request that cannot be
// started leaves the list unchanged, and a summary stream that fails midway
// gives whatever text arrived.
class SummarizeCompactor : public Compactor {
 public:
  explicit SummarizeCompactor(int threshold) : Threshold(threshold) {}
  base::Result<std::vector<Message>> Compact(const base::Context& ctx,
                                             const std::vector<Message>& messages,
                                             const std::shared_ptr<Provider>& provider) override;
  const int Threshold;
};

std::shared_ptr<SlidingWindowCompactor> NewSlidingWindowCompactor(int window_size);
std::shared_ptr<SummarizeCompactor> NewSummarizeCompactor(int threshold);

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_COMPACT_H_
