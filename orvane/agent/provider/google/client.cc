/*
 * Posts a streamGenerateContent request and turns the event stream that comes back into parsed
 * JSON responses. Bytes flow from PostStream into an SSEReader, whose callback parses each event
 * and passes it to on_response. Failures are checked in a fixed order once the transfer ends:
 * transport or HTTP status, then a bad event or one carrying an error, then a stream that stops
 * inside an event.
 */
#include "orvane/agent/provider/google/client.h"

#include <optional>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/sse.h"

namespace orvane::agent::provider::google {

using types::JSON;

ClientConfig DefaultClientConfig(std::string api_key, const EnvLookup& env) {
  ClientConfig c;
  c.APIKey = std::move(api_key);
  if (auto base = env("GOOGLE_GEMINI_BASE_URL")) c.BaseURL = *base;
  return c;
}

base::Result<std::shared_ptr<Client>> NewClient(const base::Context&, ClientConfig config) {
  // Checked before the key, so another back end is refused even when a key is given.
  if (config.Backend != Backend::kGeminiAPI) {
    return base::Fail(base::Error("only the Gemini Developer API back end is supported"));
  }
  if (config.APIKey.empty()) return base::Fail(base::Error("api key is required for Google AI backend"));
  // The constructor is private and open to this friend only, so std::make_shared could not call
  // it.
  return std::shared_ptr<Client>(new Client(std::move(config)));
}

namespace {

// "<STATUS>: <message>" from {"error":{"code":..,"message":..,"status":..}}.
std::string describeError(const JSON* e, std::string_view raw) {
  if (e != nullptr && e->is_object()) {
    auto field = [&](const char* k) {
      auto it = e->find(k);
      return it != e->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string status = field("status"), message = field("message");
    if (!status.empty() || !message.empty()) {
      return status.empty() ? message : message.empty() ? status : status + ": " + message;
    }
  }
  std::string text(raw.substr(0, 512));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string describeBody(std::string_view body) {
  auto j = ParseJSON(body);
  // Errors come as an object, or as a one-element list of one.
  if (j && j->is_array() && j->size() == 1) j = (*j)[0];
  if (j && j->is_object() && j->contains("error")) return describeError(&(*j)["error"], body);
  return describeError(nullptr, body);
}

// "gemini-x" becomes "models/gemini-x"; a name that already has its collection stays as it is.
std::string modelPath(const std::string& model) {
  if (model.starts_with("models/") || model.starts_with("tunedModels/")) return model;
  return "models/" + model;
}

}  // namespace

base::Status Client::StreamGenerateContent(const base::Context& ctx, const std::string& model,
                                           const JSON& request,
                                           const std::function<void(const JSON&)>& on_response) const {
  HTTPRequest req;
  req.url = JoinURL(config_.BaseURL, "/" + config_.APIVersion + "/" + modelPath(model) +
                                         ":streamGenerateContent?alt=sse");
  req.body = Dump(request);
  req.headers.push_back({"x-goog-api-key", config_.APIKey});
  req.secrets = {config_.APIKey};

  // Carries the reason out of the callback, which can return only a bool.
  std::optional<base::Error> stream_err;
  SSEReader reader([&](const SSEEvent& ev) {
    auto data = ParseJSON(ev.data);
    if (!data || !data->is_object()) {
      stream_err = base::Error("decoding response: invalid JSON data");
      return false;
    }
    // An "error" that is null does not count as a failure.
    if (auto it = data->find("error"); it != data->end() && !it->is_null()) {
      // This text is not built by the HTTP layer, so the key has to be removed here.
      stream_err = base::Error(Redact("received error while streaming: " + describeError(&*it, ev.data), req.secrets));
      return false;
    }
    on_response(*data);
    return true;
  });
  auto st = PostStream(
      ctx, req, [&](std::string_view data) { return reader.Feed(data); },
      [](int, std::string_view body) { return describeBody(body); });
  if (!st) return st;
  // Must follow the check of st: Post reports a transfer stopped by its handler as success. It
  // also precedes Finish, so that an unfinished event does not hide the real reason.
  if (stream_err) return base::Fail(*stream_err);
  if (reader.Finish()) return base::Fail(base::Error("event stream ended in the middle of an event"));
  return {};
}

}  // namespace orvane::agent::provider::google
