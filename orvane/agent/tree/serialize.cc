// The tree document: one JSON object holding every node (with its message
// role-tagged and each block in a typed envelope), the children lists, the
// branches, the active branch and the checkpoints.
//
// Reading decodes and checks the whole document before the tree is touched,
// so a document that fails leaves the tree as it was. Besides the codec's
// own errors, reading refuses nodes whose parent is missing and parent links
// that form a cycle: every later upward walk (Path, Flatten) relies on
// reaching a root.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/agent/tree/json_text.h"
#include "orvane/agent/tree/timestamp.h"
#include "orvane/agent/tree/tree.h"

namespace orvane::agent::tree {

using types::JSON;
using types::Message;
using types::Node;
using types::NodeID;
using OJSON = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------------------
// Writing

// A JSON value in the writer's form. Non-finite numbers have no JSON form;
// they are refused rather than written as null.
base::Result<OJSON> toOrdered(const JSON& v) {
  // Copies the value recursively. An error in a nested element is returned unchanged through each
  // level, so one infinite number deep inside a tool's arguments refuses the whole value.
  switch (v.type()) {
    case JSON::value_t::object: {
      OJSON o = OJSON::object();
      for (const auto& [k, e] : v.items()) {
        auto c = toOrdered(e);
        if (!c) return c;
        o[k] = std::move(*c);
      }
      return o;
    }
    case JSON::value_t::array: {
      OJSON a = OJSON::array();
      for (const auto& e : v) {
        auto c = toOrdered(e);
        if (!c) return c;
        a.push_back(std::move(*c));
      }
      return a;
    }
    case JSON::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) {
        return base::Fail(base::Errorf("json: unsupported value: {}", std::isnan(d) ? "NaN"
                                                                      : d > 0   ? "+Inf"
                                                                                : "-Inf"));
      }
      return OJSON(d);
    }
    case JSON::value_t::string:
      return OJSON(v.get_ref<const std::string&>());
    case JSON::value_t::boolean:
      return OJSON(v.get<bool>());
    case JSON::value_t::number_integer:
      return OJSON(v.get<std::int64_t>());
    case JSON::value_t::number_unsigned:
      return OJSON(v.get<std::uint64_t>());
    // JSON null ends up here, and so would the library's binary and discarded kinds, which are
    // written as null too.
    default:
      return OJSON(nullptr);
  }
}

// ordered_json writes keys in insertion order, so the tag precedes the data:
// {"type":"text","data":{"Text":"hi"}}.
OJSON envelope(const char* type, OJSON data) {
  OJSON e = OJSON::object();
  e["type"] = type;
  e["data"] = std::move(data);
  return e;
}

// Visitor with one overload for each block type. A variant with an alternative that has no
// overload here does not compile, so a new block type needs its writer first. The tags and key
// spellings, mixed styles included, must stay equal to those the read functions look up, or a
// written document loses fields when it is read back.
struct BlockWriter {
  base::Result<OJSON> operator()(const types::TextContent& b) const {
    OJSON d = OJSON::object();
    d["Text"] = b.Text;
    return envelope("text", std::move(d));
  }
  base::Result<OJSON> operator()(const types::ToolUseContent& b) const {
    OJSON d = OJSON::object();
    d["ID"] = b.ID;
    d["Name"] = b.Name;
    // No arguments are written as null and an empty argument object as {}, so the reader can tell
    // the two apart.
    if (b.Arguments) {
      auto args = toOrdered(JSON(*b.Arguments));
      if (!args) return args;
      d["Arguments"] = std::move(*args);
    } else {
      d["Arguments"] = nullptr;
    }
    return envelope("tool_use", std::move(d));
  }
  base::Result<OJSON> operator()(const types::ToolResultContent& b) const {
    OJSON d = OJSON::object();
    d["ToolCallID"] = b.ToolCallID;
    d["Text"] = b.Text;
    return envelope("tool_result", std::move(d));
  }
  base::Result<OJSON> operator()(const types::FileContent& b) const {
    // The file's bytes are not part of the document; a reader gets a
    // reference that is resolved again before it reaches a model.
    OJSON d = OJSON::object();
    d["uri"] = b.URI;
    // Empty fields are left out; on reading, an absent key leaves the field at its initial value.
    if (!b.MediaType.empty()) d["media_type"] = b.MediaType;
    if (!b.Filename.empty()) d["filename"] = b.Filename;
    return envelope("file", std::move(d));
  }
  base::Result<OJSON> operator()(const types::ConfigContent& b) const {
    OJSON d = OJSON::object();
    d["Model"] = b.Model;
    d["MaxIter"] = b.MaxIter;
    if (b.Compact) {
      OJSON c = OJSON::object();
      c["Strategy"] = b.Compact->Strategy;
      c["WindowSize"] = b.Compact->WindowSize;
      c["Threshold"] = b.Compact->Threshold;
      d["Compact"] = std::move(c);
    } else {
      d["Compact"] = nullptr;
    }
    d["CompactNow"] = b.CompactNow;
    return envelope("config", std::move(d));
  }
  base::Result<OJSON> operator()(const types::FeedbackContent& b) const {
    OJSON d = OJSON::object();
    d["target_node_id"] = b.TargetNodeID;
    d["rating"] = static_cast<int>(b.Rating);
    if (!b.Comment.empty()) d["comment"] = b.Comment;
    return envelope("feedback", std::move(d));
  }
};

