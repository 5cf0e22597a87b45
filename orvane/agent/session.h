// Saved conversations and ratings.
//
// A Session is the whole conversation tree of an agent at one moment, as the
// tree's JSON document, with an identifier, two times and free metadata.
// Agent::SaveSession makes one and Agent::LoadSession puts one back; where a
// session is kept is the caller's business, and Session::MarshalJSON /
// UnmarshalJSON give it its JSON form:
//
//   {"id": "...", "created_at": "<RFC 3339>", "updated_at": "<RFC 3339>",
//    "tree_data": {<the tree document>}, "metadata": {"agent_name": "..."}}
//
// "metadata" is left out when empty.
#ifndef ORVANE_AGENT_SESSION_H_
#define ORVANE_AGENT_SESSION_H_

#include <string>
#include <string_view>

#include "orvane/agent/types/types.h"
#include "orvane/base/error.h"

namespace orvane::agent {

struct Session {
  std::string ID;
  types::Timestamp CreatedAt;
  types::Timestamp UpdatedAt;
  // The tree document as JSON text; embedded in the session's JSON as a
  // value, not as a string.
  std::string TreeData;
  types::JSONObject Metadata;

  // The session's JSON text. Fails when TreeData is not a JSON document
  // ("tree_data: <cause>"); an empty TreeData is written as null.
  base::Result<std::string> MarshalJSON() const;
  // Reads a session's JSON text. TreeData receives the "tree_data" value's
  // compact text (empty when the key is absent or null). Errors are the
  // codec's.
  static base::Result<Session> UnmarshalJSON(std::string_view data);

  bool operator==(const Session&) const = default;
};

// One rating found in the tree.
struct FeedbackEntry {
  types::NodeID NodeID;        // the feedback node
  types::NodeID TargetNodeID;  // the node rated
  types::Rating Rating = types::RatingPositive;
  std::string Comment;

  bool operator==(const FeedbackEntry&) const = default;
};

// The metadata key under which SaveSession records the agent's name.
inline constexpr char kSessionAgentNameKey[] = "agent_name";

}  // namespace orvane::agent

#endif  // ORVANE_AGENT_SESSION_H_
