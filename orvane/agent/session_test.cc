/*
 * Runs saving, loading and rating through whole agents, with a scripted provider in place of a
 * model. The agents of one test share the fixture's provider, so a reply is pushed before the
 * Invoke that consumes it, and the calls of different agents land in one list. Trees are compared
 * as JSON with their nodes sorted, while the session's own JSON is checked down to key order,
 * escapes and error texts.
 */
#include "orvane/agent/session.h"

#include <regex>

#include <gtest/gtest.h>

#include "orvane/agent/agent.h"
#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/testing/recorders.h"

namespace orvane::agent {
namespace {

using testing::ScriptedProvider;
using testing::TextDeltas;
using types::JSON;
using types::Message;

// The 4 that opens the third group is the version digit of a random UUID, and [89ab] in the fourth
// is its variant.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class SessionTest : public ::testing::Test {
 protected:
  // The default prompt matters to the tests: "Be brief" is expected as the system message in the
  // conversation that is loaded and continued.
  std::shared_ptr<Agent> newAgent(const std::string& name, const std::string& prompt = "Be brief") {
    AgentConfig cfg;
    cfg.Name = name;
    cfg.SystemPrompt = prompt;
    cfg.Provider = provider_;
    return NewAgent(std::move(cfg));
  }
  // The tree as a JSON value with its nodes in identifier order.
  static JSON content(const Agent& a) {
    JSON j = JSON::parse(a.Tree()->MarshalJSON().value());
    // Sorting makes the comparison independent of the order in which the tree lists its nodes.
    std::sort(j["nodes"].begin(), j["nodes"].end(),
              [](const JSON& x, const JSON& y) { return x["id"] < y["id"]; });
    return j;
  }
  // GoogleTest builds a new fixture for each test, so scripts and recorded calls don't carry over.
  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>();
};

TEST_F(SessionTest, SaveAndLoadAFreshAgent) {
  auto a = newAgent("writer");
  const Session s = a->SaveSession().value();
  EXPECT_TRUE(std::regex_match(s.ID, kUUID)) << s.ID;
  EXPECT_EQ(s.CreatedAt, s.UpdatedAt);
  EXPECT_EQ(s.Metadata, (types::JSONObject{{"agent_name", "writer"}}));
  const JSON doc = JSON::parse(s.TreeData);
  // An agent that has never run already holds one node, the system prompt at the root.
  ASSERT_EQ(doc["nodes"].size(), 1u);
  EXPECT_EQ(doc["nodes"][0]["role"], "system");

  // The different prompt gives this agent another root, so the equalities below hold only if
  // loading replaces the tree instead of adding to it.
  auto b = newAgent("reader", "something else");
  ASSERT_TRUE(b->LoadSession(s));
  EXPECT_EQ(content(*b), content(*a));
  EXPECT_EQ(b->Tree()->Root(), a->Tree()->Root());
  EXPECT_NE(a->SaveSession()->ID, s.ID);
}

TEST_F(SessionTest, ALoadedConversationIsWhatTheNextRunSees) {
  auto a = newAgent("a");
  provider_->Push(TextDeltas({"Hello"}));
  // The run is drained before the save, as the saved tree must contain the finished reply.
  testing::Drain(*a->Invoke(base::Context::Background(), {types::NewUserMessage("Hi")}));
  const Session s = a->SaveSession().value();

  auto b = newAgent("b", "other prompt");
  ASSERT_TRUE(b->LoadSession(s));
  provider_->Push(TextDeltas({"Again"}));
  testing::Drain(*b->Invoke(base::Context::Background(), {types::NewUserMessage("More")}));
  ASSERT_EQ(provider_->CallCount(), 2u);
  // Index 1 is b's call, since a made the first one on the shared provider. The four messages are
  // the three loaded from a and the new "More"; b's own prompt must not appear.
  const auto sent = provider_->Calls()[1].messages;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(types::MessagesToText(sent), "System: Be brief\nUser: Hi\nAssistant: Hello\nUser: More\n");
}

TEST_F(SessionTest, LoadFailuresKeepTheTree) {
  auto a = newAgent("a");
  const JSON before = content(*a);
  struct Case {
    std::string tree_data;
    std::string error;  // a prefix
  } cases[] = {
      {"not json", "unmarshal tree: parse error at line 1, column 2: "},
      {"", "unmarshal tree: parse error"},
      {R"({"nodes":[{"id":"x","role":"tool","message":null}]})",
       "unmarshal tree: node x: unknown role: tool"},
  };
  // The first two texts fail to parse, while the third is valid JSON that fails on its role. All
  // cases use the same agent, so a tree damaged by a failed load shows up in the comparison.
  for (const auto& c : cases) {
    Session s;
    s.TreeData = c.tree_data;
    auto r = a->LoadSession(s);
    ASSERT_FALSE(r) << c.tree_data;
    // Cuts the message to the length of the expected prefix, leaving the remaining wording of the
    // parser open.
    EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error) << r.error().message();
    EXPECT_EQ(content(*a), before);
  }
}