template <typename Block>
base::Result<OJSON> writeBlocks(const std::vector<Block>& blocks) {
  // No blocks are written as null, not as []. readEnvelope accepts both as an empty list.
  if (blocks.empty()) return OJSON(nullptr);
  OJSON out = OJSON::array();
  for (const auto& b : blocks) {
    auto e = std::visit(BlockWriter{}, b);
    if (!e) return e;
    out.push_back(std::move(*e));
  }
  return out;
}

// The message envelope: {"content": [<content envelope>...] or null}.
base::Result<OJSON> marshalMessage(const Message& m) {
  // Each message kind has its own block variant, so the generic lambda instantiates writeBlocks
  // separately for each kind. The role is not part of the envelope: marshalNode writes it next to
  // the message, and the reader needs it to choose which block types are allowed.
  auto content = std::visit([](const auto& msg) { return writeBlocks(msg.Content); }, m.Get());
  if (!content) return content;
  OJSON env = OJSON::object();
  env["content"] = std::move(*content);
  return env;
}

base::Result<OJSON> marshalNode(const Node& n) {
  auto msg = marshalMessage(n.Message);
  if (!msg) {
    // The identifier is added here because the errors from the block writers do not say which node
    // they came from.
    return base::Fail(base::Wrap(msg.error(), "marshal message for node {}", n.ID));
  }
  OJSON o = OJSON::object();
  o["id"] = n.ID;
  // A node without a parent has no "parent_id" key at all, and the reader leaves ParentID empty
  // for it, which is how decode() recognizes the end of an upward walk.
  if (!n.ParentID.empty()) o["parent_id"] = n.ParentID;
  o["role"] = std::string(n.Message.Role());
  o["message"] = std::move(*msg);
  o["state"] = static_cast<int>(n.State);
  o["version"] = n.Version;
  o["depth"] = n.Depth;
  o["branch_id"] = n.BranchID;
  o["created_at"] = FormatTimestamp(n.CreatedAt);
  o["updated_at"] = FormatTimestamp(n.UpdatedAt);
  if (n.ArchivedAt) o["archived_at"] = FormatTimestamp(*n.ArchivedAt);
  if (!n.ArchivedBy.empty()) o["archived_by"] = n.ArchivedBy;
  if (!n.SummaryOf.empty()) o["summary_of"] = n.SummaryOf;
  return o;
}

// ---------------------------------------------------------------------------
// Reading

std::string kindOf(const JSON& v) {
  switch (v.type()) {
    case JSON::value_t::object:
      return "object";
    case JSON::value_t::array:
      return "array";
    case JSON::value_t::string:
      return "string";
    case JSON::value_t::boolean:
      return "bool";
    case JSON::value_t::null:
      return "null";
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float:
      // Numbers carry their own text, since the usual complaint about them is range: the message
      // then shows the value that did not fit.
      return "number " + v.dump();
    default:
      return "value";
  }
}

// The number 7 as the identifier of the third node gives "json: cannot unmarshal number 7 into
// nodes[2].id of type string".
base::Error typeError(const JSON& v, std::string_view where, std::string_view type) {
  return base::Errorf("json: cannot unmarshal {} into {} of type {}", kindOf(v), where, type);
}

