/*
 * Converts a Session to and from JSON text, and implements the Agent methods that save, restore
 * and rate its conversation tree. SaveSession keeps the tree's document as text in TreeData;
 * MarshalJSON parses that text to embed it as a value, UnmarshalJSON turns the value back into
 * text, and LoadSession hands the text to the tree. Feedback adds to the tree what FeedbackSummary
 * later collects from it.
 */
#include "orvane/agent/session.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "orvane/agent/agent.h"
#include "orvane/agent/tree/json_text.h"
#include "orvane/agent/tree/timestamp.h"

namespace orvane::agent {

using OJSON = nlohmann::ordered_json;

namespace {

// Numbers are reported with their value, other kinds by type name alone: 5 under "id" gives "json:
// cannot unmarshal number 5 into id of type string".
base::Error typeError(const OJSON& v, std::string_view key, std::string_view type) {
  return base::Errorf("json: cannot unmarshal {} into {} of type {}",
                      v.is_number() ? "number " + v.dump() : std::string(v.type_name()), key, type);
}

// An absent or null key is a success that leaves `out` untouched, so the session keeps its default
// time.
base::Status readTime(const OJSON& doc, const char* key, types::Timestamp& out) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(typeError(*it, key, "timestamp"));
  auto t = tree::ParseTimestamp(it->get_ref<const std::string&>());
  if (!t) return base::Fail(t.error());
  out = *t;
  return {};
}

}  // namespace

base::Result<std::string> Session::MarshalJSON() const {
  OJSON doc = OJSON::object();
  doc["id"] = ID;
  doc["created_at"] = tree::FormatTimestamp(CreatedAt);
  doc["updated_at"] = tree::FormatTimestamp(UpdatedAt);
  // Empty text would not parse as JSON, so it is handled before decoding; UnmarshalJSON maps the
  // null back to empty text.
  if (TreeData.empty()) {
    doc["tree_data"] = nullptr;
  } else {
    // Parsed with its key order kept, so the embedded document reads as the
    // tree wrote it.
    auto tree_data = tree::DecodeJSON<OJSON>(TreeData);
    if (!tree_data) {
      return base::Fail(base::Wrap(tree_data.error(), "tree_data"));
    }
    doc["tree_data"] = std::move(*tree_data);
  }
  if (!Metadata.empty()) doc["metadata"] = OJSON(types::JSON(Metadata));
  return tree::EncodeJSON(doc);
}

base::Result<Session> Session::UnmarshalJSON(std::string_view data) {
  auto parsed = tree::DecodeJSON<OJSON>(data);
  if (!parsed) return base::Fail(parsed.error());
  const OJSON& doc = *parsed;
  Session s;
  // A bare `null` document gives a default Session rather than an error.
  if (doc.is_null()) return s;
  if (!doc.is_object()) return base::Fail(typeError(doc, "the session", "Session"));
  if (auto it = doc.find("id"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return base::Fail(typeError(*it, "id", "string"));
    s.ID = it->get<std::string>();
  }
  if (auto ok = readTime(doc, "created_at", s.CreatedAt); !ok) return base::Fail(ok.error());
  if (auto ok = readTime(doc, "updated_at", s.UpdatedAt); !ok) return base::Fail(ok.error());
  if (auto it = doc.find("tree_data"); it != doc.end() && !it->is_null()) {
    // The value's kind is not checked here, unlike "id" and "metadata".
    s.TreeData = tree::EncodeJSON(*it);
  }
  if (auto it = doc.find("metadata"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return base::Fail(typeError(*it, "metadata", "object"));
    s.Metadata = types::JSON(*it).get<types::JSONObject>();
  }
  return s;
}

base::Result<Session> Agent::SaveSession() const {
  auto doc = tree_->MarshalJSON();
  if (!doc) return base::Fail(base::Wrap(doc.error(), "marshal tree"));
  Session s;
  s.ID = types::NewID();
  // One clock reading fills both fields, so they are equal in a new session. The cast fixes the
  // unit, since the system clock's tick differs between platforms.
  s.CreatedAt = s.UpdatedAt =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  s.TreeData = std::move(*doc);
  s.Metadata[kSessionAgentNameKey] = cfg_.Name;
  return s;
}

// Uses only TreeData: the session's ID, times and metadata are ignored, and the recorded agent
// name is not compared with this agent's.
base::Status Agent::LoadSession(const Session& session) {
  if (auto ok = tree_->UnmarshalJSON(session.TreeData); !ok) {
    return base::Fail(base::Wrap(ok.error(), "unmarshal tree"));
  }
  return {};
}

base::Result<types::Node> Agent::Feedback(const types::NodeID& target, types::Rating rating,
                                          const std::string& comment) {
  types::UserMessage m;
  m.Content.push_back(types::FeedbackContent{target, rating, comment});
  return tree_->AddFeedback(target, std::move(m));
}

std::vector<FeedbackEntry> Agent::FeedbackSummary() const {
  std::vector<FeedbackEntry> out;
  for (const auto& n : tree_->Feedback()) {
    const auto* u = n.Message.As<types::UserMessage>();
    if (u == nullptr) continue;
    // One entry per feedback block, so a message with two blocks gives two entries sharing a
    // NodeID.
    for (const auto& block : u->Content) {
      if (const auto* f = std::get_if<types::FeedbackContent>(&block)) {
        out.push_back(FeedbackEntry{n.ID, f->TargetNodeID, f->Rating, f->Comment});
      }
    }
  }
  return out;
}

}  // namespace orvane::agent
