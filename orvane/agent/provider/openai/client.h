// A small client of the OpenAI Chat Completions API: one streaming request,
// its completion chunks handed over one by one as they arrive.
#ifndef ORVANE_AGENT_PROVIDER_OPENAI_CLIENT_H_
#define ORVANE_AGENT_PROVIDER_OPENAI_CLIENT_H_

#include <functional>
#include <string>
#include <string_view>

#include "orvane/agent/provider/wire.h"
#include "orvane/agent/types/json.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::provider::openai {

inline constexpr std::string_view kDefaultBaseURL = "https://api.openai.com/v1";

struct ClientConfig {
  std::string APIKey;  // sent as "Authorization: Bearer <key>"
  std::string BaseURL{kDefaultBaseURL};
  std::string Organization;  // OpenAI-Organization, when non-empty
  std::string Project;       // OpenAI-Project, when non-empty
};

// The client's defaults for `api_key`: the base address from OPENAI_BASE_URL,
// the organization from OPENAI_ORG_ID and the project from OPENAI_PROJECT_ID
// when those are set.
ClientConfig DefaultClientConfig(std::string api_key, const EnvLookup& env = ProcessEnv());

class Client {
 public:
  explicit Client(ClientConfig config) : config_(std::move(config)) {}

  // POSTs `params` (a chat-completion request; "stream" is set here) to
  // <base>/chat/completions and calls `on_chunk` with every chunk in order,
  // on the calling thread, until "[DONE]" or the end of the stream. Fails on
  // a transport error, an error status (HTTPStatusError detail), an error
  // object in the stream, a chunk that is not JSON, or a stream cut off
  // inside an event. Credentials never appear in an error.
  base::Status StreamChatCompletions(const base::Context& ctx, types::JSON params,
                                     const std::function<void(const types::JSON&)>& on_chunk) const;

  const ClientConfig& config() const { return config_; }

 private:
  ClientConfig config_;
};

}  // namespace orvane::agent::provider::openai

#endif  // ORVANE_AGENT_PROVIDER_OPENAI_CLIENT_H_