// Reads the fields of one JSON object. Absent keys and null values leave
// the target as it is (its zero value); values of the wrong type fail with
// a type error naming the field.
class Fields {
 public:
  // `obj` is an object or null (no fields at all).
  Fields(const JSON& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  // The value under `key`, or nullptr when absent.
  const JSON* Raw(const char* key) const {
    // A null value has no members to search, so a null entry reads like an object with every key
    // absent. The pointer returned below leads into the parsed document and is valid only as long
    // as that document is.
    if (!obj_.is_object()) return nullptr;
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }

  base::Status String(const char* key, std::string& out) const {
    const JSON* v = Raw(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return base::Fail(typeError(*v, where(key), "string"));
    out = v->get_ref<const std::string&>();
    return {};
  }

  // Reads whole numbers into integers, and into enums through their underlying type. The parser
  // stores non-negative integers as unsigned and negative ones as signed, and is_number_integer()
  // is true for both, so the unsigned case has to be tested first. A number written as 3.0 is a
  // float to the parser and is refused.
  template <typename T>
  base::Status Integer(const char* key, T& out) const {
    using Int = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    const JSON* v = Raw(key);
    if (v == nullptr || v->is_null()) return {};
    const char* type = std::is_unsigned_v<Int> ? "uint64" : "int";
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      // With a 32-bit int target the limit is 2147483647, so 3000000000 is refused here instead of
      // wrapping to a negative number in the cast below.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
        return base::Fail(typeError(*v, where(key), type));
      }
      out = static_cast<T>(static_cast<Int>(u));
      return {};
    }
    if (v->is_number_integer()) {
      const auto i = v->get<std::int64_t>();
      // The checks are split at compile time because comparing a negative number with an unsigned
      // 64-bit limit would convert -1 to a huge positive value. For an unsigned target the sign is
      // tested instead.
      if constexpr (std::is_unsigned_v<Int>) {
        if (i < 0) return base::Fail(typeError(*v, where(key), type));
      } else {
        if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
          return base::Fail(typeError(*v, where(key), type));
        }
      }
      out = static_cast<T>(static_cast<Int>(i));
      return {};
    }
    return base::Fail(typeError(*v, where(key), type));
  }

  base::Status Bool(const char* key, bool& out) const {
    const JSON* v = Raw(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_boolean()) return base::Fail(typeError(*v, where(key), "bool"));
    out = v->get<bool>();
    return {};
  }

  base::Status Time(const char* key, types::Timestamp& out) const {
    const JSON* v = Raw(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return base::Fail(typeError(*v, where(key), "timestamp"));
    auto t = ParseTimestamp(v->get_ref<const std::string&>());
    // The timestamp parser's error is passed on as it is, without the path of the field.
    if (!t) return base::Fail(t.error());
    out = *t;
    return {};
  }

  base::Status OptionalTime(const char* key, std::optional<types::Timestamp>& out) const {
    const JSON* v = Raw(key);
    // Tested here although Time() tests it too: Time() reports success for an absent key, and
    // without this line the assignment below would then set the optional to a zero timestamp.
    if (v == nullptr || v->is_null()) return {};
    types::Timestamp t{};
    if (auto ok = Time(key, t); !ok) return ok;
    out = t;
    return {};
  }

  base::Status Strings(const char* key, std::vector<std::string>& out) const {
    const JSON* v = Raw(key);
    if (v == nullptr || v->is_null()) return {};
    return readStrings(*v, where(key), out);
  }

  // An array of strings (null elements read as empty strings).
  static base::Status readStrings(const JSON& v, const std::string& where,
                                  std::vector<std::string>& out) {
    // Static, so that decode() can use it for the children lists, whose keys are node identifiers
    // rather than fixed field names. The list replaces what the target held. If an element fails,
    // the target keeps the elements read before it, so a caller must drop it on error, as the
    // callers here do.
    if (v.is_null()) return {};
    if (!v.is_array()) return base::Fail(typeError(v, where, "[]string"));
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
      if (e.is_null()) {
        out.emplace_back();
      } else if (e.is_string()) {
        out.push_back(e.get_ref<const std::string&>());
      } else {
        return base::Fail(typeError(e, where + "[]", "string"));
      }
    }
    return {};
  }

 private:
  // The prefix "nodes[3]" and the key "depth" give "nodes[3].depth"; without a prefix the key
  // stands alone.
  std::string where(const char* key) const {
    return where_.empty() ? std::string(key) : where_ + "." + key;
  }

  // Held by reference, so the JSON value must outlive this reader.
  const JSON& obj_;
  std::string where_;
};

