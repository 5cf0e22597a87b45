// The conversation tree: every message of a conversation is a node, and a
// node's parent is the message before it. Alternatives (edits, explicit
// branches, rewinds, feedback) are siblings, so every attempt is kept.
// Named branches point at tip nodes; nothing is ever deleted.
//
// Invariants: one root (empty ParentID, depth 0, a system message) that is
// never replaced, edited or archived; every other node is listed once in its
// parent's children, in the order of addition, at its parent's depth plus
// one; nothing is added under an archived or feedback node (UpdateUserMessage
// adds a sibling and does not look at the parent); every branch names an
// existing node; a node's BranchID never changes.
//
// Thread safety: one reader-writer lock per tree; every operation takes it.
// Nodes are returned as copies, so callers never observe later changes.
#ifndef ORVANE_AGENT_TREE_TREE_H_
#define ORVANE_AGENT_TREE_TREE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/agent/types/types.h"
#include "orvane/base/error.h"

namespace orvane::agent::tree {

inline const base::Error ErrNodeNotFound = base::Error::Sentinel("node not found");
inline const base::Error ErrBranchNotFound = base::Error::Sentinel("branch not found");
inline const base::Error ErrCheckpointNotFound = base::Error::Sentinel("checkpoint not found");
inline const base::Error ErrNodeArchived = base::Error::Sentinel("node is archived");
inline const base::Error ErrNodeIsLeaf =
    base::Error::Sentinel("node is a permanent leaf and cannot have children");
inline const base::Error ErrRootImmutable = base::Error::Sentinel("root node is immutable");
inline const base::Error ErrInvalidBranchPoint = base::Error::Sentinel("invalid branch point");

// The branch a new tree starts with.
inline constexpr char kMainBranch[] = "main";

class Tree;

// Configures a tree while New builds it.
using Option = std::function<void(Tree&)>;
// Logs every added node to `wal` (see AddChild).
Option WithWAL(std::shared_ptr<types::WAL> wal);
// Keeps `store` with the tree; no operation consults it.
Option WithStore(std::shared_ptr<types::Store> store);

// One message of a flattened branch with its place in the tree.
struct AnnotatedMessage {
  types::Message Message;
  types::NodeID NodeID;
  types::TreePath Path;
  int Depth = 0;
  types::BranchID BranchID;  // the branch the node was created on
  types::NodeState State = types::NodeActive;
};

enum DiffOp : int { DiffAdded = 0, DiffRemoved = 1 };

struct NodeDiff {
  DiffOp Op = DiffAdded;
  types::NodeID NodeID;
  types::TreePath Path;
  types::Message Message;
  int Depth = 0;
};

struct TreeDiff {
  types::NodeID CommonAncestor;
  std::vector<types::NodeID> CommonPath;  // root first
  std::vector<NodeDiff> Added;
  std::vector<NodeDiff> Removed;
};

// Options of Tree::Compact.
struct CompactOpts {
  // The branch is compacted only when its messages count more tokens.
  std::int64_t MaxTokens = 0;
  // When set, nodes on the path of any other branch are never summarized.
  bool PreserveShared = false;
};

// The text in front of the summary in the node that Compact puts in place of
// the nodes it summarizes.
inline constexpr char kCompactSummaryPrefix[] = "Summary of previous conversation: ";

class Tree {
 public:
  // A tree whose root holds `root`, with branch "main" at the root and
  // active. Options run before the root is made; the root is not logged.
  // Never fails today; the result leaves room for options that can.
  static base::Result<std::shared_ptr<Tree>> New(types::SystemMessage root,
                                                 std::vector<Option> options = {});

  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  types::Node Root() const;
  // The node with identifier `id` (ErrNodeNotFound otherwise).
  base::Result<types::Node> Lookup(const types::NodeID& id) const;

  types::BranchID Active() const;
  // Makes `branch` active; ErrBranchNotFound leaves the active branch as is.
  base::Status SetActive(const types::BranchID& branch);
  // The node `branch` points at.
  base::Result<types::Node> Tip(const types::BranchID& branch) const;
  // A copy of the branch map.
  std::map<types::BranchID, types::NodeID> Branches() const;

  // The children in order of addition, archived and feedback ones included.
  base::Result<std::vector<types::Node>> Children(const types::NodeID& id) const;
  // Identifiers from the root down to `id`; empty for the empty identifier.
  base::Result<std::vector<types::NodeID>> Path(const types::NodeID& id) const;
  // The child index taken at each step below the root.
  base::Result<types::TreePath> NodePath(const types::NodeID& id) const;

  // Adds `m` under `parent` on the parent's branch, which then points at the
  // new node (whether or not the parent was its tip). Refuses archived
  // (ErrNodeArchived) and feedback (ErrNodeIsLeaf) parents. With a log
  // attached, the node is logged first and not added when logging fails.
  base::Result<types::Node> AddChild(const types::NodeID& parent, types::Message m);
  // Adds a feedback node (a permanent leaf) under `target` on a new branch
  // "feedback-xxxxxxxx"; the target's branch does not move.
  base::Result<types::Node> AddFeedback(const types::NodeID& target, types::Message m);
  // Every feedback node, in no particular order.
  std::vector<types::Node> Feedback() const;
  // Adds `m` under `from` on a new branch named `name` (or "name-xxxxxxxx"
  // when taken). Returns the name used and the node. The active branch stays.
  base::Result<std::pair<types::BranchID, types::Node>> Branch(const types::NodeID& from,
                                                               const types::BranchID& name,
                                                               types::Message m);
  // Adds `u` as a sibling of user-message node `id` on a new branch
  // "edit-xxxxxxxx"; `id` itself is unchanged.
  base::Result<std::pair<types::BranchID, types::Node>> UpdateUserMessage(const types::NodeID& id,
                                                                          types::UserMessage u);

