// The channel between an agent run and its caller.
//
// The run writes deltas; the caller reads Deltas() until it is closed, may
// Wait() for the end of the run, may Cancel() it, and answers approval
// requests of marked tools with ResolveMarker. A run always ends with
// DoneDelta (unless cancelled meanwhile) and closes the queue before it
// raises its done signal.
#ifndef ORVANE_AGENT_EVENT_STREAM_H_
#define ORVANE_AGENT_EVENT_STREAM_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "orvane/agent/types/types.h"
#include "orvane/base/channel.h"
#include "orvane/base/context.h"
#include "orvane/base/sync.h"
#include "orvane/base/thread_annotations.h"

namespace orvane::agent {

// An answer to an approval request.
struct Resolution {
  bool Approved = false;
  // When present, the arguments the approved call runs with instead of the
  // model's.
  std::optional<types::JSONObject> ModifiedArgs;
  // The reason given with a refusal.
  std::string Message;
};

// The capacity of a run's delta queue.
inline constexpr std::size_t kRunStreamCapacity = 128;

class EventStream;

namespace internal {

// The state a run and its caller share. The run holds it directly; the
// caller reaches it through EventStream.
class StreamCore {
 public:
  StreamCore(base::Context ctx, base::CancelFunc cancel);

  // Puts `d` into the queue, waiting for room, unless the run's context is
  // cancelled first; then the delta is dropped (false).
  bool Send(types::Delta d);

  // Registers a waiting point for `tool_call_id` (replacing an earlier one)
  // and returns it for reading. Register before announcing the call, so an
  // answer given as soon as the announcement is seen finds it.
  base::Channel<Resolution> AwaitResolution(const std::string& tool_call_id) ORVANE_EXCLUDES(res_mu_);

  // Sets the final error, closes the queue, then raises the done signal.
  // Called once, after every writer of the run has stopped.
  void Close(std::optional<base::Error> err);

  const base::Context& Ctx() const { return ctx_; }

 private:
  friend class orvane::agent::EventStream;
  void cancel();
  void resolve(const std::string& id, Resolution r) ORVANE_EXCLUDES(res_mu_);

  types::DeltaStream deltas_{kRunStreamCapacity};
  base::Signal done_;
  std::optional<base::Error> err_;  // written before done_ is raised
  base::CancelFunc cancel_;
  std::once_flag once_;
  base::Context ctx_;
  base::Mutex res_mu_;
  std::unordered_map<std::string, base::Channel<Resolution>> resolutions_ ORVANE_GUARDED_BY(res_mu_);
};

}  // namespace internal

class EventStream {
 public:
  // A stream over a run's context and its cancel function. The run writes
  // through Core().
  EventStream(base::Context ctx, base::CancelFunc cancel);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Cancels the run and waits for its task: a stream dropped unread never
  // leaves a run behind.
  ~EventStream();

  // The read side of the delta queue. Read until it reports the closure
  // (Receive() returns nullopt); while it is full the run waits.
  const types::DeltaStream& Deltas() const { return core_->deltas_; }

  // Blocks until the run has finished, then returns its error (always none:
  // failures arrive as ErrorDelta). Returns at once after the queue has been
  // read to its end.
  base::Status Wait() const;

  // Cancels the run's context; further calls have no effect. The run then
  // finishes and closes the stream as usual.
  void Cancel();

  // Answers the approval request of `tool_call_id`. An identifier without a
  // waiting point is ignored; a second answer to one waiting point is
  // dropped.
  void ResolveMarker(const std::string& tool_call_id, bool approved,
                     std::optional<types::JSONObject> modified_args = std::nullopt);
  void ResolveMarkerWithMessage(const std::string& tool_call_id, bool approved,
                                std::optional<types::JSONObject> modified_args,
                                std::string message);

  // For the run: the shared state, and the task to join on destruction.
  const std::shared_ptr<internal::StreamCore>& Core() const { return core_; }
  void AdoptTask(std::jthread task) { task_ = std::move(task); }

 private:
  std::shared_ptr<internal::StreamCore> core_;
  std::jthread task_;
};

}  // namespace orvane::agent

#endif  // ORVANE_AGENT_EVENT_STREAM_H_
