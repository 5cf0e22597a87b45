/*
 * Turns JSON values into text that can sit inside HTML or JavaScript, and holds the two helpers
 * DecodeJSON uses around the parser: a nesting check before it runs and a cleanup of its error
 * text afterwards.
 */
#include "orvane/agent/tree/json_text.h"

namespace orvane::agent::tree {

std::string EncodeJSON(const nlohmann::ordered_json& v) {
  // ASCII escaping is off, so U+2028 and U+2029 come out as raw UTF-8 bytes, E2 80 A8 and E2 80
  // A9, which the loop below matches.
  const std::string raw = v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // These characters occur only inside strings in the dumped text, so the
  // substitution cannot touch the structure.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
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
        // Skips the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth 1000 passes; the 1001st bracket open at once stops the scan.
      if (++depth > kMaxJSONNestingDepth) return true;
    } else if (c == ']' || c == '}') {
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
