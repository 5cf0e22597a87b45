/*
 * Converts chat, generate and embed records to JSON and parses reply text back into records.
 * Writing is a set of ToJSON overloads that nest: a chat request calls the message and tool
 * overloads, and a tool calls the property overload, which recurses into itself. Reading goes
 * through ParseJSON, requires an object at the top, and fills a default-constructed record field
 * by field with small typed readers. The first value of a wrong type ends the parse with nullopt,
 * so a caller gets no half-filled record.
 */
#include "orvane/agent/provider/ollama/records.h"

#include "orvane/agent/provider/wire.h"

namespace orvane::agent::provider::ollama {

using types::JSON;

namespace {

// JSON(v) of an empty vector would be [], so the empty case is picked out to give null; {"a"}
// gives ["a"].
JSON listOrNull(const std::vector<std::string>& v) { return v.empty() ? JSON(nullptr) : JSON(v); }

// Readers in the manner of a tolerant decoder: a missing key or null leaves
// the zero value, a value of another type fails the whole record.
bool readString(const JSON& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readBool(const JSON& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Only numbers written as integers pass: 5 is read, while 5.0 parses as a float and fails the
// record.
bool readInt(const JSON& o, const char* key, std::int64_t& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<std::int64_t>();
  return true;
}

// A null message counts as absent and leaves `m` as it was. On false `m` may already be partly
// filled, so the caller has to drop it, as ParseChatChunk does.
bool readMessage(const JSON& j, ChatMessage& m) {
  if (j.is_null()) return true;
  if (!j.is_object()) return false;
  if (!readString(j, "role", m.Role) || !readString(j, "content", m.Content)) return false;
  if (auto it = j.find("images"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& img : *it) {
      if (!img.is_string()) return false;
      m.Images.push_back(img.get<std::string>());
    }
  }
  if (auto it = j.find("tool_calls"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& call : *it) {
      if (!call.is_object()) return false;
      ToolCall tc;
      // A call without a function still gets an entry, with an empty name and no arguments, so
      // ToolCalls keeps the length and order of the array.
      if (auto f = call.find("function"); f != call.end() && !f->is_null()) {
        if (!f->is_object() || !readString(*f, "name", tc.Function.Name)) return false;
        if (auto a = f->find("arguments"); a != f->end() && !a->is_null()) {
          // Arguments must be a real JSON object here; the same object encoded as a string fails
          // the record. Null leaves nullopt, while {} gives a present but empty object.
          if (!a->is_object()) return false;
          tc.Function.Arguments = a->get<types::JSONObject>();
        }
      }
      m.ToolCalls.push_back(std::move(tc));
    }
  }
  return true;
}

}  // namespace

JSON ToJSON(const ChatMessage& m) {
  JSON j = {{"role", m.Role}, {"content", m.Content}};
  if (!m.Images.empty()) j["images"] = m.Images;
  if (!m.ToolCalls.empty()) {
    JSON calls = JSON::array();
    for (const auto& c : m.ToolCalls) {
      // Keeps the difference between no arguments (null) and an empty set ({}), which readMessage
      // tells apart in the same way.
      calls.push_back({{"function",
                        {{"name", c.Function.Name},
                         {"arguments", c.Function.Arguments ? JSON(*c.Function.Arguments) : JSON(nullptr)}}}});
    }
    j["tool_calls"] = std::move(calls);
  }
  return j;
}

// Recurses through Items and Properties and stops at a property that has neither, so the schema
// must be a finite tree.
JSON ToJSON(const ToolProperty& p) {
  JSON j = {{"type", p.Type}};
  if (!p.Description.empty()) j["description"] = p.Description;
  if (!p.Enum.empty()) j["enum"] = p.Enum;
  if (p.Items) j["items"] = ToJSON(*p.Items);
  if (!p.Properties.empty()) {
    JSON props = JSON::object();
    for (const auto& [name, sub] : p.Properties) props[name] = ToJSON(sub);
    j["properties"] = std::move(props);
  }
  if (!p.Required.empty()) j["required"] = p.Required;
  // Tests presence, not content: a default of false, 0, "" or null is still written.
  if (p.Default) j["default"] = *p.Default;
  return j;
}

// Unlike a nested property, the top-level parameters keep "required" and "properties" when empty,
// as null and {}.
JSON ToJSON(const Tool& t) {
  JSON props = JSON::object();
  for (const auto& [name, p] : t.Function.Parameters.Properties) props[name] = ToJSON(p);
  return {{"type", t.Type},
          {"function",
           {{"name", t.Function.Name},
            {"description", t.Function.Description},
            {"parameters",
             {{"type", t.Function.Parameters.Type},
              {"required", listOrNull(t.Function.Parameters.Required)},
              {"properties", std::move(props)}}}}}};
}

JSON ToJSON(const ChatRequest& r) {
  JSON msgs = JSON::array();
  for (const auto& m : r.Messages) msgs.push_back(ToJSON(m));
  JSON j = {{"model", r.Model}, {"messages", std::move(msgs)}};
  if (!r.Tools.empty()) {
    JSON tools = JSON::array();
    for (const auto& t : r.Tools) tools.push_back(ToJSON(t));
    j["tools"] = std::move(tools);
  }
  // Written even when false, because the server streams its answer when the key is missing.
  j["stream"] = r.Stream;
  if (r.Format) j["format"] = *r.Format;
  return j;
}

// Zero counters are left out. ParseChatChunk reads a missing counter as zero, so nothing is lost
// on the way back.
JSON ToJSON(const ChatChunk& c) {
  JSON j = {{"message", ToJSON(c.Message)}, {"done", c.Done}};
  if (c.PromptEvalCount != 0) j["prompt_eval_count"] = c.PromptEvalCount;
  if (c.EvalCount != 0) j["eval_count"] = c.EvalCount;
  if (c.TotalDuration != 0) j["total_duration"] = c.TotalDuration;
  if (c.PromptEvalDuration != 0) j["prompt_eval_duration"] = c.PromptEvalDuration;
  if (c.EvalDuration != 0) j["eval_duration"] = c.EvalDuration;
  return j;
}

JSON ToJSON(const GenerateRequest& r) {
  JSON j = {{"model", r.Model}, {"prompt", r.Prompt}, {"stream", r.Stream}};
  if (r.Format) j["format"] = *r.Format;
  if (r.Options) j["options"] = *r.Options;
  return j;
}

JSON ToJSON(const EmbedRequest& r) { return {{"model", r.Model}, {"input", r.Input}}; }

// No key is mandatory: {"done":true} parses to a chunk with an empty message and zero counters.
std::optional<ChatChunk> ParseChatChunk(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  ChatChunk c;
  if (auto it = j->find("message"); it != j->end() && !readMessage(*it, c.Message)) return std::nullopt;
  if (!readBool(*j, "done", c.Done) || !readInt(*j, "prompt_eval_count", c.PromptEvalCount) ||
      !readInt(*j, "eval_count", c.EvalCount) || !readInt(*j, "total_duration", c.TotalDuration) ||
      !readInt(*j, "prompt_eval_duration", c.PromptEvalDuration) ||
      !readInt(*j, "eval_duration", c.EvalDuration)) {
    return std::nullopt;
  }
  return c;
}

std::optional<GenerateResponse> ParseGenerateResponse(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  GenerateResponse r;
  if (!readString(*j, "response", r.Response) || !readBool(*j, "done", r.Done)) return std::nullopt;
  return r;
}

std::optional<EmbedResponse> ParseEmbedResponse(std::string_view text) {
  auto j = ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  EmbedResponse r;
  // Missing or null embeddings give an empty list, not a failure. Integers are accepted beside
  // fractions, so [[1, 0.5]] becomes one vector {1.0f, 0.5f}; values are narrowed to float.
  if (auto it = j->find("embeddings"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& vec : *it) {
      if (!vec.is_array()) return std::nullopt;
      std::vector<float> v;
      for (const auto& x : vec) {
        if (!x.is_number()) return std::nullopt;
        v.push_back(x.get<float>());
      }
      r.Embeddings.push_back(std::move(v));
    }
  }
  return r;
}

}  // namespace orvane::agent::provider::ollama
