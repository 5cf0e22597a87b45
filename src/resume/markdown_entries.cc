// The line parsers of the Markdown reader's entries: positions, education,
// projects, certificates, languages and the sections that list things.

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

// The "**Bold** – rest" form shared by certifications and languages: the
// bold text and what follows the bold part, without leading dashes.
struct BoldItem {
  std::string name;
  std::string_view rest;
};

std::optional<BoldItem> boldItem(std::string_view text) {
  Groups<2> m;
  if (!find(re().reBold, text, m)) return std::nullopt;
  size_t end = static_cast<size_t>(m[0].data() - text.data()) + m[0].size();
  std::string_view rest = trimSpace(trimLeadingDashes(trimSpace(text.substr(end))));
  return BoldItem{trimmed(m[1]), rest};
}

// ---------------------------------------------------------------------------
// Entries of the sections that list things: publications, awards,
// interests, references and the person's own sections.

// `text` without `span` (a view into it), a blank in its place.
std::string eraseSpanOf(std::string_view text, std::string_view span) {
  size_t at = static_cast<size_t>(span.data() - text.data());
  return std::string(text.substr(0, at)) + " " + std::string(text.substr(at + span.size()));
}

bool startsWithSep(std::string_view v, bool closing, size_t& n) {
  for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7"}) {
    if (v.starts_with(mark)) {
      n = mark.size();
      return true;
    }
  }
  std::string_view set = closing ? " \t,;:|)]}./-" : " \t,;:|([{/-";
  n = 1;
  return !v.empty() && set.find(v.front()) != std::string_view::npos;
}

bool endsWithSep(std::string_view v, size_t& n) {
  for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7"}) {
    if (v.ends_with(mark)) {
      n = mark.size();
      return true;
    }
  }
  n = 1;
  return !v.empty() && std::string_view(" \t,;:|([{/-").find(v.back()) != std::string_view::npos;
}

// `text` less [begin, end), with the separators that held the span (on the
// side it was joined to) dropped; emphasis marks stay.
std::string cutSpan(std::string_view text, size_t begin, size_t end) {
  std::string_view left = text.substr(0, begin), right = text.substr(end);
  size_t n = 0;
  while (endsWithSep(left, n)) left.remove_suffix(n);
  while (startsWithSep(right, true, n)) right.remove_prefix(n);
  left = trimSpace(left);
  right = trimSpace(right);
  if (left.empty()) return std::string(right);
  if (right.empty()) return std::string(left);
  return std::string(left) + " " + std::string(right);
}

bool isLabelWord(std::string_view piece) {
  std::string f = foldText(trimSpace(piece));
  while (!f.empty() && (f.back() == '.' || f.back() == ':')) f.pop_back();
  for (std::string_view w : {"email", "e-mail", "mail", "phone", "tel", "telephone", "mobile", "cell", "contact",
                             "telefon", "telefono", "telefone", "handy", "courriel", "correo"}) {
    if (f == w) return true;
  }
  return false;
}

// A list item's text: "- x", "* x", "+ x", "1. x" or "1) x".
std::optional<std::string_view> listItemText(std::string_view line) {
  auto blank = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
  if (!line.empty() && (line[0] == '-' || line[0] == '*' || line[0] == '+') && blank(1)) {
    return trimSpace(line.substr(2));
  }
  size_t k = 0;
  while (k < line.size() && k < 3 && line[k] >= '0' && line[k] <= '9') ++k;
  if (k > 0 && k < line.size() && (line[k] == '.' || line[k] == ')') && blank(k + 1)) {
    return trimSpace(line.substr(k + 2));
  }
  return std::nullopt;
}

// Brackets, separators and stops around a piece of text say nothing.
std::string_view trimJunk(std::string_view v) {
  const std::string_view junk = " \t,;:|()[]{}*_-.\"'";
  for (;;) {
    v = trimSpace(v);
    bool cut = false;
    for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", "\xC2\xB7", "\xE2\x80\x9C", "\xE2\x80\x9D"}) {
      if (v.starts_with(mark)) {
        v.remove_prefix(mark.size());
        cut = true;
      }
      if (v.ends_with(mark)) {
        v.remove_suffix(mark.size());
        cut = true;
      }
    }
    if (!v.empty() && junk.find(v.front()) != std::string_view::npos) {
      v.remove_prefix(1);
      cut = true;
    }
    if (!v.empty() && junk.find(v.back()) != std::string_view::npos) {
      // A closing bracket whose opening one is inside stays: "Talk (keynote)".
      bool paired = v.back() == ')' && v.find('(') != std::string_view::npos;
      if (!paired) {
        v.remove_suffix(1);
        cut = true;
      }
    }
    if (!cut) return v;
  }
}

// Separators at the ends of a piece; stops and quotes stay ("Lovelace, A.").
std::string_view trimSeps(std::string_view v) {
  size_t n = 0;
  for (;;) {
    v = trimSpace(v);
    if (startsWithSep(v, false, n) && !v.starts_with('(') && !v.starts_with('[') && !v.starts_with('{')) {
      v.remove_prefix(n);
    } else if (endsWithSep(v, n) && !v.ends_with('(') && !v.ends_with('[') && !v.ends_with('{')) {
      v.remove_suffix(n);
    } else {
      return v;
    }
  }
}

