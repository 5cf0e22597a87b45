/*
 * Translates conversations and tool definitions into Ollama's chat form and turns the chunks that
 * come back into deltas. stream converts its input, opens the chat through Client and starts a
 * detached task that feeds the returned DeltaStream until the chunks end. A chat that cannot be
 * opened is reported at once as a classified provider error. The plain generate and embed calls go
 * straight to Client.
 */
#include "orvane/base/sync.h"
#include "orvane/agent/provider/ollama/adapter.h"

#include <thread>

#include "orvane/agent/provider/wire.h"
#include "orvane/agent/types/id.h"

namespace orvane::agent::provider::ollama {

using types::JSON;

// Each message's texts are joined without a separator, and its tool results follow as separate
// "tool" messages wherever they stood in the content. A user message holding result "42", text "a"
// and text "b" becomes user "ab", then tool "42".
std::vector<ChatMessage> ToOllamaMessages(const std::vector<types::Message>& messages) {
  std::vector<ChatMessage> out;
  auto toolResult = [&out](const types::ToolResultContent& r) { out.push_back({"tool", r.Text, {}, {}}); };
  for (const auto& m : messages) {
    if (const auto* sm = m.As<types::SystemMessage>()) {
      std::string text;
      // Records that a text part exists, even an empty one. A message with only tool results
      // therefore produces no empty system message ahead of them.
      bool has_text = false;
      for (const auto& c : sm->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          text += t->Text;
          has_text = true;
        }
      }
      if (has_text) out.push_back({"system", std::move(text), {}, {}});
      for (const auto& c : sm->Content) {
        if (const auto* r = std::get_if<types::ToolResultContent>(&c)) toolResult(*r);
      }
    } else if (const auto* um = m.As<types::UserMessage>()) {
      std::string text;
      bool has_text = false;
      std::vector<std::string> images;
      for (const auto& c : um->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          text += t->Text;
          has_text = true;
        } else if (const auto* f = std::get_if<types::FileContent>(&c)) {
          // A file without inline data is left out; if the message holds nothing else, no user
          // message is sent for it.
          if (!f->Data.empty()) images.push_back(Base64(f->Data));
        }
      }
      // Images alone are enough for a message, which then has empty text.
      if (has_text || !images.empty()) out.push_back({"user", std::move(text), std::move(images), {}});
      for (const auto& c : um->Content) {
        if (const auto* r = std::get_if<types::ToolResultContent>(&c)) toolResult(*r);
      }
    } else if (const auto* am = m.As<types::AssistantMessage>()) {
      ChatMessage msg{"assistant", "", {}, {}};
      for (const auto& c : am->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          msg.Content += t->Text;
        } else if (const auto* u = std::get_if<types::ToolUseContent>(&c)) {
          // Only the name and arguments are passed on; the call's identifier has no place in this
          // form.
          msg.ToolCalls.push_back({{u->Name, u->Arguments}});
        }
      }
      // Unlike the other roles, an assistant message is sent even when it has neither text nor
      // calls, so the turn keeps its place.
      out.push_back(std::move(msg));
    }
  }
  return out;
}

namespace {

ToolProperty convertProperty(const types::PropertyDef& p) {
  ToolProperty out;
  out.Type = p.Type;
  out.Description = p.Description;
  out.Enum = p.Enum;
  out.Required = p.Required;
  out.Default = p.Default;
  // A property can describe its own element type, so the nested one sits behind a pointer. No
  // Items leaves the pointer null, which ends the recursion.
  if (p.Items) out.Items = std::make_shared<const ToolProperty>(convertProperty(*p.Items));
  for (const auto& [name, sub] : p.Properties) out.Properties[name] = convertProperty(sub);
  return out;
}

JSON parameterSchemaToMap(const types::ParameterSchema& s) { return ParameterSchemaToMap(s); }

}  // namespace

std::vector<Tool> ToOllamaTools(const std::vector<types::ToolDef>& tools) {
  std::vector<Tool> out;
  for (const auto& t : tools) {
    Tool tool;
    tool.Function.Name = t.Name;
    tool.Function.Description = t.Description;
    tool.Function.Parameters.Type = t.Parameters.Type;
    tool.Function.Parameters.Required = t.Parameters.Required;
    for (const auto& [name, p] : t.Parameters.Properties) {
      tool.Function.Parameters.Properties[name] = convertProperty(p);
    }
    out.push_back(std::move(tool));
  }
  return out;
}

