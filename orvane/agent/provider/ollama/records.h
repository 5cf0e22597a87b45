// The Ollama API's wire records and their JSON forms.
//
// Writing follows the server's field names; a field documented as omitted
// when empty is left out when empty, every other field is always written
// (an absent list or map as null). Reading tolerates unknown and missing
// keys (zero values) but refuses a value of the wrong type, as the server's
// own decoder does.
#ifndef ORVANE_AGENT_PROVIDER_OLLAMA_RECORDS_H_
#define ORVANE_AGENT_PROVIDER_OLLAMA_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent/types/json.h"

namespace orvane::agent::provider::ollama {

struct ToolCallFunction {
  std::string Name;
  std::optional<types::JSONObject> Arguments;
  bool operator==(const ToolCallFunction&) const = default;
};

struct ToolCall {
  ToolCallFunction Function;
  bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
  std::string Role;  // "system", "user", "assistant" or "tool"
  std::string Content;
  std::vector<std::string> Images;  // standard Base64
  std::vector<ToolCall> ToolCalls;
  bool operator==(const ChatMessage&) const = default;
};

struct ToolProperty {
  std::string Type;
  std::string Description;
  std::vector<std::string> Enum;
  std::shared_ptr<const ToolProperty> Items;
  std::map<std::string, ToolProperty> Properties;
  std::vector<std::string> Required;
  std::optional<types::JSON> Default;
};

struct ToolFunctionParams {
  std::string Type;
  std::vector<std::string> Required;
  std::map<std::string, ToolProperty> Properties;
};

struct ToolFunction {
  std::string Name;
  std::string Description;
  ToolFunctionParams Parameters;
};

struct Tool {
  std::string Type = "function";
  ToolFunction Function;
};

struct ChatRequest {
  std::string Model;
  std::vector<ChatMessage> Messages;
  std::vector<Tool> Tools;
  bool Stream = false;
  std::optional<types::JSON> Format;
};

struct ChatChunk {
  ChatMessage Message;
  bool Done = false;
  std::int64_t PromptEvalCount = 0;
  std::int64_t EvalCount = 0;
  std::int64_t TotalDuration = 0;
  std::int64_t PromptEvalDuration = 0;
  std::int64_t EvalDuration = 0;
};

struct GenerateRequest {
  std::string Model;
  std::string Prompt;
  bool Stream = false;
  std::optional<types::JSON> Format;
  std::optional<types::JSON> Options;
};

struct GenerateResponse {
  std::string Response;
  bool Done = false;
};

struct EmbedRequest {
  std::string Model;
  std::string Input;
};

struct EmbedResponse {
  std::vector<std::vector<float>> Embeddings;
};

types::JSON ToJSON(const ChatMessage& m);
types::JSON ToJSON(const ToolProperty& p);
types::JSON ToJSON(const Tool& t);
types::JSON ToJSON(const ChatRequest& r);
types::JSON ToJSON(const ChatChunk& c);
types::JSON ToJSON(const GenerateRequest& r);
types::JSON ToJSON(const EmbedRequest& r);

// nullopt when `text` is not JSON of the record's shape.
std::optional<ChatChunk> ParseChatChunk(std::string_view text);
std::optional<GenerateResponse> ParseGenerateResponse(std::string_view text);
std::optional<EmbedResponse> ParseEmbedResponse(std::string_view text);

}  // namespace orvane::agent::provider::ollama

#endif  // ORVANE_AGENT_PROVIDER_OLLAMA_RECORDS_H_
