// Flattening and diff: read-only views of paths through the tree.
#include <algorithm>
#include <mutex>

#include "orvane/agent/tree/tree.h"

namespace orvane::agent::tree {

using types::BranchID;
using types::Message;
using types::NodeID;

// Walks the ids that path() returns, root first, and copies out the messages. It takes no lock
// itself: Flatten and FlattenBranch hold mu_ shared around it. An empty id gives an empty list.
base::Result<std::vector<Message>> Tree::flatten(const NodeID& id) const {
  auto p = path(id);
  if (!p) return base::Fail(p.error());
  std::vector<Message> out;
  out.reserve(p->size());
  for (const auto& nid : *p) {
    const types::Node& n = nodes_.find(nid)->second;  // path() saw every node
    // Skipping a node does not cut off what lies below it: with b archived in root, a, b, c, the
    // result is root, a, c.
    if (n.State != types::NodeArchived) out.push_back(n.Message);
  }
  return out;
}

base::Result<std::vector<AnnotatedMessage>> Tree::flattenAnnotated(const NodeID& id) const {
  auto p = path(id);
  if (!p) return base::Fail(p.error());
  std::vector<AnnotatedMessage> out;
  out.reserve(p->size());
  // Each node's tree path extends its parent's by one index, so the paths
  // are built in one walk down rather than one walk up per node.
  types::TreePath tp;
  for (std::size_t i = 0; i < p->size(); ++i) {
    const NodeID& nid = (*p)[i];
    if (i > 0) {
      const NodeID& parent = (*p)[i - 1];
      auto it = children_.find(parent);
      int index = -1;
      if (it != children_.end()) {
        auto pos = std::find(it->second.begin(), it->second.end(), nid);
        if (pos != it->second.end()) index = static_cast<int>(pos - it->second.begin());
      }
      // path() placed this node under the parent; if the parent's children list lacks it there is
      // no index to give, and the call fails instead of returning a wrong path.
      if (index < 0) {
        return base::Fail(base::Errorf("child {} not found in parent {} children", nid, parent));
      }
      tp.Indices.push_back(index);
    }
    const types::Node& n = nodes_.find(nid)->second;
    // The index was pushed before this check, so an archived node still counts in the paths below
    // it: with b archived, c keeps {0, 0, 0}.
    if (n.State == types::NodeArchived) continue;
    out.push_back(AnnotatedMessage{n.Message, n.ID, tp, n.Depth, n.BranchID, n.State});
  }
  return out;
}

base::Result<std::vector<Message>> Tree::Flatten(const NodeID& id) const {
  std::shared_lock lock(mu_);
  return flatten(id);
}

base::Result<std::vector<Message>> Tree::FlattenBranch(const BranchID& branch) const {
  std::shared_lock lock(mu_);
  auto it = branches_.find(branch);
  if (it == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, branch));
  return flatten(it->second);
}

base::Result<std::vector<AnnotatedMessage>> Tree::FlattenAnnotated(const NodeID& id) const {
  std::shared_lock lock(mu_);
  return flattenAnnotated(id);
}

base::Result<std::vector<AnnotatedMessage>> Tree::FlattenBranchAnnotated(const BranchID& branch) const {
  std::shared_lock lock(mu_);
  auto it = branches_.find(branch);
  if (it == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, branch));
  return flattenAnnotated(it->second);
}

// Both paths run from the root down, so their longest shared prefix ends at the nearest common
// ancestor. For root, a, b, c against root, a, b, c' the prefix has 3 nodes, b is the ancestor, c
// is removed and c' added.
base::Result<TreeDiff> Tree::diff(const NodeID& from, const NodeID& to) const {
  auto pf = path(from);
  if (!pf) return base::Fail(pf.error());
  auto pt = path(to);
  if (!pt) return base::Fail(pt.error());
  std::size_t common = 0;
  while (common < pf->size() && common < pt->size() && (*pf)[common] == (*pt)[common]) ++common;
  // An empty path on either side ends here too. Past this point the prefix has at least one node,
  // which back() below needs.
  if (common == 0) return base::Fail(base::Error("nodes share no common ancestor"));
  TreeDiff d;
  d.CommonPath.assign(pf->begin(), pf->begin() + static_cast<std::ptrdiff_t>(common));
  d.CommonAncestor = d.CommonPath.back();
  auto side = [&](const std::vector<NodeID>& p, DiffOp op, std::vector<NodeDiff>& out) {
    for (std::size_t i = common; i < p.size(); ++i) {
      const types::Node& n = nodes_.find(p[i])->second;
      auto tp = nodePath(n.ID);
      // A node whose tree path cannot be worked out is still listed, with an empty path.
      out.push_back(NodeDiff{op, n.ID, tp ? *tp : types::TreePath{}, n.Message, n.Depth});
    }
  };
  side(*pf, DiffRemoved, d.Removed);
  side(*pt, DiffAdded, d.Added);
  return d;
}

base::Result<TreeDiff> Tree::Diff(const NodeID& from, const NodeID& to) const {
  std::shared_lock lock(mu_);
  return diff(from, to);
}

// Both tips are looked up and compared under one lock, so the diff describes a single state of the
// tree.
base::Result<TreeDiff> Tree::DiffBranches(const BranchID& a, const BranchID& b) const {
  std::shared_lock lock(mu_);
  auto ta = branches_.find(a);
  if (ta == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, a));
  auto tb = branches_.find(b);
  if (tb == branches_.end()) return base::Fail(base::WrapDetail(ErrBranchNotFound, b));
  return diff(ta->second, tb->second);
}

}  // namespace orvane::agent::tree
