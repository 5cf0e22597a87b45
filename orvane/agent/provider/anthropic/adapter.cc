/*
 * Converts a conversation into one streaming request and the response events into deltas. stream()
 * builds the whole request body first, then starts a detached task and returns the queue that task
 * writes to. Inside the task, a Translator receives the events one by one and remembers which
 * block is open, since later events are interpreted by the block's start. The task reports a
 * failed call as a last delta and then closes the queue, which is how the reader learns that the
 * response has ended.
 */
#include "orvane/base/sync.h"
#include "orvane/agent/provider/anthropic/adapter.h"

#include <thread>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/wire.h"

namespace orvane::agent::provider::anthropic {

using types::JSON;

namespace {

// Used both to build the forced tool and to recognise its call in the response, so the two sides
// must agree on it.
constexpr std::string_view kStructuredOutputTool = "structured_output";

bool isImageType(const std::string& t) {
  return t == "image/jpeg" || t == "image/png" || t == "image/gif" || t == "image/webp";
}

// The request body's conversation parts. System text is kept apart from the messages because the
// API takes it in a top-level field, not as a message role.
struct Params {
  JSON system = JSON::array();
  JSON messages = JSON::array();

  // Consecutive blocks of one role share one message.
  void appendMsg(std::string_view role, JSON block) {
    // A user text followed by a tool result, for example, becomes one user message with two
    // content blocks. Block order is kept, and a change of role starts a new message.
    if (!messages.empty() && messages.back()["role"] == role) {
      messages.back()["content"].push_back(std::move(block));
      return;
    }
    // The explicit array keeps content a list even for a single block, which the push_back above
    // relies on.
    messages.push_back({{"role", role}, {"content", JSON::array({std::move(block)})}});
  }
};

JSON textBlock(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

// The tool_use_id must equal the id of the tool_use block being answered; the API pairs call and
// result by it.
JSON toolResultBlock(const types::ToolResultContent& r) {
  return {{"type", "tool_result"},
          {"tool_use_id", r.ToolCallID},
          {"content", JSON::array({textBlock(r.Text)})},
          {"is_error", false}};
}

Params toAnthropicParams(const std::vector<types::Message>& messages) {
  Params p;
  for (const auto& m : messages) {
    if (const auto* sm = m.As<types::SystemMessage>()) {
      for (const auto& c : sm->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          p.system.push_back(textBlock(t->Text));
        } else if (const auto* r = std::get_if<types::ToolResultContent>(&c)) {
          // The system field takes text only, so a tool result found in a system message joins the
          // user turn instead.
          p.appendMsg("user", toolResultBlock(*r));
        }
      }
    } else if (const auto* um = m.As<types::UserMessage>()) {
      for (const auto& c : um->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          p.appendMsg("user", textBlock(t->Text));
        } else if (const auto* r = std::get_if<types::ToolResultContent>(&c)) {
          p.appendMsg("user", toolResultBlock(*r));
        } else if (const auto* f = std::get_if<types::FileContent>(&c)) {
          // An empty file adds no block, and a user message made only of empty files adds no
          // message.
          if (f->Data.empty()) continue;
          if (isImageType(f->MediaType)) {
            // JSON strings cannot carry raw image bytes, hence the base64 form.
            p.appendMsg("user", {{"type", "image"},
                                 {"source",
                                  {{"type", "base64"},
                                   {"media_type", f->MediaType},
                                   {"data", Base64(f->Data)}}}});
          } else {
            p.appendMsg("user", textBlock("[File: " + f->Filename + "] " + f->Data));
          }
        }
      }
    } else if (const auto* am = m.As<types::AssistantMessage>()) {
      for (const auto& c : am->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          p.appendMsg("assistant", textBlock(t->Text));
        } else if (const auto* u = std::get_if<types::ToolUseContent>(&c)) {
          // The API wants an object here; a call made without arguments is
          // sent with an empty one.
          p.appendMsg("assistant", {{"type", "tool_use"},
                                    {"id", u->ID},
                                    {"name", u->Name},
                                    {"input", u->Arguments ? JSON(*u->Arguments) : JSON::object()}});
        }
      }
    }
  }
  return p;
}