// A sentence rather than a name or a title.
bool isSentence(std::string_view text) {
  size_t words = base::Fields(text).size();
  bool stop = text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
  return words > 14 || (stop && words > 6);
}

// Link text that only labels the link ("PDF", "DOI", the address itself).
bool isLinkLabel(std::string_view label, std::string_view target) {
  std::string f = foldText(trimSpace(label));
  if (f.empty() || f == lowerForKeywords(target) || f.starts_with("http") || f.starts_with("www.")) return true;
  for (std::string_view w : {"pdf", "doi", "link", "paper", "preprint", "arxiv", "slides", "video", "code",
                             "website", "web", "here", "html", "url", "abstract", "full text", "recording", "site",
                             "github", "details", "more"}) {
    if (f == w) return true;
  }
  return false;
}

Linked pullLinks(std::string_view text) {
  Linked out;
  size_t pos = 0;
  re2::StringPiece g[3];
  while (pos <= text.size() && re().reLink.Match(text, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    out.text.append(text.substr(pos, at - pos));
    std::string target = trimmed(std::string_view(g[2].data(), g[2].size()));
    std::string_view label = trimSpace(std::string_view(g[1].data(), g[1].size()));
    if (out.url.empty() && !target.starts_with("mailto:") && !target.starts_with("tel:")) out.url = target;
    if (!isLinkLabel(label, target)) out.text.append(label);
    pos = at + g[0].size();
  }
  if (pos < text.size()) out.text.append(text.substr(pos));
  if (out.url.empty()) {
    Groups<2> m;
    if (find(contactRe().url, out.text, m)) {
      std::string url(m[1]);
      while (!url.empty() && (url.back() == '.' || url.back() == ')')) url.pop_back();
      out.url = url.find("://") == std::string::npos ? "https://" + url : url;
      out.text = eraseSpanOf(out.text, m[0]);
    } else if (size_t at = lowerForKeywords(out.text).find("doi:"); at != std::string::npos) {
      // "doi:10.1145/3357713" names the address the DOI resolver gives it.
      size_t begin = at + 4;
      while (begin < out.text.size() && out.text[begin] == ' ') ++begin;
      size_t end = begin;
      while (end < out.text.size() && !std::isspace(static_cast<unsigned char>(out.text[end]))) ++end;
      std::string doi = out.text.substr(begin, end - begin);
      while (!doi.empty() && (doi.back() == '.' || doi.back() == ',' || doi.back() == ')')) doi.pop_back();
      if (doi.starts_with("10.")) {
        out.url = "https://doi.org/" + doi;
        out.text = out.text.substr(0, at) + " " + out.text.substr(end);
      }
    }
  }
  return out;
}

// A single date (or year) at the start or the end of `text`, with only
// brackets and separators between it and that end, taken out of `text`:
// "Best Paper Award (2019)", "2019: Dean's List". A date inside the text
// ("Lessons from 2020 and beyond") stays where it is.
std::optional<PartialDate> takeEdgeDate(std::string& text) {
  re2::StringPiece g[1];
  size_t pos = 0;
  std::optional<std::pair<size_t, size_t>> first, last;
  while (pos < text.size() && dates().single.Match(text, pos, text.size(), RE2::UNANCHORED, g, 1)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    if (!first) first = {at, at + g[0].size()};
    last = {at, at + g[0].size()};
    pos = at + std::max<size_t>(g[0].size(), 1);
  }
  std::optional<std::pair<size_t, size_t>> span;
  if (last && trimJunk(std::string_view(text).substr(last->second)).empty()) {
    span = last;
  } else if (first && trimJunk(std::string_view(text).substr(0, first->first)).empty()) {
    span = first;
  }
  if (!span) return std::nullopt;
  PartialDate d = dateFromToken(std::string_view(text).substr(span->first, span->second - span->first));
  if (d.IsZero()) return std::nullopt;
  // "2019年" is the year with its counter.
  if (std::string_view(text).substr(span->second).starts_with("\xE5\xB9\xB4")) span->second += 3;
  text = cutSpan(text, span->first, span->second);
  return d;
}

// The pieces of a head at the first separator people put between a title
// and what it belongs to: "Title | Venue", "Title — Venue", "Title - Venue".
std::optional<std::pair<std::string, std::string>> splitHead(std::string_view text,
                                                             std::initializer_list<std::string_view> seps) {
  size_t best = std::string_view::npos;
  std::string_view best_sep;
  for (std::string_view sep : seps) {
    size_t at = text.find(sep);
    if (at != std::string_view::npos && at < best) {
      best = at;
      best_sep = sep;
    }
  }
  if (best == std::string_view::npos || best == 0) return std::nullopt;
  return std::pair{trimmed(text.substr(0, best)), trimmed(text.substr(best + best_sep.size()))};
}

// Bold ("**Title** rest") or quoted ("“Title,” rest") text that sets a
// title off: what stands before it, the title and what follows.
struct Marked {
  std::string before, title, after;
};

std::optional<Marked> markedTitle(std::string_view text, bool italic) {
  Groups<2> m;
  if (find(re().reBold, text, m)) {
    size_t at = static_cast<size_t>(m[0].data() - text.data());
    return Marked{std::string(text.substr(0, at)), trimmed(m[1]), std::string(text.substr(at + m[0].size()))};
  }
  static const std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"\xE2\x80\x9C", "\xE2\x80\x9D"}, {"\"", "\""},         {"\xE2\x80\x9E", "\xE2\x80\x9C"},
      {"\xC2\xAB", "\xC2\xBB"},         {"\xE3\x80\x8C", "\xE3\x80\x8D"} /* 「」 */, {"\xE3\x80\x8E", "\xE3\x80\x8F"} /* 『』 */};
  for (const auto& [open, close] : kQuotes) {
    size_t at = text.find(open);
    if (at == std::string_view::npos) continue;
    size_t end = text.find(close, at + open.size());
    if (end == std::string_view::npos || end == at + open.size()) continue;
    return Marked{std::string(text.substr(0, at)), trimmed(text.substr(at + open.size(), end - at - open.size())),
                  std::string(text.substr(end + close.size()))};
  }
  if (italic && (text.starts_with('*') || text.starts_with('_'))) {
    char mark = text[0];
    size_t end = text.find(mark, 1);
    if (end != std::string_view::npos && end > 1) {
      return Marked{"", trimmed(text.substr(1, end - 1)), std::string(text.substr(end + 1))};
    }
  }
  return std::nullopt;
}

