// Records of the conversation tree and its persistence interfaces.
#ifndef ORVANE_AGENT_TYPES_TREE_RECORDS_H_
#define ORVANE_AGENT_TYPES_TREE_RECORDS_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent/types/id.h"
#include "orvane/agent/types/message.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::types {

enum NodeState : int { NodeActive = 0, NodeArchived = 1, NodeCompacted = 2, NodeFeedback = 3 };

struct Node {
  NodeID ID;
  NodeID ParentID;  // empty for the root
  types::Message Message;
  NodeState State = NodeActive;
  std::uint64_t Version = 1;  // 1 at creation, +1 on every later change
  int Depth = 0;              // 0 for the root
  types::BranchID BranchID;   // the branch the node was created on
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
  std::optional<Timestamp> ArchivedAt;  // present only while archived
  std::string ArchivedBy;
  std::vector<NodeID> SummaryOf;  // for a summary node: the nodes it stands for

  bool operator==(const Node&) const = default;
};

// The child index taken at each step from the root; the root's path is empty.
struct TreePath {
  TreePath() = default;
  TreePath(std::initializer_list<int> indices) : Indices(indices) {}
  explicit TreePath(std::vector<int> indices) : Indices(std::move(indices)) {}

  std::vector<int> Indices;

  // The indices joined by "/" ("0/2/1"); empty for the empty path.
  std::string String() const;
  // Without the last index; a path of fewer than two indices gives the
  // empty path.
  TreePath Parent() const;
  // Strictly shorter than `other` and equal to its beginning.
  bool IsAncestorOf(const TreePath& other) const;

  bool operator==(const TreePath&) const = default;
};

struct Checkpoint {
  CheckpointID ID;
  BranchID Branch;
  types::NodeID NodeID;  // the branch tip when it was taken
  std::string Name;
  Timestamp CreatedAt;
  bool operator==(const Checkpoint&) const = default;
};

using TxOpKind = std::string;
inline const TxOpKind TxOpAddNode = "add_node";

// One logged operation.
struct TxOp {
  TxOpKind Kind;
  types::NodeID NodeID;
  types::NodeID ParentID;
  std::optional<types::Node> Node;
  types::BranchID BranchID;
  types::NodeID TipID;
  std::optional<types::Checkpoint> Checkpoint;
};

// A write-ahead log. The tree calls it under its exclusive lock, so the calls
// of one tree are strictly sequential.
class WAL {
 public:
  virtual ~WAL() = default;
  virtual base::Result<TxID> Begin(const base::Context& ctx) = 0;
  virtual base::Status Append(const base::Context& ctx, const TxID& tx, const TxOp& op) = 0;
  virtual base::Status Commit(const base::Context& ctx, const TxID& tx) = 0;
  virtual base::Status Abort(const base::Context& ctx, const TxID& tx) = 0;
  // The transactions still open.
  virtual base::Result<std::vector<TxID>> Recover(const base::Context& ctx) = 0;
  // The operations of one transaction.
  virtual base::Result<std::vector<TxOp>> Replay(const base::Context& ctx, const TxID& tx) = 0;
};

// The writes of one store transaction.
class StoreTx {
 public:
  virtual ~StoreTx() = default;
  virtual base::Status SaveNode(const base::Context& ctx, const Node& node) = 0;
  virtual base::Status SaveBranch(const base::Context& ctx, const BranchID& branch,
                                  const NodeID& tip) = 0;
  virtual base::Status SaveCheckpoint(const base::Context& ctx, const Checkpoint& cp) = 0;
};

// What LoadTree returns.
struct StoredTree {
  std::vector<Node> Nodes;
  std::map<BranchID, NodeID> Branches;
};

// Durable storage of a tree. No tree operation consults it; it is kept for
// embedders that attach one.
class Store {
 public:
  virtual ~Store() = default;
  virtual base::Status SaveNode(const base::Context& ctx, const Node& node) = 0;
  virtual base::Result<Node> LoadNode(const base::Context& ctx, const NodeID& id) = 0;
  virtual base::Result<std::vector<Node>> LoadChildren(const base::Context& ctx,
                                                       const NodeID& id) = 0;
  virtual base::Result<std::vector<Node>> LoadPath(const base::Context& ctx, const NodeID& id) = 0;
  virtual base::Result<StoredTree> LoadTree(const base::Context& ctx, const NodeID& root) = 0;
  virtual base::Status SaveBranch(const base::Context& ctx, const BranchID& branch,
                                  const NodeID& tip) = 0;
  virtual base::Result<NodeID> LoadBranch(const base::Context& ctx, const BranchID& branch) = 0;
  virtual base::Result<std::map<BranchID, NodeID>> ListBranches(const base::Context& ctx) = 0;
  virtual base::Status SaveCheckpoint(const base::Context& ctx, const Checkpoint& cp) = 0;
  virtual base::Result<Checkpoint> LoadCheckpoint(const base::Context& ctx,
                                                  const CheckpointID& id) = 0;
  // Runs `fn` inside one transaction and returns its result.
  virtual base::Status Tx(const base::Context& ctx,
                          const std::function<base::Status(StoreTx&)>& fn) = 0;
};

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_TREE_RECORDS_H_
