// Contact details and places as the Markdown reader finds them in a line.

#include "src/resume/markdown_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "src/base/gofmt.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/resume/loader.h"

namespace quillet::resume {

namespace md {

Location locationFrom(std::string_view text) {
  std::vector<std::string_view> pieces = split(text, ',');
  for (auto& p : pieces) p = trimSpace(p);
  Location loc;
  loc.city = pieces[0];
  if (pieces.size() >= 2) loc.state = pieces[1];
  if (pieces.size() >= 3) loc.country = pieces[2];
  return loc;
}

// ---------------------------------------------------------------------------
// Contact details found by pattern anywhere in a line.

const ContactPatterns& contactRe() {
  static const ContactPatterns patterns;
  return patterns;
}

size_t digitCount(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// The label a bare profile address gets: the network's name for the
// well-known ones, none otherwise.
std::string labelForURL(std::string_view url) {
  std::string lower = lowerForKeywords(url);
  struct Known {
    std::string_view host, label;
  } known[] = {{"github.com", "GitHub"},       {"gitlab.com", "GitLab"},     {"linkedin.com", "LinkedIn"},
               {"bitbucket.org", "Bitbucket"}, {"codeberg.org", "Codeberg"}, {"twitter.com", "Twitter"},
               {"x.com/", "X"},                {"medium.com", "Medium"},     {"stackoverflow.com", "Stack Overflow"}};
  for (const auto& k : known) {
    if (lower.find(k.host) != std::string::npos) return std::string(k.label);
  }
  return "";
}

// Whether a short piece of text reads as a place: "Berlin", "Austin, TX",
// "São Paulo, Brasil"; not a job title, an address of some kind, or a
// sentence.
bool looksLikeLocation(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.size() > 60) return false;
  if (text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos ||
      text.starts_with("www.")) {
    return false;
  }
  std::vector<std::string> words = base::Fields(text);
  if (words.size() > 7) return false;
  bool comma = text.find(',') != std::string_view::npos;
  size_t digits = digitCount(text);
  // Digits belong to postal codes and house numbers: beside a comma
  // ("12 Main St, Austin, TX 78701"), or a code in front of the city
  // ("10115 Berlin").
  bool postal_first = digits >= 4 && digits <= 5 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                      digitCount(text.substr(0, digits)) == digits && text.size() > digits + 1 &&
                      text[digits] == ' ';
  if (digits > 0 && !comma && !postal_first) return false;
  if (digits > 10) return false;
  if (looksLikeJobTitle(text)) return false;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (first < 0x80 && !(std::isupper(first) || std::isdigit(first))) return false;
  if (text.back() == '.' || text.back() == '!' || text.back() == '?') return false;
  return true;
}

}  // namespace md

using namespace md;

namespace md {

// The separators people put between contact details on one line.
std::vector<std::string> contactParts(std::string_view line) {
  // HTML line breaks and images are separators too.
  std::string s = replaceAll(line, {"**", "__"}, "");
  RE2::GlobalReplace(&s, contactRe().html_tag, " | ");
  s = replaceAll(s, {"\xE2\x80\xA2", "\xC2\xB7", "\xE2\x97\xA6", "\xE2\x8B\x85", " \xE2\x80\x94 ",
                     " \xE2\x80\x93 ", ";", "\t", "  ", "\xEF\xBD\x9C" /* ｜ */, " / "},
                 "|");
  std::vector<std::string> out;
  for (std::string_view p : split(s, '|')) {
    p = trimSpace(p);
    if (!p.empty()) out.emplace_back(p);
  }
  return out;
}

// Drops a leading "Email:", "Tel.:", "📍" and the like; says which kind the
// label named.
std::string_view stripContactLabel(std::string_view part, std::string& kind) {
  // Symbols in front ("📧 ", "☎ ") say what follows, as a label would.
  for (;;) {
    auto [r, n] = base::DecodeRune(part);
    bool symbol = (r >= 0x2190 && r <= 0x2BFF) || (r >= 0x1F000 && r <= 0x1FAFF) || r == 0xFE0F || r == 0x200D;
    if (n == 0 || !symbol) break;
    part = trimSpace(part.substr(n));
  }
  size_t colon = part.find(':');
  if (colon == std::string_view::npos || colon > 20) return part;
  std::string label = foldText(trimSpace(part.substr(0, colon)));
  if (part.substr(colon).starts_with("://")) return part;
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"email", "email"},       {"e-mail", "email"},     {"mail", "email"},          {"courriel", "email"},
      {"correo", "email"},      {"phone", "phone"},      {"tel", "phone"},           {"tel.", "phone"},
      {"telephone", "phone"},   {"mobile", "phone"},     {"cell", "phone"},          {"telefon", "phone"},
      {"telefono", "phone"},    {"telefone", "phone"},   {"handy", "phone"},         {"movil", "phone"},
      {"location", "location"}, {"address", "location"}, {"adresse", "location"},    {"wohnort", "location"},
      {"based in", "location"}, {"city", "location"},    {"ort", "location"},        {"direccion", "location"},
      {"ubicacion", "location"}, {"endereco", "location"}, {"indirizzo", "location"}, {"localidade", "location"},
      {"woonplaats", "location"}, {"adres", "location"},  {"web", "link"},            {"website", "link"},
      {"homepage", "link"},     {"github", "link"},      {"linkedin", "link"},       {"portfolio", "link"},
      {"blog", "link"},         {"gitlab", "link"},      {"\xE7\x94\xB5\xE8\xAF\x9D" /* 电话 */, "phone"},
      {"\xE9\x82\xAE\xE7\xAE\xB1" /* 邮箱 */, "email"},  {"\xE5\x9C\xB0\xE5\x9D\x80" /* 地址 */, "location"},
      {"\xE9\x9B\xBB\xE8\xA9\xB1" /* 電話 */, "phone"},  {"\xE4\xBD\x8F\xE6\x89\x80" /* 住所 */, "location"},
      {"\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB" /* メール */, "email"},
  };
  for (const auto& [name, k] : kLabels) {
    if (label == name) {
      kind = k;
      return trimSpace(part.substr(colon + 1));
    }
  }
  return part;
}