// A person's name: two to five words, each capitalised or a particle, no
// digits or addresses.
bool looksLikePersonName(std::string_view text) {
  text = trimSpace(text);
  if (text.empty() || text.size() > 60 || digitCount(text) > 0 || isSentence(text)) return false;
  if (text.find_first_of("@:/|()[]{}<>=&") != std::string_view::npos) return false;
  std::vector<std::string> words = base::Fields(text);
  if (words.size() < 2 || words.size() > 5) return false;
  for (const std::string& w : words) {
    unsigned char c = static_cast<unsigned char>(w[0]);
    if (c >= 0x80 || std::isupper(c)) continue;
    std::string f = lowerForKeywords(w);
    bool particle = false;
    for (std::string_view p : {"de", "da", "do", "dos", "van", "von", "der", "den", "du", "la", "le", "di", "del",
                               "bin", "al", "y", "e", "ten", "ter", "zu"}) {
      if (f == p) particle = true;
    }
    if (!particle) return false;
  }
  return true;
}

// "Lovelace, A., Babbage, C.", "Ada Lovelace and Charles Babbage", "A.
// Lovelace; C. Babbage": a list of people.
std::vector<std::string> splitAuthors(std::string_view text) {
  std::string s(trimSeps(text));
  s = replaceAll(s, {", and ", " and ", " & ", " und ", " et ", " y ", " e ", " en "}, ", ");
  char sep = s.find(';') != std::string::npos ? ';' : ',';
  std::vector<std::string> out;
  for (std::string_view piece : split(s, sep)) {
    piece = trimSpace(piece);
    if (piece.empty()) continue;
    // "A." or "A. B." after a surname: its initials.
    std::vector<std::string> words = base::Fields(piece);
    bool initials = sep == ',' && !out.empty() && std::all_of(words.begin(), words.end(), [](const std::string& w) {
      std::string letters;
      for (char c : w) {
        if (c != '.' && c != '-') letters.push_back(c);
      }
      return !letters.empty() && letters.size() <= 2 &&
             std::all_of(letters.begin(), letters.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    });
    if (initials && out.back().find(',') == std::string::npos) {
      out.back() += ", " + std::string(piece);
    } else {
      out.emplace_back(piece);
    }
  }
  // The stop after the list ("C. Babbage.") is no part of the last name; an
  // initial's is.
  if (!out.empty() && out.back().ends_with('.')) {
    std::string_view last = out.back();
    size_t blank = last.find_last_of(" ,");
    std::string_view word = blank == std::string_view::npos ? last : last.substr(blank + 1);
    if (word.size() > 3 && word != "al.") out.back().pop_back();
  }
  return out;
}

bool looksLikeAuthorList(std::string_view text) {
  std::string_view t = trimSeps(text);
  if (t.empty() || t.size() > 300 || digitCount(t) > 0) return false;
  if (t.find('@') != std::string_view::npos || t.find("://") != std::string_view::npos) return false;
  std::vector<std::string> authors = splitAuthors(t);
  if (authors.empty()) return false;
  bool several = authors.size() > 1 || t.find("et al") != std::string_view::npos;
  for (const std::string& a : authors) {
    if (a == "et al." || a == "et al") continue;
    std::string plain = replaceAll(a, {","}, " ");
    std::vector<std::string> words = base::Fields(plain);
    if (words.empty() || words.size() > 5) return false;
    for (const std::string& w : words) {
      unsigned char c = static_cast<unsigned char>(w[0]);
      if (!(c >= 0x80 || std::isupper(c) || w == "et" || w == "al." || w == "van" || w == "von" || w == "de" ||
            w == "der" || w == "da" || w == "di" || w == "du" || w == "le" || w == "la")) {
        return false;
      }
    }
  }
  // One name alone ("A. Lovelace") is a list only when it is plainly a name.
  return several || looksLikePersonName(authors[0]) ||
         (authors[0].find(',') != std::string::npos && base::Fields(authors[0]).size() <= 3);
}

// Keywords after a colon, split at the separators people use.
void appendKeywords(std::string_view text, Slice<std::string>& out) {
  std::string normalized =
      replaceAll(text, {";", "|", "\xE3\x80\x81", "\xEF\xBC\x8C", "\xC2\xB7", "\xE2\x80\xA2"}, ",");
  for (std::string_view piece : split(normalized, ',')) {
    std::string item = cleanHeadingText(piece);
    if (!item.empty()) out.push_back(item);
  }
}

std::string joinLines(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + "\n" + std::string(b);
}

// The contact details of a referee: e-mail addresses and phone numbers,
// taken out of `text`, "," joined.
std::string takeRefereeContacts(std::string& text) {
  std::vector<std::string> found;
  std::string kept;
  size_t pos = 0;
  re2::StringPiece g[3];
  while (pos <= text.size() && re().reLink.Match(text, pos, text.size(), RE2::UNANCHORED, g, 3)) {
    size_t at = static_cast<size_t>(g[0].data() - text.data());
    kept.append(text, pos, at - pos);
    std::string target = trimmed(std::string_view(g[2].data(), g[2].size()));
    std::string label = trimmed(std::string_view(g[1].data(), g[1].size()));
    if (target.starts_with("mailto:")) {
      found.push_back(target.substr(7));
    } else if (target.starts_with("tel:")) {
      found.push_back(label.empty() || digitCount(label) < 7 ? target.substr(4) : label);
    } else {
      kept.append(label);
    }
    pos = at + g[0].size();
  }
  if (pos < text.size()) kept.append(text, pos, std::string::npos);
  // Addresses, then numbers, each in one pass over the text.
  auto takeAll = [&](const RE2& pattern, bool phone) {
    std::string rest;
    size_t at = 0;
    re2::StringPiece m[2];
    while (at < kept.size() && pattern.Match(kept, at, kept.size(), RE2::UNANCHORED, m, 2)) {
      size_t begin = static_cast<size_t>(m[0].data() - kept.data());
      std::string_view value(m[1].data(), m[1].size());
      rest.append(kept, at, begin - at);
      if (!phone || (digitCount(value) >= 7 && !findDates(value, false))) {
        found.push_back(trimmed(value));
        rest.push_back(' ');
      } else {
        rest.append(m[0].data(), m[0].size());
      }
      at = begin + std::max<size_t>(m[0].size(), 1);
    }
    if (at < kept.size()) rest.append(kept, at, std::string::npos);
    kept = std::move(rest);
  };
  takeAll(contactRe().email, false);
  takeAll(contactRe().phone, true);
  // Brackets that held an address, and "Email:" and "Tel.:" labels, left behind.
  kept = replaceAll(kept, {"( )", "()", "[ ]", "[]", "<>", "< >"}, " ");
  std::string out;
  for (const std::string& f : found) out += (out.empty() ? "" : ", ") + f;
  if (!found.empty()) {
    std::string cleaned;
    for (std::string_view piece : split(kept, ' ')) {
      if (isLabelWord(piece)) continue;
      cleaned += (cleaned.empty() ? "" : " ") + std::string(piece);
    }
    kept = cleaned;
  }
  text = kept;
  return out;
}

}  // namespace md

