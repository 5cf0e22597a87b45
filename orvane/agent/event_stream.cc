/*
 * Links a run's producer, which sends deltas and closes the core, to its consumer, which waits,
 * cancels or answers tool calls through EventStream. Both work on one shared StreamCore. Answers
 * travel through channels keyed by tool call ID, which the producer must register first.
 */
#include "orvane/agent/event_stream.h"

namespace orvane::agent {
namespace internal {

StreamCore::StreamCore(base::Context ctx, base::CancelFunc cancel)
    : cancel_(std::move(cancel)), ctx_(std::move(ctx)) {}

bool StreamCore::Send(types::Delta d) { return deltas_.Send(ctx_, std::move(d)); }

base::Channel<Resolution> StreamCore::AwaitResolution(const std::string& tool_call_id) {
  base::Channel<Resolution> point(1);
  base::MutexLock lock(res_mu_);
  // Registering an ID again replaces its channel, so later answers no longer reach a holder of the
  // earlier one.
  resolutions_.insert_or_assign(tool_call_id, point);
  return point;
}

void StreamCore::Close(std::optional<base::Error> err) {
  // Stored before done_ is raised, since Wait reads err_ without a lock once done_ lets it
  // through.
  err_ = std::move(err);
  deltas_.Close();
  done_.Raise();
}

void StreamCore::cancel() {
  // Cancel and the destructor may both get here; cancel_ still runs at most once.
  std::call_once(once_, [this] {
    if (cancel_) cancel_();
  });
}

void StreamCore::resolve(const std::string& id, Resolution r) {
  base::Channel<Resolution> point(1);
  {
    base::MutexLock lock(res_mu_);
    auto it = resolutions_.find(id);
    // An answer that comes before its ID is registered is dropped, not kept.
    if (it == resolutions_.end()) return;
    point = it->second;
  }
  // The hand-over happens outside the lock; a waiting point holds one answer
  // and later ones are dropped rather than blocking the caller.
  point.TrySend(std::move(r));
}

}  // namespace internal

EventStream::EventStream(base::Context ctx, base::CancelFunc cancel)
    : core_(std::make_shared<internal::StreamCore>(std::move(ctx), std::move(cancel))) {}

EventStream::~EventStream() {
  if (task_.joinable()) {
    // Without cancelling first, join would block until the task ended by itself.
    core_->cancel();
    task_.join();
  }
}

base::Status EventStream::Wait() const {
  core_->done_.Wait();
  if (core_->err_) return base::Fail(*core_->err_);
  return {};
}

void EventStream::Cancel() { core_->cancel(); }

void EventStream::ResolveMarker(const std::string& tool_call_id, bool approved,
                                std::optional<types::JSONObject> modified_args) {
  core_->resolve(tool_call_id, Resolution{approved, std::move(modified_args), ""});
}

void EventStream::ResolveMarkerWithMessage(const std::string& tool_call_id, bool approved,
                                           std::optional<types::JSONObject> modified_args,
                                           std::string message) {
  core_->resolve(tool_call_id, Resolution{approved, std::move(modified_args), std::move(message)});
}

}  // namespace orvane::agent
