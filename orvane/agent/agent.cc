/*
 * Runs a chat model in rounds over one branch of a conversation tree, until a reply asks for no
 * tool, the round limit is reached or a step fails. Invoke starts the loop on its own task and
 * returns the event stream at once. Each round reads the branch back from the tree, derives
 * settings and a prepared copy of the history, relays the provider's deltas and appends the reply.
 * The tool calls of one reply run concurrently on the same stream, and their results are appended
 * together before the next round, which therefore sees them.
 */
#include "orvane/agent/agent.h"

#include <chrono>

#include "orvane/agent/aggregator.h"
#include "orvane/base/sync.h"

namespace orvane::agent {

using types::Delta;
using types::Message;

namespace {

using SteadyClock = std::chrono::steady_clock;

types::Duration since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<types::Duration>(SteadyClock::now() - start);
}

// Plain ASCII ranges keep the test independent of the locale; digits and "+-." count only after
// the first character.
bool isSchemeChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

// Settings for a single round, rebuilt by resolveConfig each time; a null compactor means the
// history is sent uncompacted.
struct Agent::ResolvedConfig {
  std::string model;
  int maxIter = 0;
  std::shared_ptr<types::Compactor> compactor;
  bool compactNow = false;
};

// Outcome of one call. Both texts can be set: a tool failing with "x" leaves result "Error: x" and
// err "x", while a rejected or unknown tool leaves result empty and iterate builds the text from
// err.
struct Agent::ToolResult {
  std::string toolCallID;
  std::string result;
  std::string err;
};

std::shared_ptr<Agent> NewAgent(AgentConfig cfg) {
  std::shared_ptr<Agent> a(new Agent());
  if (cfg.MaxIter <= 0) cfg.MaxIter = kDefaultMaxIter;
  if (!cfg.Logger) cfg.Logger = base::DefaultLogger();
  if (!cfg.Metrics) cfg.Metrics = std::make_shared<types::NoopMetrics>();
  a->tools_ = cfg.Tools ? cfg.Tools : types::NewToolRegistry();
  a->tree_ = cfg.Tree ? cfg.Tree : tree::Tree::New(types::NewSystemMessage(cfg.SystemPrompt)).value();
  // Must come before cfg is moved away below. The definitions go into the registry in use, so one
  // supplied by the caller gains the sub-agents too.
  for (const auto& def : cfg.SubAgents) RegisterSubAgent(*a->tools_, def);
  a->cfg_ = std::move(cfg);
  return a;
}

std::shared_ptr<EventStream> Agent::Invoke(const base::Context& ctx, std::vector<Message> input,
                                           std::optional<types::BranchID> branch) {
  // The branch is fixed here, so a later change of the tree's active branch does not redirect a
  // run already started.
  types::BranchID b = branch ? *branch : tree_->Active();
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  auto stream = std::make_shared<EventStream>(run_ctx, cancel);
  // The task holds a shared_ptr to the agent, which keeps it alive for the whole run and requires
  // that it be owned by one, as NewAgent arranges. It captures the core and not the stream,
  // because the stream holds the task and the two would otherwise own each other.
  stream->AdoptTask(std::jthread(
      [self = shared_from_this(), core = stream->Core(), input = std::move(input), b]() mutable {
        self->runLoop(core, std::move(input), b);
      }));
  return stream;
}

void Agent::runLoop(const std::shared_ptr<internal::StreamCore>& s, std::vector<Message> input,
                    const types::BranchID& branch) {
  const auto start = SteadyClock::now();
  cfg_.Logger->Debug("agent loop started", {{"agent", cfg_.Name}, {"branch", branch}});
  iterate(*s, std::move(input), branch);
  // Sent however iterate ended, so after a failure the reader gets an ErrorDelta first and then
  // this one.
  s->Send(types::DoneDelta{});
  // Recorded before the stream closes, so that a caller that has seen the
  // end of the stream also sees the run's measurements and log line.
  const auto elapsed = since(start);
  cfg_.Metrics->RecordAgentInvocation(s->Ctx(), cfg_.Name, elapsed);
  cfg_.Logger->Debug("agent loop finished", {{"agent", cfg_.Name}, {"elapsed", elapsed}});
  s->Close(std::nullopt);
}

void Agent::iterate(internal::StreamCore& s, std::vector<Message> input,
                    const types::BranchID& branch) {
  const base::Context& ctx = s.Ctx();
  auto fail = [&s](const base::Error& e) { s.Send(types::ErrorDelta{e}); };
  // Looks the tip up again for every message, so each one becomes the child of the one before. A
  // failure is reported on the stream, and messages appended earlier stay in the tree.
  auto append = [&](Message m) -> bool {
    auto tip = tree_->Tip(branch);
    if (!tip) {
      fail(tip.error());
      return false;
    }
    auto added = tree_->AddChild(tip->ID, std::move(m));
    if (!added) {
      fail(added.error());
      return false;
    }
    return true;
  };

  for (auto& m : input) {
    if (!append(std::move(m))) return;
  }
  // Taken once per run: a tool registered while the loop is running is not offered to the model
  // until the next Invoke.
  const std::vector<types::ToolDef> tools = tools_->Definitions();
  const std::string provider_name = types::ProviderName(cfg_.Provider.get());

  for (int iteration = 0;;) {
    if (ctx.Cancelled()) return fail(types::ErrStreamCanceled);
    auto history = tree_->FlattenBranch(branch);
    if (!history) return fail(history.error());
    // Needs the history before StripMetadata, which removes the very config blocks read here.
    ResolvedConfig rc = resolveConfig(*history);
    // Counts completed tool rounds. With a limit of 2, a second reply that still asks for tools
    // has them run and recorded, and the loop then ends here without a third provider call.
    if (iteration >= rc.maxIter) return;

    std::vector<Message> prepared = resolveFiles(ctx, StripMetadata(*history));
    if (rc.compactor) {
      // Compaction affects only what this call sends, not the tree. If it fails, the uncompacted
      // messages are sent and the run goes on.
      if (auto compacted = rc.compactor->Compact(ctx, prepared, cfg_.Provider)) {
        prepared = std::move(*compacted);
      }
    }

    const auto call_start = SteadyClock::now();
    auto stream = callProvider(ctx, prepared, tools);
    if (!stream) {
      cfg_.Logger->Error("provider call failed", {{"error", stream.error()}, {"iteration", iteration}});
      cfg_.Metrics->RecordProviderCall(ctx, provider_name, since(call_start), stream.error());
      return fail(stream.error());
    }
    // Usage is held back from the caller and the aggregator; the last one received is sent after
    // the stream ends, with the latency added. Without any, the default values go out with the
    // latency.
    types::UsageDelta usage;
    DefaultAggregator agg;
    // Read to the closure even when the run is cancelled: the provider's task
    // must be able to finish, and it closes the stream on cancellation.
    while (auto d = stream->Receive()) {
      if (const auto* u = std::get_if<types::UsageDelta>(&*d)) {
        usage = *u;
        continue;
      }
      // The aggregator has to see the delta before the next line moves it away.
      agg.Push(*d);
      s.Send(std::move(*d));
    }
    const auto latency = since(call_start);
    cfg_.Metrics->RecordProviderCall(ctx, provider_name, latency, std::nullopt);
    s.Send(types::UsageDelta{usage.PromptTokens, usage.CompletionTokens, usage.TotalTokens, latency});

    auto reply = agg.Message();
    if (!reply) return;
    // Copied out because the reply is moved into the tree before the calls are run.
    std::vector<types::ToolUseContent> calls;
    for (const auto& block : reply->Content) {
      if (const auto* use = std::get_if<types::ToolUseContent>(&block)) calls.push_back(*use);
    }
    if (!append(std::move(*reply))) return;
    if (calls.empty()) return;

    std::vector<ToolResult> outcomes = executeTools(s, calls);
    std::vector<types::ToolResultContent> results;
    results.reserve(outcomes.size());
    for (const auto& o : outcomes) {
      std::string text = o.result;
      if (!o.err.empty() && o.result.empty()) text = "Error: " + o.err;
      results.push_back(types::ToolResultContent{o.toolCallID, std::move(text)});
    }
    // The results go in even if the run was cancelled meanwhile, so the recorded calls are
    // answered before the check at the top of the loop ends the run.
    if (!append(types::NewToolResultMessage(results))) return;
    ++iteration;
  }
}

// Starts from the agent's own config and lets blocks in system and user messages override it in
// history order. Empty or zero fields change nothing: with a configured limit of 10, blocks giving
// 3, 0 and 5 yield 5.
Agent::ResolvedConfig Agent::resolveConfig(const std::vector<Message>& history) const {
  ResolvedConfig rc;
  rc.maxIter = cfg_.MaxIter;
  if (cfg_.CompactCfg) rc.compactor = cfg_.CompactCfg->ToCompactor();
  auto apply = [&rc](const types::ConfigContent& c) {
    if (!c.Model.empty()) rc.model = c.Model;
    if (c.MaxIter != 0) rc.maxIter = c.MaxIter;
    if (c.Compact) rc.compactor = c.Compact->ToCompactor();
    if (c.CompactNow) rc.compactNow = true;
  };
  for (const auto& m : history) {
    if (const auto* sm = m.As<types::SystemMessage>()) {
      for (const auto& b : sm->Content) {
        if (const auto* c = std::get_if<types::ConfigContent>(&b)) apply(*c);
      }
    } else if (const auto* um = m.As<types::UserMessage>()) {
      for (const auto& b : um->Content) {
        if (const auto* c = std::get_if<types::ConfigContent>(&b)) apply(*c);
      }
    }
  }
  return rc;
}

// Drops config blocks from system and user messages, and feedback blocks from user messages only.
// A message left with no content disappears: text plus feedback becomes text alone, while feedback
// alone yields no message. Equal sizes before and after mean nothing was removed.
std::vector<Message> StripMetadata(const std::vector<Message>& msgs) {
  std::vector<Message> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) {
    if (const auto* sm = m.As<types::SystemMessage>()) {
      types::SystemMessage kept;
      for (const auto& b : sm->Content) {
        if (!std::holds_alternative<types::ConfigContent>(b)) kept.Content.push_back(b);
      }
      if (kept.Content.size() == sm->Content.size()) {
        if (!kept.Content.empty()) out.push_back(m);  // unchanged: share it
      } else if (!kept.Content.empty()) {
        out.push_back(std::move(kept));
      }
    } else if (const auto* um = m.As<types::UserMessage>()) {
      types::UserMessage kept;
      for (const auto& b : um->Content) {
        if (!std::holds_alternative<types::ConfigContent>(b) &&
            !std::holds_alternative<types::FeedbackContent>(b)) {
          kept.Content.push_back(b);
        }
      }
      if (kept.Content.size() == um->Content.size()) {
        if (!kept.Content.empty()) out.push_back(m);
      } else if (!kept.Content.empty()) {
        out.push_back(std::move(kept));
      }
    } else {
      out.push_back(m);
    }
  }
  return out;
}

