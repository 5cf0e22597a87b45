#include "orvane/agent/provider/anthropic/client.h"

#include <optional>

#include <fmt/format.h>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/sse.h"

namespace orvane::agent::provider::anthropic {

using types::JSON;

ClientConfig DefaultClientConfig(std::string api_key, const EnvLookup& env) {
  ClientConfig c;
  c.APIKey = std::move(api_key);
  if (auto base = env("ANTHROPIC_BASE_URL")) c.BaseURL = *base;
  if (auto token = env("ANTHROPIC_AUTH_TOKEN")) c.AuthToken = *token;
  return c;
}

namespace {

// "<type>: <message>" from an error body ({"type":"error","error":{...}}),
// or the body itself when it has another shape.
std::string describeError(std::string_view body) {
  auto j = ParseJSON(body);
  if (j && j->is_object() && j->contains("error") && (*j)["error"].is_object()) {
    const JSON& e = (*j)["error"];
    std::string type = e.value("type", JSON()).is_string() ? e["type"].get<std::string>() : "";
    std::string message = e.value("message", JSON()).is_string() ? e["message"].get<std::string>() : "";
    if (!type.empty() || !message.empty()) {
      return type.empty() ? message : message.empty() ? type : type + ": " + message;
    }
  }
  std::string text(body.substr(0, 512));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

base::Status Client::StreamMessages(const base::Context& ctx, JSON params,
                                    const std::function<void(const StreamEvent&)>& on_event) const {
  params["stream"] = true;
  HTTPRequest req;
  req.url = JoinURL(config_.BaseURL, "/v1/messages");
  req.body = Dump(params);
  req.headers.push_back({"Accept", "text/event-stream"});
  req.headers.push_back({"anthropic-version", std::string(kAPIVersion)});
  if (!config_.APIKey.empty()) req.headers.push_back({"X-Api-Key", config_.APIKey});
  if (!config_.AuthToken.empty()) {
    req.headers.push_back({"Authorization", "Bearer " + config_.AuthToken});
  }
  req.secrets = {config_.APIKey, config_.AuthToken};

  std::optional<base::Error> stream_err;
  bool saw_stop = false;
  SSEReader reader([&](const SSEEvent& ev) {
    auto data = ParseJSON(ev.data);
    if (!data || !data->is_object()) {
      stream_err = base::Errorf("decoding event {}: invalid JSON data", ev.event.empty() ? "message" : ev.event);
      return false;
    }
    std::string type = (*data).value("type", JSON()).is_string() ? (*data)["type"].get<std::string>()
                                                                : ev.event;
    if (type == "error" || ev.event == "error") {
      std::string detail;
      if (data->contains("error")) detail = describeError(ev.data);
      stream_err = base::Error(Redact("received error while streaming: " + detail, req.secrets));
      return false;
    }
    if (type == "message_stop") saw_stop = true;
    on_event(StreamEvent{std::move(type), std::move(*data)});
    return true;
  });
  auto st = PostStream(
      ctx, req, [&](std::string_view data) { return reader.Feed(data); },
      [](int, std::string_view body) { return describeError(body); });
  if (!st) return st;
  if (stream_err) return base::Fail(*stream_err);
  if (reader.Finish() && !saw_stop) {
    // A cut after the message was complete ("message_stop" seen, or pending
    // without its blank line) loses nothing.
    auto pending = ParseJSON(reader.Pending());
    bool pending_stop = pending && pending->is_object() && pending->value("type", JSON()) == "message_stop";
    if (!pending_stop) return base::Fail(base::Error("event stream ended in the middle of an event"));
  }
  return {};
}

}  // namespace orvane::agent::provider::anthropic
