/*
 * Turns resume fields into text for LaTeX, HTML, Markdown and Word. Each escaper walks its input
 * once, byte by byte, and they share one table of control characters, so a pasted page break is
 * handled alike wherever it ends up. Line builders first assemble raw values and then escape the
 * result, or escape each value and join with a separator that is already markup. The Word builders
 * return raw text that still has to pass through EscapeText or xmlEscape. The methods are static
 * and share nothing but constant tables, so calls don't depend on one another.
 */
#include "src/generators/formatters.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "src/generators/locale.h"
#include "src/resume/loader.h"

namespace quillet::generators {

namespace {

// Months count from 1, so 3 reads index 2, "March". The range check keeps the index inside the
// table and gives "" for anything else.
std::string_view monthName(int month) {
  static constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
  if (month < 1 || month > 12) return "";
  return kMonths[month - 1];
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Byte tables of the characters each escaper rewrites, built at compile time.
using ByteSet = std::array<uint8_t, 256>;
// The cast matters: where char is signed, a byte from 0x80 up would be a negative index.
constexpr ByteSet byteSet(std::string_view chars) {
  ByteSet set{};
  for (char c : chars) set[static_cast<unsigned char>(c)] = 1;
  return set;
}
// The escapers stop at control characters as at their specials.
constexpr ByteSet withControls(ByteSet set) {
  // Marks 0x00 to 0x1F without tab, line feed and carriage return; DEL, which lies outside that
  // range, is added after the loop.
  for (int c = 0; c < 0x20; ++c) {
    if (c != '\t' && c != '\n' && c != '\r') set[c] = 1;
  }
  set[0x7F] = 1;
  return set;
}
// Specials and controls share one table so that the LaTeX escaper needs a single lookup per
// ordinary byte. A hit doesn't say which kind it was, so the escaper asks isControl next.
constexpr ByteSet kLaTeXSpecial = withControls(byteSet("\\{}$&%#_~^"));
constexpr ByteSet kControl = withControls(ByteSet{});

// What a control character becomes: a blank for the two that break lines
// or pages, nothing for the others.
void appendForControl(std::string& out, char c) {
  if (c == '\v' || c == '\f') out.push_back(' ');
}

bool isControl(char c) { return kControl[static_cast<unsigned char>(c)] != 0; }

}  // namespace

// Copies the stretch up to the next control character in one go, deals with that character and
// carries on behind it. "a", vertical tab, "b", 0x01, "c" becomes "a bc".
std::string CleanControlCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && !isControl(s[run])) ++run;
    out.append(s, i, run - i);
    // Must come before s[run] is read, since run is one past the last byte when no control
    // character is left.
    if (run == s.size()) break;
    appendForControl(out, s[run]);
    i = run + 1;
  }
  return out;
}

// Only a year precision drops the month; a date with a day still reads as month and year, so
// 2021-03-15 gives "March 2021".
std::string FormatDateLong(const resume::PartialDate& d) {
  if (d.IsZero()) return "";
  base::CivilTime c = d.time.Civil();
  if (d.precision == resume::PrecisionYear) return fmt::format("{:04d}", c.year);
  return fmt::format("{} {:04d}", monthName(c.month), c.year);
}

std::string FormatDateShort(const resume::PartialDate& d) { return baseFormatter::formatPartialDate(d); }