TEST_F(SessionTest, SessionJSON) {
  auto a = newAgent("w<&>");
  Session s = a->SaveSession().value();
  // 1,781,785,468.5 seconds after the epoch; the half second shows that the fraction is written as
  // ".5" without trailing zeros. It also sets the two times apart, so a mix-up of the fields would
  // be noticed.
  s.CreatedAt = types::Timestamp{std::chrono::nanoseconds{1'781'785'468'500'000'000}};
  const std::string text = s.MarshalJSON().value();

  // Parsed with the ordered type, because one that sorts its keys would hide the order in the
  // text.
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "updated_at", "tree_data", "metadata"}));
  EXPECT_EQ(doc["created_at"], "2026-06-18T12:24:28.5Z");
  EXPECT_TRUE(doc["tree_data"].is_object());  // a value, not a string
  EXPECT_EQ(doc["tree_data"].dump(), nlohmann::ordered_json::parse(s.TreeData).dump());
  EXPECT_NE(text.find(R"("metadata":{"agent_name":"w\u003c\u0026\u003e"})"), std::string::npos) << text;

  const Session back = Session::UnmarshalJSON(text).value();
  EXPECT_EQ(back.ID, s.ID);
  EXPECT_EQ(back.CreatedAt, s.CreatedAt);
  EXPECT_EQ(back.UpdatedAt, s.UpdatedAt);
  EXPECT_EQ(back.Metadata, s.Metadata);
  EXPECT_EQ(JSON::parse(back.TreeData), JSON::parse(s.TreeData));
  // Reading and writing again must reproduce the text exactly, so key order, times and escapes all
  // survive the round trip.
  EXPECT_EQ(back.MarshalJSON().value(), text);

  // Empty metadata is left out; empty tree data is null.
  Session bare;
  bare.ID = "x";
  const JSON j = JSON::parse(bare.MarshalJSON().value());
  EXPECT_FALSE(j.contains("metadata"));
  EXPECT_TRUE(j["tree_data"].is_null());

  bare.TreeData = "{broken";
  auto bad = bare.MarshalJSON();
  ASSERT_FALSE(bad);
  // 23 is the length of "tree_data: parse error ".
  EXPECT_EQ(bad.error().message().substr(0, 23), "tree_data: parse error ");

  // Each input below has a single key, and absent keys are allowed, so the error can come only
  // from the value shown.
  EXPECT_EQ(Session::UnmarshalJSON(R"({"id":5})").error().message(),
            "json: cannot unmarshal number 5 into id of type string");
  EXPECT_EQ(Session::UnmarshalJSON(R"({"created_at":"soon"})").error().message(),
            "parsing time \"soon\": not an RFC 3339 timestamp");
  EXPECT_EQ(Session::UnmarshalJSON(R"({"metadata":[]})").error().message(),
            "json: cannot unmarshal array into metadata of type object");
}

