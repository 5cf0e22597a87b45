/*
 * Checks how a tree is written to JSON text and read back: what survives a round trip, the exact
 * text produced, which documents are refused, and what concurrent readers see. Most tests call
 * MarshalJSON on one tree and UnmarshalJSON on another, then compare texts, nodes or error
 * messages. richTree supplies a tree with many kinds of content and node states, while newTree
 * often supplies a tree whose content is about to be replaced. The handwritten documents go
 * straight to UnmarshalJSON, many of them built by docWith from a list of nodes. Reading replaces
 * the whole content of a tree or, on failure, leaves it as it was, and several tests rest on that.
 */
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/tree/json_text.h"
#include "orvane/agent/tree/tree.h"

namespace orvane::agent::tree {
namespace {

using types::JSON;
using types::Message;
using types::Node;

// The document as a JSON value with its nodes ordered by identifier: node
// order carries no meaning.
JSON normalized(const std::string& doc) {
  // Text that is not valid JSON makes parse throw, which fails the calling test.
  JSON j = JSON::parse(doc);
  // The guard matters because indexing a non-const object with an absent key would insert a null
  // member and change the value under comparison.
  if (j.contains("nodes")) {
    // Just the node array is sorted. The identifier lists under "children" stay as written,
    // because the order of siblings does carry meaning.
    std::sort(j["nodes"].begin(), j["nodes"].end(),
              [](const JSON& a, const JSON& b) { return a["id"] < b["id"]; });
  }
  return j;
}

// value() assumes that creating the tree succeeds. Tests that read a document into the result pass
// any root text or none, since reading replaces it.
std::shared_ptr<Tree> newTree(const std::string& root = "root") {
  return Tree::New(types::NewSystemMessage(root)).value();
}

// Makes token counts predictable for Compact: 100 per message whatever the message holds, so three
// messages count as 300 and an empty list as 0.
class FixedTokenizer : public types::Tokenizer {
 public:
  base::Result<std::int64_t> CountTokens(const base::Context&,
                                         const std::vector<Message>& m) override {
    return static_cast<std::int64_t>(m.size()) * 100;
  }
};

// A tree with every content kind in every family that may carry it, an
// empty message, archived, restored, feedback and compacted nodes, several
// branches and checkpoints.
std::shared_ptr<Tree> richTree() {
  types::SystemMessage root;
  root.Content = {
      types::TextContent{"Be brief <&> \xE2\x80\xA8"},
      types::ToolResultContent{"t0", "system result"},
      types::ConfigContent{"model-a", 7, types::CompactConfig{"summarize", 3, 12}, true},
  };
  auto t = Tree::New(std::move(root)).value();
  const Node r = t->Root();

  types::UserMessage u;
  // The first file block has every field filled and the second has just a URI, so DocumentShape
  // can check both the full form and the omission of empty fields. The feedback block here does
  // not make this a feedback node: that depends on the node's state.
  u.Content = {
      types::TextContent{"Hi"},
      types::FileContent{"file:///a.pdf", "application/pdf", "%PDF-bytes", "a.pdf"},
      types::FileContent{"https://x/y", "", "", ""},
      types::ToolResultContent{"t1", "42"},
      types::ConfigContent{"", 0, std::nullopt, false},
      types::FeedbackContent{"n-x", types::RatingNegative, "bad"},
  };
  const Node n1 = t->AddChild(r.ID, std::move(u)).value();

  types::AssistantMessage a;
  // Integer, fraction, string, nested object, list and null appear together, so that a reader
  // which changed a number's type or dropped a null would break the node comparison.
  types::JSONObject args = {{"q", "cats"}, {"n", 3}, {"f", 1.5}, {"nested", {{"list", {1, "two", nullptr}}}}};
  // The second call has no arguments at all, which is a different value from an empty object and
  // is written as null.
  a.Content = {
      types::TextContent{"Hello"},
      types::ToolUseContent{"c1", "search", args},
      types::ToolUseContent{"c2", "now", std::nullopt},
  };
  const Node n2 = t->AddChild(n1.ID, std::move(a)).value();
  const Node n3 = t->AddChild(n2.ID, types::NewToolResultMessage({{"c1", "found"}})).value();
  const Node n4 = t->AddChild(n3.ID, types::AssistantMessage{}).value();  // no blocks
  const Node n5 = t->AddChild(n4.ID, types::NewUserMessage("again")).value();

  // n3 stays archived with a named actor, and DocumentShape looks for exactly that name. n5 is
  // archived and then restored, so it must end up without any archive fields.
  EXPECT_TRUE(t->Archive(n3.ID, "user:ann", false));
  EXPECT_TRUE(t->Archive(n5.ID, "", false));
  EXPECT_TRUE(t->Restore(n5.ID, false));
  EXPECT_TRUE(t->AddFeedback(n2.ID, types::UserMessage{{types::FeedbackContent{n2.ID, types::RatingPositive, ""}}}));
  EXPECT_TRUE(t->Branch(n1.ID, "side", types::NewUserMessage("side")));
  // The identifier returned here is what Rewind takes below, so the checkpoint has to come first.
  // Both checkpoints are still in the document after the rewind.
  auto cp = t->Checkpoint("main", "before");
  EXPECT_TRUE(cp);
  EXPECT_TRUE(t->Checkpoint("side", "side-cp"));
  EXPECT_TRUE(t->Rewind(*cp));

  // Compact asks a provider for the summary. The scripted one holds a single reply, "short", which
  // keeps the test free of any real model.
  auto p = std::make_shared<testing::ScriptedProvider>();
  p->Push(testing::TextDeltas({"short"}));
  FixedTokenizer tok;
  auto compacted = t->Compact(base::Context::Background(), "main", *p, tok, CompactOpts{0, false});
  EXPECT_TRUE(compacted) << compacted.error().message();
  // RoundTripKeepsEverything expects "main" to be active, so it is set explicitly here, whatever
  // branch Compact leaves active.
  EXPECT_TRUE(t->SetActive("main"));
  return t;
}

// Every node reachable from the branches and the root, with file bytes
// cleared (they are not part of the document).
std::map<types::NodeID, Node> nodesOf(const Tree& t) {
  // The walk starts at the root and follows Children with an explicit stack. It keeps no check for
  // nodes already visited, so it ends only because a tree has no cycles. The map orders nodes by
  // identifier, which lets two trees be compared entry by entry.
  std::map<types::NodeID, Node> out;
  std::vector<types::NodeID> todo = {t.Root().ID};
  while (!todo.empty()) {
    types::NodeID id = todo.back();
    todo.pop_back();
    Node n = t.Lookup(id).value();
    out[id] = n;
    const auto children = t.Children(id).value();
    for (const auto& c : children) todo.push_back(c.ID);
  }
  return out;
}

// File bytes are not written to the document, so an expected node must lose them before it can
// equal one that was read back. Messages of other roles are returned unchanged, and the clearing
// is done on a copy, so the argument keeps its bytes.
Message withoutFileData(const Message& m) {
  const auto* u = m.As<types::UserMessage>();
  if (u == nullptr) return m;
  types::UserMessage copy = *u;
  for (auto& b : copy.Content) {
    if (auto* f = std::get_if<types::FileContent>(&b)) f->Data.clear();
  }
  return copy;
}

TEST(SerializeTest, RoundTripKeepsEverything) {
  auto t = richTree();
  const std::string doc = t->MarshalJSON().value();

  // The target starts with a different root text, so anything left over from its former content
  // would show up in the comparisons below.
  auto back = newTree("other");
  ASSERT_TRUE(back->UnmarshalJSON(doc));
  const std::string again = back->MarshalJSON().value();
  EXPECT_EQ(normalized(again), normalized(doc));

  auto want = nodesOf(*t);
  auto got = nodesOf(*back);
  ASSERT_EQ(got.size(), want.size());
  // The root, n1 to n5, the feedback node and the first node of "side" make the 8. The archived n3
  // is among them, so archiving must neither remove a node from its parent's children nor cut off
  // the nodes below it.
  ASSERT_EQ(got.size(), 12u);  // 8 added, a summary and 3 copies
  for (auto& [id, n] : want) {
    // Changes the expected side in place. The side that was read back is left alone, so bytes
    // turning up there would fail the comparison.
    n.Message = withoutFileData(n.Message);
    EXPECT_EQ(got.at(id), n) << id;
  }
  EXPECT_EQ(back->Branches(), t->Branches());
  EXPECT_EQ(back->Active(), "main");
  EXPECT_EQ(back->Root().ID, t->Root().ID);
  // Comparing sizes is enough here, because the nodes themselves and the branch tips have already
  // been compared in full.
  for (const auto& [name, tip] : t->Branches()) {
    EXPECT_EQ(back->FlattenBranchAnnotated(name).value().size(),
              t->FlattenBranchAnnotated(name).value().size());
  }
}

TEST(SerializeTest, DocumentShape) {
  auto t = richTree();
  const JSON doc = JSON::parse(t->MarshalJSON().value());
  ASSERT_EQ(doc["checkpoints"].size(), 2u);
  for (const auto& [key, cp] : doc["checkpoints"].items()) {
    EXPECT_EQ(cp["id"], key);
    EXPECT_TRUE(cp.contains("branch") && cp.contains("node_id") && cp.contains("name") &&
                cp.contains("created_at"));
  }
  int archived = 0, summaries = 0, feedback = 0, files = 0;
  for (const auto& n : doc["nodes"]) {
    // The two conditions must agree in both directions: an archived node has the time, and a node
    // in another state must not have it.
    EXPECT_EQ(n.contains("archived_at"), n["state"] == types::NodeArchived) << n.dump();
    if (n["state"] == types::NodeArchived) {
      ++archived;
      EXPECT_EQ(n.contains("archived_by"), n["archived_by"] == "user:ann") << n.dump();
    } else {
      EXPECT_FALSE(n.contains("archived_by"));  // cleared by Restore
    }
    if (n.contains("summary_of")) {
      ++summaries;
      EXPECT_EQ(n["state"], types::NodeCompacted);
    }
    // Counted by state and not by content. The first user message also carries a feedback block,
    // but its state differs, so the total stays at 1.
    if (n["state"] == types::NodeFeedback) {
      ++feedback;
      EXPECT_EQ(n["message"]["content"][0]["type"], "feedback");
      EXPECT_FALSE(n["message"]["content"][0]["data"].contains("comment"));  // empty
    }
    // A message without blocks is written with a null content, not an empty list and not a null
    // message.
    if (n["role"] == "assistant" && n["message"]["content"].is_null()) {
      EXPECT_EQ(n["message"], JSON({{"content", nullptr}}));
    }
    if (n["role"] != "user" || n["message"]["content"].is_null()) continue;
    for (const auto& e : n["message"]["content"]) {
      if (e["type"] != "file") continue;
      ++files;
      EXPECT_FALSE(e["data"].contains("Data"));
      if (e["data"]["uri"] == "file:///a.pdf") {
        EXPECT_EQ(e["data"], JSON({{"uri", "file:///a.pdf"}, {"media_type", "application/pdf"},
                                   {"filename", "a.pdf"}}));
      } else {
        // The empty media type and filename are left out rather than written as empty strings.
        EXPECT_EQ(e["data"], JSON({{"uri", "https://x/y"}}));
      }
    }
  }
  EXPECT_EQ(archived, 1);
  EXPECT_EQ(summaries, 1);
  EXPECT_EQ(feedback, 1);
  // Both blocks come from the one user message n1. A total of 2 over the whole document therefore
  // also shows that no node made by Compact repeats them.
  EXPECT_EQ(files, 2);
}

TEST(SerializeTest, NewTreeDocument) {
  auto t = newTree("Be brief");
  const std::string text = t->MarshalJSON().value();
  // An ordered_json keeps the keys in the order of the text, whereas the library's default type
  // sorts them, so the key order can be checked here.
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // "checkpoints" is absent because there are none, yet "children" is written even when empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"nodes", "children", "root_id", "branches", "active"}));
  ASSERT_EQ(doc["nodes"].size(), 1u);
  const auto& n = doc["nodes"][0];
  keys.clear();
  for (const auto& [k, v] : n.items()) keys.push_back(k);
  // A root has no "parent_id", and the archive and summary fields are left out when they do not
  // apply.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "message", "state", "version", "depth",
                                            "branch_id", "created_at", "updated_at"}));
  EXPECT_EQ(n["id"], t->Root().ID);
  EXPECT_EQ(n["role"], "system");
  EXPECT_EQ(n["message"].dump(), R"({"content":[{"type":"text","data":{"Text":"Be brief"}}]})");
  EXPECT_EQ(n["state"], 0);
  EXPECT_EQ(n["version"], 1);
  EXPECT_EQ(n["depth"], 0);
  EXPECT_EQ(n["branch_id"], "main");
  // regex_match must cover the whole string: UTC with a Z, and a fraction that is either absent or
  // has one to nine digits.
  EXPECT_TRUE(std::regex_match(n["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)")));
  EXPECT_EQ(doc["children"], nlohmann::ordered_json::object());
  EXPECT_EQ(doc["branches"], nlohmann::ordered_json({{"main", t->Root().ID}}));
  EXPECT_EQ(doc["active"], "main");
  EXPECT_EQ(doc["root_id"], t->Root().ID);
}

