/*
 * Exercises Tree::Compact on small trees whose messages are numbered m1, m2 and so on, so that
 * expected paths can be read off directly. The fixture builds a chain on main, a scripted provider
 * supplies the summary text, and a fake tokenizer makes the token count a multiple of the message
 * count. Tests then compare the new branch's path, node fields and request text with what the
 * older-half rule gives. Where a test needs several trees it calls SetUp() again, which replaces
 * the tree, the log and the provider but keeps the tokenizer.
 */
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/tree/tree.h"

namespace orvane::agent::tree {
namespace {

using testing::ScriptedProvider;
using testing::TextDeltas;
using types::Message;
using types::NewUserMessage;
using types::Node;

// Ten tokens per message; records what it was asked to count.
class FakeTokenizer : public types::Tokenizer {
 public:
  base::Result<std::int64_t> CountTokens(const base::Context&,
                                         const std::vector<Message>& m) override {
    // Recorded before the failure check, so a failing count leaves its messages in seen as well.
    seen.push_back(m);
    if (fail) return base::Fail(base::Error("boom"));
    // The root counts too: a chain of 8 gives 9 messages and 90 tokens.
    return static_cast<std::int64_t>(m.size()) * 10;
  }
  bool fail = false;
  std::vector<std::vector<Message>> seen;
};

// Counts log calls; compaction must not make any.
class CountingWAL : public types::WAL {
 public:
  base::Result<types::TxID> Begin(const base::Context&) override {
    ++calls;
    return types::TxID("tx");
  }
  base::Status Append(const base::Context&, const types::TxID&, const types::TxOp&) override {
    ++calls;
    return {};
  }
  base::Status Commit(const base::Context&, const types::TxID&) override { return {}; }
  base::Status Abort(const base::Context&, const types::TxID&) override { return {}; }
  base::Result<std::vector<types::TxID>> Recover(const base::Context&) override {
    return std::vector<types::TxID>{};
  }
  base::Result<std::vector<types::TxOp>> Replay(const base::Context&, const types::TxID&) override {
    return std::vector<types::TxOp>{};
  }
  // Begin and Append each add one; Commit and Abort add nothing. A logged change with one
  // operation therefore counts as 2.
  int calls = 0;
};

// The suffix differs from run to run, so names are matched by shape: the source branch, then eight
// lowercase hex digits.
const std::regex kCompactName(R"(compact-main-[0-9a-f]{8})");

// Holds one tree with a system message as root, plus the collaborators that Compact needs. The
// tree and the provider start out without user messages or queued responses, so each test pushes
// the summary it expects to be asked for.
class CompactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wal_ = std::make_shared<CountingWAL>();
    t_ = Tree::New(types::NewSystemMessage("root"), {WithWAL(wal_)}).value();
    provider_ = std::make_shared<ScriptedProvider>();
  }
  // Appends user messages m1..mN to main, alternating user and assistant.
  std::vector<Node> chain(int n) {
    // The returned vector is zero-based while the texts start at 1, so n[0] is m1 and n[3] is m4.
    // Odd numbers are user messages, even ones assistant messages.
    std::vector<Node> out;
    types::NodeID parent = t_->Root().ID;
    for (int i = 1; i <= n; ++i) {
      Message m = i % 2 == 1 ? Message(NewUserMessage("m" + std::to_string(i)))
                             : Message(types::AssistantMessage{{types::TextContent{"m" + std::to_string(i)}}});
      out.push_back(t_->AddChild(parent, m).value());
      parent = out.back().ID;
    }
    return out;
  }
  // A max of 0 forces compaction, because even the root alone counts 10 tokens.
  base::Result<types::BranchID> compact(const types::BranchID& branch, std::int64_t max,
                                        bool preserve = false) {
    return t_->Compact(base::Context::Background(), branch, *provider_, tok_,
                       CompactOpts{max, preserve});
  }
  // Each message is rendered separately, giving one "Role: text" line per element, so a whole
  // branch can be compared as a list of strings.
  std::vector<std::string> texts(const types::BranchID& branch) {
    std::vector<std::string> out;
    const auto messages = t_->FlattenBranch(branch).value();
    for (const auto& m : messages) out.push_back(types::MessagesToText({m}));
    return out;
  }
  std::shared_ptr<CountingWAL> wal_;
  std::shared_ptr<Tree> t_;
  std::shared_ptr<ScriptedProvider> provider_;
  FakeTokenizer tok_;
};

TEST_F(CompactTest, AtOrUnderTheLimitNothingHappens) {
  chain(2);  // 3 messages, 30 tokens
  const std::string before = t_->MarshalJSON().value();
  // The limit is inclusive: 30 tokens against a limit of 30 returns the same branch name without a
  // model call.
  EXPECT_EQ(compact("main", 30).value(), "main");
  EXPECT_EQ(compact("main", 1000).value(), "main");
  EXPECT_EQ(provider_->CallCount(), 0u);
  EXPECT_EQ(t_->MarshalJSON().value(), before);
}