// Chains field reads: the first failure wins.
#define ORVANE_READ(expr)              \
  do {                                 \
    if (auto ok_ = (expr); !ok_) {     \
      return base::Fail(ok_.error());  \
    }                                  \
  } while (0)

// The "data" object of a content envelope must be an object or null.
base::Status checkData(const JSON& data, std::string_view type) {
  // Null passes because Fields treats it as an object without keys, which yields a block with its
  // initial values. The type name is used for the error text only.
  if (data.is_null() || data.is_object()) return {};
  return base::Fail(typeError(data, "data", type));
}

base::Result<types::TextContent> readText(const JSON& data) {
  ORVANE_READ(checkData(data, "TextContent"));
  types::TextContent b;
  ORVANE_READ(Fields(data, "").String("Text", b.Text));
  return b;
}

base::Result<types::ToolUseContent> readToolUse(const JSON& data) {
  ORVANE_READ(checkData(data, "ToolUseContent"));
  types::ToolUseContent b;
  Fields f(data, "");
  ORVANE_READ(f.String("ID", b.ID));
  ORVANE_READ(f.String("Name", b.Name));
  // Taken raw because the arguments may have any keys. Absent or null leaves Arguments unset, the
  // state the writer stores as null.
  if (const JSON* args = f.Raw("Arguments"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return base::Fail(typeError(*args, "Arguments", "object"));
    b.Arguments = args->get<types::JSONObject>();
  }
  return b;
}

base::Result<types::ToolResultContent> readToolResult(const JSON& data) {
  ORVANE_READ(checkData(data, "ToolResultContent"));
  types::ToolResultContent b;
  Fields f(data, "");
  ORVANE_READ(f.String("ToolCallID", b.ToolCallID));
  ORVANE_READ(f.String("Text", b.Text));
  return b;
}

base::Result<types::FileContent> readFile(const JSON& data) {
  ORVANE_READ(checkData(data, "FileContent"));
  types::FileContent b;
  Fields f(data, "");
  ORVANE_READ(f.String("uri", b.URI));
  ORVANE_READ(f.String("media_type", b.MediaType));
  ORVANE_READ(f.String("filename", b.Filename));
  return b;
}

base::Result<types::ConfigContent> readConfig(const JSON& data) {
  ORVANE_READ(checkData(data, "ConfigContent"));
  types::ConfigContent b;
  Fields f(data, "");
  ORVANE_READ(f.String("Model", b.Model));
  ORVANE_READ(f.Integer("MaxIter", b.MaxIter));
  // Absent or null leaves Compact unset, while an empty object {} sets it with the initial values
  // of its fields.
  if (const JSON* c = f.Raw("Compact"); c != nullptr && !c->is_null()) {
    if (!c->is_object()) return base::Fail(typeError(*c, "Compact", "CompactConfig"));
    types::CompactConfig cc;
    // The prefix makes a nested error read "Compact.WindowSize" instead of just "WindowSize".
    Fields cf(*c, "Compact");
    ORVANE_READ(cf.String("Strategy", cc.Strategy));
    ORVANE_READ(cf.Integer("WindowSize", cc.WindowSize));
    ORVANE_READ(cf.Integer("Threshold", cc.Threshold));
    b.Compact = std::move(cc);
  }
  ORVANE_READ(f.Bool("CompactNow", b.CompactNow));
  return b;
}

base::Result<types::FeedbackContent> readFeedback(const JSON& data) {
  ORVANE_READ(checkData(data, "FeedbackContent"));
  types::FeedbackContent b;
  b.Rating = static_cast<types::Rating>(0);  // what an absent rating reads as
  Fields f(data, "");
  ORVANE_READ(f.String("target_node_id", b.TargetNodeID));
  ORVANE_READ(f.Integer("rating", b.Rating));
  ORVANE_READ(f.String("comment", b.Comment));
  return b;
}

// One content envelope as read: its tag and its data (nullptr when absent).
struct ContentEnvelope {
  std::string type;
  // Points into the parsed document, which must outlive the envelope. An explicit JSON null is a
  // valid pointer to a null value, so checkHasData refuses only an envelope that has no "data"
  // key.
  const JSON* data = nullptr;
};

// Carries a concrete block, or its error, over into a result of the family's variant. The step is
// needed because each reader returns a result of its own block type, while unmarshalContent has
// one return type.
template <typename Family, typename Block>
base::Result<Family> asFamily(base::Result<Block> b) {
  if (!b) return base::Fail(b.error());
  return Family(std::move(*b));
}

base::Status checkHasData(const ContentEnvelope& e) {
  if (e.data != nullptr) return {};
  return base::Fail(base::Errorf("missing data of {} content", e.type));
}

// True when Block is one of the alternatives of the family variant.
template <typename Block, typename Family>
struct familyHas;
// Unpacks the alternatives of the variant and compares Block with each: for a variant of A and B,
// asking for B folds to false || true. The primary template has no definition, so a family that is
// not a std::variant fails to compile.
template <typename Block, typename... Blocks>
struct familyHas<Block, std::variant<Blocks...>> : std::bool_constant<(std::is_same_v<Block, Blocks> || ...)> {};

// Reads one content envelope into a block of the family. Which types a
// family accepts comes from the family's own variant, so it cannot drift
// from what a message may hold.
template <typename Family>
base::Result<Family> unmarshalContent(const ContentEnvelope& e, std::string_view family_name) {
  // Called only after a tag has matched, so an unknown tag is reported as such even when its data
  // is missing as well.
  auto read = [&](auto reader) -> base::Result<Family> {
    ORVANE_READ(checkHasData(e));
    return asFamily<Family>(reader(*e.data));
  };
  // Text has no familyHas test, so a family used here must be able to hold TextContent, or the
  // template does not compile.
  if (e.type == "text") return read(readText);
  // The branch must be discarded at compile time, not just skipped: for a family without this
  // block the conversion in asFamily would not compile. The tag then falls through to the
  // unknown-type error at the end, just like a misspelled one.
  if constexpr (familyHas<types::ToolResultContent, Family>::value) {
    if (e.type == "tool_result") return read(readToolResult);
  }
  if constexpr (familyHas<types::ToolUseContent, Family>::value) {
    if (e.type == "tool_use") return read(readToolUse);
  }
  if constexpr (familyHas<types::FileContent, Family>::value) {
    if (e.type == "file") return read(readFile);
  }
  if constexpr (familyHas<types::ConfigContent, Family>::value) {
    if (e.type == "config") return read(readConfig);
  }
  if constexpr (familyHas<types::FeedbackContent, Family>::value) {
    if (e.type == "feedback") return read(readFeedback);
  }
  return base::Fail(base::Errorf("unknown {} content type: {}", family_name, e.type));
}

// This and the next two functions bind a family to the name used in its errors, which gives
// readBlocks a plain function to call for each role.
base::Result<types::SystemContent> unmarshalSystemContent(const ContentEnvelope& e) {
  return unmarshalContent<types::SystemContent>(e, "system");
}

base::Result<types::UserContent> unmarshalUserContent(const ContentEnvelope& e) {
  return unmarshalContent<types::UserContent>(e, "user");
}

base::Result<types::AssistantContent> unmarshalAssistantContent(const ContentEnvelope& e) {
  return unmarshalContent<types::AssistantContent>(e, "assistant");
}

// The content envelopes of a message envelope, in block order.
base::Result<std::vector<ContentEnvelope>> readEnvelope(const JSON* raw) {
  // An absent message is an error, whereas a null message, or one whose content is absent or null,
  // is a message without blocks. The writer produces the null content form.
  if (raw == nullptr) return base::Fail(base::Error("missing message"));
  std::vector<ContentEnvelope> out;
  if (raw->is_null()) return out;
  if (!raw->is_object()) return base::Fail(typeError(*raw, "message", "messageEnvelope"));
  const JSON* content = Fields(*raw, "message").Raw("content");
  if (content == nullptr || content->is_null()) return out;
  if (!content->is_array()) return base::Fail(typeError(*content, "message.content", "array"));
  out.reserve(content->size());
  for (const auto& e : *content) {
    // A null element is let through, but its tag stays empty, and unmarshalContent then refuses it
    // as an unknown type.
    if (!e.is_null() && !e.is_object()) {
      return base::Fail(typeError(e, "message.content[]", "contentEnvelope"));
    }
    ContentEnvelope env;
    Fields f(e, "message.content[]");
    ORVANE_READ(f.String("type", env.type));
    env.data = f.Raw("data");
    out.push_back(std::move(env));
  }
  return out;
}

// Builds a message of the given kind with its blocks in envelope order. The reader has to return
// the block variant of that kind's Content, and the first block that fails discards the whole
// message.
template <typename MessageKind, typename Reader>
base::Result<Message> readBlocks(const std::vector<ContentEnvelope>& envs, Reader read) {
  MessageKind m;
  m.Content.reserve(envs.size());
  for (const auto& e : envs) {
    auto block = read(e);
    if (!block) return base::Fail(block.error());
    m.Content.push_back(std::move(*block));
  }
  return Message(std::move(m));
}

// Rebuilds one message from its role and its envelope (nullptr when the
// node object has no "message").
base::Result<Message> unmarshalMessage(std::string_view role, const JSON* raw) {
  // Checked before the envelope, so an unknown role is reported even when the message is missing
  // too. The final return depends on this check: a role that is neither system nor user can only
  // be assistant there.
  if (role != types::RoleSystem && role != types::RoleUser && role != types::RoleAssistant) {
    return base::Fail(base::Errorf("unknown role: {}", role));
  }
  auto envs = readEnvelope(raw);
  if (!envs) return base::Fail(envs.error());
  if (role == types::RoleSystem) {
    return readBlocks<types::SystemMessage>(*envs, unmarshalSystemContent);
  }
  if (role == types::RoleUser) return readBlocks<types::UserMessage>(*envs, unmarshalUserContent);
  return readBlocks<types::AssistantMessage>(*envs, unmarshalAssistantContent);
}

// A node object with everything but its message read.
struct NodeObject {
  Node node;
  std::string role;
  // Points into the parsed document. The message is decoded later, once decode() has checked the
  // shape of all the other parts.
  const JSON* message = nullptr;
};

base::Result<NodeObject> readNodeObject(const JSON& v, std::size_t index) {
  const std::string where = fmt::format("nodes[{}]", index);
  // A null entry passes as a node without fields; its role stays empty, so unmarshalMessage
  // refuses it later.
  if (!v.is_null() && !v.is_object()) return base::Fail(typeError(v, where, "serializedNode"));
  NodeObject o;
  Node& n = o.node;
  // Zero values for whatever the object leaves out.
  n.Version = 0;
  n.CreatedAt = n.UpdatedAt = types::Timestamp{};
  Fields f(v, where);
  ORVANE_READ(f.String("id", n.ID));
  ORVANE_READ(f.String("parent_id", n.ParentID));
  ORVANE_READ(f.String("role", o.role));
  o.message = f.Raw("message");
  ORVANE_READ(f.Integer("state", n.State));
  ORVANE_READ(f.Integer("version", n.Version));
  ORVANE_READ(f.Integer("depth", n.Depth));
  ORVANE_READ(f.String("branch_id", n.BranchID));
  ORVANE_READ(f.Time("created_at", n.CreatedAt));
  ORVANE_READ(f.Time("updated_at", n.UpdatedAt));
  ORVANE_READ(f.OptionalTime("archived_at", n.ArchivedAt));
  ORVANE_READ(f.String("archived_by", n.ArchivedBy));
  ORVANE_READ(f.Strings("summary_of", n.SummaryOf));
  return o;
}

base::Result<types::Checkpoint> readCheckpoint(const JSON& v, const std::string& key) {
  const std::string where = fmt::format("checkpoints[{}]", key);
  if (!v.is_null() && !v.is_object()) return base::Fail(typeError(v, where, "serializedCheckpoint"));
  types::Checkpoint cp;
  // Cleared first, so that an absent "created_at" reads as the zero timestamp whatever a new
  // Checkpoint starts with.
  cp.CreatedAt = types::Timestamp{};
  Fields f(v, where);
  ORVANE_READ(f.String("id", cp.ID));
  ORVANE_READ(f.String("branch", cp.Branch));
  ORVANE_READ(f.String("node_id", cp.NodeID));
  ORVANE_READ(f.String("name", cp.Name));
  ORVANE_READ(f.Time("created_at", cp.CreatedAt));
  return cp;
}

// The object under `key` of the document, or nullptr when absent or null.
base::Result<const JSON*> objectField(const JSON& doc, const char* key, const char* type) {
  // Success has two forms, nullptr for nothing to read and a pointer into the document, so callers
  // test the result first and the pointer second.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return base::Fail(typeError(*it, key, type));
  return &*it;
}

}  // namespace