using namespace md;

namespace md {

// Fills the dates of a range or a single date found in `part`; false when
// there is none.
bool datesFrom(std::string_view part, DateRange& range) {
  auto d = findDates(part, true);
  if (!d) return false;
  applyDates(*d, range);
  return true;
}

}  // namespace md

void parseLocation(std::string_view text, Contact& contact) { contact.location = locationFrom(text); }

void parseExpLocation(std::string_view text, Experience& exp) { exp.location = locationFrom(text); }

void parseSkillLine(std::string_view text, Skills& skills) {
  Groups<3> m;
  if (!find(re().reBoldPrefix, text, m)) return;
  SkillCategory category;
  category.category = trimmed(m[1]);
  appendPieces(m[2], category.items);
  skills.categories.push_back(std::move(category));
}

void parseExperienceLine(std::string_view line, Experience& exp) {
  line = trimSpace(line);
  Groups<3> m;
  if (line.starts_with("**")) {
    // Middle dots and bullets separate the parts as bars do.
    std::string bars = replaceAll(line, {" \xC2\xB7 ", " \xE2\x80\xA2 "}, " | ");
    std::vector<std::string_view> parts = split(bars, '|');
    if (find(re().reBold, parts[0], m)) {
      // "**2019 – Present**" is the dates in bold, not a company.
      auto d = findDates(m[1], true);
      if (d && cleanHeadingText(without(m[1], d->begin, d->end)).empty()) {
        applyDates(*d, exp.dates);
      } else {
        exp.company = trimmed(m[1]);
      }
    }
    for (size_t k = 1; k < parts.size(); ++k) {
      std::string_view part = trimSpace(parts[k]);
      // An empty part ("**Acme** | 2020 |") says nothing; read as a location
      // it would replace a real one with an empty city.
      if (part.empty()) continue;
      if (datesFrom(part, exp.dates)) continue;
      parseExpLocation(part, exp);
    }
  } else if (find(re().reItalic, line, m)) {
    appendPieces(m[1], exp.technologies);
  } else if (find(re().reBullet, line, m)) {
    exp.highlights.push_back(trimmed(m[1]));
  }
}