// The kind is decided by searching the message text, so rewording a client error can change it.
// "returned 5" covers the whole 5xx range: "returned 503" is transient, while "returned 404" is
// permanent.
types::ErrorKind ClassifyOllamaError(const base::Error& err) {
  const std::string& text = err.message();
  for (const char* transient : {"connection refused", "timeout", "returned 5", "returned 429"}) {
    if (text.find(transient) != std::string::npos) return types::ErrorKindTransient;
  }
  return types::ErrorKindPermanent;
}

namespace {

// Reads the chunk stream until it closes and writes the deltas.
void translateDeltas(ChunkStream chunks, types::DeltaStream out) {
  // True between a text start and its end, so the two always pair up. Chunks "Hel" and "lo", then
  // a tool call, then done give text start, two contents, text end, call start, call end and
  // usage.
  bool text_open = false;
  while (auto chunk = chunks.Receive()) {
    // Open text is ended before the usage is sent. Reading then goes on until the chunk stream
    // itself closes.
    if (chunk->Done) {
      if (text_open) out.Send(types::TextEndDelta{});
      text_open = false;
      out.Send(types::UsageDelta{chunk->PromptEvalCount, chunk->EvalCount,
                                 chunk->PromptEvalCount + chunk->EvalCount});
      continue;
    }
    if (!chunk->Message.Content.empty()) {
      if (!text_open) out.Send(types::TextStartDelta{});
      text_open = true;
      out.Send(types::TextContentDelta{chunk->Message.Content});
    }
    // Text in the same chunk has already been sent above, so it comes before the calls and is
    // closed here.
    if (!chunk->Message.ToolCalls.empty()) {
      if (text_open) out.Send(types::TextEndDelta{});
      text_open = false;
      for (auto& call : chunk->Message.ToolCalls) {
        // Ollama gives its calls no identifiers; results are matched by ours.
        out.Send(types::ToolCallStartDelta{types::NewID(), call.Function.Name});
        // The arguments arrive complete with the call, so the end delta carries them and no
        // partial ones come between.
        out.Send(types::ToolCallEndDelta{std::move(call.Function.Arguments)});
      }
    }
  }
  // Reached with text open when the chunks stop without a done chunk; the reader still gets a
  // matching end, but no usage.
  if (text_open) out.Send(types::TextEndDelta{});
  out.Close();
}

}  // namespace

types::ContentSupport Adapter::ContentSupport() const {
  // ToOllamaMessages does not check media types itself and encodes any file that has data, so
  // unsupported types have to be kept out before it is called.
  return {{{"image/jpeg", true}, {"image/png", true}}};
}

base::Result<types::DeltaStream> Adapter::stream(const base::Context& ctx,
                                                 const std::vector<types::Message>& messages,
                                                 const std::vector<types::ToolDef>& tools,
                                                 const types::ParameterSchema* schema) {
  std::optional<JSON> format;
  // Without a schema the format stays unset, which is different from sending an empty one.
  if (schema != nullptr) format = parameterSchemaToMap(*schema);
  auto chunks = Client->ChatStreamWithFormat(ctx, ToOllamaMessages(messages), ToOllamaTools(tools), format);
  if (!chunks) {
    return base::Fail(types::NewProviderError("ollama", Client->Model, ClassifyOllamaError(chunks.error()),
                                              0, chunks.error()));
  }
  types::DeltaStream out(types::kProviderStreamCapacity);
  // The task can outlive this call, so it owns the chunks and its own handle to out and captures
  // nothing by reference. The caller reads from the other handle.
  base::StartDetachedTask([chunks = std::move(*chunks), out]() mutable { translateDeltas(std::move(chunks), out); });
  return out;
}

// Errors come back as Client gives them, without the classification and provider wrapping that
// stream adds; the same holds for the forwarding methods below.
base::Result<std::string> Adapter::Generate(const base::Context& ctx, const std::string& prompt) const {
  return Client->Generate(ctx, prompt);
}

base::Result<std::string> Adapter::GenerateWithModel(const base::Context& ctx, const std::string& prompt,
                                                     const std::string& model,
                                                     const std::optional<JSON>& format,
                                                     const std::optional<JSON>& options) const {
  return Client->GenerateWithModel(ctx, prompt, model, format, options);
}

base::Result<TextStream> Adapter::GenerateStream(const base::Context& ctx, const std::string& prompt) const {
  return Client->GenerateStream(ctx, prompt);
}

base::Result<std::vector<float>> Adapter::Embed(const base::Context& ctx, const std::string& text) const {
  return Client->Embed(ctx, text);
}

std::shared_ptr<Adapter> NewAdapter(std::shared_ptr<Client> client) {
  return std::make_shared<Adapter>(std::move(client));
}

}  // namespace orvane::agent::provider::ollama