// A document written by hand in the writer's own order: reading it and
// writing it again must give the very same text (key order, omissions,
// escaping, timestamps with their fractions).
TEST(SerializeTest, ExactText) {
  // Nodes and branches stand in identifier and name order, but the children of "r" are listed as
  // u, s, an order that must survive. Fractions lose their trailing zeros, as in .5 and .12. The
  // checkpoint time lies one nanosecond before the Unix epoch, so a negative time has to split
  // into second -1 plus 999999999 nanoseconds. Empty file fields vanish, while an unset "Compact"
  // or "Arguments" is written as null.
  const std::string golden =
      R"({"nodes":[)"
      R"({"id":"r","role":"system","message":{"content":[{"type":"text","data":{"Text":"a\u003cb\u003e\u0026c\u2028"}},{"type":"config","data":{"Model":"m","MaxIter":3,"Compact":{"Strategy":"sliding_window","WindowSize":2,"Threshold":0},"CompactNow":false}},{"type":"tool_result","data":{"ToolCallID":"x","Text":"y"}}]},"state":0,"version":2,"depth":0,"branch_id":"main","created_at":"2026-06-18T12:24:28Z","updated_at":"2026-06-18T12:24:28.5Z"},)"
      R"({"id":"s","parent_id":"r","role":"user","message":{"content":[{"type":"text","data":{"Text":"Summary of previous conversation: x"}}]},"state":2,"version":1,"depth":1,"branch_id":"compact-main-0123abcd","created_at":"2026-06-18T12:24:29.000000001Z","updated_at":"2026-06-18T12:24:29.000000001Z","summary_of":["u","v"]},)"
      R"({"id":"u","parent_id":"r","role":"user","message":{"content":[{"type":"file","data":{"uri":"file:///f","filename":"f.txt"}},{"type":"feedback","data":{"target_node_id":"r","rating":-1,"comment":"meh"}},{"type":"config","data":{"Model":"","MaxIter":0,"Compact":null,"CompactNow":true}}]},"state":1,"version":3,"depth":1,"branch_id":"main","created_at":"2026-06-18T12:24:30.12Z","updated_at":"2026-06-18T12:24:31Z","archived_at":"2026-06-18T12:24:31Z","archived_by":"me"},)"
      R"({"id":"v","parent_id":"u","role":"assistant","message":{"content":[{"type":"tool_use","data":{"ID":"c","Name":"t","Arguments":{"a":[1,2.5,"x"],"b":{"c":null}}}},{"type":"tool_use","data":{"ID":"d","Name":"t","Arguments":null}}]},"state":0,"version":1,"depth":2,"branch_id":"main","created_at":"2026-06-18T12:24:32Z","updated_at":"2026-06-18T12:24:32Z"},)"
      R"({"id":"w","parent_id":"v","role":"assistant","message":{"content":null},"state":0,"version":1,"depth":3,"branch_id":"main","created_at":"2026-06-18T12:24:33Z","updated_at":"2026-06-18T12:24:33Z"}],)"
      R"("children":{"r":["u","s"],"u":["v"],"v":["w"]},"root_id":"r",)"
      R"("branches":{"compact-main-0123abcd":"s","main":"w"},"active":"compact-main-0123abcd",)"
      R"("checkpoints":{"k1":{"id":"k1","branch":"main","node_id":"v","name":"cp \u003c1\u003e","created_at":"1969-12-31T23:59:59.999999999Z"}}})";
  auto t = newTree();
  auto read = t->UnmarshalJSON(golden);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(t->MarshalJSON().value(), golden);
  EXPECT_EQ(t->Active(), "compact-main-0123abcd");
  EXPECT_EQ(t->Lookup("u")->State, types::NodeArchived);
  EXPECT_EQ(t->FlattenBranch("main")->size(), 3u);  // u is archived
  // Each number is a position among siblings: u is first under r, v under u, and w under v. Had
  // the children been rebuilt from the node order, s would come before u and the path would be {1,
  // 0, 0}.
  EXPECT_EQ(t->NodePath("w").value(), (types::TreePath{0, 0, 0}));
}