std::string URIScheme(const std::string& uri) {
  auto colon = uri.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(uri[i], i == 0)) return "";
  }
  return uri.substr(0, colon);
}

// Works on its own copy of the messages, so fetched data never reaches the tree and the same file
// is resolved again in every round. A file without a usable resolver, or whose resolving fails,
// stays as a bare URI.
std::vector<Message> Agent::resolveFiles(const base::Context& ctx, std::vector<Message> msgs) const {
  if (cfg_.Resolvers.empty()) return msgs;
  types::ContentSupport support;
  if (const auto* cn = dynamic_cast<const types::ContentNegotiator*>(cfg_.Provider.get())) {
    support = cn->ContentSupport();
  }
  for (auto& m : msgs) {
    const auto* um = m.As<types::UserMessage>();
    if (um == nullptr) continue;
    types::UserMessage rebuilt;
    bool changed = false;
    for (const auto& block : um->Content) {
      const auto* f = std::get_if<types::FileContent>(&block);
      if (f == nullptr || !f->Data.empty()) {
        rebuilt.Content.push_back(block);
        continue;
      }
      auto resolver = cfg_.Resolvers.find(URIScheme(f->URI));
      if (resolver == cfg_.Resolvers.end() || !resolver->second) {
        rebuilt.Content.push_back(block);
        continue;
      }
      auto resolved = resolver->second->Resolve(ctx, f->URI);
      if (!resolved) {
        rebuilt.Content.push_back(block);
        continue;
      }
      changed = true;
      types::FileContent done = *f;
      done.Data = resolved->Data;
      // A media type stated in the block wins over the one the resolver reports, and it decides
      // both checks below.
      if (done.MediaType.empty()) done.MediaType = resolved->MediaType;
      if (support.Supports(done.MediaType)) {
        rebuilt.Content.push_back(std::move(done));
        continue;
      }
      // For types the provider does not support: the extracted blocks, possibly several, take the
      // file's place, and without a working extractor the raw file is sent after all.
      auto extractor = cfg_.Extractors.find(done.MediaType);
      if (extractor != cfg_.Extractors.end() && extractor->second) {
        if (auto extracted = extractor->second->Extract(ctx, done.Data, done.MediaType)) {
          for (auto& b : *extracted) rebuilt.Content.push_back(std::move(b));
          continue;
        }
      }
      rebuilt.Content.push_back(std::move(done));
    }
    // This replaces the message that um points into, so um must not be used afterwards.
    if (changed) m = std::move(rebuilt);
  }
  return msgs;
}

