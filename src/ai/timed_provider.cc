#include "src/ai/timed_provider.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "orvane/base/context.h"
#include "orvane/base/sync.h"
#include "src/base/duration.h"

namespace quillet::ai {
namespace {

namespace types = orvane::agent::types;
namespace obase = orvane::base;
using SteadyClock = std::chrono::steady_clock;

class TimedProvider : public types::StructuredOutputProvider,
                      public types::NamedProvider,
                      public types::ContentNegotiator {
 public:
  TimedProvider(std::shared_ptr<types::Provider> inner, std::string model, std::chrono::milliseconds limit)
      : inner_(std::move(inner)), name_(types::ProviderName(inner_.get())), model_(std::move(model)),
        limit_(limit) {}

  obase::Result<types::DeltaStream> ChatStream(const obase::Context& ctx, const std::vector<types::Message>& messages,
                                               const std::vector<types::ToolDef>& tools) override {
    return call(ctx, [&](const obase::Context& c) { return inner_->ChatStream(c, messages, tools); });
  }

  obase::Result<types::DeltaStream> ChatStreamWithSchema(const obase::Context& ctx,
                                                         const std::vector<types::Message>& messages,
                                                         const std::vector<types::ToolDef>& tools,
                                                         const types::ParameterSchema& schema) override {
    auto* structured = dynamic_cast<types::StructuredOutputProvider*>(inner_.get());
    return call(ctx, [&](const obase::Context& c) {
      // A provider without structured output is asked the way the agent
      // would have asked it had it not been wrapped.
      return structured != nullptr ? structured->ChatStreamWithSchema(c, messages, tools, schema)
                                   : inner_->ChatStream(c, messages, tools);
    });
  }

  std::string Name() const override { return name_; }

  types::ContentSupport ContentSupport() const override {
    if (const auto* cn = dynamic_cast<const types::ContentNegotiator*>(inner_.get())) return cn->ContentSupport();
    return {};
  }

 private:
  obase::Error timedOut() const {
    obase::Error cause = obase::Error::Make(
        fmt::format("request timed out after {} without a complete answer; the limit is timeouts.ai_request in "
                    "config.yaml",
                    base::FormatDuration(limit_)),
        nullptr, &ErrRequestTimedOut, nullptr);
    return types::NewProviderError(name_, model_, types::ErrorKindTransient, 0, cause);
  }

  template <typename Start>
  obase::Result<types::DeltaStream> call(const obase::Context& ctx, Start&& start) {
    const auto deadline = SteadyClock::now() + limit_;
    auto [limited, cancel] = obase::WithTimeout(ctx, limit_);
    // The limit, not the caller, ended the call: the caller's context is
    // still live and the time is up. Judged by the clock as well as by the
    // context, because a provider's own transfer limit may fire a moment
    // before the context's timer does.
    auto expired = [deadline, ctx] { return !ctx.Cancelled() && SteadyClock::now() >= deadline; };
    auto inner = start(limited);
    if (!inner) {
      bool late = expired();
      cancel();
      if (late) return obase::Fail(timedOut());
      return inner;
    }
    types::DeltaStream out(types::kProviderStreamCapacity);
    obase::StartDetachedTask([in = std::move(*inner), out, cancel = std::move(cancel), expired,
                              error = timedOut()]() mutable {
      bool failed = false;
      while (auto d = in.Receive()) {
        if (std::holds_alternative<types::ErrorDelta>(*d)) {
          failed = true;
          out.Send(expired() ? types::ErrorDelta{error} : std::move(*d));
          continue;
        }
        out.Send(std::move(*d));
      }
      // Some providers end a stream the deadline cut without a word; the
      // answer is incomplete all the same.
      if (!failed && expired()) out.Send(types::ErrorDelta{error});
      cancel();
      out.Close();
    });
    return out;
  }

  std::shared_ptr<types::Provider> inner_;
  std::string name_;
  std::string model_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<types::Provider> WithRequestLimit(std::shared_ptr<types::Provider> provider, std::string model,
                                                  std::chrono::milliseconds limit) {
  return std::make_shared<TimedProvider>(std::move(provider), std::move(model), limit);
}

}  // namespace quillet::ai