// 14:24:28.5 at +02:00 and 12:24:28.5Z are the same instant, so the two fields must compare equal.
// The document also shows that a null message reads as an empty one of the node's role, and that
// state, version, depth and children may be missing.
TEST(SerializeTest, OffsetTimestampsAreReadAsTheirInstant) {
  auto t = newTree();
  ASSERT_TRUE(t->UnmarshalJSON(
      R"({"nodes":[{"id":"r","role":"system","message":null,"created_at":"2026-06-18T14:24:28.5+02:00","updated_at":"2026-06-18T12:24:28.5Z"}],"root_id":"r","branches":{"main":"r"},"active":"main"})"));
  const Node r = t->Root();
  EXPECT_EQ(r.CreatedAt, r.UpdatedAt);
  EXPECT_EQ(r.Message, Message(types::SystemMessage{}));
}

// A repeated identifier is not an error: the last entry wins.
TEST(SerializeTest, LaterNodeWithTheSameIdentifierReplacesTheEarlier) {
  auto t = newTree();
  ASSERT_TRUE(t->UnmarshalJSON(
      R"({"nodes":[{"id":"r","role":"system","message":{"content":[{"type":"text","data":{"Text":"first"}}]}},)"
      R"({"id":"r","role":"system","message":{"content":[{"type":"text","data":{"Text":"second"}}]}}],"root_id":"r","branches":{"main":"r"},"active":"main"})"));
  EXPECT_EQ(t->Root().Message, Message(types::NewSystemMessage("second")));
}