// Shared by the caller's tools and the structured output tool, so both describe their parameters
// in the same way.
JSON inputSchema(const std::map<std::string, types::PropertyDef>& props) {
  return {{"type", "object"}, {"properties", PropertiesToSchema(props)}};
}

JSON toAnthropicTools(const std::vector<types::ToolDef>& tools) {
  JSON out = JSON::array();
  for (const auto& t : tools) {
    out.push_back({{"name", t.Name},
                   {"description", t.Description},
                   {"input_schema", inputSchema(t.Parameters.Properties)}});
  }
  return out;
}

// A missing key or a value of another type gives an empty string, so an event with unexpected
// fields does not throw here. num and obj fall back in the same manner, to 0 and an empty object.
std::string str(const JSON& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t num(const JSON& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

const JSON& obj(const JSON& j, const char* key) {
  // Static because a reference to it is returned. It also lets lookups be nested: without
  // "message", obj(obj(d, "message"), "usage") still yields an empty object.
  static const JSON kEmpty = JSON::object();
  auto it = j.find(key);
  return it != j.end() && it->is_object() ? *it : kEmpty;
}

// Turns the events of one response into deltas.
class Translator {
 public:
  Translator(types::DeltaStream out, bool schema_mode) : out_(std::move(out)), schema_mode_(schema_mode) {}

  void Handle(const StreamEvent& ev) {
    const JSON& d = ev.data;
    if (ev.type == "message_start") {
      const JSON& usage = obj(obj(d, "message"), "usage");
      std::int64_t in = num(usage, "input_tokens");
      if (in > 0) out_.Send(types::UsageDelta{in, 0, in + num(usage, "output_tokens")});
    } else if (ev.type == "message_delta") {
      std::int64_t outTokens = num(obj(d, "usage"), "output_tokens");
      // Carries output tokens only: a count of 25 is sent as {0, 25, 25}, and a missing or zero
      // count sends nothing.
      if (outTokens > 0) out_.Send(types::UsageDelta{0, outTokens, outTokens});
    } else if (ev.type == "content_block_start") {
      const JSON& block = obj(d, "content_block");
      // Type and name are stored before anything is sent, because asText() reads the name and the
      // stop event does not repeat either. A block type other than the two below sends no start
      // and no end.
      block_type_ = str(block, "type");
      tool_name_ = str(block, "name");
      if (block_type_ == "text") {
        out_.Send(types::TextStartDelta{});
      } else if (block_type_ == "tool_use") {
        // Arguments left from an earlier tool call would otherwise be put in front of this one's.
        args_.clear();
        if (asText()) {
          out_.Send(types::TextStartDelta{});
        } else {
          out_.Send(types::ToolCallStartDelta{str(block, "id"), tool_name_});
        }
      }
    } else if (ev.type == "content_block_delta") {
      const JSON& delta = obj(d, "delta");
      std::string type = str(delta, "type");
      if (type == "text_delta") {
        out_.Send(types::TextContentDelta{str(delta, "text")});
      } else if (type == "input_json_delta") {
        std::string part = str(delta, "partial_json");
        // A fragment need not be valid JSON by itself, such as {"q": followed by "x"}, so the
        // pieces are joined here and parsed only when the block stops.
        args_ += part;
        if (asText()) {
          out_.Send(types::TextContentDelta{std::move(part)});
        } else {
          out_.Send(types::ToolCallArgumentDelta{std::move(part)});
        }
      }
    } else if (ev.type == "content_block_stop") {
      if (block_type_ == "text") {
        out_.Send(types::TextEndDelta{});
      } else if (block_type_ == "tool_use") {
        if (asText()) {
          out_.Send(types::TextEndDelta{});
        } else {
          out_.Send(types::ToolCallEndDelta{ParseObject(args_)});
        }
      }
      // With the type cleared, a further stop without a new start sends nothing.
      block_type_.clear();
      tool_name_.clear();
    }
  }

 private:
  // Both conditions matter: in schema mode, calls to other tools remain tool calls, and without a
  // schema a caller's tool of this name is treated like any other. Start, delta and stop must get
  // the same answer, so the name may change only between blocks.
  bool asText() const { return schema_mode_ && tool_name_ == kStructuredOutputTool; }

  types::DeltaStream out_;
  const bool schema_mode_;
  std::string block_type_;
  std::string tool_name_;
  std::string args_;
};

}  // namespace

base::Error ClassifyError(const base::Error& err) {
  // Only an error carrying an HTTP status can be classed by it; connection and other failures take
  // the fallback below.
  if (const auto* se = err.As<HTTPStatusError>()) {
    return types::NewProviderError("anthropic", "", types::ClassifyHTTPStatus(se->Status),
                                   se->Status, err);
  }
  return types::NewProviderError("anthropic", "", types::ErrorKindPermanent, 0, err);
}

types::ContentSupport Adapter::ContentSupport() const {
  return {{{"image/jpeg", true},
           {"image/png", true},
           {"image/gif", true},
           {"image/webp", true},
           {"application/pdf", true}}};
}

base::Result<types::DeltaStream> Adapter::stream(const base::Context& ctx,
                                                 const std::vector<types::Message>& messages,
                                                 const std::vector<types::ToolDef>& tools,
                                                 const types::ParameterSchema* schema) {
  Params p = toAnthropicParams(messages);
  JSON params = {{"model", model_}, {"max_tokens", max_tokens_}, {"messages", std::move(p.messages)}};
  // The system field is left out entirely when there is no system text.
  if (!p.system.empty()) params["system"] = std::move(p.system);
  JSON tool_list = toAnthropicTools(tools);
  if (schema != nullptr) {
    tool_list.push_back({{"name", kStructuredOutputTool},
                         {"description", "Return the structured response"},
                         {"input_schema", inputSchema(schema->Properties)}});
    // Offering the tool is not enough, since the model could still answer in plain text or call
    // another tool; tool_choice makes it call this one.
    params["tool_choice"] = {{"type", "tool"}, {"name", kStructuredOutputTool}};
  }
  if (!tool_list.empty()) params["tools"] = std::move(tool_list);

  types::DeltaStream out(types::kProviderStreamCapacity);
  // The task may outlive this call, so it captures values. Its own client pointer keeps a running
  // request on the old client after set_client, and the schema is reduced to a flag because the
  // pointer may not stay valid. The copy of out refers to the same queue as the one returned.
  base::StartDetachedTask([client = client_, ctx, params = std::move(params), out, schema_mode = schema != nullptr] {
    Translator t(out, schema_mode);
    auto st = client->StreamMessages(ctx, params, [&](const StreamEvent& ev) { t.Handle(ev); });
    // Must come before Close, or the reader would see the end of the stream without the error.
    if (!st) out.Send(types::ErrorDelta{ClassifyError(st.error())});
    out.Close();
  });
  return out;
}

std::shared_ptr<Adapter> NewAdapter(std::string api_key, std::string model,
                                    const std::vector<Adapter::Option>& options) {
  auto a = std::make_shared<Adapter>(
      std::make_shared<const Client>(DefaultClientConfig(std::move(api_key))), std::move(model),
      kDefaultMaxTokens);
  for (const auto& opt : options) {
    // Order matters: WithBaseURL followed by WithClientConfig loses the URL, while the reverse
    // order keeps it. Empty options are skipped.
    if (opt) opt(*a);
  }
  return a;
}

Adapter::Option WithClientConfig(ClientConfig config) {
  // Replaces the whole configuration, including the one built from the API key given to
  // NewAdapter. The config is copied, not moved, so the option can be applied to several adapters.
  return [config = std::move(config)](Adapter& a) { a.set_client(std::make_shared<const Client>(config)); };
}

Adapter::Option WithBaseURL(std::string base_url) {
  return [base_url = std::move(base_url)](Adapter& a) {
    // The adapter's client is const, so the URL is changed in a copy of its configuration and a
    // new client is built. The other settings carry over.
    ClientConfig c = a.client().config();
    c.BaseURL = base_url;
    a.set_client(std::make_shared<const Client>(std::move(c)));
  };
}

Adapter::Option WithMaxTokens(std::int64_t max_tokens) {
  return [max_tokens](Adapter& a) { a.set_max_tokens(max_tokens); };
}

}  // namespace orvane::agent::provider::anthropic