void parseEducationH3(std::string_view text, Education& edu) {
  std::string_view institution = text;
  std::optional<std::string_view> degree;
  if (size_t bar = text.find('|'); bar != std::string_view::npos) {
    institution = text.substr(0, bar);
    degree = text.substr(bar + 1);
  } else if (size_t comma = text.find(", "); comma != std::string_view::npos &&
             !matches(re().reDashSplit, text) && (looksLikeDegree(text.substr(0, comma)) || looksLikeDegree(text.substr(comma + 2)))) {
    institution = text.substr(0, comma);
    degree = text.substr(comma + 2);
  } else {
    std::tie(institution, degree) = splitOnce(re().reDashSplit, text);
  }
  std::string first = trimmed(institution), second = degree ? trimmed(*degree) : "";
  // "B.Sc. Computer Science — TU Berlin" names the degree first.
  if (looksLikeDegree(first) && !second.empty() && !looksLikeDegree(second)) std::swap(first, second);
  edu.institution = first;
  if (degree || !second.empty()) edu.degree.name = second;
}

namespace md {

// "Thesis: Title", "**Masterarbeit:** Title", "Mémoire : Title": the title
// of a thesis line, or nullopt.
std::optional<std::string_view> thesisTitle(std::string_view text) {
  static const RE2 thesis(
      R"((?i)^(?:\*\*|__)?\s*(?:thesis|dissertation|master'?s thesis|bachelor'?s thesis|capstone|abschlussarbeit|)"
      R"(masterarbeit|bachelorarbeit|diplomarbeit|doktorarbeit|m\x{E9}moire|th\x{E8}se|tesis|tesi|tese|)"
      R"(trabalho de conclus\x{E3}o|scriptie|afstudeerscriptie|proefschrift|\x{8BBA}\x{6587})\s*(?:\*\*|__)?)"
      R"(\s*[:\x{FF1A}]\s*(?:\*\*|__)?\s*(.+)$)");
  re2::StringPiece m;
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), thesis, &m)) return std::nullopt;
  std::string_view title(m.data(), m.size());
  title = trimSpace(title);
  if (title.empty()) return std::nullopt;
  return title;
}

}  // namespace md

void parseEducationMeta(std::string_view line, Education& edu) {
  // Middle dots and bullets separate the parts as bars do.
  const std::string bars = replaceAll(line, {" \xC2\xB7 ", " \xE2\x80\xA2 "}, " | ");
  for (std::string_view part : split(bars, '|')) {
    part = trimSpace(part);
    if (part.empty()) continue;
    Groups<3> m;
    std::optional<FoundDates> d;
    if (find(re().reGPA, part, m)) {
      edu.gpa = GPA{trimmed(m[1]), trimmed(m[2])};
    } else if ((d = findDates(part, true))) {
      applyDates(*d, edu.dates);
      // "B.S. Business Administration 2011": what stands beside the dates.
      std::string beside = cleanHeadingText(without(part, d->begin, d->end));
      if (beside.empty()) continue;
      if (edu.degree.name.empty() && looksLikeDegree(beside)) {
        edu.degree.name = beside;
      } else {
        edu.degree.descriptions.push_back(beside);
      }
    } else if (thesisTitle(part)) {
      parseEducationLine(part, edu);
    } else if (!edu.location && part.find(':') == std::string_view::npos &&
               (part.find(',') != std::string_view::npos || part.find_first_of("0123456789") == std::string_view::npos)) {
      edu.location = locationFrom(part);
    } else {
      // A grade ("Abschlussnote: 1,3", "Mention : Bien") or another detail
      // of the degree, kept as the input says it.
      edu.degree.descriptions.emplace_back(cleanHeadingText(part));
    }
  }
}

void parseEducationLine(std::string_view line, Education& edu) {
  Groups<3> m;
  std::string_view text = trimSpace(line);
  if (find(re().reBullet, text, m)) text = trimSpace(m[1]);
  if (text.empty()) return;
  if (auto title = thesisTitle(text)) {
    Thesis thesis;
    auto [name, rest] = splitOnce(re().reDashSplit, *title);
    thesis.title = trimmed(name);
    if (rest && find(re().reLink, *rest, m)) {
      thesis.link = Link{trimmed(m[2]), trimmed(m[1])};
    } else if (rest) {
      thesis.title = trimmed(*title);
    }
    // A link as the whole title: its label is the title.
    if (find(re().reLink, thesis.title, m) && m[0].size() == thesis.title.size()) {
      thesis.link = Link{trimmed(m[2]), trimmed(m[1])};
      thesis.title = trimmed(m[1]);
    }
    edu.thesis = std::move(thesis);
  } else {
    edu.degree.descriptions.emplace_back(text);
  }
}