TEST_F(CompactTest, SummarizesTheOlderHalfAndCopiesTheRest) {
  const auto n = chain(8);
  const auto main_before = t_->FlattenBranch("main").value();
  // The two pieces must come out joined as "talked a lot", since Compact appends the text deltas
  // as they arrive.
  provider_->Push(TextDeltas({"talked ", "a lot"}));
  const types::BranchID name = compact("main", 50).value();

  EXPECT_TRUE(std::regex_match(name, kCompactName)) << name;
  EXPECT_EQ(t_->Active(), name);
  EXPECT_EQ(t_->FlattenBranch("main").value(), main_before);  // the old branch stays
  // Each AddChild costs one Begin and one Append, so 8 calls make 16. Anything higher would mean
  // that compaction had written to the log.
  EXPECT_EQ(wal_->calls, 16);  // the eight AddChild calls only

  // The request: the instruction, then a transcript of m1..m4, no tools.
  ASSERT_EQ(provider_->CallCount(), 1u);
  const auto call = provider_->Calls()[0];
  EXPECT_TRUE(call.tools.empty());
  ASSERT_EQ(call.messages.size(), 2u);
  EXPECT_EQ(call.messages[0], Message(types::NewSystemMessage(
                                  "Summarize the following conversation concisely, preserving key "
                                  "facts and decisions.")));
  EXPECT_EQ(call.messages[1],
            Message(NewUserMessage("User: m1\nAssistant: m2\nUser: m3\nAssistant: m4\n")));

  EXPECT_EQ(texts(name), (std::vector<std::string>{
                             "System: root\n", "User: Summary of previous conversation: talked a lot\n",
                             "User: m5\n", "Assistant: m6\n", "User: m7\n", "Assistant: m8\n"}));

  const auto path = t_->Path(t_->Tip(name)->ID).value();
  // Root, summary and the copies of m5 to m8. The 8 candidates are halved, so 4 are summarized and
  // 4 copied.
  ASSERT_EQ(path.size(), 6u);
  EXPECT_EQ(path[0], t_->Root().ID);
  const Node s = t_->Lookup(path[1]).value();
  EXPECT_EQ(s.State, types::NodeCompacted);
  EXPECT_EQ(s.ParentID, t_->Root().ID);
  // The summary takes the depth and the parent of the first node it replaces, here m1 directly
  // below the root.
  EXPECT_EQ(s.Depth, 1);
  EXPECT_EQ(s.Version, 1u);
  EXPECT_EQ(s.BranchID, name);
  EXPECT_EQ(s.CreatedAt, s.UpdatedAt);
  EXPECT_EQ(s.SummaryOf, (std::vector<types::NodeID>{n[0].ID, n[1].ID, n[2].ID, n[3].ID}));
  for (int i = 0; i < 4; ++i) {
    const Node c = t_->Lookup(path[2 + i]).value();
    // Copies start at path index 2, after root and summary, and stand for n[4] to n[7], which are
    // m5 to m8.
    const Node& orig = n[4 + i];
    EXPECT_NE(c.ID, orig.ID);
    EXPECT_EQ(c.Message, orig.Message);
    EXPECT_EQ(c.State, types::NodeActive);
    EXPECT_EQ(c.Version, 1u);
    EXPECT_EQ(c.Depth, orig.Depth);  // kept, although the chain is shorter
    EXPECT_EQ(c.BranchID, name);
    EXPECT_EQ(c.CreatedAt, orig.CreatedAt);
  }
  // The root now has two children: m1 and the summary.
  EXPECT_EQ(t_->Children(t_->Root().ID).value().size(), 2u);
}