// A word that only names what follows it: "Call", "mail", "Tel".
bool isContactLabelWord(std::string_view text) {
  std::string f = foldText(trimSpace(text));
  while (!f.empty() && (f.back() == '.' || f.back() == ':')) f.pop_back();
  for (std::string_view w : {"call", "mail", "email", "e-mail", "phone", "tel", "cell", "mobile", "fax", "web",
                             "site", "website", "contact", "telefon", "telefono", "telefone", "handy", "portable",
                             "courriel", "correo"}) {
    if (f == w) return true;
  }
  return false;
}

std::string eraseSpan(std::string_view text, std::string_view span) {
  size_t at = static_cast<size_t>(span.data() - text.data());
  return std::string(text.substr(0, at)) + " " + std::string(text.substr(at + span.size()));
}

}  // namespace md

std::string parseContactDetails(std::string_view line, Contact& contact) {
  std::string rest;
  for (const std::string& whole : contactParts(line)) {
    std::string kind;
    std::string part(stripContactLabel(whole, kind));
    bool extracted = !kind.empty();
    Groups<3> m;
    // Links first: their text and target may hold an address or a number.
    {
      std::string kept;
      size_t pos = 0;
      re2::StringPiece g[3];
      while (pos <= part.size() && re().reLink.Match(part, pos, part.size(), RE2::UNANCHORED, g, 3)) {
        size_t at = static_cast<size_t>(g[0].data() - part.data());
        kept.append(part, pos, at - pos).append(" ");
        std::string target = trimmed(std::string_view(g[2].data(), g[2].size()));
        std::string text = trimmed(std::string_view(g[1].data(), g[1].size()));
        if (target.starts_with("mailto:")) {
          contact.email = trimmed(std::string_view(target).substr(7));
        } else if (target.starts_with("tel:")) {
          contact.phone = text.empty() ? trimmed(std::string_view(target).substr(4)) : text;
        } else {
          contact.links.push_back(Link{target, text});
        }
        extracted = true;
        pos = at + g[0].size();
      }
      if (pos < part.size()) kept.append(part, pos, std::string::npos);
      part = std::move(kept);
    }
    if (find(contactRe().email, part, m)) {
      contact.email = std::string(m[1]);
      part = eraseSpan(part, m[0]);
      extracted = true;
    }
    {
      std::string kept;
      size_t pos = 0;
      re2::StringPiece g[2];
      while (pos < part.size() && contactRe().url.Match(part, pos, part.size(), RE2::UNANCHORED, g, 2)) {
        size_t at = static_cast<size_t>(g[0].data() - part.data());
        kept.append(part, pos, at - pos).append(" ");
        std::string url(g[1].data(), g[1].size());
        while (!url.empty() && (url.back() == '.' || url.back() == ')')) url.pop_back();
        std::string uri = url.find("://") == std::string::npos ? "https://" + url : url;
        contact.links.push_back(Link{uri, labelForURL(url)});
        extracted = true;
        pos = at + std::max<size_t>(g[0].size(), 1);
      }
      if (pos < part.size()) kept.append(part, pos, std::string::npos);
      part = std::move(kept);
    }
    std::string compact;
    for (char c : part) {
      if (c != ' ') compact.push_back(c);
    }
    std::string_view trimmed_part = trimSpace(part);
    if (compact.size() > 6 && matches(re().rePhone, compact) && !findDates(part, false)) {
      contact.phone = std::string(trimmed_part);
      continue;
    }
    if (find(contactRe().phone, part, m) && digitCount(m[1]) >= 7 && !findDates(m[1], false)) {
      contact.phone = trimmed(m[1]);
      part = eraseSpan(part, m[0]);
      extracted = true;
    }
    // Separators and brackets left at either end say nothing.
    std::string left = without(part, 0, 0);
    left = without(left, left.size(), left.size());
    if (left.empty()) continue;
    // The head of a contact table names the columns: "Email | Phone".
    std::string label_kind;
    if (std::string with_colon = left + ":"; stripContactLabel(with_colon, label_kind).empty() && !label_kind.empty()) {
      continue;
    }
    bool label_word = isContactLabelWord(left);
    if (kind == "location" || (!label_word && looksLikeLocation(left))) {
      parseLocation(left, contact);
    } else if (label_word || (extracted && base::Fields(left).size() <= 2)) {
      // What is left beside an address or a number is its label.
    } else {
      rest += (rest.empty() ? "" : " | ") + left;
    }
  }
  return rest;
}

void parseContactLine(std::string_view line, Contact& contact) { (void)parseContactDetails(line, contact); }

}  // namespace quillet::resume