base::Result<types::DeltaStream> Agent::callProvider(const base::Context& ctx,
                                                     const std::vector<Message>& msgs,
                                                     const std::vector<types::ToolDef>& tools) const {
  if (!cfg_.Provider) return base::Fail(base::Error("agent has no provider"));
  // The schema is applied only when no tools are offered and the provider supports it; otherwise
  // the call is an ordinary chat.
  if (cfg_.ResponseSchema && tools.empty()) {
    if (auto* so = dynamic_cast<types::StructuredOutputProvider*>(cfg_.Provider.get())) {
      return so->ChatStreamWithSchema(ctx, msgs, tools, *cfg_.ResponseSchema);
    }
  }
  return cfg_.Provider->ChatStream(ctx, msgs, tools);
}

std::vector<Agent::ToolResult> Agent::executeTools(internal::StreamCore& s,
                                                   const std::vector<types::ToolUseContent>& calls) {
  // Sized up front so the references handed to the tasks stay valid. Results keep the order of the
  // calls, whichever finishes first.
  std::vector<ToolResult> slots(calls.size());
  {
    base::TaskGroup tasks;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      tasks.Go([this, &s, &call = calls[i], &slot = slots[i]] { executeTool(s, call, slot); });
    }
  }  // joins every task; each wrote only its own slot
  return slots;
}

