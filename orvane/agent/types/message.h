// Messages and their content blocks.
//
// Three message kinds, each carrying only the blocks of its own content
// family; membership is enforced by the types (a ToolUseContent does not
// convert to UserContent):
//
//   SystemMessage     SystemContent     Text, ToolResult, Config
//   UserMessage       UserContent       Text, ToolResult, File, Config, Feedback
//   AssistantMessage  AssistantContent  Text, ToolUse
//
// Message is an immutable, cheaply copied handle on one of the three kinds;
// the run loop, the tree and the provider adapters share messages freely
// between threads. Inspect one with As<T>() or std::visit over Get().
#ifndef ORVANE_AGENT_TYPES_MESSAGE_H_
#define ORVANE_AGENT_TYPES_MESSAGE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/agent/types/json.h"

namespace orvane::agent::types {

class Compactor;

// "system", "user" or "assistant".
using Role = std::string_view;
inline constexpr Role RoleSystem = "system";
inline constexpr Role RoleUser = "user";
inline constexpr Role RoleAssistant = "assistant";

// A MIME type such as "image/png" or "application/pdf".
using MediaType = std::string;

using Duration = std::chrono::nanoseconds;
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// A rating of an earlier node.
enum Rating : int { RatingPositive = 1, RatingNegative = -1 };

// "summarize", "sliding_window"; anything else (the empty string too) means
// no compaction.
using CompactStrategy = std::string;
inline const CompactStrategy CompactSummarize = "summarize";
inline const CompactStrategy CompactSlidingWindow = "sliding_window";

// Compaction settings.
struct CompactConfig {
  CompactStrategy Strategy;
  int WindowSize = 0;  // used by "sliding_window"
  int Threshold = 0;   // used by "summarize"

  // The compactor this configuration names: a summarizing compactor for
  // "summarize", a sliding window for "sliding_window" (compared exactly),
  // the no-op compactor otherwise. Never null.
  std::shared_ptr<Compactor> ToCompactor() const;

  bool operator==(const CompactConfig&) const = default;
};

struct TextContent {
  std::string Text;
  bool operator==(const TextContent&) const = default;
};

// A tool call requested by the model.
struct ToolUseContent {
  std::string ID;    // the provider's call identifier
  std::string Name;  // the tool's name
  std::optional<JSONObject> Arguments;  // absent when the model sent none
  bool operator==(const ToolUseContent&) const = default;
};

// The answer to one tool call.
struct ToolResultContent {
  std::string ToolCallID;  // the ID of the ToolUseContent it answers
  std::string Text;
  bool operator==(const ToolResultContent&) const = default;
};

// A file given by reference (empty Data: resolved before a provider call)
// or by value.
struct FileContent {
  std::string URI;
  types::MediaType MediaType;  // may be empty
  std::string Data;            // raw bytes; never serialized
  std::string Filename;        // may be empty
  bool operator==(const FileContent&) const = default;
};

// Run settings carried in the conversation; never shown to a model.
struct ConfigContent {
  std::string Model;
  int MaxIter = 0;  // zero leaves the limit as it is
  std::optional<CompactConfig> Compact;
  bool CompactNow = false;
  bool operator==(const ConfigContent&) const = default;
};

// A rating of an earlier node; never shown to a model.
struct FeedbackContent {
  std::string TargetNodeID;
  types::Rating Rating = RatingPositive;
  std::string Comment;
  bool operator==(const FeedbackContent&) const = default;
};

using SystemContent = std::variant<TextContent, ToolResultContent, ConfigContent>;
using UserContent =
    std::variant<TextContent, ToolResultContent, FileContent, ConfigContent, FeedbackContent>;
using AssistantContent = std::variant<TextContent, ToolUseContent>;

struct SystemMessage {
  std::vector<SystemContent> Content;
  static constexpr types::Role Role() { return RoleSystem; }
  bool operator==(const SystemMessage&) const = default;
};

struct UserMessage {
  std::vector<UserContent> Content;
  static constexpr types::Role Role() { return RoleUser; }
  bool operator==(const UserMessage&) const = default;
};

struct AssistantMessage {
  std::vector<AssistantContent> Content;
  static constexpr types::Role Role() { return RoleAssistant; }
  bool operator==(const AssistantMessage&) const = default;
};

// An immutable message of one of the three kinds.
class Message {
 public:
  using Variant = std::variant<SystemMessage, UserMessage, AssistantMessage>;

  // An empty system message; present so that records holding a Message can
  // be default-constructed.
  Message();
  Message(SystemMessage m);     // NOLINT: implicit by design
  Message(UserMessage m);       // NOLINT
  Message(AssistantMessage m);  // NOLINT

  types::Role Role() const;

  // The message itself, for std::visit.
  const Variant& Get() const { return *v_; }

  // The message as kind T, or nullptr when it is another kind.
  template <typename T>
  const T* As() const {
    return std::get_if<T>(v_.get());
  }

  // The number of content blocks.
  std::size_t ContentSize() const;

  // Equal content (not identity).
  friend bool operator==(const Message& a, const Message& b) {
    return a.v_ == b.v_ || *a.v_ == *b.v_;
  }

 private:
  std::shared_ptr<const Variant> v_;
};

// A SystemMessage holding one TextContent.
SystemMessage NewSystemMessage(std::string text);
// A UserMessage holding one TextContent.
UserMessage NewUserMessage(std::string text);
// A SystemMessage holding the given results, one block each, in order.
SystemMessage NewToolResultMessage(const std::vector<ToolResultContent>& results);

// A plain-text transcript of `messages`: one line per text, file and tool
// result block ("System: ", "User: ", "Assistant: ", "Tool Result [id]: ",
// "User: [file: name (type)]"), each ended by a line feed. Config, feedback
// and tool-use blocks produce nothing.
std::string MessagesToText(const std::vector<Message>& messages);

}  // namespace orvane::agent::types

#endif  // ORVANE_AGENT_TYPES_MESSAGE_H_
