// Test support: a model provider played on a loopback HTTP server in the
// provider's own wire format (Anthropic Messages, OpenAI Chat Completions,
// Gemini streamGenerateContent, Ollama /api/chat), answering each request
// with the turn a script chooses from the request body. Header-only; used
// by the ai command tests in-process and through the built executable.
#ifndef QUILLET_SRC_AI_FAKE_MODEL_SERVER_H_
#define QUILLET_SRC_AI_FAKE_MODEL_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/http_server.h"

namespace quillet::ai::testing {

// A loopback port for a model server that is not answering. Listening, it
// takes connections and never says a word (the socket's queue completes
// each handshake and nothing reads); not listening, it refuses them, as a
// machine with no server on the port does. The port stays taken until
// destroyed.
class SilentServer {
 public:
  explicit SilentServer(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    if (listening && ::listen(fd_, 64) != 0) throw std::runtime_error("listen");
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw std::runtime_error("getsockname");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct ToolCall {
  std::string name;
  nlohmann::json args;  // an object
};

// What the model answers to one request: text, then tool calls.
struct Turn {
  std::string text;
  std::vector<ToolCall> calls;
  int status = 200;       // another status answers with an error body instead
  std::string error_body; // for a status other than 200
};

// A turn that only says `text`.
inline Turn Say(std::string text) {
  Turn t;
  t.text = std::move(text);
  return t;
}

enum class Wire { kAnthropic, kOpenAI, kGoogle, kOllama };

inline const char* WireName(Wire w) {
  switch (w) {
    case Wire::kAnthropic:
      return "anthropic";
    case Wire::kOpenAI:
      return "openai";
    case Wire::kGoogle:
      return "google";
    case Wire::kOllama:
      break;
  }
  return "ollama";
}

inline void PrintTo(Wire w, std::ostream* os) { *os << WireName(w); }

inline const Wire kAllWires[] = {Wire::kAnthropic, Wire::kOpenAI, Wire::kGoogle, Wire::kOllama};

namespace internal {

using nlohmann::json;

// The text in two pieces, so that the client has to join a stream.
inline std::vector<std::string> pieces(const std::string& text) {
  if (text.size() < 2) return {text};
  size_t half = text.size() / 2;
  return {text.substr(0, half), text.substr(half)};
}

inline std::string sse(const std::string& data, const std::string& event = "") {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  return out + "data: " + data + "\n\n";
}

inline std::string anthropic(const Turn& t, bool structured) {
  std::string out = sse(R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
                        R"("model":"m","content":[],"stop_reason":null,"usage":{"input_tokens":10,"output_tokens":1}}})",
                        "message_start");
  int index = 0;
  auto start = [&](const json& block) {
    out += sse(json{{"type", "content_block_start"}, {"index", index}, {"content_block", block}}.dump(),
               "content_block_start");
  };
  auto delta = [&](const json& d) {
    out += sse(json{{"type", "content_block_delta"}, {"index", index}, {"delta", d}}.dump(), "content_block_delta");
  };
  auto stop = [&] {
    out += sse(json{{"type", "content_block_stop"}, {"index", index}}.dump(), "content_block_stop");
    ++index;
  };
  if (!t.text.empty()) {
    if (structured) {
      start({{"type", "tool_use"}, {"id", "toolu_s"}, {"name", "structured_output"}, {"input", json::object()}});
      for (const auto& p : pieces(t.text)) delta({{"type", "input_json_delta"}, {"partial_json", p}});
    } else {
      start({{"type", "text"}, {"text", ""}});
      for (const auto& p : pieces(t.text)) delta({{"type", "text_delta"}, {"text", p}});
    }
    stop();
  }
  for (const auto& c : t.calls) {
    start({{"type", "tool_use"}, {"id", "toolu_" + std::to_string(index)}, {"name", c.name}, {"input", json::object()}});
    for (const auto& p : pieces(c.args.dump())) delta({{"type", "input_json_delta"}, {"partial_json", p}});
    stop();
  }
  out += sse(json{{"type", "message_delta"},
                  {"delta", {{"stop_reason", t.calls.empty() ? "end_turn" : "tool_use"}, {"stop_sequence", nullptr}}},
                  {"usage", {{"output_tokens", 5}}}}
                 .dump(),
             "message_delta");
  return out + sse(R"({"type":"message_stop"})", "message_stop");
}

inline std::string openai(const Turn& t) {
  auto chunk = [](const json& delta, const json& finish = nullptr) {
    return sse(json{{"id", "chatcmpl-1"},
                    {"object", "chat.completion.chunk"},
                    {"model", "m"},
                    {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}}
                   .dump());
  };
  std::string out = chunk({{"role", "assistant"}, {"content", ""}});
  for (const auto& p : pieces(t.text)) {
    if (!p.empty()) out += chunk({{"content", p}});
  }
  for (size_t i = 0; i < t.calls.size(); ++i) {
    out += chunk({{"tool_calls", json::array({{{"index", i},
                                               {"id", "call_" + std::to_string(i)},
                                               {"type", "function"},
                                               {"function", {{"name", t.calls[i].name}, {"arguments", ""}}}}})}});
    for (const auto& p : pieces(t.calls[i].args.dump())) {
      out += chunk({{"tool_calls", json::array({{{"index", i}, {"function", {{"arguments", p}}}}})}});
    }
  }
  out += chunk(json::object(), t.calls.empty() ? "stop" : "tool_calls");
  return out + "data: [DONE]\n\n";
}

inline std::string google(const Turn& t) {
  auto response = [](const json& parts, bool last) {
    json r = {{"candidates", json::array({{{"content", {{"parts", parts}, {"role", "model"}}}, {"index", 0}}})},
              {"modelVersion", "m"}};
    if (last) {
      r["candidates"][0]["finishReason"] = "STOP";
      r["usageMetadata"] = {{"promptTokenCount", 8}, {"candidatesTokenCount", 2}, {"totalTokenCount", 10}};
    }
    return "data: " + r.dump() + "\r\n\r\n";
  };
  std::string out;
  for (const auto& p : pieces(t.text)) {
    if (!p.empty()) out += response(json::array({{{"text", p}}}), false);
  }
  json calls = json::array();
  for (const auto& c : t.calls) calls.push_back({{"functionCall", {{"name", c.name}, {"args", c.args}}}});
  if (!calls.empty()) out += response(calls, false);
  return out + response(json::array({{{"text", ""}}}), true);
}

inline std::string ollama(const Turn& t) {
  auto line = [](const json& message, bool done) {
    json j = {{"model", "m"}, {"message", message}, {"done", done}};
    if (done) {
      j["done_reason"] = "stop";
      j["prompt_eval_count"] = 8;
      j["eval_count"] = 2;
    }
    return j.dump() + "\n";
  };
  std::string out;
  for (const auto& p : pieces(t.text)) {
    if (!p.empty()) out += line({{"role", "assistant"}, {"content", p}}, false);
  }
  if (!t.calls.empty()) {
    json calls = json::array();
    for (const auto& c : t.calls) calls.push_back({{"function", {{"name", c.name}, {"arguments", c.args}}}});
    out += line({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}, false);
  }
  return out + line({{"role", "assistant"}, {"content", ""}}, true);
}

}  // namespace internal

// Plays one provider on `server` until destroyed with it. `script` sees the
// request body (parsed) and chooses the turn; it may run on several server
// threads at once.
class FakeModel {
 public:
  using Script = std::function<Turn(const nlohmann::json& body)>;

  FakeModel(quillet::testing::HttpServer& server, Wire wire, Script script)
      : server_(server), wire_(wire), script_(std::move(script)) {
    server_.Post(Path(), [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }

  // The request path the provider's client posts to.
  std::string Path() const {
    switch (wire_) {
      case Wire::kAnthropic:
        return "/v1/messages";
      case Wire::kOpenAI:
        return "/v1/chat/completions";
      case Wire::kGoogle:
        return "/v1beta/models/gemini-2.0-flash:streamGenerateContent";
      case Wire::kOllama:
        break;
    }
    return "/api/chat";
  }

  // The environment that points the provider's client at the server, with
  // its API key (none for Ollama).
  std::vector<std::pair<std::string, std::string>> Env() const {
    switch (wire_) {
      case Wire::kAnthropic:
        return {{"ANTHROPIC_API_KEY", "sk-ant-test"}, {"ANTHROPIC_BASE_URL", server_.url()}};
      case Wire::kOpenAI:
        return {{"OPENAI_API_KEY", "sk-oai-test"}, {"OPENAI_BASE_URL", server_.url() + "/v1"}};
      case Wire::kGoogle:
        return {{"GOOGLE_API_KEY", "g-test"}, {"GOOGLE_GEMINI_BASE_URL", server_.url()}};
      case Wire::kOllama:
        break;
    }
    return {};
  }

  // The provider options / flags that select it.
  std::string Provider() const { return WireName(wire_); }
  std::string OllamaHost() const { return wire_ == Wire::kOllama ? server_.url() : ""; }

  // Whether a request body asks for schema-constrained output.
  static bool WantsSchema(Wire wire, const nlohmann::json& body) {
    switch (wire) {
      case Wire::kAnthropic:
        return body.contains("tool_choice");
      case Wire::kOpenAI:
        return body.contains("response_format");
      case Wire::kGoogle:
        return body.contains("generationConfig") && body["generationConfig"].contains("responseSchema");
      case Wire::kOllama:
        break;
    }
    return body.contains("format");
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    Turn t = script_(body);
    if (t.status != 200) {
      res.status = t.status;
      res.set_content(t.error_body, "application/json");
      return;
    }
    switch (wire_) {
      case Wire::kAnthropic:
        res.set_content(internal::anthropic(t, WantsSchema(wire_, body)), "text/event-stream");
        return;
      case Wire::kOpenAI:
        res.set_content(internal::openai(t), "text/event-stream");
        return;
      case Wire::kGoogle:
        res.set_content(internal::google(t), "text/event-stream");
        return;
      case Wire::kOllama:
        res.set_content(internal::ollama(t), "application/x-ndjson");
        return;
    }
  }

  quillet::testing::HttpServer& server_;
  Wire wire_;
  Script script_;
};

}  // namespace quillet::ai::testing

#endif  // QUILLET_SRC_AI_FAKE_MODEL_SERVER_H_
