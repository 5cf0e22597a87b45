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

namespace {

// "01.02.1990", "14/03/1992", "1990-02-01": a day, not a phone number.
bool looksLikeDayDate(std::string_view text) {
  static const RE2 day(R"(^\s*(\d{1,2}[./-]\d{1,2}[./-](\d{4}|\d{2})|\d{4}[./-]\d{1,2}[./-]\d{1,2})\.?\s*$)");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), day);
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "10115 Berlin", "D-10115 Berlin", "01310-100 São Paulo", "00-950 Warszawa",
// "1012 AB Amsterdam": a postal code in front of the city.
bool postalAndCity(std::string_view piece, Location& loc) {
  std::vector<std::string> words = base::Fields(piece);
  if (words.size() < 2) return false;
  std::string code = words[0];
  size_t first_city_word = 1;
  std::string_view c = code;
  if (c.size() > 2 && c[1] == '-' && c[0] >= 'A' && c[0] <= 'Z') c.remove_prefix(2);  // "D-10115"
  size_t dash = c.find('-');
  bool shape = dash == std::string_view::npos
                   ? allDigits(c) && c.size() >= 4 && c.size() <= 5
                   : allDigits(c.substr(0, dash)) && allDigits(c.substr(dash + 1)) && dash >= 2 && dash <= 5 &&
                         c.size() - dash - 1 >= 3 && c.size() - dash - 1 <= 4;
  if (!shape) return false;
  if (c.size() == 4 && allDigits(c) && words.size() >= 3 && isStateCode(words[1]) && words[1].size() == 2) {
    code += " " + words[1];  // "1012 AB"
    first_city_word = 2;
  }
  std::string city;
  for (size_t k = first_city_word; k < words.size(); ++k) city += (city.empty() ? "" : " ") + words[k];
  if (city.empty() || digitCount(city) > 0) return false;
  loc.postal_code = code;
  loc.city = city;
  return true;
}

// "TX 78701", "IL 62704-1234": a state and its ZIP code.
bool stateAndZip(std::string_view piece, Location& loc) {
  std::vector<std::string> words = base::Fields(piece);
  if (words.size() != 2 || !isStateCode(words[0])) return false;
  std::string_view zip = words[1];
  bool ok = (zip.size() == 5 && allDigits(zip)) ||
            (zip.size() == 10 && allDigits(zip.substr(0, 5)) && zip[5] == '-' && allDigits(zip.substr(6)));
  if (!ok) return false;
  loc.state = words[0];
  loc.postal_code = std::string(zip);
  return true;
}

}  // namespace

// A street line: a house number and words, one of them a street word
// ("Musterstraße 12", "8 rue des Lilas", "123 Main Street"), or a number
// at either end of words ("Calle Mayor 7", "Via Roma 21").
bool looksLikeStreet(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.size() > 60 || digitCount(text) == 0 || digitCount(text) > 6) return false;
  std::vector<std::string> words = base::Fields(text);
  if (words.size() < 2 || words.size() > 7) return false;
  if (hasStreetWord(text)) return true;
  auto number = [](std::string_view w) {
    size_t digits = 0;
    while (digits < w.size() && w[digits] >= '0' && w[digits] <= '9') ++digits;
    // "12", "12a", "12-14"
    return digits >= 1 && digits <= 4 && (digits == w.size() || (w.size() - digits <= 3));
  };
  bool first = number(words.front()) && allDigits(words.front().substr(0, 1));
  bool last = number(words.back());
  if (first == last) return false;
  // The other words are words, not codes or more numbers.
  size_t from = first ? 1 : 0, to = first ? words.size() : words.size() - 1;
  for (size_t k = from; k < to; ++k) {
    if (digitCount(words[k]) > 0) return false;
  }
  return true;
}

// A place as people write it: "City", "City, State", "City, Country",
// "City, State, Country", a postal address ("Musterstraße 12, 10115
// Berlin", "123 Main Street, Springfield, IL 62704"). A piece is a country
// only when it names one, a state when it is written as one (a code, or a
// middle piece before the country), the street only when it reads as one;
// what stays unclear beside a city goes to the state, as before.
Location locationFrom(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::string_view p : split(text, ',')) {
    p = trimSpace(p);
    if (!p.empty()) pieces.push_back(p);
  }
  Location loc;
  std::vector<std::string_view> plain;
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::string_view p = pieces[k];
    Location part;
    if (k > 0 && k + 1 == pieces.size() && isCountryName(p)) {
      loc.country = p;
    } else if (loc.postal_code.empty() && loc.city.empty() && plain.empty() && postalAndCity(p, part)) {
      loc.postal_code = part.postal_code;
      loc.city = part.city;
    } else if (loc.postal_code.empty() && stateAndZip(p, part)) {
      loc.state = part.state;
      loc.postal_code = part.postal_code;
    } else if (k + 1 < pieces.size() && loc.address.empty() && loc.city.empty() && plain.empty() &&
               looksLikeStreet(p)) {
      loc.address = p;
    } else {
      plain.push_back(p);
    }
  }
  for (size_t k = 0; k < plain.size(); ++k) {
    std::string_view p = plain[k];
    if (loc.city.empty()) {
      loc.city = p;
    } else if (loc.state.empty()) {
      loc.state = p;
    } else if (loc.country.empty()) {
      loc.country = p;
    }
    // Further pieces are dropped, as they always were.
  }
  // "123 Main Street" on a line of its own: the street, the city follows.
  if (pieces.size() == 1 && loc.postal_code.empty() && looksLikeStreet(pieces[0])) std::swap(loc.city, loc.address);
  return loc;
}

