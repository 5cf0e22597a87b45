// Compaction of a branch: the older half of its eligible nodes is replaced
// on a new branch by one summary node written by a model, and the nodes
// after them are copied behind it. Nothing is removed from the tree.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "orvane/agent/tree/tree.h"

namespace orvane::agent::tree {

using types::BranchID;
using types::Message;
using types::Node;
using types::NodeID;

base::Result<BranchID> Tree::Compact(const base::Context& ctx, const BranchID& branch,
                                     types::Provider& provider, types::Tokenizer& tokenizer,
                                     const CompactOpts& opts) {
  std::unique_lock lock(mu_);
  auto tip = branches_.find(branch);
  if (tip == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, branch));
  auto p = path(tip->second);
  if (!p) return base::Fail(p.error());
  const std::vector<NodeID>& ids = *p;
  std::vector<const Node*> nodes;
  nodes.reserve(ids.size());
  std::vector<Message> messages;
  for (const auto& id : ids) {
    const Node* n = &nodes_.find(id)->second;  // path() saw every node
    nodes.push_back(n);
    if (n->State != types::NodeArchived) messages.push_back(n->Message);
  }

  auto count = tokenizer.CountTokens(ctx, messages);
  if (!count) {
    return base::Fail(base::Wrap(count.error(), "counting tokens"));
  }
  if (*count <= opts.MaxTokens) return branch;

  std::unordered_set<NodeID> shared;
  if (opts.PreserveShared) {
    for (const auto& [name, other_tip] : branches_) {
      if (name == branch) continue;
      auto other = path(other_tip);
      if (!other) continue;  // a branch whose path cannot be built protects nothing
      shared.insert(other->begin(), other->end());
    }
  }

  // Positions in the path of the nodes that may be summarized.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (nodes[i]->State != types::NodeActive) continue;
    if (opts.PreserveShared && shared.contains(nodes[i]->ID)) continue;
    candidates.push_back(i);
  }
  if (candidates.empty()) return branch;
  const std::size_t take = std::max<std::size_t>(1, candidates.size() / 2);
  std::vector<Message> summarized;
  std::vector<NodeID> summary_of;
  summarized.reserve(take);
  summary_of.reserve(take);
  for (std::size_t k = 0; k < take; ++k) {
    summarized.push_back(nodes[candidates[k]]->Message);
    summary_of.push_back(nodes[candidates[k]]->ID);
  }

  std::vector<Message> request = {types::NewSystemMessage(types::kSummarizeInstruction),
                                  types::NewUserMessage(types::MessagesToText(summarized))};
  auto stream = provider.ChatStream(ctx, request, {});
  if (!stream) {
    return base::Fail(base::Wrap(stream.error(), "summarization"));
  }
  std::string summary;
  // Read to the closure, error deltas included: the provider closes the
  // stream when the context is cancelled, and its task must finish.
  while (auto d = stream->Receive()) {
    if (const auto* t = std::get_if<types::TextContentDelta>(&*d)) summary += t->Content;
  }

  const auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const BranchID name = fmt::format("compact-{}-{}", branch, BranchSuffix());
  const Node& first = *nodes[candidates.front()];
  const std::size_t last = candidates[take - 1];

  // The nodes after the last summarized one, archived ones included, each
  // chained behind the previous copy.
  std::vector<Node> copies;
  for (std::size_t i = last + 1; i < nodes.size(); ++i) {
    const Node& src = *nodes[i];
    Node c;
    c.Message = src.Message;
    c.State = types::NodeActive;
    c.Version = 1;
    c.Depth = src.Depth;  // kept, not recomputed
    c.BranchID = name;
    c.CreatedAt = src.CreatedAt;
    c.UpdatedAt = now;
    copies.push_back(std::move(c));
  }

  Node s;
  s.ID = types::NewID();
  s.ParentID = first.ParentID;
  s.Message = types::NewUserMessage(kCompactSummaryPrefix + summary);
  s.State = types::NodeCompacted;
  s.Version = 1;
  s.Depth = first.Depth;
  s.BranchID = name;
  s.CreatedAt = s.UpdatedAt = now;
  s.SummaryOf = std::move(summary_of);
  NodeID prev = s.ID;
  insert(std::move(s));
  for (auto& c : copies) {
    c.ID = types::NewID();
    c.ParentID = prev;
    prev = c.ID;
    insert(std::move(c));
  }
  // insert() has pointed the new branch at each addition in turn, so it
  // ends at the last copy (or the summary node).
  active_ = name;
  return name;
}

}  // namespace orvane::agent::tree