void parseProjectH3(std::string_view text, Project& project) {
  auto [name, rest] = splitOnce(re().reDashSplit, text);
  project.name = trimmed(name);
  Groups<3> m;
  // A name written as a link: the label names it, the target is its link.
  if (find(re().reLink, project.name, m) && m[0].size() == project.name.size() && !trimSpace(m[1]).empty()) {
    project.link = Link{trimmed(m[2]), ""};
    project.name = trimmed(m[1]);
  }
  if (!rest) return;
  if (find(re().reLink, *rest, m) && project.link.uri.empty()) project.link = Link{trimmed(m[2]), trimmed(m[1])};
  // What the dash sets off beside a link is the description: "[name](url) —
  // a bounded queue"; a link alone ("— [GitHub](url)") leaves none.
  std::string said(*rest);
  RE2::GlobalReplace(&said, re().reLink, "");
  said = without(said, 0, 0);
  if (!trimSpace(said).empty()) project.description = trimmed(said);
}

void parseProjectLine(std::string_view line, Project& project) {
  line = trimSpace(line);
  Groups<3> m;
  // A bullet that mentions a range ("- Grew from Jan 2020 - Mar 2021") is a
  // highlight; only a bullet that is nothing but the range gives the dates.
  Groups<2> bullet;
  bool is_bullet = find(re().reBullet, line, bullet);
  std::optional<FoundDates> d = findDates(line, false);
  std::string_view body = is_bullet ? trimSpace(bullet[1]) : line;
  if (d && (!is_bullet || (d->begin == static_cast<size_t>(body.data() - line.data()) && d->end == line.size()))) {
    project.dates = DateRange{d->start, d->finish};
  } else if (find(re().reItalic, line, m)) {
    appendPieces(m[1], project.technologies);
  } else if (is_bullet) {
    project.highlights.push_back(trimmed(bullet[1]));
  } else if (!line.empty()) {
    // A plain line says what the project is.
    project.description = joinLines(project.description, cleanHeadingText(line));
  }
}

namespace md {

// The date a certificate's parentheses or last piece hold when that is all
// they hold: "(2021)", "(Mar 2023)", ", 2021".
std::optional<PartialDate> wholeDate(std::string_view text) {
  text = trimSpace(text);
  if (text.empty()) return std::nullopt;
  auto d = findDates(text, true);
  if (!d || d->range || d->start.IsZero() || !cleanHeadingText(without(text, d->begin, d->end)).empty()) {
    return std::nullopt;
  }
  return d->start;
}

// "Name – Rest", "Name — Rest", "Name - Rest": the text split at the first
// dash between blanks; nullopt without one.
std::optional<std::pair<std::string, std::string>> splitAtDash(std::string_view text) {
  auto [head, rest] = splitOnce(re().reDashSplit, text);
  if (!rest || trimSpace(head).empty() || trimSpace(*rest).empty()) return std::nullopt;
  return std::pair{trimmed(head), trimmed(*rest)};
}

}  // namespace md

void parseCertificationLine(std::string_view text, Resume& resume) {
  if (!resume.certifications) resume.certifications.emplace();
  Certification cert;
  std::string_view rest;
  bool bold = false;
  if (auto item = boldItem(text)) {
    cert.name = std::move(item->name);
    rest = item->rest;
    bold = true;
  } else {
    rest = trimSpace(text);
  }
  // A date or a note in parentheses at the end: "(2021)", "(expires 2026)".
  if (rest.ends_with(')')) {
    if (size_t open = rest.rfind('('); open != std::string_view::npos) {
      std::string_view inside = rest.substr(open + 1, rest.size() - 1 - (open + 1));
      if (auto d = wholeDate(inside)) {
        cert.date = *d;
        rest = trimSpace(rest.substr(0, open));
      } else if (bold) {
        cert.notes = trimmed(inside);
        rest = trimSpace(rest.substr(0, open));
      }
      // Without bold, other words in parentheses are part of the name:
      // "Scrum Master (PSM I)".
    }
  }
  if (bold) {
    cert.issuer = trimmed(rest);
  } else if (auto parts = splitAtDash(rest)) {
    // "Name – Issuer", "Name – 2021".
    cert.name = parts->first;
    if (auto d = wholeDate(parts->second); d && !cert.date) {
      cert.date = *d;
    } else {
      cert.issuer = parts->second;
    }
  } else {
    cert.name = trimmed(rest);
  }
  // A date set off by a comma at the end: "CKA, 2023".
  if (!cert.date) {
    std::string& field = cert.issuer.empty() ? cert.name : cert.issuer;
    if (size_t comma = field.rfind(", "); comma != std::string::npos) {
      if (auto d = wholeDate(std::string_view(field).substr(comma + 2))) {
        cert.date = *d;
        field.resize(comma);
      }
    }
  }
  if (cert.name.empty()) cert.name = trimmed(text);
  resume.certifications->items.push_back(std::move(cert));
}

void parseLanguageLine(std::string_view text, Resume& resume) {
  if (!resume.languages) resume.languages.emplace();
  Language lang;
  if (auto item = boldItem(text)) {
    lang.name = std::move(item->name);
    lang.proficiency = item->rest;
    // "**German** (native)"
    if (lang.proficiency.size() > 2 && lang.proficiency.front() == '(' && lang.proficiency.back() == ')') {
      lang.proficiency = trimmed(std::string_view(lang.proficiency).substr(1, lang.proficiency.size() - 2));
    }
  } else {
    std::string_view t = trimSpace(text);
    size_t open = t.find('(');
    size_t colon = t.find(':');
    if (open != std::string_view::npos && open > 0 && t.ends_with(')')) {
      // "German (native)", "English (C1)"
      lang.name = trimmed(t.substr(0, open));
      lang.proficiency = trimmed(t.substr(open + 1, t.size() - open - 2));
    } else if (auto parts = splitAtDash(t)) {
      // "German — native", "English - fluent"
      lang.name = parts->first;
      lang.proficiency = parts->second;
    } else if (colon != std::string_view::npos && colon > 0 && colon + 1 < t.size()) {
      // "German: native"
      lang.name = trimmed(t.substr(0, colon));
      lang.proficiency = trimmed(t.substr(colon + 1));
    } else {
      lang.name = trimmed(t);
    }
  }
  resume.languages->languages.push_back(std::move(lang));
}

