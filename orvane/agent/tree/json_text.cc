/*
 * Turns JSON values into compact text and supplies the two helpers DecodeJSON calls: a nesting
 * scan over the raw text, run before the parser, and a trimmer for the parser's exception
 * messages. The writer and the scan are independent of each other and keep no state between calls.
 */
#include "orvane/agent/tree/json_text.h"

#include "orvane/base/json_quote.h"

namespace orvane::agent::tree {

namespace {

// nlohmann's own writer for everything but strings (numbers keep its
// formatting); strings, keys included, take the one JSON quoting.
void encode(std::string& out, const nlohmann::ordered_json& v) {
  using Kind = nlohmann::ordered_json::value_t;
  switch (v.type()) {
    case Kind::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        base::AppendJSONString(out, it.key());
        out += ':';
        encode(out, it.value());
      }
      out += '}';
      return;
    }
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        encode(out, e);
      }
      out += ']';
      return;
    }
    case Kind::string:
      base::AppendJSONString(out, v.get_ref<const std::string&>());
      return;
    default:
      out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string EncodeJSON(const nlohmann::ordered_json& v) {
  std::string out;
  encode(out, v);
  return out;
}

namespace internal {

bool NestedTooDeep(std::string_view data) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so the quote in \" does not end the string and
        // brackets after it stay uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The 1000th open level still passes; the 1001st ends the scan at once.
      if (++depth > kMaxJSONNestingDepth) return true;
    } else if (c == ']' || c == '}') {
      // Closers are not matched by kind; mismatched brackets are left for the parser to reject.
      --depth;
    }
  }
  return false;
}

std::string CodecMessage(const std::exception& e) {
  // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace internal

}  // namespace orvane::agent::tree
