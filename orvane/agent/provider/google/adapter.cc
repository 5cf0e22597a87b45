#include "orvane/base/sync.h"
#include "orvane/agent/provider/google/adapter.h"

#include <thread>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/wire.h"
#include "orvane/agent/types/id.h"

namespace orvane::agent::provider::google {

using types::JSON;

std::string MapType(const std::string& type) {
  if (type == "number") return "NUMBER";
  if (type == "integer") return "INTEGER";
  if (type == "boolean") return "BOOLEAN";
  if (type == "array") return "ARRAY";
  if (type == "object") return "OBJECT";
  return "STRING";
}

namespace {

JSON functionResponseContent(const types::ToolResultContent& r) {
  // Gemini matches a response to its call by name; the call identifier is
  // what this library knows the call by.
  return {{"role", "user"},
          {"parts", JSON::array({{{"functionResponse", {{"name", r.ToolCallID}, {"response", {{"result", r.Text}}}}}}})}};
}

struct Contents {
  std::optional<JSON> system;
  JSON contents = JSON::array();
};

Contents toGeminiContents(const std::vector<types::Message>& messages) {
  Contents out;
  JSON system_parts = JSON::array();
  for (const auto& m : messages) {
    if (const auto* sm = m.As<types::SystemMessage>()) {
      for (const auto& c : sm->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          system_parts.push_back({{"text", t->Text}});
        } else if (const auto* r = std::get_if<types::ToolResultContent>(&c)) {
          out.contents.push_back(functionResponseContent(*r));
        }
      }
    } else if (const auto* um = m.As<types::UserMessage>()) {
      JSON parts = JSON::array();
      for (const auto& c : um->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          parts.push_back({{"text", t->Text}});
        } else if (const auto* f = std::get_if<types::FileContent>(&c)) {
          if (!f->Data.empty()) parts.push_back({{"inlineData", {{"mimeType", f->MediaType}, {"data", Base64(f->Data)}}}});
        } else if (const auto* r = std::get_if<types::ToolResultContent>(&c)) {
          out.contents.push_back(functionResponseContent(*r));
        }
      }
      if (!parts.empty()) out.contents.push_back({{"role", "user"}, {"parts", std::move(parts)}});
    } else if (const auto* am = m.As<types::AssistantMessage>()) {
      JSON parts = JSON::array();
      for (const auto& c : am->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          parts.push_back({{"text", t->Text}});
        } else if (const auto* u = std::get_if<types::ToolUseContent>(&c)) {
          JSON call = {{"name", u->Name}};
          if (u->Arguments) call["args"] = *u->Arguments;
          parts.push_back({{"functionCall", std::move(call)}});
        }
      }
      if (!parts.empty()) out.contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
    }
  }
  if (!system_parts.empty()) out.system = JSON{{"parts", std::move(system_parts)}};
  return out;
}

JSON propertyToGemini(const types::PropertyDef& p) {
  JSON s = {{"type", MapType(p.Type)}};
  if (!p.Description.empty()) s["description"] = p.Description;
  if (!p.Enum.empty()) s["enum"] = p.Enum;
  if (!p.Required.empty()) s["required"] = p.Required;
  if (p.Default) s["default"] = *p.Default;
  if (p.Items) s["items"] = propertyToGemini(*p.Items);
  if (!p.Properties.empty()) {
    JSON props = JSON::object();
    for (const auto& [name, sub] : p.Properties) props[name] = propertyToGemini(sub);
    s["properties"] = std::move(props);
  }
  return s;
}

JSON parameterSchemaToGemini(const types::ParameterSchema& ps) {
  JSON s = {{"type", MapType(ps.Type)}};
  if (!ps.Required.empty()) s["required"] = ps.Required;
  if (!ps.Properties.empty()) {
    JSON props = JSON::object();
    for (const auto& [name, p] : ps.Properties) props[name] = propertyToGemini(p);
    s["properties"] = std::move(props);
  }
  return s;
}

std::optional<JSON> toGeminiTools(const std::vector<types::ToolDef>& tools) {
  if (tools.empty()) return std::nullopt;
  JSON decls = JSON::array();
  for (const auto& t : tools) {
    JSON d = {{"name", t.Name}, {"parameters", parameterSchemaToGemini(t.Parameters)}};
    if (!t.Description.empty()) d["description"] = t.Description;
    decls.push_back(std::move(d));
  }
  return JSON::array({{{"functionDeclarations", std::move(decls)}}});
}

