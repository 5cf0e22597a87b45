// Sub-agents: delegation tools and the agent's self-description.
#include <functional>

#include "orvane/agent/agent.h"

namespace orvane::agent {

namespace {

// The delegation tool: each call starts a brand-new child agent from the
// definition, with a tree of its own.
class subAgentTool : public types::Tool, public SubAgentInvoker {
 public:
  subAgentTool(types::ToolDef def, std::function<std::shared_ptr<Agent>()> factory)
      : def_(std::move(def)), factory_(std::move(factory)) {}

  types::ToolDef Definition() const override { return def_; }

  // Builds a new child on each call, so one delegation sees nothing of an earlier one; the task is
  // the child's first user message.
  std::shared_ptr<EventStream> InvokeAgent(const base::Context& ctx, const std::string& task) override {
    std::shared_ptr<Agent> child = factory_();
    return child->Invoke(ctx, {types::NewUserMessage(task)});
  }

  // For callers that run the tool through the registry: the child's text at
  // its own level, in arrival order.
  base::Result<std::string> Execute(const base::Context& ctx,
                                    const std::optional<types::JSONObject>& args) override {
    // Stays empty when the argument is missing or not a string; the child is still started, with
    // an empty message.
    std::string task;
    if (args) {
      auto it = args->find("task");
      if (it != args->end() && it->second.is_string()) task = it->second.get<std::string>();
    }
    std::shared_ptr<EventStream> stream = InvokeAgent(ctx, task);
    std::string text;
    // Reads until the deltas end and keeps only the text: pieces "Hel" and "lo" give "Hello", and
    // other kinds of delta are dropped.
    while (auto d = stream->Deltas().Receive()) {
      if (const auto* t = std::get_if<types::TextContentDelta>(&*d)) text += t->Content;
    }
    // The outcome is known only after the run. On failure the text gathered so far is discarded
    // and just the error is returned.
    if (auto waited = stream->Wait(); !waited) return base::Fail(waited.error());
    return text;
  }

 private:
  const types::ToolDef def_;
  const std::function<std::shared_ptr<Agent>()> factory_;
};

}  // namespace

void RegisterSubAgent(types::ToolRegistry& registry, const SubAgentDef& def) {
  types::ToolDef tool_def;
  // The prefix sets delegation tools apart from ordinary ones; Agent::Info relies on it to leave
  // them out of its tool list.
  tool_def.Name = kDelegatePrefix + def.Name;
  tool_def.Description = def.Description;
  tool_def.Parameters.Type = "object";
  tool_def.Parameters.Required = {"task"};
  types::PropertyDef task;
  task.Type = "string";
  task.Description = "The task to delegate";
  tool_def.Parameters.Properties.emplace("task", std::move(task));
  // Captures def by value, since the registered tool calls the factory after this function has
  // returned and the caller's object may be gone.
  auto factory = [def] {
    AgentConfig cfg;
    cfg.Name = def.Name;
    cfg.SystemPrompt = def.SystemPrompt;
    cfg.Provider = def.Provider;
    cfg.Tools = def.Tools;
    cfg.MaxIter = def.MaxIter;
    // Handed on so that a child has its own sub-agents in its configuration.
    cfg.SubAgents = def.SubAgents;
    return NewAgent(std::move(cfg));
  };
  registry.Register(std::make_shared<subAgentTool>(std::move(tool_def), std::move(factory)));
}

AgentInfo Agent::Info() const {
  AgentInfo info;
  info.Name = cfg_.Name;
  // A provider that doesn't implement NamedProvider, or a null one, makes the cast yield null, and
  // info.Provider stays as constructed.
  if (const auto* named = dynamic_cast<const types::NamedProvider*>(cfg_.Provider.get())) {
    info.Provider = named->Name();
  }
  for (const auto& def : tools_->Definitions()) {
    // Delegation tools are skipped here because the loop below lists sub-agents from the
    // configuration, under their names without the prefix.
    if (!def.Name.starts_with(kDelegatePrefix)) info.Tools.push_back(def.Name);
  }
  for (const auto& sub : cfg_.SubAgents) info.SubAgents.push_back(sub.Name);
  return info;
}

}  // namespace orvane::agent
