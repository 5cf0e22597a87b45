/*
 * Builds and changes the conversation tree in memory. Public methods take the tree's lock and then
 * work through unlocked helpers. A helper must not call a public method back, because the shared
 * mutex is not recursive. The methods that add a node share one path: look up and check the
 * existing nodes, build the new one, write it to the log if there is one, and only then link it
 * into the maps. Archiving, restoring, checkpoints and rewinds change memory alone and write
 * nothing to the log.
 */
#include "orvane/agent/tree/tree.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

namespace orvane::agent::tree {

using types::BranchID;
using types::Message;
using types::Node;
using types::NodeID;

namespace {

types::Timestamp now() {
  // The system clock's tick differs between standard libraries, so the reading is converted to
  // nanoseconds explicitly.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

std::string BranchSuffix() { return types::NewID().substr(0, 8); }

Option WithWAL(std::shared_ptr<types::WAL> wal) {
  // The pointer is copied out of the closure, not moved, so one Option can be applied to several
  // trees, which then share the log.
  return [wal = std::move(wal)](Tree& t) { t.wal_ = wal; };
}

Option WithStore(std::shared_ptr<types::Store> store) {
  return [store = std::move(store)](Tree& t) { t.store_ = store; };
}

base::Result<std::shared_ptr<Tree>> Tree::New(types::SystemMessage root, std::vector<Option> options) {
  // The constructor is private, so std::make_shared could not reach it. No lock is taken here
  // because no other thread can see the tree yet.
  std::shared_ptr<Tree> t(new Tree());
  for (const auto& opt : options) opt(*t);
  Node r;
  r.ID = types::NewID();
  r.Message = std::move(root);
  r.State = types::NodeActive;
  r.Version = 1;
  r.Depth = 0;
  r.BranchID = kMainBranch;
  r.CreatedAt = r.UpdatedAt = now();
  // The root's identifier is copied to its other places before the node is moved into the map
  // below.
  t->root_id_ = r.ID;
  t->branches_[kMainBranch] = r.ID;
  t->active_ = kMainBranch;
  t->nodes_.emplace(r.ID, std::move(r));
  return t;
}

// Returns a pointer into the map instead of a copy. It may be used only while the caller holds the
// lock. Adding nodes does not invalidate it, since an unordered_map keeps its elements in place
// when it rehashes.
base::Result<const Node*> Tree::lookup(const NodeID& id) const {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return base::Fail(base::WrapDetail(ErrNodeNotFound, id));
  return &it->second;
}

Node Tree::Root() const {
  std::shared_lock lock(mu_);
  auto it = nodes_.find(root_id_);
  return it == nodes_.end() ? Node{} : it->second;
}

base::Result<Node> Tree::Lookup(const NodeID& id) const {
  std::shared_lock lock(mu_);
  auto n = lookup(id);
  if (!n) return base::Fail(n.error());
  return **n;
}

BranchID Tree::Active() const {
  std::shared_lock lock(mu_);
  return active_;
}

base::Status Tree::SetActive(const BranchID& branch) {
  std::unique_lock lock(mu_);
  if (!branches_.contains(branch)) return base::Fail(base::WrapDetail(ErrBranchNotFound, branch));
  active_ = branch;
  return {};
}

// Resolves in two steps, so the error tells the cases apart: an unknown name gives
// ErrBranchNotFound, while a known name whose node is missing gives ErrNodeNotFound.
base::Result<Node> Tree::tip(const BranchID& branch) const {
  auto it = branches_.find(branch);
  if (it == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, branch));
  auto n = lookup(it->second);
  if (!n) return base::Fail(n.error());
  return **n;
}

base::Result<Node> Tree::Tip(const BranchID& branch) const {
  std::shared_lock lock(mu_);
  return tip(branch);
}

std::map<BranchID, NodeID> Tree::Branches() const {
  std::shared_lock lock(mu_);
  return branches_;
}

base::Result<std::vector<Node>> Tree::Children(const NodeID& id) const {
  std::shared_lock lock(mu_);
  // Separates an unknown node, which is an error, from a node without children, which has no entry
  // in children_ and gives an empty list.
  if (auto n = lookup(id); !n) return base::Fail(n.error());
  std::vector<Node> out;
  auto it = children_.find(id);
  if (it == children_.end()) return out;
  for (const auto& child : it->second) {
    auto c = nodes_.find(child);
    if (c != nodes_.end()) out.push_back(c->second);
  }
  return out;
}

// Climbs the parent links from the node to the root, then reverses what it collected. The loop
// ends only at an empty ParentID, so it relies on the links having no cycle. A missing ancestor
// fails the whole call; no partial path is returned.
base::Result<std::vector<NodeID>> Tree::path(const NodeID& id) const {
  std::vector<NodeID> out;
  if (id.empty()) return out;
  NodeID cur = id;
  for (;;) {
    auto n = lookup(cur);
    if (!n) return base::Fail(n.error());
    out.push_back(cur);
    if ((*n)->ParentID.empty()) break;
    cur = (*n)->ParentID;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

base::Result<std::vector<NodeID>> Tree::Path(const NodeID& id) const {
  std::shared_lock lock(mu_);
  return path(id);
}

base::Result<types::TreePath> Tree::nodePath(const NodeID& id) const {
  auto p = path(id);
  if (!p) return base::Fail(p.error());
  types::TreePath out;
  // Starts at 1 because the root has no position under a parent. For the path root, a, b, where a
  // is the root's first child and b is a's third, the result is {0, 2}. The root itself gives an
  // empty path.
  for (std::size_t i = 1; i < p->size(); ++i) {
    const NodeID& parent = (*p)[i - 1];
    const NodeID& child = (*p)[i];
    auto it = children_.find(parent);
    int index = -1;
    if (it != children_.end()) {
      auto pos = std::find(it->second.begin(), it->second.end(), child);
      if (pos != it->second.end()) index = static_cast<int>(pos - it->second.begin());
    }
    if (index < 0) {
      return base::Fail(base::Errorf("child {} not found in parent {} children", child, parent));
    }
    out.Indices.push_back(index);
  }
  return out;
}

base::Result<types::TreePath> Tree::NodePath(const NodeID& id) const {
  std::shared_lock lock(mu_);
  return nodePath(id);
}

base::Status Tree::checkCanHaveChildren(const Node& n) const {
  if (n.State == types::NodeArchived) return base::Fail(base::WrapDetail(ErrNodeArchived, n.ID));
  if (n.State == types::NodeFeedback) return base::Fail(base::WrapDetail(ErrNodeIsLeaf, n.ID));
  return {};
}

// Only builds the node; nothing refers to it until insert runs, so a caller can drop it when
// logging fails. Depth comes from the parent: under a parent at depth 2 the new node gets 3.
Node Tree::newNode(const Node& parent, Message m, types::NodeState state, BranchID branch) const {
  Node n;
  n.ID = types::NewID();
  n.ParentID = parent.ID;
  n.Message = std::move(m);
  n.State = state;
  n.Version = 1;
  n.Depth = parent.Depth + 1;
  n.BranchID = std::move(branch);
  n.CreatedAt = n.UpdatedAt = now();
  return n;
}

// Writes one node as a transaction of its own, and succeeds at once when no log is attached.
// Callers run it before insert and under the exclusive lock, so nodes are logged in the order in
// which they join the tree.
base::Status Tree::logNode(const Node& n) {
  if (!wal_) return {};
  const base::Context ctx = base::Context::Background();
  auto tx = wal_->Begin(ctx);
  if (!tx) return base::Fail(tx.error());
  types::TxOp op;
  op.Kind = types::TxOpAddNode;
  op.Node = n;
  if (auto appended = wal_->Append(ctx, *tx, op); !appended) {
    (void)wal_->Abort(ctx, *tx);
    return appended;
  }
  return wal_->Commit(ctx, *tx);
}

// Links the node into all three maps, which must change together under the exclusive lock. It
// checks nothing, so the parent must already have been verified. The branch assignment creates the
// branch or moves an existing one to this node.
void Tree::insert(Node n) {
  children_[n.ParentID].push_back(n.ID);
  branches_[n.BranchID] = n.ID;
  // The key is a separate copy, so that it does not refer to a field of the node being moved in
  // the same call.
  NodeID id = n.ID;
  nodes_.insert_or_assign(std::move(id), std::move(n));
}

base::Result<Node> Tree::AddChild(const NodeID& parent, Message m) {
  std::unique_lock lock(mu_);
  auto p = lookup(parent);
  if (!p) return base::Fail(p.error());
  if (auto ok = checkCanHaveChildren(**p); !ok) return base::Fail(ok.error());
  // The new node inherits the parent's BranchID. If main runs root, a, b and a child c is added
  // under a, main then points at c and its path is root, a, c; b stays in the tree as c's sibling.
  Node n = newNode(**p, std::move(m), types::NodeActive, (*p)->BranchID);
  if (auto logged = logNode(n); !logged) return base::Fail(logged.error());
  insert(n);
  return n;
}

base::Result<Node> Tree::AddFeedback(const NodeID& target, Message m) {
  std::unique_lock lock(mu_);
  auto t = lookup(target);
  if (!t) return base::Fail(t.error());
  if (auto ok = checkCanHaveChildren(**t); !ok) return base::Fail(ok.error());
  Node n = newNode(**t, std::move(m), types::NodeFeedback, "feedback-" + BranchSuffix());
  if (auto logged = logNode(n); !logged) return base::Fail(logged.error());
  insert(n);
  return n;
}

std::vector<Node> Tree::Feedback() const {
  std::shared_lock lock(mu_);
  std::vector<Node> out;
  for (const auto& [id, n] : nodes_) {
    if (n.State == types::NodeFeedback) out.push_back(n);
  }
  return out;
}

base::Result<std::pair<BranchID, Node>> Tree::Branch(const NodeID& from, const BranchID& name,
                                                     Message m) {
  std::unique_lock lock(mu_);
  auto f = lookup(from);
  if (!f) return base::Fail(f.error());
  if (auto ok = checkCanHaveChildren(**f); !ok) return base::Fail(ok.error());
  // Without the suffix, insert would move the existing branch of that name to the new node instead
  // of opening another.
  BranchID chosen = branches_.contains(name) ? fmt::format("{}-{}", name, BranchSuffix()) : name;
  Node n = newNode(**f, std::move(m), types::NodeActive, chosen);
  if (auto logged = logNode(n); !logged) return base::Fail(logged.error());
  insert(n);
  return std::pair{chosen, n};
}

base::Result<std::pair<BranchID, Node>> Tree::UpdateUserMessage(const NodeID& id,
                                                                types::UserMessage u) {
  std::unique_lock lock(mu_);
  auto x = lookup(id);
  if (!x) return base::Fail(x.error());
  if ((*x)->ParentID.empty()) return base::Fail(base::WrapDetail(ErrRootImmutable, "cannot update root"));
  if ((*x)->Message.As<types::UserMessage>() == nullptr) {
    return base::Fail(base::WrapDetail(ErrInvalidBranchPoint, "node is not a user message"));
  }
  auto p = lookup((*x)->ParentID);
  if (!p) return base::Fail(p.error());
  BranchID name = "edit-" + BranchSuffix();
  // The node is built from the edited message's parent, so it has the same depth as the original.
  // Replies below the original are not carried over; the new branch ends at the edited message.
  Node n = newNode(**p, Message(std::move(u)), types::NodeActive, name);
  if (auto logged = logNode(n); !logged) return base::Fail(logged.error());
  insert(n);
  return std::pair{name, n};
}

// Changes the node before its children and passes the same time down, so one call stamps the whole
// subtree alike. A node that is already archived is stamped again and its Version still rises.
base::Status Tree::archiveLocked(const NodeID& id, const std::string& by, bool recursive,
                                 types::Timestamp at) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return base::Fail(base::WrapDetail(ErrNodeNotFound, id));
  Node& n = it->second;
  n.State = types::NodeArchived;
  n.ArchivedAt = at;
  n.UpdatedAt = at;
  n.ArchivedBy = by;
  ++n.Version;
  if (!recursive) return {};
  auto c = children_.find(id);
  if (c == children_.end()) return {};
  for (const auto& child : c->second) {
    if (auto ok = archiveLocked(child, by, true, at); !ok) return ok;
  }
  return {};
}

base::Status Tree::Archive(const NodeID& id, const std::string& archived_by, bool recursive) {
  std::unique_lock lock(mu_);
  auto x = lookup(id);
  if (!x) return base::Fail(x.error());
  if ((*x)->ParentID.empty()) {
    return base::Fail(base::WrapDetail(ErrRootImmutable, "cannot archive root"));
  }
  return archiveLocked(id, archived_by, recursive, now());
}

// Every node the walk reaches becomes active, including those archived separately before the
// subtree was.
base::Status Tree::restoreLocked(const NodeID& id, bool recursive, types::Timestamp at) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return base::Fail(base::WrapDetail(ErrNodeNotFound, id));
  Node& n = it->second;
  n.State = types::NodeActive;
  n.ArchivedAt.reset();
  n.ArchivedBy.clear();
  ++n.Version;
  n.UpdatedAt = at;
  if (!recursive) return {};
  auto c = children_.find(id);
  if (c == children_.end()) return {};
  for (const auto& child : c->second) {
    if (auto ok = restoreLocked(child, true, at); !ok) return ok;
  }
  return {};
}

base::Status Tree::Restore(const NodeID& id, bool recursive) {
  std::unique_lock lock(mu_);
  return restoreLocked(id, recursive, now());
}

base::Result<types::CheckpointID> Tree::Checkpoint(const BranchID& branch, const std::string& name) {
  std::unique_lock lock(mu_);
  auto it = branches_.find(branch);
  if (it == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, branch));
  // Stores the tip's node identifier along with the branch name, so later additions to the branch
  // do not move the checkpoint.
  types::Checkpoint cp{types::NewID(), branch, it->second, name, now()};
  types::CheckpointID id = cp.ID;
  checkpoints_.emplace(id, std::move(cp));
  return id;
}

base::Result<BranchID> Tree::Rewind(const types::CheckpointID& id) {
  std::unique_lock lock(mu_);
  auto it = checkpoints_.find(id);
  if (it == checkpoints_.end()) return base::Fail(base::WrapDetail(ErrCheckpointNotFound, id));
  // Checked first so that no branch is opened at a node the tree does not hold.
  if (auto n = lookup(it->second.NodeID); !n) return base::Fail(n.error());
  BranchID name = fmt::format("rewind-{}-{}", it->second.Name, BranchSuffix());
  branches_[name] = it->second.NodeID;
  return name;
}

}  // namespace orvane::agent::tree
