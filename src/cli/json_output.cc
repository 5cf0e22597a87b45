#include "src/cli/json_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "src/ui/console.h"

namespace quillet::cli {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at the start of s, or 0.
size_t runeLength(std::string_view s, char32_t& rune) {
  auto b0 = static_cast<unsigned char>(s[0]);
  size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, rune = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, rune = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, rune = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

void writeStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    size_t n = runeLength(s.substr(i), rune);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (rune == 0x2028 || rune == 0x2029) {
      out += rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string errorEnvelope(std::string_view message) {
  std::string out = "{\"error\":";
  appendJSONString(out, message);
  out += '}';
  return out;
}

void outputJSON(const base::Result<std::string>& encoded) {
  if (!encoded) {
    outputError(base::Wrap(encoded.error(), "failed to marshal JSON"));
  }
  writeStdout(*encoded + "\n");
}

void outputError(const base::Error& err) { outputError(std::string_view(err.message())); }

void outputError(std::string_view message) {
  writeStdout(errorEnvelope(message) + "\n");
  std::exit(1);
}

void stderrLog(std::string_view message) {
  if (!ui::IsTerminal(STDERR_FILENO)) return;
  std::string line(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quillet::cli
