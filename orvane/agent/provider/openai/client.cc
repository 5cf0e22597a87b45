/*
 * Builds one streaming POST from the config and JSON params, then turns the response bytes into
 * parsed chunks for the caller. Bytes flow from PostStream into an SSEReader, whose handler parses
 * each event and either passes it to on_chunk or stops the stream. The handler can only answer
 * true or false, so it leaves its outcome in stream_err and finished, which are examined once
 * PostStream has returned. The anonymous helpers reduce error JSON or a raw body to one short
 * text.
 */
#include "orvane/agent/provider/openai/client.h"

#include <optional>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/sse.h"

namespace orvane::agent::provider::openai {

using types::JSON;

ClientConfig DefaultClientConfig(std::string api_key, const EnvLookup& env) {
  ClientConfig c;
  c.APIKey = std::move(api_key);
  if (auto base = env("OPENAI_BASE_URL")) c.BaseURL = *base;
  if (auto org = env("OPENAI_ORG_ID")) c.Organization = *org;
  if (auto project = env("OPENAI_PROJECT_ID")) c.Project = *project;
  return c;
}

namespace {

// "<type>: <message>" from {"error":{"message":...,"type":...}}, or the body.
std::string describeError(const JSON* error_obj, std::string_view body) {
  if (error_obj != nullptr && error_obj->is_object()) {
    auto field = [&](const char* k) {
      auto it = error_obj->find(k);
      return it != error_obj->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string type = field("type"), message = field("message");
    // Non-string fields read as empty, so a numeric code is ignored here. With no type, code "x"
    // and message "y" give "x: y".
    if (type.empty()) type = field("code");
    if (!type.empty() || !message.empty()) {
      return type.empty() ? message : message.empty() ? type : type + ": " + message;
    }
  }
  std::string text(body.substr(0, 512));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string describeBody(std::string_view body) {
  auto j = ParseJSON(body);
  // An "error" that is not an object, as in {"error":"bad"}, still yields the raw body text,
  // because describeError looks up fields in objects only.
  if (j && j->is_object() && j->contains("error")) return describeError(&(*j)["error"], body);
  return describeError(nullptr, body);
}

}  // namespace

base::Status Client::StreamChatCompletions(const base::Context& ctx, JSON params,
                                           const std::function<void(const JSON&)>& on_chunk) const {
  params["stream"] = true;
  HTTPRequest req;
  req.url = JoinURL(config_.BaseURL, "/chat/completions");
  req.body = Dump(params);
  req.headers.push_back({"Accept", "text/event-stream"});
  req.headers.push_back({"Authorization", "Bearer " + config_.APIKey});
  if (!config_.Organization.empty()) req.headers.push_back({"OpenAI-Organization", config_.Organization});
  if (!config_.Project.empty()) req.headers.push_back({"OpenAI-Project", config_.Project});
  req.secrets = {config_.APIKey};

  std::optional<base::Error> stream_err;
  bool finished = false;
  SSEReader reader([&](const SSEEvent& ev) {
    if (ev.data == "[DONE]") {
      finished = true;
      return false;
    }
    auto data = ParseJSON(ev.data);
    if (!data || !data->is_object()) {
      stream_err = base::Error("decoding chunk: invalid JSON data");
      return false;
    }
    // An "error" of null does not end the stream; that chunk goes to on_chunk like the others.
    if (auto it = data->find("error"); it != data->end() && !it->is_null()) {
      stream_err = base::Error(Redact("received error while streaming: " + describeError(&*it, ev.data), req.secrets));
      return false;
    }
    on_chunk(*data);
    return true;
  });
  auto st = PostStream(
      ctx, req, [&](std::string_view data) { return reader.Feed(data); },
      [](int, std::string_view body) { return describeBody(body); });
  // A failure from PostStream takes precedence over one recorded by the handler.
  if (!st) return st;
  if (stream_err) return base::Fail(*stream_err);
  // A stream whose final "[DONE]" lacks its blank line has still finished.
  if (!finished && reader.Finish() && reader.Pending() != "[DONE]") {
    // Reached only when the stream ended inside an event; one that ends between events without
    // "[DONE]" returns success.
    return base::Fail(base::Error("event stream ended in the middle of an event"));
  }
  return {};
}

}  // namespace orvane::agent::provider::openai