  // Archives `id` (and, recursively, its subtree, depth first). Branches are
  // not touched. The root cannot be archived. A recursive walk that meets a
  // missing child stops there and keeps what it changed.
  base::Status Archive(const types::NodeID& id, const std::string& archived_by, bool recursive);
  // Makes `id` (and, recursively, its subtree) active whatever its state.
  base::Status Restore(const types::NodeID& id, bool recursive);

  // Remembers the tip of `branch` under `name`; names need not be unique.
  base::Result<types::CheckpointID> Checkpoint(const types::BranchID& branch,
                                               const std::string& name);
  // Opens branch "rewind-<name>-xxxxxxxx" at the checkpoint's node. No node
  // is created and the active branch does not change.
  base::Result<types::BranchID> Rewind(const types::CheckpointID& id);

  // The messages from the root to `id`, archived nodes left out.
  base::Result<std::vector<types::Message>> Flatten(const types::NodeID& id) const;
  base::Result<std::vector<types::Message>> FlattenBranch(const types::BranchID& branch) const;
  base::Result<std::vector<AnnotatedMessage>> FlattenAnnotated(const types::NodeID& id) const;
  base::Result<std::vector<AnnotatedMessage>> FlattenBranchAnnotated(
      const types::BranchID& branch) const;
  // What lies on each side after the common beginning of the two paths.
  base::Result<TreeDiff> Diff(const types::NodeID& from, const types::NodeID& to) const;
  base::Result<TreeDiff> DiffBranches(const types::BranchID& a, const types::BranchID& b) const;

  // The whole tree as one JSON document: "nodes" (each message role-tagged,
  // each block in a typed envelope; file bytes are not written), "children",
  // "root_id", "branches", "active" and, when there are any, "checkpoints".
  // Timestamps are RFC 3339 in UTC with nanoseconds. Fails only when a
  // message has no JSON form ("marshal message for node <id>: <cause>").
  base::Result<std::string> MarshalJSON() const;
  // Replaces the whole content of the tree with the document's. Errors: the
  // codec's (syntax and type errors, returned as they are); "node <id>: ..."
  // around "unknown role: <role>", "unknown <family> content type: <tag>" or
  // a block that does not decode; a node whose parent is missing (testing as
  // ErrNodeNotFound) or whose parent links form a cycle. On any error the
  // tree keeps its previous content. Dangling branches and children, a
  // missing root or an unknown active branch are accepted; they surface as
  // the usual errors of the operations that meet them. An attached log or
  // store is kept and not told.
  base::Status UnmarshalJSON(std::string_view data);

  // Shortens `branch` for good when its messages (archived nodes left out)
  // count more than opts.MaxTokens: the older half (at least one) of its
  // active, non-root nodes (with PreserveShared, only those on no other
  // branch's path) is summarized by `provider` into one compacted node, the
  // nodes after them are copied behind it onto a new branch
  // "compact-<branch>-xxxxxxxx", which becomes active and is returned.
  // Nothing is removed; the old branch is unchanged. Returns `branch` itself
  // when nothing was done. Errors: ErrBranchNotFound; the path's errors;
  // "counting tokens: <cause>"; "summarization: <cause>" when the summary
  // request cannot be started (the tree is then unchanged). A summary stream
  // that fails midway still gives a summary node with the text that came.
  // Holds the exclusive lock throughout, the model call included; the
  // additions are not logged.
  base::Result<types::BranchID> Compact(const base::Context& ctx, const types::BranchID& branch,
                                        types::Provider& provider, types::Tokenizer& tokenizer,
                                        const CompactOpts& opts);

 private:
  struct Content;
  // Decodes and checks a tree document without touching the tree.
  static base::Result<Content> decode(std::string_view data);

  friend Option WithWAL(std::shared_ptr<types::WAL> wal);
  friend Option WithStore(std::shared_ptr<types::Store> store);
  Tree() = default;

  // Unlocked variants; the caller holds the lock.
  base::Result<const types::Node*> lookup(const types::NodeID& id) const;
  base::Result<std::vector<types::NodeID>> path(const types::NodeID& id) const;
  base::Result<types::TreePath> nodePath(const types::NodeID& id) const;
  base::Result<types::Node> tip(const types::BranchID& branch) const;
  base::Result<std::vector<types::Message>> flatten(const types::NodeID& id) const;
  base::Result<std::vector<AnnotatedMessage>> flattenAnnotated(const types::NodeID& id) const;
  base::Result<TreeDiff> diff(const types::NodeID& from, const types::NodeID& to) const;
  base::Status checkCanHaveChildren(const types::Node& n) const;
  types::Node newNode(const types::Node& parent, types::Message m, types::NodeState state,
                      types::BranchID branch) const;
  base::Status logNode(const types::Node& n);
  void insert(types::Node n);
  base::Status archiveLocked(const types::NodeID& id, const std::string& by, bool recursive,
                             types::Timestamp now);
  base::Status restoreLocked(const types::NodeID& id, bool recursive, types::Timestamp now);

  mutable std::shared_mutex mu_;
  std::unordered_map<types::NodeID, types::Node> nodes_;
  std::unordered_map<types::NodeID, std::vector<types::NodeID>> children_;
  types::NodeID root_id_;
  std::map<types::BranchID, types::NodeID> branches_;
  types::BranchID active_;
  std::map<types::CheckpointID, types::Checkpoint> checkpoints_;
  std::shared_ptr<types::WAL> wal_;
  std::shared_ptr<types::Store> store_;
};

// The eight-hex-digit suffix of generated branch names.
std::string BranchSuffix();

}  // namespace orvane::agent::tree

#endif  // ORVANE_AGENT_TREE_TREE_H_