// Unknown identifiers in child lists, branch tips and the active name do not stop a read. Children
// skips the unknown node without an error, while FlattenBranch reports the missing node or branch.
// An unknown parent is treated differently and refuses the document.
TEST(SerializeTest, DanglingReferencesAreAcceptedAndSurfaceLater) {
  auto t = newTree();
  ASSERT_TRUE(t->UnmarshalJSON(
      R"({"nodes":[{"id":"r","role":"system","message":null}],"children":{"r":["ghost"]},"root_id":"r","branches":{"main":"r","lost":"ghost"},"active":"nowhere"})"));
  EXPECT_EQ(t->Active(), "nowhere");
  EXPECT_TRUE(t->Children("r").value().empty());
  EXPECT_EQ(t->FlattenBranch("lost").error().message(), "node not found: ghost");
  EXPECT_EQ(t->FlattenBranch("nowhere").error().message(), "branch not found: nowhere");
}

// "nodes" comes last so that docWith can append the node list and close the array and the object.
constexpr char kPrefix[] = R"({"root_id":"r","branches":{"main":"r"},"active":"main","nodes":[)";

// Takes the node objects separated by commas, without the surrounding brackets.
std::string docWith(const std::string& nodes) { return kPrefix + nodes + "]}"; }

TEST(SerializeTest, BadDocumentsAreRefusedAndTheTreeKeepsItsContent) {
  const std::string root = R"({"id":"r","role":"system","message":null})";
  // The brackets balance, so depth is the one thing wrong with the syntax. The value is also an
  // array, which would get its own type error, so the expected message shows that depth is checked
  // before the document's type.
  const std::string deep = std::string(kMaxJSONNestingDepth + 1, '[') + std::string(kMaxJSONNestingDepth + 1, ']');
  // Some entries fix which error is reported first. Field types are checked across the whole
  // document before any role or message is decoded, so a bad depth in the second node wins over a
  // bad role in the first. Errors from that first pass give a path such as nodes[1].depth, while
  // later ones begin with the node's identifier. The depth 99999999999 is a valid number but
  // exceeds 2147483647, the largest 32-bit int.
  struct Case {
    std::string name;
    std::string doc;
    std::string error;  // exact text, or a prefix when it ends with "*"
  } cases[] = {
      {"role tool", docWith(root + R"(,{"id":"n1","parent_id":"r","role":"tool","message":null})"),
       "node n1: unknown role: tool"},
      {"no role", docWith(R"({"id":"n1","message":null})"), "node n1: unknown role: "},
      {"tool_use in a user message",
       docWith(R"({"id":"n1","role":"user","message":{"content":[{"type":"tool_use","data":{}}]}})"),
       "node n1: unknown user content type: tool_use"},
      {"file in a system message",
       docWith(R"({"id":"n1","role":"system","message":{"content":[{"type":"file","data":{}}]}})"),
       "node n1: unknown system content type: file"},
      {"feedback in an assistant message",
       docWith(
           R"({"id":"n1","role":"assistant","message":{"content":[{"type":"feedback","data":{}}]}})"),
       "node n1: unknown assistant content type: feedback"},
      {"unknown tag",
       docWith(R"({"id":"n1","role":"user","message":{"content":[{"type":"unknown","data":{}}]}})"),
       "node n1: unknown user content type: unknown"},
      {"data that does not decode",
       docWith(R"({"id":"n1","role":"user","message":{"content":[{"type":"text","data":{"Text":5}}]}})"),
       "node n1: json: cannot unmarshal number 5 into Text of type string"},
      {"rating that is not an integer",
       docWith(
           R"({"id":"n1","role":"user","message":{"content":[{"type":"feedback","data":{"rating":1.5}}]}})"),
       "node n1: json: cannot unmarshal number 1.5 into rating of type int"},
      {"arguments that are not an object",
       docWith(
           R"({"id":"n1","role":"assistant","message":{"content":[{"type":"tool_use","data":{"Arguments":[1]}}]}})"),
       "node n1: json: cannot unmarshal array into Arguments of type object"},
      {"data that is not an object",
       docWith(R"({"id":"n1","role":"user","message":{"content":[{"type":"text","data":"hi"}]}})"),
       "node n1: json: cannot unmarshal string into data of type TextContent"},
      {"no data", docWith(R"({"id":"n1","role":"user","message":{"content":[{"type":"text"}]}})"),
       "node n1: missing data of text content"},
      {"no message", docWith(R"({"id":"n1","role":"user"})"), "node n1: missing message"},
      {"message that is not an object", docWith(R"({"id":"n1","role":"user","message":"hi"})"),
       "node n1: json: cannot unmarshal string into message of type messageEnvelope"},
      {"not JSON", "nope", "parse error at line 1, column 2*"},
      {"truncated", R"({"nodes":[)", "parse error*"},
      {"trailing text", R"({} {})", "parse error*"},
      {"document that is an array", "[]",
       "json: cannot unmarshal array into the tree document of type serializedTree"},
      {"nodes that are not an array", R"({"nodes":5})",
       "json: cannot unmarshal number 5 into nodes of type []serializedNode"},
      {"state that is a string", docWith(R"({"id":"r","role":"system","message":null,"state":"1"})"),
       "json: cannot unmarshal string into nodes[0].state of type int"},
      {"negative version", docWith(R"({"id":"r","role":"system","message":null,"version":-1})"),
       "json: cannot unmarshal number -1 into nodes[0].version of type uint64"},
      {"depth beyond int",
       docWith(R"({"id":"r","role":"system","message":null,"depth":99999999999})"),
       "json: cannot unmarshal number 99999999999 into nodes[0].depth of type int"},
      {"bad timestamp",
       docWith(R"({"id":"r","role":"system","message":null,"created_at":"yesterday"})"),
       "parsing time \"yesterday\": not an RFC 3339 timestamp"},
      {"type error in a later node wins over a bad role in an earlier one",
       docWith(R"({"id":"a","role":"tool","message":null},{"id":"b","depth":"x"})"),
       "json: cannot unmarshal string into nodes[1].depth of type int"},
      {"children that are not lists", R"({"children":{"r":"x"}})",
       "json: cannot unmarshal string into children[r] of type []string"},
      {"branch tip that is not a string", R"({"branches":{"main":1}})",
       "json: cannot unmarshal number 1 into branches[main] of type string"},
      {"bad checkpoint", R"({"checkpoints":{"k":{"created_at":5}}})",
       "json: cannot unmarshal number 5 into checkpoints[k].created_at of type timestamp"},
      {"missing parent",
       docWith(root + R"(,{"id":"n1","parent_id":"ghost","role":"user","message":null})"),
       "node n1: parent node not found: ghost"},
      {"cycle",
       docWith(root + R"(,{"id":"a","parent_id":"b","role":"user","message":null},)"
                      R"({"id":"b","parent_id":"a","role":"user","message":null})"),
       "node a: parent links form a cycle"},
      {"own parent", docWith(R"({"id":"a","parent_id":"a","role":"user","message":null})"),
       "node a: parent links form a cycle"},
      {"nesting too deep", deep, "json: exceeded max depth"},
  };

  // One tree serves all the cases, so each refused document must leave it intact for the next. Its
  // varied content makes a partial replacement visible in the text.
  auto t = richTree();
  const std::string before = t->MarshalJSON().value();
  for (const auto& c : cases) {
    auto r = t->UnmarshalJSON(c.doc);
    // Stops at the first document wrongly accepted, since the tree would then no longer hold the
    // content that later cases compare against.
    ASSERT_FALSE(r) << c.name;
    const std::string& got = r.error().message();
    // A prefix is used where the rest of the message comes from the JSON parser. For "parse
    // error*" the first 11 characters are compared. An expected error must not be empty, because
    // back() needs a last character.
    if (c.error.back() == '*') {
      EXPECT_EQ(got.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1))
          << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.name;
    }
    EXPECT_EQ(t->MarshalJSON().value(), before) << c.name;
  }
}

