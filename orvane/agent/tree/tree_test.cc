/*
 * Exercises a conversation tree through its public calls: growing it, branching, editing,
 * archiving, checkpoints, logging and parallel use. Most tests start from a fixture tree that
 * holds one root on branch "main", change it, then read the result back through calls such as Tip,
 * Path, Lookup and Branches. Nodes are held as values, so a test must look a node up again to see
 * a later change. The logging test plugs in a fake log that can fail at each stage, and the last
 * test drives one tree from four threads.
 */
#include "orvane/agent/tree/tree.h"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::agent::tree {
namespace {

using types::Message;
using types::NewUserMessage;
using types::Node;

// The first group is greedy and only the final hyphen plus eight hex digits is split off, so a
// base may itself contain hyphens: "rewind-before-0011aabb" gives "rewind-before".
const std::regex kSuffixed(R"(^(.*)-[0-9a-f]{8}$)");

// A name without the suffix gives a marker text that equals none of the expected bases, so the
// comparison fails and prints what went wrong.
std::string suffixBase(const std::string& name) {
  std::smatch m;
  return std::regex_match(name, m, kSuffixed) ? m[1].str() : "<no suffix>";
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override { t_ = Tree::New(types::NewSystemMessage("root")).value(); }
  // For parents expected to accept a child. Tests of refused parents call AddChild directly,
  // because they need the error.
  Node add(const std::string& parent, const std::string& text) {
    return t_->AddChild(parent, NewUserMessage(text)).value();
  }
  std::shared_ptr<Tree> t_;
};

TEST_F(TreeTest, NewTree) {
  Node root = t_->Root();
  EXPECT_TRUE(root.ParentID.empty());
  EXPECT_EQ(root.Depth, 0);
  // Versions start at 1, so later tests can count changes from here.
  EXPECT_EQ(root.Version, 1u);
  EXPECT_EQ(root.BranchID, "main");
  EXPECT_EQ(root.CreatedAt, root.UpdatedAt);
  EXPECT_EQ(root.Message, Message(types::NewSystemMessage("root")));
  EXPECT_EQ(t_->Active(), "main");
  EXPECT_EQ(t_->Branches(), (std::map<types::BranchID, types::NodeID>{{"main", root.ID}}));
  EXPECT_EQ(t_->Path(root.ID).value(), std::vector<types::NodeID>{root.ID});
  // NodePath lists child positions on the way down from the root, so the root's is empty, while
  // Path lists node ids and includes the root itself.
  EXPECT_EQ(t_->NodePath(root.ID).value(), types::TreePath{});
  // An empty id is a valid request for an empty path; an unknown id such as "ghost" is an error
  // instead.
  EXPECT_TRUE(t_->Path("").value().empty());
}

TEST_F(TreeTest, AddChildMovesTheParentsBranch) {
  Node root = t_->Root();
  Node a = add(root.ID, "a");
  EXPECT_EQ(t_->Tip("main")->ID, a.ID);
  EXPECT_EQ(a.Depth, 1);
  EXPECT_EQ(a.BranchID, "main");
  EXPECT_EQ(a.ParentID, root.ID);
  Node b = add(root.ID, "b");  // not under the tip
  // The branch follows the newest child even when its parent was not the tip. Node a is now off
  // main's path but stays a child of the root.
  EXPECT_EQ(t_->Tip("main")->ID, b.ID);
  auto kids = t_->Children(root.ID).value();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].ID, a.ID);
  EXPECT_EQ(kids[1].ID, b.ID);
  // Positions count from zero in order of insertion: b is the root's second child, giving {1}, and
  // c is b's first child, giving {1, 0}.
  EXPECT_EQ(t_->NodePath(b.ID).value(), types::TreePath{1});
  Node c = add(b.ID, "c");
  EXPECT_EQ(t_->NodePath(c.ID).value(), (types::TreePath{1, 0}));
  EXPECT_EQ(t_->Path(c.ID).value(), (std::vector<types::NodeID>{root.ID, b.ID, c.ID}));
}

