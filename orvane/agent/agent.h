// The agent: a conversation bound to one provider, one tool registry and one
// conversation tree.
//
// Invoke returns an EventStream at once; a task of its own then runs the
// loop: record the input on the run's branch, and per iteration flatten the
// branch, resolve the run settings carried in the history, strip what the
// model must not see, resolve referenced files, compact, call the provider,
// relay its deltas, record the reply, run the requested tools concurrently
// (with approval for marked tools, delegation for sub-agents), record their
// results, and repeat until the model stops asking for tools, the iteration
// limit is reached or something fails. Every run ends with DoneDelta (unless
// cancelled meanwhile) and the closing of the stream; failures reach the
// consumer as ErrorDelta, never through Wait().
//
// Logs (through the configured logger): "agent loop started" (debug; agent,
// branch), "provider call failed" (error; error, iteration), "agent loop
// finished" (debug; agent, elapsed).
#ifndef ORVANE_AGENT_AGENT_H_
#define ORVANE_AGENT_AGENT_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/event_stream.h"
#include "orvane/agent/session.h"
#include "orvane/agent/tree/tree.h"
#include "orvane/agent/types/types.h"
#include "orvane/base/log.h"

namespace orvane::agent {

// A delegate, offered to the parent's model as the tool
// "delegate_to_<Name>" with one string parameter "task".
struct SubAgentDef {
  std::string Name;
  std::string Description;  // the tool's description: when to delegate
  std::string SystemPrompt;
  std::shared_ptr<types::Provider> Provider;
  std::shared_ptr<types::ToolRegistry> Tools;  // optional; shared by every child
  std::vector<SubAgentDef> SubAgents;
  int MaxIter = 0;  // zero or negative: 10
};

struct AgentConfig {
  std::string Name;
  std::string SystemPrompt;  // root of the tree the agent creates
  std::shared_ptr<types::Provider> Provider;  // required
  // Tools offered to the model. When given, the agent uses this very
  // registry and registers its sub-agent tools into it.
  std::shared_ptr<types::ToolRegistry> Tools;
  std::optional<types::CompactConfig> CompactCfg;
  int MaxIter = 0;  // most provider calls per run; zero or negative: 10
  std::vector<SubAgentDef> SubAgents;
  std::shared_ptr<tree::Tree> Tree;  // when given, used as it is
  std::map<std::string, std::shared_ptr<types::Resolver>> Resolvers;  // by URI scheme
  std::map<types::MediaType, std::shared_ptr<types::Extractor>> Extractors;
  std::optional<types::ParameterSchema> ResponseSchema;
  std::shared_ptr<base::Logger> Logger;    // default: the process-wide logger
  std::shared_ptr<types::Metrics> Metrics;  // default: NoopMetrics
};

inline constexpr int kDefaultMaxIter = 10;
inline constexpr char kDelegatePrefix[] = "delegate_to_";

// A tool that the run executes by delegation: it starts a child run and the
// parent relays the child's deltas.
class SubAgentInvoker {
 public:
  virtual ~SubAgentInvoker() = default;
  virtual std::shared_ptr<EventStream> InvokeAgent(const base::Context& ctx,
                                                   const std::string& task) = 0;
};

struct AgentInfo {
  std::string Name;
  std::string Provider;  // the provider's name, empty when it has none
  std::vector<std::string> Tools;      // registry tools other than delegations
  std::vector<std::string> SubAgents;  // in configuration order
};

class Agent : public std::enable_shared_from_this<Agent> {
 public:
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Starts a run on `branch` (default: the tree's active branch now) and
  // returns its stream at once. The run's context is a child of `ctx`.
  // Several runs may share the agent; each has its own stream.
  std::shared_ptr<EventStream> Invoke(const base::Context& ctx, std::vector<types::Message> input,
                                      std::optional<types::BranchID> branch = std::nullopt);

  const std::shared_ptr<tree::Tree>& Tree() const { return tree_; }
  const std::shared_ptr<types::ToolRegistry>& Tools() const { return tools_; }
  // The configuration after defaults (Tools as the caller gave it).
  const AgentConfig& Config() const { return cfg_; }

  AgentInfo Info() const;

  // The whole conversation tree as a new Session (fresh ID, both times now,
  // metadata "agent_name"). Stores nothing. Fails with "marshal tree: ...".
  base::Result<Session> SaveSession() const;
  // Replaces the tree's content with the session's tree document; nothing
  // else of the session is used. Fails with "unmarshal tree: ...", leaving
  // the tree as it was. A run in progress continues on the loaded tree.
  base::Status LoadSession(const Session& session);
  // Rates node `target`: a feedback node under it on a branch of its own
  // ("feedback-xxxxxxxx"). Returns the new node or the tree's error (unknown,
  // archived or feedback target).
  base::Result<types::Node> Feedback(const types::NodeID& target, types::Rating rating,
                                     const std::string& comment);
  // One entry per FeedbackContent in the tree's feedback nodes, in no
  // particular order; empty when there is no feedback.
  std::vector<FeedbackEntry> FeedbackSummary() const;

 private:
  friend std::shared_ptr<Agent> NewAgent(AgentConfig cfg);
  Agent() = default;

  struct ResolvedConfig;
  struct ToolResult;

  void runLoop(const std::shared_ptr<internal::StreamCore>& s, std::vector<types::Message> input,
               const types::BranchID& branch);
  void iterate(internal::StreamCore& s, std::vector<types::Message> input,
               const types::BranchID& branch);
  ResolvedConfig resolveConfig(const std::vector<types::Message>& history) const;
  std::vector<types::Message> resolveFiles(const base::Context& ctx,
                                           std::vector<types::Message> msgs) const;
  base::Result<types::DeltaStream> callProvider(const base::Context& ctx,
                                                const std::vector<types::Message>& msgs,
                                                const std::vector<types::ToolDef>& tools) const;
  std::vector<ToolResult> executeTools(internal::StreamCore& s,
                                       const std::vector<types::ToolUseContent>& calls);
  void executeTool(internal::StreamCore& s, const types::ToolUseContent& call, ToolResult& out);

  AgentConfig cfg_;
  std::shared_ptr<types::ToolRegistry> tools_;
  std::shared_ptr<tree::Tree> tree_;
};

// Builds an agent: applies the defaults, creates the registry and the tree
// when absent, and registers each sub-agent as a delegation tool in order.
std::shared_ptr<Agent> NewAgent(AgentConfig cfg);

// Removes what a model must not see: ConfigContent from system and user
// messages, FeedbackContent from user messages; messages left empty are
// dropped. Returns a new list.
std::vector<types::Message> StripMetadata(const std::vector<types::Message>& msgs);

// The URI scheme: the part before the first ':' when it is a letter followed
// by letters, digits, '+', '-' or '.'; otherwise the empty string.
std::string URIScheme(const std::string& uri);

// Registers the delegation tool for `def` into `registry`.
void RegisterSubAgent(types::ToolRegistry& registry, const SubAgentDef& def);

}  // namespace orvane::agent

#endif  // ORVANE_AGENT_AGENT_H_
