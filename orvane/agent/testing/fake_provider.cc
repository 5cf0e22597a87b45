/*
 * Answers provider calls with prepared delta lists, so that agent code can run without a real
 * model. Both chat methods go through start(), which records the call, picks one response and
 * leaves a thread of its own to feed it into the returned stream. The mutex guards the script, the
 * recorded calls and the list of threads, but it is not held while a responder runs or deltas are
 * sent. The free functions at the end build the delta lists that tests push.
 */
#include "orvane/agent/testing/fake_provider.h"

namespace orvane::agent::testing {

ScriptedProvider::~ScriptedProvider() {
  // The threads are moved out first so that joining them does not hold mu_. A producer whose
  // response blocks until cancelled ends only after its context is cancelled, so the destructor
  // waits for that too.
  std::vector<std::jthread> producers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    producers.swap(producers_);
  }
  producers.clear();  // joins
}

void ScriptedProvider::Push(Response r) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(r));
}

void ScriptedProvider::Push(std::vector<types::Delta> deltas) {
  Response r;
  r.deltas = std::move(deltas);
  Push(std::move(r));
}

void ScriptedProvider::SetResponder(std::function<Response(const Call&)> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  responder_ = std::move(fn);
}

void ScriptedProvider::SetNativeTypes(std::map<types::MediaType, bool> native) {
  std::lock_guard<std::mutex> lock(mu_);
  native_ = std::move(native);
}

std::vector<Call> ScriptedProvider::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t ScriptedProvider::CallCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

types::ContentSupport ScriptedProvider::ContentSupport() const {
  std::lock_guard<std::mutex> lock(mu_);
  return types::ContentSupport{native_};
}

base::Result<types::DeltaStream> ScriptedProvider::ChatStream(
    const base::Context& ctx, const std::vector<types::Message>& messages,
    const std::vector<types::ToolDef>& tools) {
  return start(ctx, Call{messages, tools, std::nullopt});
}

base::Result<types::DeltaStream> ScriptedProvider::ChatStreamWithSchema(
    const base::Context& ctx, const std::vector<types::Message>& messages,
    const std::vector<types::ToolDef>& tools, const types::ParameterSchema& schema) {
  return start(ctx, Call{messages, tools, schema});
}

base::Result<types::DeltaStream> ScriptedProvider::start(const base::Context& ctx, Call call) {
  std::function<Response(const Call&)> responder;
  Response response;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    responder = responder_;
    // next_ moves on while queue_ keeps its entries. Past the end, response stays
    // default-constructed, which gives a stream that closes without a delta.
    if (!responder && next_ < queue_.size()) response = queue_[next_++];
  }
  // Runs outside the lock, so concurrent calls can be inside the responder together and wait for
  // each other.
  if (responder) response = responder(call);
  if (response.start_error) return base::Fail(*response.start_error);

  types::DeltaStream stream(types::kProviderStreamCapacity);
  std::jthread producer([stream, ctx, response = std::move(response), name = name_] {
    for (const auto& d : response.deltas) stream.Send(d);
    // Raised before blocking, so a test can cancel once it knows the deltas are in the stream.
    if (response.sent) response.sent->Raise();
    if (response.block_until_cancelled) {
      ctx.Wait();
      stream.Send(types::ErrorDelta{types::NewProviderError(
          name, "", types::ErrorKindPermanent, 0, ctx.Err().value_or(base::ErrCanceled))});
    }
    stream.Close();
  });
  std::lock_guard<std::mutex> lock(mu_);
  producers_.push_back(std::move(producer));
  return stream;
}

std::vector<types::Delta> TextDeltas(std::vector<std::string> pieces) {
  std::vector<types::Delta> out;
  out.emplace_back(types::TextStartDelta{});
  for (auto& p : pieces) out.emplace_back(types::TextContentDelta{std::move(p)});
  out.emplace_back(types::TextEndDelta{});
  return out;
}

std::vector<types::Delta> ToolCallDeltas(std::string id, std::string name,
                                         std::optional<types::JSONObject> args) {
  std::vector<types::Delta> out;
  out.emplace_back(types::ToolCallStartDelta{std::move(id), std::move(name)});
  // The text is dumped before args is moved into the end delta. Without arguments this delta is
  // left out and the end delta carries nullopt.
  if (args) out.emplace_back(types::ToolCallArgumentDelta{types::JSON(*args).dump()});
  out.emplace_back(types::ToolCallEndDelta{std::move(args)});
  return out;
}

std::vector<types::Delta> Concat(std::vector<std::vector<types::Delta>> parts) {
  std::vector<types::Delta> out;
  for (auto& p : parts) {
    for (auto& d : p) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace orvane::agent::testing