std::string ExtractDisplayURL(std::string_view url) {
  std::string s = TrimSpace(url);
  if (s.empty()) return "";
  // The view points into s, so the result has to be copied into a new string before s goes out of
  // scope.
  std::string_view v = s;
  if (startsWith(v, "https://")) v.remove_prefix(8);
  if (startsWith(v, "http://")) v.remove_prefix(7);
  if (startsWith(v, "www.")) v.remove_prefix(4);
  if (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return std::string(v);
}

// The tests run in order and the first hit wins: an address that holds both "github" and
// "linkedin" is labelled GitHub. The match may lie anywhere, the path included.
std::string LinkLabel(std::string_view url) {
  std::string lower = baseFormatter::Lower(url);
  if (lower.find("github") != std::string::npos) return "GitHub";
  if (lower.find("linkedin") != std::string::npos) return "LinkedIn";
  if (lower.find("twitter") != std::string::npos || lower.find("x.com") != std::string::npos) return "Twitter";
  return "Website";
}

std::string EmploymentType(std::string_view s) { return s.empty() ? "Full-Time" : std::string(s); }

// ---------------------------------------------------------------------------
// LaTeX

std::string latexFormatter::EscapeText(std::string_view s) {
  // One pass is essential: the replacements themselves contain backslashes and braces, which a
  // second pass would escape again.
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    // Copy the run of ordinary bytes in one go; resume text is mostly that.
    size_t run = i;
    while (run < s.size() && kLaTeXSpecial[static_cast<unsigned char>(s[run])] == 0) ++run;
    out.append(s, i, run - i);
    if (run == s.size()) break;
    // Control characters have to be sorted out before the switch, whose default would otherwise
    // put a backslash in front of them.
    if (isControl(s[run])) {
      appendForControl(out, s[run]);
      i = run + 1;
      continue;
    }
    // These three can't be had by a backslash in front, which would mean a line break or an accent
    // in LaTeX. The empty braces end the command name, so that a letter or blank after it is
    // neither read as part of it nor swallowed. The others take the backslash: "R&D" becomes
    // "R\&D".
    switch (s[run]) {
      case '\\': out += "\\textbackslash{}"; break;
      case '~': out += "\\textasciitilde{}"; break;
      case '^': out += "\\textasciicircum{}"; break;
      default: out.push_back('\\'); out.push_back(s[run]);  // { } $ & % # _
    }
    i = run + 1;
  }
  return out;
}

std::string latexFormatter::EscapeURL(std::string_view url) {
  std::string out;
  out.reserve(url.size() + 8);
  // Cleaning comes first, so a vertical tab turns into a blank and then into %20, while most other
  // controls are gone before encoding. Tab and line breaks survive the cleaning and are
  // percent-encoded.
  for (char ch : CleanControlCharacters(url)) {
    unsigned char c = static_cast<unsigned char>(ch);
    // What RFC 3986 allows in a URI as typed, less the characters TeX would
    // read as something else in a way hyperref does not undo.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~:/?[]@!$&'()*+,;=").find(ch) != std::string_view::npos;
    if (plain) {
      // A percent sign already in the address is kept, not encoded again: "%20" comes out as
      // "\%20", the same escape behind a TeX backslash.
      out.push_back(ch);
    } else if (ch == '%' || ch == '#') {
      out.push_back('\\');
      out.push_back(ch);
    } else {
      // Works on single bytes, so a two-byte letter gives two escapes: "é" becomes "\%C3\%A9". The
      // unsigned value keeps each at two hex digits.
      out += fmt::format("\\%{:02X}", c);
    }
  }
  return out;
}

// Filtering runs on the raw items, so trimming sees their real blanks; the separator holds no
// LaTeX special and is added unescaped.
std::string latexFormatter::FormatList(const std::vector<std::string>& items) {
  std::vector<std::string> escaped;
  for (const auto& item : filterStrings(items)) escaped.push_back(EscapeText(item));
  return Join(", ", escaped);
}

// The base class is named on purpose: the unqualified name would find this method again and
// recurse without end.
std::string latexFormatter::FormatGPA(std::string_view gpa, std::string_view max_gpa) {
  return EscapeText(baseFormatter::FormatGPA(gpa, max_gpa));
}

// The call resolves to this class's FormatGPA, so the result is already escaped.
std::string latexFormatter::FormatGPAStruct(const std::optional<resume::GPA>& gpa) {
  return gpa ? FormatGPA(gpa->gpa, gpa->max_gpa) : "";
}

std::string latexFormatter::formatDateRangeLaTeX(const resume::PartialDate& start,
                                                 const std::optional<resume::PartialDate>& end) {
  // The separator is finished LaTeX and must not pass through EscapeText. The backslash and blank
  // at its end keep a space after the dash, since TeX swallows a plain blank behind a command
  // name.
  return formatDateRangeWith(start, end, " \\textendash\\ ");
}

std::string latexFormatter::FormatDateRange(const resume::DateRange& r) { return formatDateRangeLaTeX(r.start, r.end); }