TEST_F(CompactTest, HowManyCandidatesAreSummarized) {
  // The count is half the candidates rounded down, but at least 1: a single candidate gives 1 / 2
  // = 0, raised to 1, and 5 give 2.
  struct Case {
    int candidates;
    std::size_t summarized;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
  for (const auto& c : cases) {
    // A fresh tree for each case; otherwise the chain and the branches of the previous case would
    // still be there.
    SetUp();
    chain(c.candidates);
    provider_->Push(TextDeltas({"s"}));
    const types::BranchID name = compact("main", 0).value();
    const Node summary = t_->Lookup(t_->Path(t_->Tip(name)->ID).value()[1]).value();
    EXPECT_EQ(summary.SummaryOf.size(), c.summarized) << c.candidates;
    // Root and summary make 2, and the candidates left over are copied: with 5 candidates, 2 + 5 -
    // 2 = 5 messages.
    EXPECT_EQ(t_->FlattenBranch(name)->size(), 2 + c.candidates - c.summarized) << c.candidates;
  }
}

TEST_F(CompactTest, PreserveSharedSkipsNodesOfOtherBranches) {
  const auto n = chain(6);
  // Every non-root node of main is on the path of "copy" as well.
  ASSERT_TRUE(t_->Branch(n[5].ID, "copy", NewUserMessage("more")));
  // With every node after the root shared there are no candidates, so Compact returns the input
  // branch before it reaches the provider, although the token limit is exceeded.
  EXPECT_EQ(compact("main", 0, true).value(), "main");
  EXPECT_EQ(provider_->CallCount(), 0u);

  // A branch from m2 shares root, m1 and m2; m3..m6 are candidates.
  SetUp();
  const auto m = chain(6);
  ASSERT_TRUE(t_->Branch(m[1].ID, "side", NewUserMessage("side")));
  provider_->Push(TextDeltas({"s"}));
  const types::BranchID name = compact("main", 0, true).value();
  const auto path = t_->Path(t_->Tip(name)->ID).value();
  // Four candidates give two summarized nodes, m3 and m4. The shared m1 and m2 are not copied: the
  // summary hangs below the original m2, so the new path runs through the same nodes.
  ASSERT_EQ(path.size(), 6u);  // root, m1, m2, summary, m5, m6
  EXPECT_EQ(path[2], m[1].ID);
  const Node s = t_->Lookup(path[3]).value();
  EXPECT_EQ(s.SummaryOf, (std::vector<types::NodeID>{m[2].ID, m[3].ID}));
  EXPECT_EQ(s.ParentID, m[1].ID);
  // Depth of m3, the first node summarized.
  EXPECT_EQ(s.Depth, 3);

  // Without the flag the shared nodes are candidates too.
  SetUp();
  const auto k = chain(6);
  ASSERT_TRUE(t_->Branch(k[1].ID, "side", NewUserMessage("side")));
  provider_->Push(TextDeltas({"s"}));
  const types::BranchID all = compact("main", 0, false).value();
  const Node s2 = t_->Lookup(t_->Path(t_->Tip(all)->ID).value()[1]).value();
  // Now all six nodes after the root are candidates, so the half is m1, m2 and m3.
  EXPECT_EQ(s2.SummaryOf, (std::vector<types::NodeID>{k[0].ID, k[1].ID, k[2].ID}));
}

TEST_F(CompactTest, ArchivedNodes) {
  // m1..m8; m2 (inside the summarized part) and m7 (after it) archived.
  const auto n = chain(8);
  ASSERT_TRUE(t_->Archive(n[1].ID, "me", false));
  ASSERT_TRUE(t_->Archive(n[6].ID, "me", false));
  provider_->Push(TextDeltas({"s"}));
  const types::BranchID name = compact("main", 0).value();

  // Archived messages are not counted.
  ASSERT_EQ(tok_.seen.size(), 1u);
  // Root and eight messages make 9, less the two archived ones.
  EXPECT_EQ(tok_.seen[0].size(), 7u);
  // Candidates m1 m3 m4 m5 m6 m8: m1, m3, m4 are summarized, m2 is skipped.
  const auto path = t_->Path(t_->Tip(name)->ID).value();
  const Node s = t_->Lookup(path[1]).value();
  // m2 lies before the last summarized node, so it is neither named in SummaryOf nor copied; the
  // new branch has no trace of it.
  EXPECT_EQ(s.SummaryOf, (std::vector<types::NodeID>{n[0].ID, n[2].ID, n[3].ID}));
  EXPECT_EQ(provider_->Calls()[0].messages[1],
            Message(NewUserMessage("User: m1\nUser: m3\nAssistant: m4\n")));
  // m7 comes back as an active copy.
  EXPECT_EQ(texts(name), (std::vector<std::string>{"System: root\n",
                                                   "User: Summary of previous conversation: s\n",
                                                   "User: m5\n", "Assistant: m6\n", "User: m7\n",
                                                   "Assistant: m8\n"}));
  // Index 4 is the copy of m7, after root, summary, m5 and m6. Archiving is a state of the
  // original node and does not carry over to the copy.
  EXPECT_EQ(t_->Lookup(path[4])->State, types::NodeActive);
  EXPECT_EQ(t_->Lookup(n[6].ID)->State, types::NodeArchived);
}

TEST_F(CompactTest, ASummaryIsNeverSummarizedAgain) {
  chain(4);
  provider_->Push(TextDeltas({"first"}));
  // Four candidates: m1 and m2 go into the summary, m3 and m4 are copied and so become the active
  // nodes of the next round.
  const types::BranchID once = compact("main", 0).value();  // summary, m3, m4
  provider_->Push(TextDeltas({"second"}));
  const types::BranchID twice = t_->Compact(base::Context::Background(), once, *provider_, tok_,
                                            CompactOpts{0, false})
                                    .value();
  // The name grows by one prefix and one suffix per round. The first name holds only letters,
  // digits and hyphens, so it can stand in the pattern unescaped.
  EXPECT_TRUE(std::regex_match(twice, std::regex("compact-" + once + "-[0-9a-f]{8}"))) << twice;
  EXPECT_EQ(t_->Active(), twice);
  // Candidates were the copies of m3 and m4: one is summarized.
  EXPECT_EQ(provider_->Calls()[1].messages[1], Message(NewUserMessage("User: m3\n")));
  // The first summary has the compacted state, not the active one, so it stays in place and the
  // second summary is chained behind it.
  EXPECT_EQ(texts(twice), (std::vector<std::string>{
                              "System: root\n", "User: Summary of previous conversation: first\n",
                              "User: Summary of previous conversation: second\n",
                              "Assistant: m4\n"}));
}

TEST_F(CompactTest, FeedbackNodesAreNotCandidates) {
  const auto n = chain(2);
  const Node fb = t_->AddFeedback(n[1].ID, types::UserMessage{{types::FeedbackContent{n[1].ID, types::RatingPositive, ""}}}).value();
  provider_->Push(TextDeltas({"s"}));
  // Compacts the branch that holds the feedback node rather than main, so that the node is on the
  // path being examined.
  const types::BranchID name = compact(fb.BranchID, 0).value();
  // Candidates m1, m2 (the feedback node is not one): m1 is summarized.
  const Node s = t_->Lookup(t_->Path(t_->Tip(name)->ID).value()[1]).value();
  EXPECT_EQ(s.SummaryOf, (std::vector<types::NodeID>{n[0].ID}));
}

TEST_F(CompactTest, Failures) {
  chain(4);
  // Snapshot of the whole tree. Each failure below returns before the first insert, so the tree
  // must still serialize to the same text at the end.
  const std::string before = t_->MarshalJSON().value();

  auto missing = compact("nope", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "branch not found: nope");
  // The detail is added by wrapping, so callers can still test for the sentinel error and need not
  // compare texts.
  EXPECT_TRUE(base::Is(missing.error(), ErrBranchNotFound));

  tok_.fail = true;
  auto counted = compact("main", 0);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().message(), "counting tokens: boom");
  // Reset so that the next attempt gets past counting and reaches the provider.
  tok_.fail = false;

  testing::Response down;
  down.start_error = base::Error("down");
  provider_->Push(down);
  auto summarized = compact("main", 0);
  ASSERT_FALSE(summarized);
  EXPECT_EQ(summarized.error().message(), "summarization: down");

  EXPECT_EQ(t_->MarshalJSON().value(), before);
  EXPECT_EQ(t_->Active(), "main");
}

