#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include "orvane/agent/agent.h"
#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/testing/recorders.h"

namespace orvane::agent {
namespace {

using namespace types;
using testing::Call;
using testing::Concat;
using testing::Drain;
using testing::Names;
using testing::OfKind;
using testing::Response;
using testing::ScriptedProvider;
using testing::TextDeltas;
using testing::ToolCallDeltas;

const base::Context kBg = base::Context::Background();

// The text of the last user message of a call.
std::string lastUserText(const Call& c) {
  for (auto it = c.messages.rbegin(); it != c.messages.rend(); ++it) {
    if (const auto* u = it->As<UserMessage>()) return std::get<TextContent>(u->Content.at(0)).Text;
  }
  return "";
}

TEST(SubAgentTest, DefinitionsAndInfo) {
  auto p = std::make_shared<ScriptedProvider>("anthropic");
  AgentConfig cfg;
  cfg.Name = "coordinator";
  cfg.Provider = p;
  cfg.Tools = NewToolRegistry({std::make_shared<testing::FuncTool>(
      "search", [](const base::Context&, const std::optional<JSONObject>&) -> base::Result<std::string> { return ""; })});
  cfg.SubAgents = {SubAgentDef{"analyst", "Analyses things", "you analyse", p, nullptr, {}, 0},
                   SubAgentDef{"writer", "Writes things", "you write", p, nullptr, {}, 0}};
  auto agent = NewAgent(cfg);

  auto tool = agent->Tools()->Get("delegate_to_analyst");
  ASSERT_NE(tool, nullptr);
  PropertyDef task;
  task.Type = "string";
  task.Description = "The task to delegate";
  ToolDef want{"delegate_to_analyst", "Analyses things", ParameterSchema{"object", {"task"}, {{"task", task}}}};
  EXPECT_EQ(tool->Definition(), want);
  EXPECT_NE(agent->Tools()->Get("delegate_to_writer"), nullptr);

  AgentInfo info = agent->Info();
  EXPECT_EQ(info.Name, "coordinator");
  EXPECT_EQ(info.Provider, "anthropic");
  EXPECT_EQ(info.Tools, std::vector<std::string>{"search"});
  EXPECT_EQ(info.SubAgents, (std::vector<std::string>{"analyst", "writer"}));

  cfg.Provider = std::make_shared<testing::PlainProvider>(p);
  cfg.Tools = nullptr;
  EXPECT_EQ(NewAgent(cfg)->Info().Provider, "");
}

// coordinator -> analyst -> helper. The analyst writes A, calls its helper
// (whose text is relayed but not part of the analyst's result), then writes
// B: the coordinator's model gets AB.
TEST(SubAgentTest, NestedDelegationRelaysAndCollectsOwnLevelText) {
  auto coord_p = std::make_shared<ScriptedProvider>("coord");
  auto analyst_p = std::make_shared<ScriptedProvider>("analyst");
  auto helper_p = std::make_shared<ScriptedProvider>("helper");
  coord_p->Push(ToolCallDeltas("d1", "delegate_to_analyst", JSONObject{{"task", "study"}}));
  coord_p->Push(TextDeltas({"final"}));
  analyst_p->Push(Concat({TextDeltas({"A"}), ToolCallDeltas("h1", "delegate_to_helper", JSONObject{{"task", "help"}})}));
  analyst_p->Push(TextDeltas({"B"}));
  helper_p->Push(TextDeltas({"helper text"}));

  AgentConfig cfg;
  cfg.Name = "coordinator";
  cfg.Provider = coord_p;
  SubAgentDef helper{"helper", "helps", "you help", helper_p, nullptr, {}, 0};
  cfg.SubAgents = {SubAgentDef{"analyst", "analyses", "you analyse", analyst_p, nullptr, {helper}, 0}};
  auto agent = NewAgent(cfg);
  auto stream = agent->Invoke(kBg, {NewUserMessage("review")});
  auto deltas = Drain(*stream);

  // The coordinator's model got the analyst's own text.
  auto msgs = agent->Tree()->FlattenBranch("main").value();
  EXPECT_EQ(msgs[3], Message(NewToolResultMessage({{"d1", "AB"}})));
  // The analyst's child saw only its task, under its own system prompt.
  ASSERT_EQ(analyst_p->CallCount(), 2u);
  EXPECT_EQ(analyst_p->Calls()[0].messages,
            (std::vector<Message>{NewSystemMessage("you analyse"), NewUserMessage("study")}));
  EXPECT_EQ(helper_p->Calls()[0].messages,
            (std::vector<Message>{NewSystemMessage("you help"), NewUserMessage("help")}));

  // What the coordinator's consumer saw for d1: start, the analyst's stream
  // wrapped once (with the helper's wrapped twice), the analyst's DoneDelta,
  // then the end.
  auto wrapped = OfKind<ToolExecDelta>(deltas);
  ASSERT_FALSE(wrapped.empty());
  for (const auto& w : wrapped) EXPECT_EQ(w.ToolCallID, "d1");
  EXPECT_TRUE(std::holds_alternative<DoneDelta>(*wrapped.back().Inner));
  bool saw_nested_helper_text = false;
  for (const auto& w : wrapped) {
    if (const auto* inner = std::get_if<ToolExecDelta>(w.Inner.get())) {
      EXPECT_EQ(inner->ToolCallID, "h1");
      if (const auto* t = std::get_if<TextContentDelta>(inner->Inner.get())) {
        saw_nested_helper_text |= t->Content == "helper text";
      }
    }
  }
  EXPECT_TRUE(saw_nested_helper_text);
  auto ends = OfKind<ToolExecEndDelta>(deltas);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Result, "AB");
  EXPECT_EQ(ends[0].Error, "");
  EXPECT_TRUE(std::holds_alternative<DoneDelta>(deltas.back()));
}

// Two delegations to one sub-agent in one turn are independent children
// with separate trees; they run concurrently (each child waits for the
// other to have started).
TEST(SubAgentTest, ParallelDelegationsAreIndependent) {
  auto coord_p = std::make_shared<ScriptedProvider>("coord");
  auto child_p = std::make_shared<ScriptedProvider>("child");
  coord_p->Push(Concat({ToolCallDeltas("d1", "delegate_to_w", JSONObject{{"task", "one"}}),
                        ToolCallDeltas("d2", "delegate_to_w", JSONObject{{"task", "two"}})}));
  coord_p->Push(TextDeltas({"done"}));
  std::atomic<int> started{0};
  base::WaitGroup both;
  both.Add(2);
  child_p->SetResponder([&](const Call& c) {
    both.Done();
    both.Wait();  // would deadlock if the delegations ran one after the other
    Response r;
    EXPECT_EQ(c.messages.size(), 2u);  // no sight of the other child's messages
    r.deltas = TextDeltas({"re:" + lastUserText(c)});
    return r;
  });
  AgentConfig cfg;
  cfg.Provider = coord_p;
  cfg.SubAgents = {SubAgentDef{"w", "works", "you work", child_p, nullptr, {}, 0}};
  auto agent = NewAgent(cfg);
  auto stream = agent->Invoke(kBg, {NewUserMessage("go")});
  Drain(*stream);
  auto msgs = agent->Tree()->FlattenBranch("main").value();
  EXPECT_EQ(msgs[3], Message(NewToolResultMessage({{"d1", "re:one"}, {"d2", "re:two"}})));
}

TEST(SubAgentTest, ChildThatFailsToStartGivesEmptyResult) {
  auto coord_p = std::make_shared<ScriptedProvider>("coord");
  auto child_p = std::make_shared<ScriptedProvider>("child");
  coord_p->Push(ToolCallDeltas("d1", "delegate_to_c", std::nullopt));  // no task argument
  coord_p->Push(TextDeltas({"ok"}));
  Response fail;
  fail.start_error = base::Error("no route");
  child_p->Push(fail);
  AgentConfig cfg;
  cfg.Provider = coord_p;
  cfg.SubAgents = {SubAgentDef{"c", "", "", child_p, nullptr, {}, 0}};
  auto agent = NewAgent(cfg);
  auto stream = agent->Invoke(kBg, {NewUserMessage("go")});
  auto deltas = Drain(*stream);
  EXPECT_EQ(child_p->Calls().at(0).messages.back(), Message(NewUserMessage("")));
  std::vector<std::string> inner;
  for (const auto& w : OfKind<ToolExecDelta>(deltas)) inner.emplace_back(DeltaName(*w.Inner));
  EXPECT_EQ(inner, (std::vector<std::string>{"ErrorDelta", "DoneDelta"}));
  auto ends = OfKind<ToolExecEndDelta>(deltas);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Result, "");
  EXPECT_EQ(ends[0].Error, "");
  EXPECT_EQ(agent->Tree()->FlattenBranch("main")->at(3), Message(NewToolResultMessage({{"d1", ""}})));
}