TEST_F(SessionTest, FeedbackAndItsSummary) {
  auto a = newAgent("a");
  EXPECT_TRUE(a->FeedbackSummary().empty());
  provider_->Push(TextDeltas({"Hello"}));
  testing::Drain(*a->Invoke(base::Context::Background(), {types::NewUserMessage("Hi")}));
  // After the run the tip of "main" is the assistant's reply, which is the node rated below.
  const types::Node reply = a->Tree()->Tip("main").value();
  ASSERT_NE(reply.Message.As<types::AssistantMessage>(), nullptr);

  const types::Node fb = a->Feedback(reply.ID, types::RatingNegative, "").value();
  EXPECT_EQ(fb.State, types::NodeFeedback);
  EXPECT_EQ(fb.ParentID, reply.ID);
  EXPECT_TRUE(std::regex_match(fb.BranchID, std::regex("feedback-[0-9a-f]{8}"))) << fb.BranchID;
  EXPECT_EQ(fb.Message, Message(types::UserMessage{{types::FeedbackContent{reply.ID, types::RatingNegative, ""}}}));
  EXPECT_EQ(a->Tree()->Tip("main")->ID, reply.ID);  // the working branch does not move
  EXPECT_EQ(a->FeedbackSummary(),
            (std::vector<FeedbackEntry>{{fb.ID, reply.ID, types::RatingNegative, ""}}));

  // A feedback node takes no children, so a rating can't itself be rated.
  auto leaf = a->Feedback(fb.ID, types::RatingPositive, "x");
  ASSERT_FALSE(leaf);
  EXPECT_EQ(leaf.error().message(), "node is a permanent leaf and cannot have children: " + fb.ID);
  auto ghost = a->Feedback("ghost", types::RatingPositive, "");
  ASSERT_FALSE(ghost);
  EXPECT_TRUE(base::Is(ghost.error(), tree::ErrNodeNotFound));
  // Archiving stops new ratings of the reply but doesn't drop the earlier one: the summary below
  // still expects it.
  ASSERT_TRUE(a->Tree()->Archive(reply.ID, "me", false));
  EXPECT_TRUE(base::Is(a->Feedback(reply.ID, types::RatingPositive, "").error(), tree::ErrNodeArchived));

  // Every FeedbackContent of a feedback node counts; other blocks do not.
  const types::Node root = a->Tree()->Root();
  // Goes to the tree directly, because Agent::Feedback puts just one block in a message. Of these
  // three blocks the two ratings count and the text does not. "elsewhere" is no node of this tree,
  // which shows that the summary reports a block's target without looking it up.
  const types::Node two =
      a->Tree()
          ->AddFeedback(root.ID, types::UserMessage{{types::FeedbackContent{root.ID, types::RatingPositive, "good"},
                                                     types::TextContent{"note"},
                                                     types::FeedbackContent{"elsewhere", types::RatingNegative, "bad"}}})
          .value();
  auto entries = a->FeedbackSummary();
  // Identifiers are generated, so their order can't be known in advance. Node and target together
  // differ for all three entries, so sorting by the pair leaves one possible order.
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
    return std::tie(x.NodeID, x.TargetNodeID) < std::tie(y.NodeID, y.TargetNodeID);
  });
  std::vector<FeedbackEntry> want = {{fb.ID, reply.ID, types::RatingNegative, ""},
                                     {two.ID, root.ID, types::RatingPositive, "good"},
                                     {two.ID, "elsewhere", types::RatingNegative, "bad"}};
  // The expected list needs the same sort, as either of fb.ID and two.ID may be the smaller.
  std::sort(want.begin(), want.end(), [](const auto& x, const auto& y) {
    return std::tie(x.NodeID, x.TargetNodeID) < std::tie(y.NodeID, y.TargetNodeID);
  });
  EXPECT_EQ(entries, want);

  // Ratings survive a session round trip.
  auto b = newAgent("b");
  // The new agent has no ratings of its own, so equal entries, node identifiers included, must
  // come from the saved tree.
  ASSERT_TRUE(b->LoadSession(a->SaveSession().value()));
  auto again = b->FeedbackSummary();
  std::sort(again.begin(), again.end(), [](const auto& x, const auto& y) {
    return std::tie(x.NodeID, x.TargetNodeID) < std::tie(y.NodeID, y.TargetNodeID);
  });
  EXPECT_EQ(again, want);
}

}  // namespace
}  // namespace orvane::agent