void Agent::executeTool(internal::StreamCore& s, const types::ToolUseContent& call, ToolResult& out) {
  const base::Context& ctx = s.Ctx();
  const std::string& id = call.ID;
  s.Send(types::ToolExecStartDelta{id, call.Name});
  std::shared_ptr<types::Tool> tool = tools_->Get(call.Name);
  if (!tool) {
    out = {id, "", "tool not found: " + call.Name};
    s.Send(types::ToolExecEndDelta{id, "", out.err});
    return;
  }
  std::optional<types::JSONObject> args = call.Arguments;
  if (const auto* marked = dynamic_cast<const types::MarkedTool*>(tool.get());
      marked != nullptr && !marked->Markers.empty()) {
    // Registered before the marker is sent, so that a reader who answers at once finds the call
    // already waiting.
    base::Channel<Resolution> point = s.AwaitResolution(id);
    s.Send(types::MarkerDelta{id, call.Name, args, marked->Markers});
    std::optional<Resolution> res = point.Receive(ctx);
    if (!res) {
      // Cancelled while waiting: no end delta. The slot still answers the
      // call, so the recorded history never holds a tool call without its
      // result.
      out = {id, "", types::ErrStreamCanceled.message()};
      return;
    }
    if (!res->Approved) {
      out = {id, "", res->Message.empty() ? "rejected" : "rejected: " + res->Message};
      s.Send(types::ToolExecEndDelta{id, "", out.err});
      return;
    }
    // Unwrapped before the sub-agent test, so an approved marker around a sub-agent still takes
    // that path. Modified arguments replace the original set as a whole.
    tool = marked->Inner;
    if (res->ModifiedArgs) args = std::move(res->ModifiedArgs);
  }

  if (auto* invoker = dynamic_cast<SubAgentInvoker*>(tool.get())) {
    std::string task;
    if (args) {
      auto it = args->find("task");
      if (it != args->end() && it->second.is_string()) task = it->second.get<std::string>();
    }
    std::shared_ptr<EventStream> child = invoker->InvokeAgent(ctx, task);
    std::string text;
    // Each child delta is forwarded wrapped under this call's id. Only the child's own text
    // becomes the result; text from deeper sub-agents arrives already wrapped and is passed on but
    // not collected.
    while (auto d = child->Deltas().Receive()) {
      if (const auto* t = std::get_if<types::TextContentDelta>(&*d)) text += t->Content;
      s.Send(types::ToolExecDelta{id, std::make_shared<const Delta>(std::move(*d))});
    }
    auto waited = child->Wait();
    out = {id, std::move(text), waited ? "" : waited.error().message()};
  } else {
    const auto t0 = SteadyClock::now();
    auto r = tool->Execute(ctx, args);
    std::optional<base::Error> err;
    if (!r) err = r.error();
    cfg_.Metrics->RecordToolCall(ctx, call.Name, since(t0), err);
    if (r) {
      out = {id, std::move(*r), ""};
    } else {
      out = {id, "Error: " + r.error().message(), r.error().message()};
    }
  }
  s.Send(types::ToolExecEndDelta{id, out.result, out.err});
}

}  // namespace orvane::agent