std::string latexFormatter::FormatLink(std::string_view url) {
  std::string t = TrimSpace(url);
  if (t.empty()) return "";
  // An address with a scheme that may not be linked is still printed, but as plain text without
  // \href.
  if (!IsSafeLinkURL(t)) return EscapeText(t);
  return "\\href{" + EscapeURL(WebURL(t)) + "}{" + EscapeText(t) + "}";
}

std::string latexFormatter::FormatLinkWithDomain(std::string_view url) {
  std::string t = TrimSpace(url);
  if (t.empty()) return "";
  if (!IsSafeLinkURL(t)) return EscapeText(ExtractDisplayURL(t));
  return "\\href{" + EscapeURL(WebURL(t)) + "}{" + EscapeText(ExtractDisplayURL(t)) + "}";
}

std::string latexFormatter::FormatLocation(const std::optional<resume::Location>& loc) {
  return baseFormatter::FormatLocation(loc, [](std::string_view s) { return EscapeText(s); });
}

// Unlike FormatLocation, this takes the parts as stored: it doesn't trim them or drop a country
// that repeats the city. A province wins over a state when both are set.
std::string latexFormatter::FormatLocationFull(const std::optional<resume::Location>& loc, const Locale* words) {
  if (!loc) return "";
  std::vector<std::string> parts;
  if (!loc->city.empty()) parts.push_back(loc->city);
  if (!loc->province.empty()) {
    parts.push_back(loc->province);
  } else if (!loc->state.empty()) {
    parts.push_back(loc->state);
  }
  if (!loc->country.empty()) parts.push_back(loc->country);
  std::string line = Join(", ", parts);
  // Added before the escape below, so a translated word is escaped together with the rest of the
  // line.
  if (loc->remote) line += " (" + (words ? words->Label("remote") : std::string("Remote")) + ")";
  return EscapeText(line);
}

std::string latexFormatter::FormatLocationShort(const std::optional<resume::Location>& loc) {
  if (!loc) return "";
  return EscapeText(loc->province.empty() ? loc->state : loc->province);
}

// The default covers full dates as well as any precision not named here, in the order month, day,
// year.
std::string latexFormatter::FormatDateLegal(const resume::PartialDate& d) {
  if (d.IsZero()) return "";
  base::CivilTime c = d.time.Civil();
  switch (d.precision) {
    case resume::PrecisionMonth: return fmt::format("{:02d}/{:04d}", c.month, c.year);
    case resume::PrecisionYear: return fmt::format("{:04d}", c.year);
    default: return fmt::format("{:02d}/{:02d}/{:04d}", c.month, c.day, c.year);
  }
}

