/*
 * Builds messages and renders them as plain text. Each constructor wraps one concrete kind in a
 * shared const variant, so copying a Message copies a pointer and leaves the blocks where they
 * are. The New helpers return concrete kinds that convert to Message implicitly, and
 * MessagesToText takes them apart again with As and get_if.
 */
#include "orvane/agent/types/message.h"

namespace orvane::agent::types {

// Even the default constructor allocates a value, which lets Role and ContentSize dereference v_
// without a null check.
Message::Message() : v_(std::make_shared<const Variant>(SystemMessage{})) {}
Message::Message(SystemMessage m) : v_(std::make_shared<const Variant>(std::move(m))) {}
Message::Message(UserMessage m) : v_(std::make_shared<const Variant>(std::move(m))) {}
Message::Message(AssistantMessage m) : v_(std::make_shared<const Variant>(std::move(m))) {}

types::Role Message::Role() const {
  // The generic lambda compiles for each of the three kinds, so a kind added to Variant must also
  // offer Role() and Content.
  return std::visit([](const auto& m) { return m.Role(); }, *v_);
}

std::size_t Message::ContentSize() const {
  return std::visit([](const auto& m) { return m.Content.size(); }, *v_);
}

SystemMessage NewSystemMessage(std::string text) {
  return SystemMessage{{TextContent{std::move(text)}}};
}

UserMessage NewUserMessage(std::string text) { return UserMessage{{TextContent{std::move(text)}}}; }

SystemMessage NewToolResultMessage(const std::vector<ToolResultContent>& results) {
  SystemMessage m;
  m.Content.reserve(results.size());
  // The variant alternative is chosen from the type of r. Results with the same ToolCallID are
  // kept as separate blocks.
  for (const auto& r : results) m.Content.emplace_back(r);
  return m;
}

namespace {

void toolResultLine(std::string& out, const ToolResultContent& r) {
  out.append("Tool Result [").append(r.ToolCallID).append("]: ").append(r.Text).append("\n");
}

}  // namespace

std::string MessagesToText(const std::vector<Message>& messages) {
  std::string out;
  for (const auto& msg : messages) {
    // As returns null for any other kind, so exactly one of the three branches handles a message.
    if (const auto* s = msg.As<SystemMessage>()) {
      for (const auto& block : s->Content) {
        if (const auto* t = std::get_if<TextContent>(&block)) {
          out.append("System: ").append(t->Text).append("\n");
        } else if (const auto* r = std::get_if<ToolResultContent>(&block)) {
          toolResultLine(out, *r);
        }
      }
    } else if (const auto* u = msg.As<UserMessage>()) {
      for (const auto& block : u->Content) {
        if (const auto* t = std::get_if<TextContent>(&block)) {
          out.append("User: ").append(t->Text).append("\n");
        } else if (const auto* f = std::get_if<FileContent>(&block)) {
          // Only the name and media type are printed, never Data. With both empty the line reads
          // "User: [file:  ()]".
          out.append("User: [file: ").append(f->Filename).append(" (").append(f->MediaType).append(")]\n");
        } else if (const auto* r = std::get_if<ToolResultContent>(&block)) {
          toolResultLine(out, *r);
        }
      }
    } else if (const auto* a = msg.As<AssistantMessage>()) {
      for (const auto& block : a->Content) {
        if (const auto* t = std::get_if<TextContent>(&block)) {
          out.append("Assistant: ").append(t->Text).append("\n");
        }
      }
    }
  }
  return out;
}

}  // namespace orvane::agent::types