// The message names the child node and the parent, but callers test for the error itself, so
// adding that context must keep ErrNodeNotFound recognisable.
TEST(SerializeTest, MissingParentTestsAsNodeNotFound) {
  auto t = newTree();
  auto r = t->UnmarshalJSON(docWith(R"({"id":"n1","parent_id":"ghost","role":"user","message":null})"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNodeNotFound));
}

// Seven levels enclose the arguments: the document, the node list, the node, its message, the
// content list, the block and its data. With the limit less 10 levels inside, the total is the
// limit less 3. The node is an assistant one because tool_use is refused in user messages, and
// reading accepts it as the root.
TEST(SerializeTest, NestingUpToTheLimitIsKept) {
  // Tool arguments nested to just under the limit read, copy and write back.
  const int levels = kMaxJSONNestingDepth - 10;
  std::string args;
  for (int i = 0; i < levels; ++i) args += R"({"a":)";
  args += "1";
  args += std::string(levels, '}');
  const std::string doc = docWith(
      R"({"id":"r","role":"assistant","message":{"content":[{"type":"tool_use","data":{"ID":"c","Name":"t","Arguments":)" +
      args + "}}]}}");
  auto t = newTree();
  ASSERT_TRUE(t->UnmarshalJSON(doc));
  auto back = newTree();
  ASSERT_TRUE(back->UnmarshalJSON(t->MarshalJSON().value()));
  EXPECT_EQ(back->Root(), t->Root());
}