TEST(SubAgentTest, ExecuteThroughTheRegistry) {
  auto child_p = std::make_shared<ScriptedProvider>("child");
  child_p->Push(Concat({TextDeltas({"x"}), {UsageDelta{1, 1, 2}}, TextDeltas({"y"})}));
  auto registry = NewToolRegistry();
  RegisterSubAgent(*registry, SubAgentDef{"c", "", "sys", child_p, nullptr, {}, 0});
  auto r = registry->Execute(kBg, "delegate_to_c", JSONObject{{"task", "t"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "xy");
  // Arguments that are not a string task delegate an empty task.
  registry->Execute(kBg, "delegate_to_c", JSONObject{{"task", 5}}).value();
  EXPECT_EQ(child_p->Calls().at(1).messages.back(), Message(NewUserMessage("")));
}

// Cancelling the parent run cancels the child; every stream still closes.
TEST(SubAgentTest, CancelReachesTheChild) {
  auto coord_p = std::make_shared<ScriptedProvider>("coord");
  auto child_p = std::make_shared<ScriptedProvider>("child");
  coord_p->Push(ToolCallDeltas("d1", "delegate_to_c", JSONObject{{"task", "t"}}));
  Response block;
  block.deltas = {TextStartDelta{}, TextContentDelta{"working"}};
  block.block_until_cancelled = true;
  child_p->Push(block);
  AgentConfig cfg;
  cfg.Provider = coord_p;
  cfg.SubAgents = {SubAgentDef{"c", "", "", child_p, nullptr, {}, 0}};
  auto agent = NewAgent(cfg);
  auto stream = agent->Invoke(kBg, {NewUserMessage("go")});
  while (auto d = stream->Deltas().Receive()) {
    if (const auto* w = std::get_if<ToolExecDelta>(&*d); w && std::holds_alternative<TextContentDelta>(*w->Inner)) {
      stream->Cancel();
    }
  }
  EXPECT_TRUE(stream->Wait().has_value());
  EXPECT_EQ(coord_p->CallCount(), 1u);
  EXPECT_EQ(agent->Tree()->FlattenBranch("main")->at(3), Message(NewToolResultMessage({{"d1", "working"}})));
}

// Children made from one definition share its registry; each child's own
// sub-agents are registered into it again.
TEST(SubAgentTest, SharedRegistryOfADefinition) {
  auto p = std::make_shared<ScriptedProvider>("p");
  auto shared = NewToolRegistry();
  auto registry = NewToolRegistry();
  RegisterSubAgent(*registry, SubAgentDef{"c", "", "", p, shared, {SubAgentDef{"g", "", "", p, nullptr, {}, 0}}, 0});
  EXPECT_EQ(shared->Get("delegate_to_g"), nullptr);  // children are made per call
  registry->Execute(kBg, "delegate_to_c", JSONObject{{"task", "t"}}).value();
  EXPECT_NE(shared->Get("delegate_to_g"), nullptr);
}

}  // namespace
}  // namespace orvane::agent