namespace md {

void fillPublication(std::string_view text, Publication& pub) {
  Linked linked = pullLinks(text);
  if (pub.url.empty()) pub.url = linked.url;
  std::string t = trimmed(linked.text);
  std::string before, after;
  if (auto m = markedTitle(t, /*italic=*/true)) {
    before = m->before;
    pub.title = std::string(trimJunk(m->title));
    after = m->after;
  } else {
    // "Lovelace, A. (1843). Notes on the engine. Scientific Memoirs."
    static const RE2 kAuthorYear{R"(^(.+?)\s*\(((?:1[5-9]|20)\d{2})[a-z]?\)\.?\s*(.+)$)", byteOptions()};
    Groups<4> ay;
    if (find(kAuthorYear, t, ay) && looksLikeAuthorList(ay[1])) {
      before = std::string(ay[1]) + " (" + std::string(ay[2]) + ")";
      std::string_view rest = ay[3];
      size_t stop = rest.find(". ");
      if (size_t q = rest.find("? "); q != std::string_view::npos && q < stop) stop = q + 1;
      pub.title = std::string(trimJunk(rest.substr(0, stop)));
      if (stop != std::string_view::npos) after = std::string(rest.substr(stop + 1));
    } else if (auto pieces = splitHead(t, {" | ", "|", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " \xC2\xB7 "})) {
      pub.title = std::string(trimJunk(cleanHeadingText(pieces->first)));
      after = pieces->second;
    } else {
      if (!pub.date) pub.date = takeEdgeDate(t);
      pub.title = std::string(trimJunk(cleanHeadingText(t)));
    }
  }
  if (!pub.date) {
    if (auto d = takeEdgeDate(after)) pub.date = d;
  }
  if (!before.empty()) {
    if (!pub.date) pub.date = takeEdgeDate(before);
    std::string_view b = trimSeps(before);
    if (looksLikeAuthorList(b)) {
      for (std::string& a : splitAuthors(b)) pub.authors.push_back(std::move(a));
    } else if (!b.empty()) {
      pub.summary = joinLines(pub.summary, b);
    }
  }
  // The venue: italics after the title, else what follows it.
  std::string venue;
  Groups<2> it;
  static const RE2 kItalic{R"((?:^|[^*])\*([^*]+)\*(?:[^*]|$))", byteOptions()};
  if (find(kItalic, after, it)) {
    venue = trimmed(it[1]);
    std::string rest = cleanHeadingText(replaceAll(after, {venue}, ""));
    if (!trimJunk(rest).empty()) venue += ", " + std::string(trimJunk(rest));
  } else {
    venue = cleanHeadingText(after);
  }
  std::string_view v = trimJunk(venue);
  if (v.empty()) return;
  if (isSentence(v) && pub.publisher.empty()) {
    pub.summary = joinLines(pub.summary, v);
  } else if (pub.publisher.empty()) {
    pub.publisher = v;
  } else {
    pub.summary = joinLines(pub.summary, v);
  }
}

}  // namespace md

void parsePublicationLine(std::string_view text, Publication& pub) {
  fillPublication(text, pub);
  // A line that was all date or link keeps its text as the title.
  if (pub.title.empty()) pub.title = trimJunk(cleanHeadingText(replaceLinks(text, false)));
}

namespace md {

void fillAward(std::string_view text, AwardEntry& award) {
  std::string t = replaceLinks(text, /*keep_target=*/false);
  std::string rest;
  if (auto m = markedTitle(t, /*italic=*/false); m && trimJunk(m->before).size() <= 12) {
    std::string b = m->before;
    if (!award.date) award.date = takeEdgeDate(b);
    award.title = std::string(trimJunk(m->title));
    rest = m->after;
    if (!trimJunk(b).empty()) rest = std::string(trimJunk(b)) + " " + rest;
  } else {
    if (!award.date) award.date = takeEdgeDate(t);
    if (auto pieces = splitHead(t, {" | ", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " \xC2\xB7 ", " by ", " from ",
                                    " awarded by "})) {
      award.title = std::string(trimJunk(cleanHeadingText(pieces->first)));
      rest = pieces->second;
    } else if (size_t comma = t.find(", "); comma != std::string::npos && t.find(", ", comma + 2) == std::string::npos &&
                                            !isSentence(t)) {
      award.title = std::string(trimJunk(cleanHeadingText(t.substr(0, comma))));
      rest = t.substr(comma + 2);
    } else {
      award.title = std::string(trimJunk(cleanHeadingText(t)));
      return;
    }
  }
  if (!award.date) award.date = takeEdgeDate(rest);
  std::string r = cleanHeadingText(rest);
  bool colon = trimSpace(rest).starts_with(':');
  std::string_view v = trimJunk(r);
  for (std::string_view by : {"awarded by ", "by ", "from ", "von ", "par ", "por ", "door "}) {
    if (v.size() > by.size() && equalFoldASCII(v.substr(0, by.size()), by)) v = trimSpace(v.substr(by.size()));
  }
  if (v.empty()) return;
  if (!colon && award.awarder.empty() && base::Fields(v).size() <= 10 && !isSentence(trimSeps(r))) {
    award.awarder = v;
  } else {
    award.summary = joinLines(award.summary, trimSeps(r));
  }
}

}  // namespace md