// Fills the parts of `kept` that are empty from `more`, when `more` adds to
// it rather than naming another place: a street line and the city line
// under it. Returns false when `more` names another place.
bool addToLocation(Location& kept, const Location& more) {
  bool fills = kept.city.empty() || (kept.address.empty() && !more.address.empty() && more.city.empty());
  if (!fills) return kept.city == more.city && more.address.empty();
  if (kept.address.empty()) kept.address = more.address;
  if (kept.postal_code.empty()) kept.postal_code = more.postal_code;
  if (kept.city.empty()) kept.city = more.city;
  if (kept.state.empty()) kept.state = more.state;
  if (kept.country.empty()) kept.country = more.country;
  return true;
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
  // Place names capitalise their words but for a few joining ones ("Rio de
  // Janeiro", "Frankfurt am Main"); a phrase in lower case is no place
  // ("Loose words before any section").
  static constexpr std::string_view kJoining[] = {"de", "da", "do", "das", "dos", "del", "della", "di", "la", "le",
                                                  "les", "el", "am", "an", "der", "im", "upon", "on", "sur", "en",
                                                  "y", "e", "et", "and", "of", "aan", "den", "op", "bei", "ob"};
  size_t lower_words = 0;
  for (const std::string& w : words) {
    unsigned char c = static_cast<unsigned char>(w[0]);
    if (c >= 0x80 || !std::islower(c)) continue;
    if (std::find(std::begin(kJoining), std::end(kJoining), w) != std::end(kJoining)) continue;
    ++lower_words;
  }
  if (lower_words > 0) return false;
  return true;
}

}  // namespace md

using namespace md;

namespace md {

// The separators people put between contact details on one line.
std::vector<std::string> contactParts(std::string_view line) {
  // HTML line breaks and images are separators too.
  // Bold in HTML sets off a label as "**" does; other tags separate.
  std::string s = replaceAll(line, {"**", "__", "<b>", "</b>", "<B>", "</B>", "<strong>", "</strong>"}, "");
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
  if (colon == std::string_view::npos || colon > 32) return part;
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
      {"name", "name"}, {"full name", "name"}, {"nom", "name"}, {"nom complet", "name"}, {"nombre", "name"},
      {"nome", "name"}, {"naam", "name"}, {"\xE5\xA7\x93\xE5\x90\x8D" /* 姓名 */, "name"},
      {"anschrift", "location"}, {"domicile", "location"}, {"domicilio", "location"}, {"residenza", "location"},
      {"morada", "location"}, {"postal address", "location"},
      // Details a resume in some countries gives and the record has no
      // field for: read, never taken for a phone number or a place.
      {"geburtsdatum", "personal"}, {"geburtsort", "personal"}, {"geboren", "personal"},
      {"date of birth", "personal"}, {"birth date", "personal"}, {"birthday", "personal"}, {"dob", "personal"},
      {"born", "personal"}, {"date de naissance", "personal"}, {"ne le", "personal"}, {"nee le", "personal"},
      {"lieu de naissance", "personal"}, {"fecha de nacimiento", "personal"}, {"lugar de nacimiento", "personal"},
      {"data di nascita", "personal"}, {"luogo di nascita", "personal"}, {"data de nascimento", "personal"},
      {"geboortedatum", "personal"}, {"geboorteplaats", "personal"}, {"nationality", "personal"},
      {"citizenship", "personal"}, {"nationalitat", "personal"}, {"staatsangehorigkeit", "personal"},
      {"nationalite", "personal"}, {"nacionalidad", "personal"}, {"nazionalita", "personal"},
      {"cittadinanza", "personal"}, {"nacionalidade", "personal"}, {"nationaliteit", "personal"},
      {"familienstand", "personal"}, {"marital status", "personal"}, {"etat civil", "personal"},
      {"situation familiale", "personal"}, {"estado civil", "personal"}, {"stato civile", "personal"},
      {"burgerlijke staat", "personal"}, {"age", "personal"}, {"alter", "personal"}, {"edad", "personal"},
      {"eta", "personal"}, {"idade", "personal"}, {"leeftijd", "personal"}, {"fuhrerschein", "personal"},
      {"driving licence", "personal"}, {"driver's license", "personal"}, {"permis", "personal"},
      {"permis de conduire", "personal"}, {"carnet de conducir", "personal"}, {"patente", "personal"},
      {"rijbewijs", "personal"}, {"sex", "personal"}, {"gender", "personal"}, {"geschlecht", "personal"},
      {"religion", "personal"}, {"konfession", "personal"},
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
    if (kind == "personal" || (kind == "name" && !contact.name.empty() && trimSpace(part) != contact.name)) {
      rest += (rest.empty() ? "" : " | ") + whole;
      continue;
    }
    if (kind == "name") {
      if (contact.name.empty()) contact.name = trimmed(part);
      continue;
    }
    // A labelled address is a place: its postal code is no phone number.
    if (kind == "location" && !trimSpace(part).empty()) {
      parseLocation(part, contact);
      continue;
    }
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
    if (compact.size() > 6 && matches(re().rePhone, compact) && !findDates(part, false) && !looksLikeDayDate(part)) {
      contact.phone = std::string(trimmed_part);
      continue;
    }
    if (find(contactRe().phone, part, m) && digitCount(m[1]) >= 7 && !findDates(m[1], false) &&
        !looksLikeDayDate(m[1])) {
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
    if (kind == "location" || (!label_word && (looksLikeLocation(left) || looksLikeStreet(left)))) {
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