// Everything a tree document holds, decoded and checked.
struct Tree::Content {
  // The fields correspond one to one to the tree members that UnmarshalJSON replaces; a member
  // added to the document needs a field here, a read in decode() and a move there.
  std::unordered_map<NodeID, Node> nodes;
  std::unordered_map<NodeID, std::vector<NodeID>> children;
  NodeID root_id;
  std::map<types::BranchID, NodeID> branches;
  types::BranchID active;
  std::map<types::CheckpointID, types::Checkpoint> checkpoints;
};

base::Result<std::string> Tree::MarshalJSON() const {
  // Held to the end because the pointers collected below lead into nodes_. Other readers may run
  // meanwhile, but Compact and UnmarshalJSON need the lock exclusively.
  std::shared_lock lock(mu_);
  // Parents before children, then by age: the same tree always gives the
  // same text, and a reader sees each node's parent first.
  std::vector<const Node*> order;
  order.reserve(nodes_.size());
  for (const auto& [id, n] : nodes_) order.push_back(&n);
  std::sort(order.begin(), order.end(), [](const Node* a, const Node* b) {
    // The identifier settles ties, since nodes_ iterates in no fixed order: two nodes with equal
    // depth and creation time, "a" and "b", are written as a, b each time.
    return std::tie(a->Depth, a->CreatedAt, a->ID) < std::tie(b->Depth, b->CreatedAt, b->ID);
  });

  OJSON nodes = OJSON::array();
  for (const Node* n : order) {
    auto o = marshalNode(*n);
    // One node that cannot be encoded fails the whole call; no partial document is returned.
    if (!o) return base::Fail(o.error());
    nodes.push_back(std::move(*o));
  }
  // Map keys are written in sorted order.
  std::map<NodeID, std::vector<NodeID>> children(children_.begin(), children_.end());
  OJSON kids = OJSON::object();
  for (const auto& [id, list] : children) kids[id] = list;
  OJSON branches = OJSON::object();
  for (const auto& [name, tip] : branches_) branches[name] = tip;

  OJSON doc = OJSON::object();
  doc["nodes"] = std::move(nodes);
  doc["children"] = std::move(kids);
  doc["root_id"] = root_id_;
  doc["branches"] = std::move(branches);
  doc["active"] = active_;
  // Without checkpoints the key is left out, which decode() reads the same way as an empty object.
  if (!checkpoints_.empty()) {
    OJSON cps = OJSON::object();
    for (const auto& [id, cp] : checkpoints_) {
      OJSON c = OJSON::object();
      c["id"] = cp.ID;
      c["branch"] = cp.Branch;
      c["node_id"] = cp.NodeID;
      c["name"] = cp.Name;
      c["created_at"] = FormatTimestamp(cp.CreatedAt);
      cps[id] = std::move(c);
    }
    doc["checkpoints"] = std::move(cps);
  }
  return EncodeJSON(doc);
}