const JSON* member(const JSON& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
std::string str(const JSON& j, const char* key) {
  const JSON* v = member(j, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
std::int64_t num(const JSON& j, const char* key) {
  const JSON* v = member(j, key);
  return v != nullptr && v->is_number() ? v->get<std::int64_t>() : 0;
}
bool flag(const JSON& j, const char* key) {
  const JSON* v = member(j, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Turns each streamed response into deltas.
class Translator {
 public:
  Translator(types::DeltaStream out, LineLogger& logger) : out_(std::move(out)), log_(logger) {}

  void Handle(const JSON& resp) {
    const JSON* candidates = member(resp, "candidates");
    const JSON* parts = nullptr;
    std::size_t n_candidates = 0;
    if (candidates != nullptr && candidates->is_array() && !candidates->empty()) {
      n_candidates = candidates->size();
      if (const JSON* content = member((*candidates)[0], "content")) {
        const JSON* p = member(*content, "parts");
        if (p != nullptr && p->is_array() && !p->empty()) parts = p;
      }
    }
    if (parts != nullptr) {
      sendText(*parts, n_candidates);
      sendCalls(*parts, n_candidates);
    }
    if (const JSON* usage = member(resp, "usageMetadata"); usage != nullptr && usage->is_object()) {
      out_.Send(types::UsageDelta{num(*usage, "promptTokenCount"), num(*usage, "candidatesTokenCount"),
                                  num(*usage, "totalTokenCount")});
    }
  }

 private:
  void sendText(const JSON& parts, std::size_t n_candidates) {
    if (n_candidates > 1) {
      log_.Print("Warning: there are multiple candidates in the response, returning text from the first one.");
    }
    std::string text;
    std::vector<std::string> non_text;
    for (const auto& part : parts) {
      if (std::string t = str(part, "text"); !t.empty()) {
        if (!flag(part, "thought")) text += t;
        continue;
      }
      for (const auto& [key, kind] : kNonTextKinds) {
        if (member(part, key) != nullptr) {
          non_text.push_back(kind);
          break;
        }
      }
    }
    if (!non_text.empty()) {
      std::string kinds;
      for (const auto& k : non_text) kinds += (kinds.empty() ? "" : ", ") + k;
      log_.Print("Warning: there are non-text parts " + kinds +
                 " in the response, returning concatenation of all text parts. Please refer to the non "
                 "text parts for a full response from model.\n");
    }
    if (!text.empty()) {
      out_.Send(types::TextStartDelta{});
      out_.Send(types::TextContentDelta{std::move(text)});
      out_.Send(types::TextEndDelta{});
    }
  }

  void sendCalls(const JSON& parts, std::size_t n_candidates) {
    if (n_candidates > 1) {
      log_.Print("Warning: there are multiple candidates in the response, returning function calls from the first one.");
    }
    for (const auto& part : parts) {
      const JSON* call = member(part, "functionCall");
      if (call == nullptr || !call->is_object()) continue;
      std::string id = str(*call, "id");
      if (id.empty()) id = types::NewID();
      out_.Send(types::ToolCallStartDelta{std::move(id), str(*call, "name")});
      std::optional<types::JSONObject> args;
      if (const JSON* a = member(*call, "args"); a != nullptr && a->is_object()) args = a->get<types::JSONObject>();
      out_.Send(types::ToolCallEndDelta{std::move(args)});
    }
  }

  static constexpr std::pair<const char*, const char*> kNonTextKinds[] = {
      {"inlineData", "InlineData"},       {"codeExecutionResult", "CodeExecutionResult"},
      {"executableCode", "ExecutableCode"}, {"fileData", "FileData"},
      {"functionCall", "FunctionCall"},   {"functionResponse", "FunctionResponse"},
  };

  types::DeltaStream out_;
  LineLogger& log_;
};

}  // namespace

types::ContentSupport Adapter::ContentSupport() const {
  return {{{"image/jpeg", true}, {"image/png", true}, {"image/gif", true}, {"image/webp", true}, {"application/pdf", true}}};
}

base::Result<types::DeltaStream> Adapter::stream(const base::Context& ctx,
                                                 const std::vector<types::Message>& messages,
                                                 const std::vector<types::ToolDef>& tools,
                                                 const types::ParameterSchema* schema) {
  Contents c = toGeminiContents(messages);
  JSON request = {{"contents", std::move(c.contents)}};
  if (c.system) request["systemInstruction"] = std::move(*c.system);
  if (auto t = toGeminiTools(tools)) request["tools"] = std::move(*t);
  if (schema != nullptr) {
    request["generationConfig"] = {{"responseMimeType", "application/json"},
                                   {"responseSchema", parameterSchemaToGemini(*schema)}};
  }
  types::DeltaStream out(types::kProviderStreamCapacity);
  std::shared_ptr<LineLogger> logger = logger_ ? logger_ : StandardLogger();
  base::StartDetachedTask([client = client_, model = model_, logger, ctx, request = std::move(request), out] {
    Translator t(out, *logger);
    auto st = client->StreamGenerateContent(ctx, model, request, [&](const JSON& resp) { t.Handle(resp); });
    if (!st) out.Send(types::ErrorDelta{types::NewProviderError("google", model, types::ErrorKindPermanent, 0, st.error())});
    out.Close();
  });
  return out;
}

base::Result<std::shared_ptr<Adapter>> NewAdapter(const base::Context& ctx, ClientConfig config,
                                                  std::string model) {
  auto client = NewClient(ctx, std::move(config));
  if (!client) return base::Fail(client.error());
  return std::make_shared<Adapter>(std::move(*client), std::move(model));
}

base::Result<std::shared_ptr<Adapter>> NewAdapter(const base::Context& ctx, std::string api_key,
                                                  std::string model) {
  ClientConfig config = DefaultClientConfig(std::move(api_key));
  config.Backend = Backend::kGeminiAPI;
  return NewAdapter(ctx, std::move(config), std::move(model));
}

}  // namespace orvane::agent::provider::google