TEST_F(TreeTest, RefusedParents) {
  Node a = add(t_->Root().ID, "a");
  Node fb = t_->AddFeedback(a.ID, NewUserMessage("fb")).value();
  Node archived = add(a.ID, "x");
  // Archived last, since an archived node refuses children.
  ASSERT_TRUE(t_->Archive(archived.ID, "test", false));

  struct Case {
    std::string parent;
    const base::Error* sentinel;
  } cases[] = {{archived.ID, &ErrNodeArchived}, {fb.ID, &ErrNodeIsLeaf}, {"nope", &ErrNodeNotFound}};
  for (const auto& c : cases) {
    // Branch and AddFeedback would each create a branch on success, so comparing the whole map
    // shows that a refusal leaves no stray name and moves no tip.
    auto before = t_->Branches();
    auto r1 = t_->AddChild(c.parent, NewUserMessage("m"));
    auto r2 = t_->Branch(c.parent, "alt", NewUserMessage("m"));
    auto r3 = t_->AddFeedback(c.parent, NewUserMessage("m"));
    for (const auto* err : {&r1.error(), &r3.error()}) {
      EXPECT_TRUE(base::Is(*err, *c.sentinel));
      // The refused parent's id is appended to the sentinel's text, as in "node not found: nope".
      EXPECT_EQ(err->message(), c.sentinel->message() + ": " + c.parent);
    }
    ASSERT_FALSE(r2.has_value());
    EXPECT_TRUE(base::Is(r2.error(), *c.sentinel));
    EXPECT_EQ(t_->Branches(), before);
  }
  EXPECT_EQ(ErrNodeIsLeaf.message(), "node is a permanent leaf and cannot have children");
}

// A feedback node hangs under its parent but is the tip of a new, suffixed branch, so the
// conversation on "main" continues from a as if it were not there.
TEST_F(TreeTest, FeedbackGoesOnItsOwnBranch) {
  Node a = add(t_->Root().ID, "a");
  Node fb = t_->AddFeedback(a.ID, NewUserMessage("fb")).value();
  EXPECT_EQ(fb.State, types::NodeFeedback);
  EXPECT_EQ(suffixBase(fb.BranchID), "feedback");
  EXPECT_EQ(t_->Tip(fb.BranchID)->ID, fb.ID);
  EXPECT_EQ(t_->Tip("main")->ID, a.ID);
  auto all = t_->Feedback();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, fb.ID);
}

TEST_F(TreeTest, BranchNames) {
  Node root = t_->Root();
  auto [name1, n1] = t_->Branch(root.ID, "alt", NewUserMessage("x")).value();
  EXPECT_EQ(name1, "alt");
  EXPECT_EQ(n1.BranchID, "alt");
  // "alt" is taken by the first call, so the second gets a suffix instead of an error. Callers
  // must therefore use the returned name, not the one they asked for.
  auto [name2, n2] = t_->Branch(root.ID, "alt", NewUserMessage("y")).value();
  EXPECT_EQ(suffixBase(name2), "alt");
  auto [name3, n3] = t_->Branch(root.ID, "main", NewUserMessage("z")).value();
  EXPECT_EQ(suffixBase(name3), "main");
  EXPECT_EQ(t_->Active(), "main");
  EXPECT_EQ(t_->Tip("main")->ID, root.ID);  // branching does not move main
  // Adding under a node of "alt" extends "alt".
  Node n4 = add(n1.ID, "w");
  // The branch to extend comes from the parent node, not from the active branch, which is still
  // "main".
  EXPECT_EQ(t_->Tip("alt")->ID, n4.ID);
}