base::Result<Tree::Content> Tree::decode(std::string_view data) {
  // Owns the JSON that the message pointers and content envelopes lead into, so it has to live
  // until the messages are decoded further down.
  auto parsed = DecodeJSON<JSON>(data);
  if (!parsed) return base::Fail(parsed.error());
  const JSON& doc = *parsed;
  Content c;
  if (doc.is_null()) return c;  // the codec reads null as a document with nothing in it
  if (!doc.is_object()) return base::Fail(typeError(doc, "the tree document", "serializedTree"));

  // The document's own shape first: every type error is reported as it is.
  std::vector<NodeObject> objects;
  if (auto it = doc.find("nodes"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(typeError(*it, "nodes", "[]serializedNode"));
    objects.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
      auto o = readNodeObject((*it)[i], i);
      if (!o) return base::Fail(o.error());
      objects.push_back(std::move(*o));
    }
  }
  Fields top(doc, "");
  ORVANE_READ(top.String("root_id", c.root_id));
  ORVANE_READ(top.String("active", c.active));
  auto kids = objectField(doc, "children", "map[string][]string");
  if (!kids) return base::Fail(kids.error());
  // The inner pointer is null when the key is absent or null, and the map then stays empty.
  if (*kids != nullptr) {
    for (const auto& [id, list] : (*kids)->items()) {
      std::vector<NodeID> ids;
      ORVANE_READ(Fields::readStrings(list, "children[" + id + "]", ids));
      // A null list still creates an entry, with no children in it.
      c.children[id] = std::move(ids);
    }
  }
  auto branches = objectField(doc, "branches", "map[string]string");
  if (!branches) return base::Fail(branches.error());
  if (*branches != nullptr) {
    for (const auto& [name, tip] : (*branches)->items()) {
      if (!tip.is_null() && !tip.is_string()) {
        return base::Fail(typeError(tip, "branches[" + name + "]", "string"));
      }
      c.branches[name] = tip.is_null() ? NodeID() : tip.get<std::string>();
    }
  }
  auto cps = objectField(doc, "checkpoints", "map[string]serializedCheckpoint");
  if (!cps) return base::Fail(cps.error());
  if (*cps != nullptr) {
    for (const auto& [key, v] : (*cps)->items()) {
      auto cp = readCheckpoint(v, key);
      if (!cp) return base::Fail(cp.error());
      // Stored under its own identifier; the key is not used.
      types::CheckpointID id = cp->ID;
      // The identifier was copied out beforehand because the checkpoint is moved from in this
      // call. If two entries carry the same inner identifier, the one visited last stays.
      c.checkpoints.insert_or_assign(std::move(id), std::move(*cp));
    }
  }

  // Then the messages, node by node in array order; a later node with the
  // same identifier replaces an earlier one.
  std::vector<NodeID> order;  // first appearance of each identifier
  order.reserve(objects.size());
  for (auto& o : objects) {
    // Runs after all the shape checks, so a wrongly typed branch tip is reported ahead of an
    // unknown role in the very first node.
    auto m = unmarshalMessage(o.role, o.message);
    if (!m) {
      return base::Fail(base::Wrap(m.error(), "node {}", o.node.ID));
    }
    o.node.Message = std::move(*m);
    // Copied because the node is moved into the map on the next line, while the identifier is
    // still needed for the order list.
    NodeID id = o.node.ID;
    auto [it, inserted] = c.nodes.insert_or_assign(id, std::move(o.node));
    // For nodes a, b, a the list becomes a, b, and the map holds the second a.
    if (inserted) order.push_back(std::move(id));
  }

  // Every upward walk must end at a node without a parent.
  enum Mark : char { kUnseen = 0, kOnWalk, kDone };
  std::unordered_map<NodeID, Mark> mark;
  mark.reserve(c.nodes.size());
  std::vector<const Node*> walk;
  // Starting in document order instead of the map's hash order makes a document with several bad
  // links report the same one each time.
  for (const auto& start : order) {
    walk.clear();
    const Node* n = &c.nodes.find(start)->second;
    for (;;) {
      // A first lookup inserts a zero mark, which is kUnseen.
      Mark& m = mark[n->ID];
      // The rest of this path was verified by an earlier walk. For a chain c, b, a with a as root,
      // the walk from c marks all three done and the walks from b and a stop here at once, so the
      // check stays linear in the number of nodes even for long chains.
      if (m == kDone) break;
      // Marks of finished walks are kDone, so kOnWalk means this walk has met its own trail. If
      // a's parent is b and b's parent is a, the walk from a returns to a and fails; a node that
      // is its own parent fails on its second step.
      if (m == kOnWalk) {
        return base::Fail(base::Errorf("node {}: parent links form a cycle", n->ID));
      }
      m = kOnWalk;
      walk.push_back(n);
      if (n->ParentID.empty()) break;
      // Looked up only after all nodes are stored, so a child may stand before its parent in the
      // array.
      auto parent = c.nodes.find(n->ParentID);
      if (parent == c.nodes.end()) {
        base::Error missing = base::WrapDetail(ErrNodeNotFound, n->ParentID);
        return base::Fail(
            base::Wrapf(missing, "node {}: parent {}", n->ID, missing.message()));
      }
      n = &parent->second;
    }
    // Reached only when the walk ended at a root or at a verified node, so each node on it is
    // known to lead to a root.
    for (const Node* w : walk) mark[w->ID] = kDone;
  }
  return c;
}

base::Status Tree::UnmarshalJSON(std::string_view data) {
  // Decoding needs nothing of the tree, so it runs before the lock is taken;
  // the replacement itself is one step under the exclusive lock.
  auto c = decode(data);
  if (!c) return base::Fail(c.error());
  std::unique_lock lock(mu_);
  // Each member is replaced, never merged: a part the document leaves out ends up empty, and the
  // document null empties the tree.
  nodes_ = std::move(c->nodes);
  children_ = std::move(c->children);
  root_id_ = std::move(c->root_id);
  branches_ = std::move(c->branches);
  active_ = std::move(c->active);
  checkpoints_ = std::move(c->checkpoints);
  return {};
}

}  // namespace orvane::agent::tree
