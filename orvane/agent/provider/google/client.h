// A small client of the Gemini Developer API: streamGenerateContent with
// server-sent events, one GenerateContentResponse handed over per event.
//
// The API key travels in the x-goog-api-key header, never in the address,
// so it cannot reach a log line or an error text through the URL.
#ifndef ORVANE_AGENT_PROVIDER_GOOGLE_CLIENT_H_
#define ORVANE_AGENT_PROVIDER_GOOGLE_CLIENT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/agent/provider/wire.h"
#include "orvane/agent/types/json.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::provider::google {

inline constexpr std::string_view kDefaultBaseURL = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kDefaultAPIVersion = "v1beta";

// Which service the client talks to. Only the Gemini Developer API (API
// key authentication) is offered.
enum class Backend { kGeminiAPI, kVertexAI };

struct ClientConfig {
  std::string APIKey;
  google::Backend Backend = Backend::kGeminiAPI;
  std::string BaseURL{kDefaultBaseURL};
  std::string APIVersion{kDefaultAPIVersion};
};

// The client's defaults for `api_key`: the base address from
// GOOGLE_GEMINI_BASE_URL when that is set.
ClientConfig DefaultClientConfig(std::string api_key, const EnvLookup& env = ProcessEnv());

class Client {
 public:
  // POSTs `request` (a GenerateContentRequest) to
  // <base>/<version>/models/<model>:streamGenerateContent?alt=sse and calls
  // `on_response` with every streamed response in order, on the calling
  // thread. Fails on a transport error, an error status (HTTPStatusError
  // detail), an error object in the stream, data that is not JSON, or a
  // stream cut off inside an event.
  base::Status StreamGenerateContent(const base::Context& ctx, const std::string& model,
                                     const types::JSON& request,
                                     const std::function<void(const types::JSON&)>& on_response) const;

  const ClientConfig& config() const { return config_; }

 private:
  friend base::Result<std::shared_ptr<Client>> NewClient(const base::Context&, ClientConfig);
  explicit Client(ClientConfig config) : config_(std::move(config)) {}
  ClientConfig config_;
};

// A client for `config`. Fails when the API key is empty or another back
// end than the Gemini Developer API is asked for.
base::Result<std::shared_ptr<Client>> NewClient(const base::Context& ctx, ClientConfig config);

}  // namespace orvane::agent::provider::google

#endif  // ORVANE_AGENT_PROVIDER_GOOGLE_CLIENT_H_