// JSON has no form for NaN, and the JSON library would write it as null, changing the arguments
// without notice. AddChild accepts the value, so the failure appears at writing time and names the
// node.
TEST(SerializeTest, NonFiniteArgumentsCannotBeWritten) {
  auto t = newTree();
  types::AssistantMessage a;
  a.Content = {types::ToolUseContent{"c", "t", types::JSONObject{{"x", std::nan("")}}}};
  const Node n = t->AddChild(t->Root().ID, std::move(a)).value();
  auto doc = t->MarshalJSON();
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(),
            "marshal message for node " + n.ID + ": json: unsupported value: NaN");
}

// The byte FF cannot occur in UTF-8, and it is replaced by U+FFFD instead of failing the write, so
// this text does not come back unchanged. The literals are split before "b" because b is a hex
// digit and would otherwise be taken into the escape.
TEST(SerializeTest, InvalidUTF8IsWrittenAsReplacementCharacters) {
  auto t = newTree("a\xFF" "b");
  const std::string doc = t->MarshalJSON().value();
  auto back = newTree();
  ASSERT_TRUE(back->UnmarshalJSON(doc));
  EXPECT_EQ(back->Root().Message, Message(types::NewSystemMessage("a\xEF\xBF\xBD" "b")));
}

// Readers running while the tree is replaced see either the old or the new
// content in full, never a mixture.
TEST(SerializeTest, ReadersNeverSeeAHalfReplacedTree) {
  auto t = richTree();
  const std::string a = t->MarshalJSON().value();
  auto other = newTree("other");
  other->AddChild(other->Root().ID, types::NewUserMessage("x")).value();
  const std::string b = other->MarshalJSON().value();
  // Both possible states are prepared before the thread starts, so the reader merely compares
  // against constants.
  const JSON ja = normalized(a), jb = normalized(b);

  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  // The reader captures locals by reference, so it has to be joined before they go out of scope.
  // The result of FlattenBranch is dropped: Active and FlattenBranch are two separate calls, and
  // the tree may be replaced between them.
  std::thread reader([&] {
    while (!done.load()) {
      JSON got = normalized(t->MarshalJSON().value());
      if (got != ja && got != jb) mixed.fetch_add(1);
      (void)t->FlattenBranch(t->Active());
    }
  });
  // Even rounds install the small tree and odd rounds the rich one, so each of the 50 reads really
  // changes the content.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(t->UnmarshalJSON(i % 2 == 0 ? b : a));
  // Must come before join, because the reader loops until it sees the flag.
  done.store(true);
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace orvane::agent::tree
