// Test doubles for the agent library: a scripted provider that replays delta
// sequences, and a tool built from a function.
#ifndef ORVANE_AGENT_TESTING_FAKE_PROVIDER_H_
#define ORVANE_AGENT_TESTING_FAKE_PROVIDER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/agent/types/types.h"
#include "orvane/base/sync.h"

namespace orvane::agent::testing {

// What one provider call answers.
struct Response {
  // Deltas sent in order (into a stream of capacity 64).
  std::vector<types::Delta> deltas;
  // When set, the call fails at once with this error and no stream.
  std::optional<base::Error> start_error;
  // After the deltas, wait until the call's context is cancelled, then send
  // an ErrorDelta with a ProviderError around the context's error.
  bool block_until_cancelled = false;
  // Raised once every delta has been put into the stream (before blocking).
  std::shared_ptr<base::Signal> sent;
};

// One recorded call.
struct Call {
  std::vector<types::Message> messages;
  std::vector<types::ToolDef> tools;
  std::optional<types::ParameterSchema> schema;  // set for ChatStreamWithSchema
};

// A provider that answers from a script. Calls take the queued responses in
// order; with a responder set, calls it instead of the queue. When neither
// has anything left the call gets an empty stream (closed at once).
// Thread-safe; the destructor joins the producer threads.
class ScriptedProvider : public types::StructuredOutputProvider,
                         public types::NamedProvider,
                         public types::ContentNegotiator {
 public:
  explicit ScriptedProvider(std::string name = "scripted") : name_(std::move(name)) {}
  ~ScriptedProvider() override;

  // Appends responses to the queue.
  void Push(Response r);
  void Push(std::vector<types::Delta> deltas);
  // Answers every call from `fn` (the queue is then ignored).
  void SetResponder(std::function<Response(const Call&)> fn);
  // The media types ContentSupport reports.
  void SetNativeTypes(std::map<types::MediaType, bool> types);

  std::vector<Call> Calls() const;
  std::size_t CallCount() const;

  base::Result<types::DeltaStream> ChatStream(const base::Context& ctx,
                                              const std::vector<types::Message>& messages,
                                              const std::vector<types::ToolDef>& tools) override;
  base::Result<types::DeltaStream> ChatStreamWithSchema(
      const base::Context& ctx, const std::vector<types::Message>& messages,
      const std::vector<types::ToolDef>& tools, const types::ParameterSchema& schema) override;
  std::string Name() const override { return name_; }
  types::ContentSupport ContentSupport() const override;

 private:
  base::Result<types::DeltaStream> start(const base::Context& ctx, Call call);

  const std::string name_;
  mutable std::mutex mu_;
  std::vector<Response> queue_;
  std::size_t next_ = 0;
  std::function<Response(const Call&)> responder_;
  std::map<types::MediaType, bool> native_;
  std::vector<Call> calls_;
  std::vector<std::jthread> producers_;
};

// A provider that is only a Provider (no name, no schema, no negotiation),
// forwarding to another.
class PlainProvider : public types::Provider {
 public:
  explicit PlainProvider(std::shared_ptr<types::Provider> inner) : inner_(std::move(inner)) {}
  base::Result<types::DeltaStream> ChatStream(const base::Context& ctx,
                                              const std::vector<types::Message>& messages,
                                              const std::vector<types::ToolDef>& tools) override {
    return inner_->ChatStream(ctx, messages, tools);
  }

 private:
  std::shared_ptr<types::Provider> inner_;
};

// TextStartDelta, TextContentDelta for each piece, TextEndDelta.
std::vector<types::Delta> TextDeltas(std::vector<std::string> pieces);
// ToolCallStartDelta, one ToolCallArgumentDelta with the arguments' JSON
// text, ToolCallEndDelta with the arguments.
std::vector<types::Delta> ToolCallDeltas(std::string id, std::string name,
                                         std::optional<types::JSONObject> args);
// Concatenation of delta lists.
std::vector<types::Delta> Concat(std::vector<std::vector<types::Delta>> parts);

// A tool whose Execute calls a function.
class FuncTool : public types::Tool {
 public:
  using Fn = std::function<base::Result<std::string>(const base::Context&,
                                                     const std::optional<types::JSONObject>&)>;
  FuncTool(std::string name, Fn fn, std::string description = "")
      : def_{std::move(name), std::move(description), {"object", {}, {}}}, fn_(std::move(fn)) {}
  types::ToolDef Definition() const override { return def_; }
  base::Result<std::string> Execute(const base::Context& ctx,
                                    const std::optional<types::JSONObject>& args) override {
    return fn_(ctx, args);
  }

 private:
  types::ToolDef def_;
  Fn fn_;
};

}  // namespace orvane::agent::testing

#endif  // ORVANE_AGENT_TESTING_FAKE_PROVIDER_H_
