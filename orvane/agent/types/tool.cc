/*
 * Keeps tools by name behind a reader-writer lock and runs them on request. Execute goes through
 * Get, which returns a shared pointer and releases the lock before the tool starts.
 */
#include "orvane/agent/types/tool.h"

#include <mutex>

#include "orvane/agent/types/provider.h"

namespace orvane::agent::types {

void ToolRegistry::Register(std::shared_ptr<Tool> tool) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Definition() runs under the exclusive lock, so it must not call back into this registry. The
  // tool must not be null.
  std::string name = tool->Definition().Name;
  tools_[std::move(name)] = std::move(tool);
}

std::shared_ptr<Tool> ToolRegistry::Get(const std::string& name) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<ToolDef> ToolRegistry::Definitions() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  std::vector<ToolDef> defs;
  defs.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) defs.push_back(tool->Definition());
  return defs;
}

base::Result<std::string> ToolRegistry::Execute(const base::Context& ctx, const std::string& name,
                                                const std::optional<JSONObject>& arguments) const {
  // This pointer keeps the tool alive during the call, even if Register replaces it meanwhile.
  std::shared_ptr<Tool> tool = Get(name);
  if (tool == nullptr) return base::Fail(base::WrapDetail(ErrToolNotFound, name));
  return tool->Execute(ctx, arguments);
}

std::shared_ptr<ToolRegistry> NewToolRegistry(std::vector<std::shared_ptr<Tool>> tools) {
  auto registry = std::make_shared<ToolRegistry>();
  // Registering in list order is what lets a later duplicate win.
  for (auto& t : tools) registry->Register(std::move(t));
  return registry;
}

}  // namespace orvane::agent::types