TEST_F(CompactTest, AStreamThatFailsMidwayStillGivesASummary) {
  chain(2);
  // Compact skips the error delta and reads on until the stream closes, so text on both sides of
  // it is joined: "par" and "tial" give "partial".
  provider_->Push({types::TextStartDelta{}, types::TextContentDelta{"par"},
                   types::ErrorDelta{base::Error("cut")}, types::TextContentDelta{"tial"}});
  const types::BranchID name = compact("main", 0).value();
  EXPECT_EQ(texts(name)[1], "User: Summary of previous conversation: partial\n");
}

TEST_F(CompactTest, CancellingTheContextEndsTheModelCall) {
  chain(2);
  // Shared with the response so that this thread learns when the producer has sent its deltas.
  auto sent = std::make_shared<base::Signal>();
  testing::Response r;
  r.deltas = TextDeltas({"so far"});
  r.block_until_cancelled = true;
  r.sent = sent;
  provider_->Push(r);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Only a starting value; the worker overwrites it. It is read after join(), which orders the two
  // threads.
  base::Result<types::BranchID> result = base::Fail(base::Error("not run"));
  // Compact reads until the stream closes, which here happens only after cancellation, so it has
  // to run on another thread than the one that cancels.
  std::thread worker([&, ctx = ctx] {
    result = t_->Compact(ctx, "main", *provider_, tok_, CompactOpts{0, false});
  });
  // Once the signal is raised, Compact has made its model call and the text is in the stream, so
  // cancel() comes during the summary and not before it.
  sent->Wait();
  cancel();
  worker.join();
  // Cancellation reaches Compact as an error delta followed by the closing of the stream. It
  // therefore succeeds with the text received up to then.
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(texts(*result)[1], "User: Summary of previous conversation: so far\n");
}

}  // namespace
}  // namespace orvane::agent::tree
