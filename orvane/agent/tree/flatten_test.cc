/*
 * Checks the flattened and compared views of a small tree built through Tree's public calls. The
 * fixture makes one chain, root, a, b, c, on the branch "main"; the tests then archive, branch or
 * add nodes on it and compare messages, ids, tree paths and error texts. The expected indices
 * depend on the order in which children were added, so a child added under b after c has index 1.
 */
#include <gtest/gtest.h>

#include "orvane/agent/tree/tree.h"

namespace orvane::agent::tree {
namespace {

using types::Message;
using types::NewUserMessage;
using types::Node;

// Each test gets a fresh tree. The Node members are copies taken while the tree was built, so a
// later archive does not show in them; the tests use them for their ids.
class FlattenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = Tree::New(types::NewSystemMessage("root")).value();
    root_ = t_->Root();
    a_ = t_->AddChild(root_.ID, NewUserMessage("a")).value();
    b_ = t_->AddChild(a_.ID, NewUserMessage("b")).value();
    c_ = t_->AddChild(b_.ID, NewUserMessage("c")).value();
  }
  std::shared_ptr<Tree> t_;
  Node root_, a_, b_, c_;
};

TEST_F(FlattenTest, LeavesOutArchivedNodesOnly) {
  ASSERT_TRUE(t_->Archive(b_.ID, "x", false));
  auto msgs = t_->FlattenBranch("main").value();
  EXPECT_EQ(msgs, (std::vector<Message>{types::NewSystemMessage("root"), NewUserMessage("a"),
                                        NewUserMessage("c")}));
  auto ann = t_->FlattenBranchAnnotated("main").value();
  ASSERT_EQ(ann.size(), 3u);
  EXPECT_EQ(ann[2].NodeID, c_.ID);
  // b is archived but still holds index 0 under a, so c's path keeps three entries.
  EXPECT_EQ(ann[2].Path, (types::TreePath{0, 0, 0}));
  EXPECT_EQ(ann[2].Depth, 3);
  EXPECT_EQ(ann[2].BranchID, "main");
  EXPECT_EQ(ann[0].Path, types::TreePath{});
  EXPECT_TRUE(t_->Flatten("").value().empty());
  auto missing = t_->FlattenBranch("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "branch not found: nope");
  EXPECT_TRUE(base::Is(t_->Flatten("ghost").error(), ErrNodeNotFound));
}

TEST_F(FlattenTest, FeedbackBranchEndsWithFeedback) {
  // The feedback becomes b's second child, after c. Its path is root, a, b and itself, which makes
  // the 4 messages, and its last index is 1.
  Node fb = t_->AddFeedback(b_.ID, NewUserMessage("great")).value();
  auto msgs = t_->FlattenBranch(fb.BranchID).value();
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs.back(), Message(NewUserMessage("great")));
  auto ann = t_->FlattenBranchAnnotated(fb.BranchID).value();
  EXPECT_EQ(ann.back().State, types::NodeFeedback);
  EXPECT_EQ(ann.back().Path, (types::TreePath{0, 0, 1}));
}

TEST_F(FlattenTest, DiffCases) {
  auto self = t_->Diff(c_.ID, c_.ID).value();
  EXPECT_EQ(self.CommonPath, (std::vector<types::NodeID>{root_.ID, a_.ID, b_.ID, c_.ID}));
  EXPECT_EQ(self.CommonAncestor, c_.ID);
  EXPECT_TRUE(self.Added.empty());
  EXPECT_TRUE(self.Removed.empty());

  Node sib = t_->AddChild(b_.ID, NewUserMessage("c'")).value();
  auto d = t_->Diff(c_.ID, sib.ID).value();
  EXPECT_EQ(d.CommonAncestor, b_.ID);
  ASSERT_EQ(d.Removed.size(), 1u);
  ASSERT_EQ(d.Added.size(), 1u);
  EXPECT_EQ(d.Removed[0].Op, DiffRemoved);
  EXPECT_EQ(d.Removed[0].NodeID, c_.ID);
  EXPECT_EQ(d.Removed[0].Path, (types::TreePath{0, 0, 0}));
  EXPECT_EQ(d.Added[0].Op, DiffAdded);
  EXPECT_EQ(d.Added[0].NodeID, sib.ID);
  EXPECT_EQ(d.Added[0].Path, (types::TreePath{0, 0, 1}));
  EXPECT_EQ(d.Added[0].Message, Message(NewUserMessage("c'")));
  EXPECT_EQ(d.Added[0].Depth, 3);

  // An ancestor: nothing removed; archived nodes are still listed.
  ASSERT_TRUE(t_->Archive(b_.ID, "x", false));
  auto anc = t_->Diff(a_.ID, c_.ID).value();
  EXPECT_TRUE(anc.Removed.empty());
  ASSERT_EQ(anc.Added.size(), 2u);
  EXPECT_EQ(anc.Added[0].NodeID, b_.ID);

  // An empty id gives an empty path, which shares nothing with c's; an unknown id fails earlier,
  // in the path lookup.
  auto none = t_->Diff("", c_.ID);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "nodes share no common ancestor");
  EXPECT_TRUE(base::Is(t_->Diff("ghost", c_.ID).error(), ErrNodeNotFound));
}

TEST_F(FlattenTest, DiffBranches) {
  auto [alt, n] = t_->Branch(a_.ID, "alt", NewUserMessage("x")).value();
  // main is root, a, b, c and alt is root, a, x: the shared prefix ends at a, leaving b and c
  // removed and x added.
  auto d = t_->DiffBranches("main", alt).value();
  EXPECT_EQ(d.CommonAncestor, a_.ID);
  EXPECT_EQ(d.Removed.size(), 2u);
  EXPECT_EQ(d.Added.size(), 1u);
  // Both names are missing; the first is looked up first and named in the error.
  auto both = t_->DiffBranches("first", "second");
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().message(), "branch not found: first");
  EXPECT_EQ(t_->DiffBranches("main", "second").error().message(), "branch not found: second");
}

}  // namespace
}  // namespace orvane::agent::tree
