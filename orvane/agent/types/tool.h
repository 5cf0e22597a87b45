// Tools the model may ask the agent to run, the approval wrapper, and the
// name-indexed registry an agent owns.
#ifndef ORVANE_AGENT_TYPES_TOOL_H_
#define ORVANE_AGENT_TYPES_TOOL_H_

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/agent/types/json.h"
#include "orvane/agent/types/tool_def.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::types {

// A tool. The agent runs the calls of one model turn concurrently, so
// Execute must be safe to call from several threads at once.
class Tool {
 public:
  virtual ~Tool() = default;
  // The definition offered to the model; its Name is the registry key.
  virtual ToolDef Definition() const = 0;
  // Runs one call. `arguments` is absent when the model sent none.
  virtual base::Result<std::string> Execute(const base::Context& ctx,
                                            const std::optional<JSONObject>& arguments) = 0;
};

// A tool that needs approval before it runs. With at least one marker the
// agent never calls Execute: it announces the call, waits for a decision and
// on approval runs Inner. With no markers it runs like any tool. Definition
// and Execute forward to Inner.
class MarkedTool : public Tool {
 public:
  MarkedTool(std::shared_ptr<Tool> inner, std::vector<Marker> markers)
      : Inner(std::move(inner)), Markers(std::move(markers)) {}

  ToolDef Definition() const override { return Inner->Definition(); }
  base::Result<std::string> Execute(const base::Context& ctx,
                                    const std::optional<JSONObject>& arguments) override {
    return Inner->Execute(ctx, arguments);
  }

  const std::shared_ptr<Tool> Inner;
  const std::vector<Marker> Markers;
};

// Tools by name. Registration is exclusive; lookups share a reader lock and
// tools run outside it, so a long tool never blocks registration.
class ToolRegistry {
 public:
  // Stores `tool` under the Name of its Definition, replacing any tool
  // already registered under that name.
  void Register(std::shared_ptr<Tool> tool);

  // The tool registered under exactly `name` (case-sensitive), or null.
  std::shared_ptr<Tool> Get(const std::string& name) const;

  // The definitions of all tools, in no particular order; empty when there
  // are none.
  std::vector<ToolDef> Definitions() const;

  // Runs the tool named `name`, returning what its Execute returns; an
  // unknown name fails with ErrToolNotFound ("tool not found: <name>").
  base::Result<std::string> Execute(const base::Context& ctx, const std::string& name,
                                    const std::optional<JSONObject>& arguments) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Tool>> tools_;
};

// A registry holding each of `tools`; on a name clash the later one wins.
std::shared_ptr<ToolRegistry> NewToolRegistry(std::vector<std::shared_ptr<Tool>> tools = {});

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_TOOL_H_
