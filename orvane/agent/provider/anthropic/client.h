// A small client of the Anthropic Messages API: one streaming request, its
// server-sent events handed over one by one as they arrive.
#ifndef ORVANE_AGENT_PROVIDER_ANTHROPIC_CLIENT_H_
#define ORVANE_AGENT_PROVIDER_ANTHROPIC_CLIENT_H_

#include <functional>
#include <string>
#include <string_view>

#include "orvane/agent/provider/wire.h"
#include "orvane/agent/types/json.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::provider::anthropic {

inline constexpr std::string_view kDefaultBaseURL = "https://api.anthropic.com";
inline constexpr std::string_view kAPIVersion = "2023-06-01";

struct ClientConfig {
  std::string APIKey;     // sent as x-api-key when non-empty
  std::string BaseURL{kDefaultBaseURL};
  std::string AuthToken;  // sent as "Authorization: Bearer <token>" when non-empty
};

// The client's defaults for `api_key`: the base address from
// ANTHROPIC_BASE_URL and the bearer token from ANTHROPIC_AUTH_TOKEN when
// those are set.
ClientConfig DefaultClientConfig(std::string api_key, const EnvLookup& env = ProcessEnv());

// One event of a message stream: its type and its JSON payload.
struct StreamEvent {
  std::string type;
  types::JSON data;
};

class Client {
 public:
  explicit Client(ClientConfig config) : config_(std::move(config)) {}

  // POSTs `params` (a Messages API request body; "stream" is set here) to
  // /v1/messages and calls `on_event` for every event in order, on the
  // calling thread, until the stream ends. Fails on a transport error, an
  // error status (the error then carries an HTTPStatusError detail with the
  // status and body), an "error" event, an event whose data is not JSON, or
  // a stream cut off inside an event. Credentials never appear in an error.
  base::Status StreamMessages(const base::Context& ctx, types::JSON params,
                              const std::function<void(const StreamEvent&)>& on_event) const;

  const ClientConfig& config() const { return config_; }

 private:
  ClientConfig config_;
};

}  // namespace orvane::agent::provider::anthropic

#endif  // ORVANE_AGENT_PROVIDER_ANTHROPIC_CLIENT_H_