void parseAwardLine(std::string_view text, AwardEntry& award) {
  fillAward(text, award);
  if (award.title.empty()) award.title = trimJunk(cleanHeadingText(replaceLinks(text, false)));
}

void parseInterestLine(std::string_view text, Interest& interest) {
  std::string t = replaceLinks(text, /*keep_target=*/false);
  Groups<3> m;
  if (find(re().reBoldPrefix, t, m)) {
    interest.name = cleanHeadingText(m[1]);
    appendKeywords(m[2], interest.keywords);
    return;
  }
  std::string_view v = trimSpace(t);
  size_t colon = v.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon < 40 && colon + 1 < v.size()) {
    interest.name = cleanHeadingText(v.substr(0, colon));
    appendKeywords(v.substr(colon + 1), interest.keywords);
    return;
  }
  interest.name = cleanHeadingText(v);
}

void parseReferenceLine(std::string_view text, Reference& ref) {
  std::string t(trimSpace(text));
  std::string contacts = takeRefereeContacts(t);
  if (!contacts.empty()) ref.contact += (ref.contact.empty() ? "" : ", ") + contacts;
  std::string rest;
  if (auto m = markedTitle(t, /*italic=*/false); m && ref.name.empty() && trimJunk(m->before).empty()) {
    ref.name = std::string(trimJunk(m->title));
    rest = m->after;
  } else if (auto pieces = splitHead(t, {" \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " | ", ", ", ": ", " \xC2\xB7 "});
             pieces && ref.name.empty() && looksLikePersonName(cleanHeadingText(pieces->first))) {
    ref.name = cleanHeadingText(pieces->first);
    rest = pieces->second;
  } else if (ref.name.empty() && !contacts.empty() && looksLikePersonName(cleanHeadingText(trimJunk(t)))) {
    ref.name = cleanHeadingText(trimJunk(t));
  } else {
    rest = t;
  }
  std::string cleaned = cleanHeadingText(rest);
  std::string_view v = trimSeps(cleaned);
  if (!v.empty()) ref.reference = joinLines(ref.reference, v);
}

namespace md {
void fillCustomEntryHead(std::string_view text, CustomEntry& entry);
}  // namespace md

void parseCustomEntryHead(std::string_view text, CustomEntry& entry) {
  fillCustomEntryHead(text, entry);
  // A head that was all date or link ("### 2021") keeps its text as the title.
  if (entry.title.empty()) entry.title = trimJunk(cleanHeadingText(replaceLinks(text, false)));
}

namespace md {

void fillCustomEntryHead(std::string_view text, CustomEntry& entry) {
  Linked linked = pullLinks(text);
  if (entry.url.empty()) entry.url = linked.url;
  std::string t = trimmed(linked.text);
  if (auto d = findDates(t, false); d && d->range) {
    entry.dates = DateRange{d->start, d->finish};
    t = cutSpan(t, d->begin, d->end);
  }
  std::string rest;
  if (auto m = markedTitle(t, /*italic=*/false); m && trimJunk(m->before).empty()) {
    entry.title = std::string(trimJunk(m->title));
    rest = m->after;
  } else {
    if (!entry.dates && !entry.date) entry.date = takeEdgeDate(t);
    if (auto pieces = splitHead(t, {" | ", "|", " \xE2\x80\x94 ", " \xE2\x80\x93 ", " - ", " \xC2\xB7 ", " @ "})) {
      entry.title = std::string(trimJunk(cleanHeadingText(pieces->first)));
      rest = pieces->second;
    } else {
      entry.title = std::string(trimJunk(cleanHeadingText(t)));
      return;
    }
  }
  if (!entry.dates && !entry.date) entry.date = takeEdgeDate(rest);
  // "Venue | Berlin": a last piece that reads as a place is the location.
  if (auto pieces = splitHead(rest, {" | ", "|", " \xC2\xB7 ", " \xE2\x80\x94 ", " \xE2\x80\x93 "});
      pieces && !entry.location && looksLikeLocation(cleanHeadingText(pieces->second))) {
    entry.location = locationFrom(cleanHeadingText(pieces->second));
    rest = pieces->first;
  }
  std::string cleaned = cleanHeadingText(rest);
  std::string_view v = trimJunk(cleaned);
  if (v.empty()) return;
  if (isSentence(trimSeps(cleaned))) {
    entry.summary = joinLines(entry.summary, trimSeps(cleaned));
  } else if (entry.subtitle.empty()) {
    entry.subtitle = v;
  } else {
    entry.summary = joinLines(entry.summary, v);
  }
}

}  // namespace md

}  // namespace quillet::resume