// Editing never rewrites a message: it adds a sibling of the edited node on a new branch. The
// chain here is root, u1, assistant, u2 at depths 0 to 3.
TEST_F(TreeTest, UpdateUserMessage) {
  Node root = t_->Root();
  Node u1 = add(root.ID, "u1");
  Node as = t_->AddChild(u1.ID, types::AssistantMessage{{types::TextContent{"a"}}}).value();
  Node u2 = add(as.ID, "u2");
  ASSERT_EQ(u2.Depth, 3);

  auto r = t_->UpdateUserMessage(root.ID, NewUserMessage("x"));
  ASSERT_FALSE(r.has_value());
  // The root holds a system message and so is no user message either; the error for an immutable
  // root comes first.
  EXPECT_EQ(r.error().message(), "root node is immutable: cannot update root");
  EXPECT_TRUE(base::Is(r.error(), ErrRootImmutable));
  r = t_->UpdateUserMessage(as.ID, NewUserMessage("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid branch point: node is not a user message");
  EXPECT_TRUE(base::Is(r.error(), ErrInvalidBranchPoint));

  auto [name, edited] = t_->UpdateUserMessage(u2.ID, NewUserMessage("u2'")).value();
  EXPECT_EQ(suffixBase(name), "edit");
  EXPECT_EQ(edited.Depth, 3);
  // Same parent and depth as u2, so the edit replaces u2 in its own branch's history while "main"
  // still ends at the old text.
  EXPECT_EQ(edited.ParentID, as.ID);
  EXPECT_EQ(t_->Lookup(u2.ID)->Message, Message(NewUserMessage("u2")));
  EXPECT_EQ(t_->Tip("main")->ID, u2.ID);
  EXPECT_EQ(t_->Active(), "main");
}

TEST_F(TreeTest, ArchiveAndRestore) {
  Node root = t_->Root();
  Node a = add(root.ID, "a");
  Node b = add(a.ID, "b");
  Node c = add(b.ID, "c");

  auto r = t_->Archive(root.ID, "me", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "root node is immutable: cannot archive root");

  // Without the recursive flag only a changes: its version goes from 1 to 2 and its descendants
  // stay active.
  ASSERT_TRUE(t_->Archive(a.ID, "me", false));
  Node got = t_->Lookup(a.ID).value();
  EXPECT_EQ(got.State, types::NodeArchived);
  EXPECT_EQ(got.Version, 2u);
  EXPECT_EQ(got.ArchivedBy, "me");
  ASSERT_TRUE(got.ArchivedAt.has_value());
  EXPECT_EQ(*got.ArchivedAt, got.UpdatedAt);
  EXPECT_EQ(t_->Lookup(b.ID)->State, types::NodeActive);
  EXPECT_EQ(t_->Tip("main")->ID, c.ID);  // branches untouched

  // Archiving an archived node is no error. It overwrites ArchivedBy and raises a's version again,
  // to 3, while the recursive flag takes in b and c.
  ASSERT_TRUE(t_->Archive(a.ID, "janitor", true));
  for (const auto& id : {a.ID, b.ID, c.ID}) {
    Node n = t_->Lookup(id).value();
    EXPECT_EQ(n.State, types::NodeArchived);
    EXPECT_EQ(n.ArchivedBy, "janitor");
  }
  EXPECT_EQ(t_->Lookup(a.ID)->Version, 3u);

  // Restoring works downwards only, so b and c become active again beneath an ancestor that is
  // still archived.
  ASSERT_TRUE(t_->Restore(b.ID, true));
  EXPECT_EQ(t_->Lookup(a.ID)->State, types::NodeArchived);
  for (const auto& id : {b.ID, c.ID}) {
    Node n = t_->Lookup(id).value();
    EXPECT_EQ(n.State, types::NodeActive);
    EXPECT_FALSE(n.ArchivedAt.has_value());
    EXPECT_TRUE(n.ArchivedBy.empty());
  }
  // The root cannot be archived, yet restoring it is accepted, and the version rises from 1 to 2
  // although the state was already active.
  ASSERT_TRUE(t_->Restore(root.ID, false));
  EXPECT_EQ(t_->Root().Version, 2u);
  // A feedback node restored becomes active.
  Node fb = t_->AddFeedback(root.ID, NewUserMessage("fb")).value();
  ASSERT_TRUE(t_->Restore(fb.ID, false));
  EXPECT_EQ(t_->Lookup(fb.ID)->State, types::NodeActive);
  EXPECT_TRUE(base::Is(t_->Restore("nope", false).error(), ErrNodeNotFound));
}

TEST_F(TreeTest, CheckpointsAndRewind) {
  Node a = add(t_->Root().ID, "a");
  auto bad = t_->Checkpoint("nope", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "branch not found: nope");
  // The checkpoint remembers main's tip at this moment, node a; b is added afterwards and must not
  // affect it.
  auto cp = t_->Checkpoint("main", "before").value();
  Node b = add(a.ID, "b");
  // Rewinding opens a new branch at the remembered node, named after the checkpoint's label. It
  // neither moves "main" back nor switches the active branch.
  auto name = t_->Rewind(cp).value();
  EXPECT_EQ(suffixBase(name), "rewind-before");
  EXPECT_EQ(t_->Tip(name)->ID, a.ID);
  EXPECT_EQ(t_->Tip("main")->ID, b.ID);
  EXPECT_EQ(t_->Active(), "main");
  auto missing = t_->Rewind("cp-x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "checkpoint not found: cp-x");
  EXPECT_TRUE(base::Is(missing.error(), ErrCheckpointNotFound));
}

TEST_F(TreeTest, SetActiveAndLookupErrors) {
  auto r = t_->SetActive("nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "branch not found: nope");
  EXPECT_EQ(t_->Active(), "main");
  auto [alt, n] = t_->Branch(t_->Root().ID, "alt", NewUserMessage("x")).value();
  // Creating a branch does not activate it; that takes this separate call.
  ASSERT_TRUE(t_->SetActive(alt));
  EXPECT_EQ(t_->Active(), "alt");
  EXPECT_EQ(t_->Path("ghost").error().message(), "node not found: ghost");
  EXPECT_TRUE(base::Is(t_->Children("ghost").error(), ErrNodeNotFound));
  EXPECT_TRUE(base::Is(t_->Tip("ghost").error(), ErrBranchNotFound));
}

// A log that records operations and can be told to fail.
class FakeWAL : public types::WAL {
 public:
  base::Result<types::TxID> Begin(const base::Context&) override {
    if (fail_begin) return base::Fail(base::Error("begin failed"));
    // Ids run "tx1", "tx2" and so on; a failed Begin uses up no number.
    return "tx" + std::to_string(++n_);
  }
  base::Status Append(const base::Context&, const types::TxID&, const types::TxOp& op) override {
    if (fail_append) return base::Fail(base::Error("append failed"));
    // Recorded at append time, so an operation stays in the list even if its commit then fails.
    ops.push_back(op);
    return {};
  }
  base::Status Commit(const base::Context&, const types::TxID& tx) override {
    // Noted before the failure check, so this list holds attempted commits, not just successful
    // ones.
    committed.push_back(tx);
    if (fail_commit) return base::Fail(base::Error("commit failed"));
    return {};
  }
  base::Status Abort(const base::Context&, const types::TxID& tx) override {
    aborted.push_back(tx);
    // Fails on every call, so the test also shows that an error from Abort does not hide the
    // append error that led to it.
    return base::Fail(base::Error("ignored"));
  }
  base::Result<std::vector<types::TxID>> Recover(const base::Context&) override { return std::vector<types::TxID>{}; }
  base::Result<std::vector<types::TxOp>> Replay(const base::Context&, const types::TxID&) override {
    return std::vector<types::TxOp>{};
  }
  bool fail_begin = false, fail_append = false, fail_commit = false;
  std::vector<types::TxOp> ops;
  std::vector<types::TxID> committed, aborted;

 private:
  int n_ = 0;
};

TEST(TreeWALTest, AddedNodesAreLoggedAndFailuresLeaveTreeUnchanged) {
  auto wal = std::make_shared<FakeWAL>();
  auto t = Tree::New(types::NewSystemMessage("root"), {WithWAL(wal)}).value();
  EXPECT_TRUE(wal->ops.empty());  // the root is not logged
  Node root = t->Root();
  Node a = t->AddChild(root.ID, NewUserMessage("a")).value();
  ASSERT_EQ(wal->ops.size(), 1u);
  EXPECT_EQ(wal->ops[0].Kind, "add_node");
  ASSERT_TRUE(wal->ops[0].Node.has_value());
  EXPECT_EQ(*wal->ops[0].Node, a);
  // The operation carries the whole node, so the separate id field stays empty.
  EXPECT_TRUE(wal->ops[0].NodeID.empty());
  EXPECT_EQ(wal->committed, std::vector<types::TxID>{"tx1"});
  t->Branch(root.ID, "b", NewUserMessage("b")).value();
  t->AddFeedback(a.ID, NewUserMessage("f")).value();
  t->UpdateUserMessage(a.ID, NewUserMessage("a2")).value();
  // One operation for each of the four calls that add a node: AddChild, Branch, AddFeedback and
  // UpdateUserMessage.
  EXPECT_EQ(wal->ops.size(), 4u);

  // Pointers to the fake's switches let the loop turn on one failure at a time and turn it off
  // again before the next.
  struct Case {
    bool* flag;
    const char* text;
  } cases[] = {{&wal->fail_begin, "begin failed"},
               {&wal->fail_append, "append failed"},
               {&wal->fail_commit, "commit failed"}};
  for (const auto& c : cases) {
    *c.flag = true;
    auto branches = t->Branches();
    auto kids = t->Children(a.ID).value().size();
    auto r = t->AddChild(a.ID, NewUserMessage("x"));
    ASSERT_FALSE(r.has_value());
    // The log's error reaches the caller with its text unchanged.
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(t->Branches(), branches);
    EXPECT_EQ(t->Children(a.ID).value().size(), kids);
    *c.flag = false;
  }
  // A failed Begin leaves no transaction to abort, and a failed Commit is not followed by Abort.
  EXPECT_EQ(wal->aborted.size(), 1u);  // only the failed append aborts
}

TEST(TreeConcurrencyTest, ParallelWritersAndReaders) {
  auto t = Tree::New(types::NewSystemMessage("root")).value();
  auto root = t->Root().ID;
  {
    // A jthread joins when destroyed, so leaving this scope waits for all writers before the final
    // check reads the tree.
    std::vector<std::jthread> threads;
    for (int w = 0; w < 4; ++w) {
      // The writer number is copied because the loop variable changes while the thread runs; the
      // tree outlives the threads and is captured by reference.
      threads.emplace_back([&, w] {
        for (int i = 0; i < 100; ++i) {
          // Reading the tip and adding under it are two separate calls, so another thread can move
          // or archive the tip in between.
          auto tip = t->Tip("main").value();
          // Another writer may have archived the tip meanwhile.
          auto added = t->AddChild(tip.ID, NewUserMessage(std::to_string(w)));
          if (!added) {
            EXPECT_TRUE(base::Is(added.error(), ErrNodeArchived)) << added.error().message();
            // A fatal assertion inside the lambda ends only this thread's work. The refused
            // message is not added again; the writer goes on with its next round.
            ASSERT_TRUE(t->Restore(tip.ID, false));
          }
          ASSERT_TRUE(t->FlattenBranch("main").has_value());
          // Every tenth round archives the node just used as parent, to provoke refusals in
          // writers holding the same tip. The root is skipped because archiving it is refused.
          if (i % 10 == 0 && tip.ID != root) (void)t->Archive(tip.ID, "w", false);
        }
      });
    }
  }
  // Whatever the interleaving, the chain of parents from the final tip must still reach the root.
  EXPECT_EQ(t->Path(t->Tip("main")->ID).value().front(), root);
}

}  // namespace
}  // namespace orvane::agent::tree