// The separator goes in as it is, so callers can pass LaTeX such as a line break. Empty items
// still get their separator.
std::string latexFormatter::JoinEscaped(std::string_view sep, const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out += EscapeText(items[i]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// HTML

std::string htmlFormatter::EscapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above and match neither a special nor a control.
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      // NUL is in the control table too, so without its own case it would fall to the default and
      // be dropped.
      case '\0': out += "\uFFFD"; break;
      default:
        if (isControl(c)) {
          appendForControl(out, c);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string htmlFormatter::FormatLink(std::string_view url) {
  std::string t = TrimSpace(url);
  if (t.empty()) return "";
  std::string e = EscapeText(t);
  return "<a href=\"" + EscapeText(WebURL(t)) + "\">" + e + "</a>";
}

// Only listed values replace the defaults; an unknown one is ignored, so the class string is built
// from fixed words. An absent layout gives "density-standard typo-classic header-centered".
std::string htmlFormatter::layoutClass(const std::optional<resume::Layout>& layout) {
  std::string density = "standard", typography = "classic", header = "centered", columns;
  if (layout) {
    if (layout->density == "compact" || layout->density == "detailed") density = layout->density;
    if (layout->typography == "modern" || layout->typography == "elegant") typography = layout->typography;
    if (layout->header == "split" || layout->header == "minimal") header = layout->header;
    // The blank is part of the value, so that no stray blank ends the class string when there are
    // fewer than two columns.
    if (layout->skill_columns >= 2) columns = " skills-columns";
  }
  return fmt::format("density-{} typo-{} header-{}{}", density, typography, header, columns);
}

// Optional sections are tested for presence before their list is read. A section that exists with
// an empty list counts as having no content.
bool htmlFormatter::hasSection(std::string_view key, const resume::Resume& r) {
  if (key == "summary") return !r.summary.empty();
  if (key == "skills") return !r.skills.categories.empty();
  if (key == "experience") return !r.experience.positions.empty();
  if (key == "education") return !r.education.institutions.empty();
  if (key == "projects") return r.projects && !r.projects->projects.empty();
  if (key == "languages") return r.languages && !r.languages->languages.empty();
  if (key == "certifications") return r.certifications && !r.certifications->items.empty();
  if (key == "volunteer") return r.volunteer && !r.volunteer->items.empty();
  if (key == "publications") return r.publications && !r.publications->items.empty();
  if (key == "awards") return r.awards && !r.awards->items.empty();
  if (key == "interests") return r.interests && !r.interests->items.empty();
  if (key == "references") return r.references && !r.references->items.empty();
  // Reached only for keys not handled above, so a custom section that shares a built-in key is
  // never looked up here. An unknown key gives a null pointer and falls through to false.
  if (const resume::CustomSection* custom = resume::FindCustomSection(r, key)) return !custom->items.empty();
  return false;
}

bool htmlFormatter::containsSection(std::string_view key, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    if (k == key) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Markdown

namespace {

// The cast is required: passing a negative char to the ctype functions is undefined, and UTF-8
// bytes are negative where char is signed.
bool asciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool asciiPunct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// Whether `c`, at `i` of `s`, could start or end Markdown syntax there (so
// that it needs its backslash). Text lands inside a paragraph, a heading, a
// list item or a link's text, so what matters is inline syntax anywhere and
// block syntax at the start of a line.
bool markdownNeedsEscape(std::string_view s, size_t i, bool line_start) {
  const char c = s[i];
  // NUL stands for "no neighbour" at either end of the text, and the tests below rely on that.
  const char next = i + 1 < s.size() ? s[i + 1] : '\0';
  const char prev = i > 0 ? s[i - 1] : '\0';
  switch (c) {
    case '\\':
      // A backslash is an escape only before punctuation (or a line end).
      return next == '\0' || next == '\n' || asciiPunct(next);
    case '`':
    case '*':
    case '[':
    case ']':
    case '<':
      return true;
    case '_':
      // Inside a word an underscore never opens or closes emphasis.
      return !(asciiAlnum(prev) && asciiAlnum(next));
    case '&':
      // Only the start of a character reference: "&amp;", "&#39;".
      return next == '#' || asciiAlnum(next);
    case '!':
      return next == '[';
    // It is enough to break the pair at its first half: in "~5 to ~6" the first tilde finds
    // another one ahead and is escaped, and the second then has nothing to close.
    case '~':
      // Strikethrough (GitHub) needs a pair: "~~" or a tilde that closes.
      return next == '~' || prev == '~' || s.find('~', i + 1) != std::string_view::npos;
    case '|':
      // A pipe could make a line of a table (GitHub).
      return true;
    case '#':
    case '>':
    case '=':
      return line_start;
    case '-':
    // The character after decides: "- item" and "---" are escaped, "-5" and "+47" are not.
    case '+':
      // A list item or a rule or a heading's underline, at a line's start.
      return line_start && (next == '\0' || next == ' ' || next == '\t' || next == c || next == '\n');
    case '.':
    case ')': {
      // "1. " or "1) " at a line's start is an ordered list.
      if (!line_start || prev == '\0') return false;
      // Walks back over the digits to see where the number begins. The check is needed because
      // line_start also stays true across blanks: in "1 2. " the walk stops at the blank before
      // the 2, so this is no list number. "4.0" fails on the character after the dot.
      size_t k = i;
      while (k > 0 && std::isdigit(static_cast<unsigned char>(s[k - 1]))) --k;
      bool digits_from_line_start = k == 0 || s[k - 1] == '\n';
      return digits_from_line_start && k < i && (next == '\0' || next == ' ' || next == '\t' || next == '\n');
    }
    default:
      return false;
  }
}

}  // namespace

std::string markdownFormatter::EscapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  // At a line's start, and within a line's leading digits (an ordered
  // list's number), block syntax counts.
  bool line_start = true;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Control characters leave line_start alone, since they produce a blank or nothing.
    if (isControl(c)) {
      appendForControl(out, c);
      continue;
    }
    if (markdownNeedsEscape(s, i, line_start)) out.push_back('\\');
    out.push_back(c);
    if (c == '\n') {
      line_start = true;
    } else if (c == ' ' || c == '\t') {
      // Up to three blanks still open the line.
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      // Digits keep the line open so that the mark behind them is still tested: in "12) x" the
      // bracket sees line_start as true and the result is "12\) x".
      line_start = false;
    }
  }
  return out;
}

std::string markdownFormatter::FormatLink(std::string_view url) {
  std::string t = CleanControlCharacters(TrimSpace(url));
  if (t.empty()) return "";
  return "[" + ExtractDisplayURL(t) + "](" + WebURL(t) + ")";
}

// Empty text gets no markers, because four stars alone on a line would be read as a horizontal
// rule.
std::string markdownFormatter::Bold(std::string_view s) { return s.empty() ? "" : "**" + std::string(s) + "**"; }
std::string markdownFormatter::Italic(std::string_view s) { return s.empty() ? "" : "*" + std::string(s) + "*"; }

// ---------------------------------------------------------------------------
// Word

namespace {
constexpr std::string_view kEmDashSep = " \u2014 ";
}  // namespace

// Empty fields are skipped before joining, so no separator is left dangling between or after
// parts.
std::string docxFormatter::ContactLine(const resume::Contact& c) {
  std::vector<std::string> parts;
  if (std::string loc = FormatLocation(c.location); !loc.empty()) parts.push_back(std::move(loc));
  for (const std::string* s : {&c.email, &c.phone, &c.credentials}) {
    if (!s->empty()) parts.push_back(*s);
  }
  for (const auto& link : c.links) {
    if (!link.uri.empty()) parts.push_back(link.uri);
  }
  return Join(" | ", parts);
}

std::string docxFormatter::CertLine(const resume::Certification& c) {
  std::string out = c.name;
  if (!c.issuer.empty()) out += std::string(kEmDashSep) + c.issuer;
  if (!c.notes.empty()) out += " (" + c.notes + ")";
  return out;
}

std::string docxFormatter::EduHeader(const resume::Education& e, const Locale* loc) {
  std::string out = e.institution;
  if (!e.degree.name.empty()) out += ", " + e.degree.name;
  // Whichever formatter supplies the range, an empty one adds no dash. The locale, when given,
  // decides both the wording and the form of the dates.
  if (std::string range = loc ? loc->DateRange(e.dates.start, e.dates.end) : FormatDateRange(e.dates); !range.empty()) out += std::string(kEmDashSep) + range;
  return out;
}

std::string docxFormatter::ThesisLine(const std::optional<resume::Thesis>& t, const Locale* loc) {
  if (!t) return "";
  std::string title = TrimSpace(t->title);
  // The title decides: without one, a link or highlights alone print nothing.
  if (title.empty()) return "";
  std::string out = (loc ? loc->LabelColon("thesis") + " " : std::string("Thesis: ")) + title;
  if (std::string uri = TrimSpace(t->link.uri); !uri.empty()) out += " (" + uri + ")";
  // Filtered before the test, so highlights that are all blank don't leave a dash with nothing
  // behind it.
  std::vector<std::string> highlights = filterStrings(t->highlights);
  if (!highlights.empty()) out += std::string(kEmDashSep) + Join("; ", highlights);
  return out;
}

std::string docxFormatter::ExpTitleLine(const resume::Experience& e, const Locale* loc) {
  std::string out = e.title;
  if (std::string range = loc ? loc->DateRange(e.dates.start, e.dates.end) : FormatDateRange(e.dates); !range.empty()) out += std::string(kEmDashSep) + range;
  return out;
}

// The location comes from the shared rule without an escaper, so the line stays raw like the other
// Word lines.
std::string docxFormatter::ExpCompanyLine(const resume::Experience& e) {
  std::vector<std::string> parts;
  if (!e.company.empty()) parts.push_back(e.company);
  if (std::string loc = FormatLocation(e.location); !loc.empty()) parts.push_back(std::move(loc));
  return Join(" | ", parts);
}

std::string docxFormatter::LangLine(const resume::Language& l) {
  // Without a proficiency, the name stands alone rather than ending in a dash.
  if (l.proficiency.empty()) return l.name;
  return l.name + std::string(kEmDashSep) + l.proficiency;
}

}  // namespace quillet::generators
