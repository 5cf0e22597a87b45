#include "src/resume/markdown.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <re2/re2.h>

#include "src/base/unicode.h"
#include "src/base/utf8.h"

namespace quillet::resume {

namespace {

// ---------------------------------------------------------------------------
// Text helpers with Go's strings semantics.

// strings.TrimSpace: Unicode white space at both ends; a malformed byte is
// never space.
std::string_view trimSpace(std::string_view s) { return base::TrimSpaceView(s); }

std::string trimmed(std::string_view s) { return std::string(trimSpace(s)); }

// strings.Split: n separators give n+1 pieces; "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(s.substr(start));
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Lower-cases a heading for keyword tests. Only ASCII letters and the two
// runes whose lower case is ASCII (U+0130 İ and U+212A Kelvin sign) can
// change what an ASCII keyword test sees; other bytes are kept as they are.
std::string lowerForKeywords(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, n] = base::DecodeRune(s);
    if (r == 0x130) {
      out.push_back('i');
    } else if (r == 0x212A) {
      out.push_back('k');
    } else if (n == 1 && r < 0x80) {
      char c = s[0];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
    } else {
      out.append(s.substr(0, n == 0 ? 1 : n));
    }
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out;
}

// strings.TrimLeft(s, "–—-").
std::string_view trimLeadingDashes(std::string_view s) {
  for (;;) {
    if (s.starts_with("-")) {
      s.remove_prefix(1);
    } else if (s.starts_with("\u2013") || s.starts_with("\u2014")) {
      s.remove_prefix(3);
    } else {
      return s;
    }
  }
}

void appendPieces(std::string_view list, Slice<std::string>& out) {
  for (std::string_view piece : split(list, ',')) {
    piece = trimSpace(piece);
    if (!piece.empty()) out.emplace_back(piece);
  }
}

// ---------------------------------------------------------------------------
// Patterns.
//
// The patterns run on bytes (Latin-1 mode) rather than UTF-8 so that text
// with malformed UTF-8 is matched the way Go's regexp matches it, where each
// bad byte is one character: in UTF-8 mode RE2 refuses to match across such
// bytes and a name like "Jos\xE9" would leave the document without an H1.
// Every class here is ASCII or negated ASCII, so on valid UTF-8 the two modes
// find the same spans; the en and em dashes are spelled as their UTF-8 bytes.
// \s and \d are ASCII in both RE2 and Go. One difference remains: Go's (?i)
// would also let U+017F (long s) stand for "s" in "Thesis".

#define QUILLET_DASH R"((?:\xE2\x80[\x93\x94]|-))"

RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  const RE2::Options opts = byteOptions();
  const RE2 reH1{R"(^#\s+(.+)$)", opts};
  const RE2 reH2{R"(^##\s+(.+)$)", opts};
  const RE2 reH3{R"(^###\s+(.+)$)", opts};
  const RE2 reBold{R"(\*\*(.+?)\*\*)", opts};
  const RE2 reItalic{R"(^\*(.+)\*$)", opts};
  const RE2 reLink{R"(\[([^\]]*)\]\(([^)]+)\))", opts};
  const RE2 reMailtoLink{R"(\[([^\]]*)\]\(mailto:([^)]+)\))", opts};
  const RE2 reBullet{R"(^[-*]\s+(.+)$)", opts};
  const RE2 reGPA{R"((?i)GPA:\s*([^\s/]+)\s*/\s*([^\s|]+))", opts};
  const RE2 reDateRange{R"(([A-Za-z]+\.?\s+\d{4})\s*)" QUILLET_DASH R"(\s*([A-Za-z]+\.?\s+\d{4}|Present))", opts};
  const RE2 reDateSingle{R"(^([A-Za-z]+\.?\s+\d{4})$)", opts};
  const RE2 rePhone{R"(^[+]?[\d()\s.-]+$)", opts};
  const RE2 reBoldPrefix{R"(^\*\*(.+?):?\*\*\s*:?\s*(.*)$)", opts};
  const RE2 reDashSplit{R"(\s+)" QUILLET_DASH R"(\s+)", opts};
  const RE2 reThesisLine{R"((?i)^\*\*Thesis:\*\*\s*(.+)$)", opts};
  // A bare address on the contact line, "ada@example.com".
  const RE2 reBareEmail{R"(^[^\s@,]+@[^\s@,]+\.[^\s@,]+$)", opts};
};

#undef QUILLET_DASH

const Patterns& re() {
  static const Patterns patterns;
  return patterns;
}

// A leftmost-first search anywhere in `text`. m[0] is the whole match and
// m[i] the i-th group (empty when it did not take part).
template <size_t N>
using Groups = std::array<std::string_view, N>;

template <size_t N>
bool find(const RE2& pattern, std::string_view text, Groups<N>& m) {
  re2::StringPiece pieces[N];
  if (!pattern.Match(text, 0, text.size(), RE2::UNANCHORED, pieces, static_cast<int>(N))) return false;
  for (size_t i = 0; i < N; ++i) m[i] = std::string_view(pieces[i].data(), pieces[i].size());
  return true;
}

bool matches(const RE2& pattern, std::string_view text) {
  return pattern.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// regexp.Split(s, 2) for a pattern that never matches empty: the text before
// and after the first match, or just the text.
std::pair<std::string_view, std::optional<std::string_view>> splitOnce(const RE2& pattern, std::string_view s) {
  Groups<1> m;
  if (!find(pattern, s, m)) return {s, std::nullopt};
  size_t at = static_cast<size_t>(m[0].data() - s.data());
  return {s.substr(0, at), s.substr(at + m[0].size())};
}

// ---------------------------------------------------------------------------
// Month-year dates, read like Go's time.Parse with reference-date layouts.

constexpr std::string_view kDateFormats[] = {"January 2006", "Jan 2006", "Jan. 2006", "1/2006", "01/2006"};

constexpr std::string_view kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The month whose name `value` begins with, in any letter case.
std::optional<int> lookupMonth(const std::string_view (&names)[12], std::string_view& value) {
  for (int i = 0; i < 12; ++i) {
    std::string_view name = names[i];
    if (value.size() >= name.size() && equalFoldASCII(value.substr(0, name.size()), name)) {
      value.remove_prefix(name.size());
      return i + 1;
    }
  }
  return std::nullopt;
}

// Reads `value` with a layout made of the elements January, Jan, 1, 01 and
// 2006 and literal text. A blank in the layout requires a blank in the value
// (unless the value is used up) and skips any run of blanks in both.
std::optional<base::Time> parseWithLayout(std::string_view layout, std::string_view value) {
  int year = 0, month = 1;
  while (!layout.empty()) {
    if (layout.starts_with("January")) {
      layout.remove_prefix(7);
      auto m = lookupMonth(kLongMonths, value);
      if (!m) return std::nullopt;
      month = *m;
    } else if (layout.starts_with("Jan")) {
      layout.remove_prefix(3);
      auto m = lookupMonth(kShortMonths, value);
      if (!m) return std::nullopt;
      month = *m;
    } else if (layout.starts_with("2006")) {
      layout.remove_prefix(4);
      if (value.size() < 4) return std::nullopt;
      for (size_t i = 0; i < 4; ++i) {
        if (!isDigit(value, i)) return std::nullopt;
      }
      year = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
      value.remove_prefix(4);
    } else if (layout.starts_with("01") || layout.starts_with("1")) {
      bool fixed = layout[0] == '0';
      layout.remove_prefix(fixed ? 2 : 1);
      if (!isDigit(value, 0)) return std::nullopt;
      if (!isDigit(value, 1)) {
        if (fixed) return std::nullopt;
        month = value[0] - '0';
        value.remove_prefix(1);
      } else {
        month = (value[0] - '0') * 10 + (value[1] - '0');
        value.remove_prefix(2);
      }
      if (month < 1 || month > 12) return std::nullopt;
    } else if (layout[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return std::nullopt;
      while (layout.starts_with(' ')) layout.remove_prefix(1);
      while (value.starts_with(' ')) value.remove_prefix(1);
    } else {
      if (value.empty() || value[0] != layout[0]) return std::nullopt;
      layout.remove_prefix(1);
      value.remove_prefix(1);
    }
  }
  if (!value.empty()) return std::nullopt;
  return base::Time::Date(year, month, 1, 0, 0, 0, 0, 0);
}

std::string withoutDots(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '.') out.push_back(c);
  }
  return out;
}

// Start and, unless the range is open ("Present"), end from a date-range
// match; dates that do not parse leave the field as it was.
void applyRange(std::string_view from, std::string_view to, DateRange& dates) {
  if (PartialDate start = parseDate(from); !start.IsZero()) dates.start = start;
  if (!equalFoldASCII(to, "Present")) {
    if (PartialDate end = parseDate(to); !end.IsZero()) dates.end = end;
  }
}

Location locationFrom(std::string_view text) {
  std::vector<std::string_view> pieces = split(text, ',');
  for (auto& p : pieces) p = trimSpace(p);
  Location loc;
  loc.city = pieces[0];
  if (pieces.size() >= 2) loc.state = pieces[1];
  if (pieces.size() >= 3) loc.country = pieces[2];
  return loc;
}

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

bool isThematicBreak(std::string_view line) { return line == "---" || line == "***" || line == "___"; }

// ---------------------------------------------------------------------------
// The document walk.

class Parser {
 public:
  base::Result<MarkdownResume> run(std::string_view data);

 private:
  void readContactAfterName(const std::vector<std::string_view>& lines, size_t& i);
  void startSection(std::string_view title);
  void startEntry(std::string_view title);
  void addLine(std::string_view line);
  void finishSummary();
  void flushExperience();
  void flushEducation();
  void flushProject();

  Resume resume_;
  section current_ = sectionNone;
  std::optional<Experience> experience_;
  std::optional<Education> education_;
  std::optional<Project> project_;
  bool expect_meta_ = false;
  std::vector<std::string> summary_lines_;
  std::vector<std::string> order_;
};

base::Result<MarkdownResume> Parser::run(std::string_view data) {
  const std::vector<std::string_view> lines = split(data, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trimSpace(lines[i]);
    if (isThematicBreak(line)) continue;
    Groups<2> m;
    if (find(re().reH1, line, m)) {
      if (!resume_.contact.name.empty()) continue;
      resume_.contact.name = trimmed(m[1]);
      readContactAfterName(lines, i);
    } else if (find(re().reH2, line, m)) {
      startSection(trimSpace(m[1]));
    } else if (find(re().reH3, line, m)) {
      startEntry(trimSpace(m[1]));
    } else if (line.empty()) {
      if (current_ == sectionSummary) summary_lines_.emplace_back();
    } else {
      addLine(line);
    }
  }
  finishSummary();
  flushExperience();
  flushEducation();
  flushProject();
  if (resume_.contact.name.empty()) {
    return base::Fail(base::Error("markdown parse error: no H1 heading found for contact name"));
  }
  return MarkdownResume{std::move(resume_), std::move(order_)};
}

// The first non-blank line under the name is its contact line. A thematic
// break there means there is none and is consumed. A heading there also
// means there is none, but it is left in place so that its section is read.
void Parser::readContactAfterName(const std::vector<std::string_view>& lines, size_t& i) {
  size_t j = i + 1;
  while (j < lines.size() && trimSpace(lines[j]).empty()) ++j;
  if (j == lines.size()) return;
  std::string_view next = trimSpace(lines[j]);
  if (matches(re().reH1, next) || matches(re().reH2, next) || matches(re().reH3, next)) return;
  if (!isThematicBreak(next)) parseContactLine(next, resume_.contact);
  i = j;
}

void Parser::startSection(std::string_view title) {
  flushExperience();
  flushEducation();
  flushProject();
  finishSummary();
  current_ = classifySection(title, resume_);
  if (current_ != sectionNone) order_.emplace_back(sectionKey(current_));
  expect_meta_ = false;
}

void Parser::startEntry(std::string_view title) {
  switch (current_) {
    case sectionExperience:
      flushExperience();
      experience_.emplace();
      experience_->title = title;
      break;
    case sectionEducation:
      flushEducation();
      education_.emplace();
      parseEducationH3(title, *education_);
      expect_meta_ = true;
      break;
    case sectionProjects:
      flushProject();
      project_.emplace();
      parseProjectH3(title, *project_);
      break;
    default:
      break;
  }
}

void Parser::addLine(std::string_view line) {
  Groups<2> m;
  switch (current_) {
    case sectionSummary:
      summary_lines_.emplace_back(line);
      break;
    case sectionSkills:
      if (find(re().reBullet, line, m)) parseSkillLine(m[1], resume_.skills);
      break;
    case sectionExperience:
      if (experience_) parseExperienceLine(line, *experience_);
      break;
    case sectionEducation:
      if (!education_) break;
      if (expect_meta_ && !line.starts_with('-')) {
        parseEducationMeta(line, *education_);
        expect_meta_ = false;
      } else {
        parseEducationLine(line, *education_);
      }
      break;
    case sectionProjects:
      if (project_) parseProjectLine(line, *project_);
      break;
    case sectionCertifications:
      if (find(re().reBullet, line, m)) parseCertificationLine(m[1], resume_);
      break;
    case sectionLanguages:
      if (find(re().reBullet, line, m)) parseLanguageLine(m[1], resume_);
      break;
    case sectionNone:
      break;
  }
}

void Parser::finishSummary() {
  if (current_ != sectionSummary || summary_lines_.empty()) return;
  std::string joined;
  for (size_t k = 0; k < summary_lines_.size(); ++k) {
    if (k > 0) joined.push_back('\n');
    joined += summary_lines_[k];
  }
  resume_.summary = trimmed(joined);
  summary_lines_.clear();
}

void Parser::flushExperience() {
  if (!experience_) return;
  resume_.experience.positions.push_back(std::move(*experience_));
  experience_.reset();
}

void Parser::flushEducation() {
  if (!education_) return;
  resume_.education.institutions.push_back(std::move(*education_));
  education_.reset();
}

void Parser::flushProject() {
  if (!project_) return;
  if (!resume_.projects) resume_.projects.emplace();
  resume_.projects->projects.push_back(std::move(*project_));
  project_.reset();
}

}  // namespace

base::Result<MarkdownResume> parseMarkdown(std::string_view data) { return Parser().run(data); }

std::string_view sectionKey(section s) {
  switch (s) {
    case sectionSummary: return "summary";
    case sectionSkills: return "skills";
    case sectionExperience: return "experience";
    case sectionEducation: return "education";
    case sectionProjects: return "projects";
    case sectionCertifications: return "certifications";
    case sectionLanguages: return "languages";
    case sectionNone: break;
  }
  return {};
}

section classifySection(std::string_view title, Resume& resume) {
  const std::string lower = lowerForKeywords(title);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (lower == "summary" || lower == "profile" || lower == "about") return sectionSummary;
  if (has("skill")) {
    resume.skills.title = title;
    return sectionSkills;
  }
  if (has("experience") || lower == "work history" || lower == "employment") {
    resume.experience.title = title;
    return sectionExperience;
  }
  if (has("education")) {
    resume.education.title = title;
    return sectionEducation;
  }
  if (has("project")) {
    if (!resume.projects) resume.projects.emplace();
    resume.projects->title = title;
    return sectionProjects;
  }
  if (has("certif")) {
    if (!resume.certifications) resume.certifications.emplace();
    resume.certifications->title = title;
    return sectionCertifications;
  }
  if (has("language")) {
    if (!resume.languages) resume.languages.emplace();
    resume.languages->title = title;
    return sectionLanguages;
  }
  return sectionNone;
}

void parseContactLine(std::string_view line, Contact& contact) {
  for (std::string_view part : split(line, '|')) {
    part = trimSpace(part);
    if (part.empty()) continue;
    Groups<3> m;
    if (find(re().reMailtoLink, part, m)) {
      contact.email = trimmed(m[2]);
    } else if (find(re().reLink, part, m)) {
      contact.links.push_back(Link{trimmed(m[2]), trimmed(m[1])});
    } else if (matches(re().reBareEmail, part)) {
      contact.email = part;
    } else {
      std::string compact;
      for (char c : part) {
        if (c != ' ') compact.push_back(c);
      }
      if (compact.size() > 6 && matches(re().rePhone, compact)) {
        contact.phone = part;
      } else {
        parseLocation(part, contact);
      }
    }
  }
}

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
    std::vector<std::string_view> parts = split(line, '|');
    if (find(re().reBold, parts[0], m)) exp.company = trimmed(m[1]);
    for (size_t k = 1; k < parts.size(); ++k) {
      std::string_view part = trimSpace(parts[k]);
      // An empty part ("**Acme** | 2020 |") says nothing; read as a location
      // it would replace a real one with an empty city.
      if (part.empty()) continue;
      if (find(re().reDateRange, part, m)) {
        applyRange(m[1], m[2], exp.dates);
      } else if (matches(re().reDateSingle, part)) {
        if (PartialDate start = parseDate(part); !start.IsZero()) exp.dates.start = start;
      } else {
        parseExpLocation(part, exp);
      }
    }
  } else if (find(re().reItalic, line, m)) {
    appendPieces(m[1], exp.technologies);
  } else if (find(re().reBullet, line, m)) {
    exp.highlights.push_back(trimmed(m[1]));
  }
}

void parseEducationH3(std::string_view text, Education& edu) {
  auto [institution, degree] = splitOnce(re().reDashSplit, text);
  edu.institution = trimmed(institution);
  if (degree) edu.degree.name = trimmed(*degree);
}

void parseEducationMeta(std::string_view line, Education& edu) {
  for (std::string_view part : split(line, '|')) {
    part = trimSpace(part);
    Groups<3> m;
    if (find(re().reGPA, part, m)) {
      edu.gpa = GPA{trimmed(m[1]), trimmed(m[2])};
    } else if (find(re().reDateRange, part, m)) {
      applyRange(m[1], m[2], edu.dates);
    } else if (matches(re().reDateSingle, part)) {
      if (PartialDate start = parseDate(part); !start.IsZero()) edu.dates.start = start;
    } else if (part.find(',') != std::string_view::npos ||
               (!part.empty() && part.find_first_of("0123456789") == std::string_view::npos)) {
      edu.location = locationFrom(part);
    }
  }
}

void parseEducationLine(std::string_view line, Education& edu) {
  Groups<3> m;
  if (!find(re().reBullet, trimSpace(line), m)) return;
  std::string_view text = trimSpace(m[1]);
  if (find(re().reThesisLine, text, m)) {
    Thesis thesis;
    auto [title, rest] = splitOnce(re().reDashSplit, m[1]);
    thesis.title = trimmed(title);
    if (rest && find(re().reLink, *rest, m)) thesis.link = Link{trimmed(m[2]), trimmed(m[1])};
    edu.thesis = std::move(thesis);
  } else {
    edu.degree.descriptions.emplace_back(text);
  }
}

void parseProjectH3(std::string_view text, Project& project) {
  auto [name, rest] = splitOnce(re().reDashSplit, text);
  project.name = trimmed(name);
  Groups<3> m;
  if (rest && find(re().reLink, *rest, m)) project.link = Link{trimmed(m[2]), trimmed(m[1])};
}

void parseProjectLine(std::string_view line, Project& project) {
  line = trimSpace(line);
  Groups<3> m;
  // A bullet that mentions a range ("- Grew from Jan 2020 - Mar 2021") is a
  // highlight; only a bullet that is nothing but the range gives the dates.
  Groups<2> bullet;
  bool is_bullet = find(re().reBullet, line, bullet);
  if (find(re().reDateRange, line, m) && (!is_bullet || m[0] == trimSpace(bullet[1]))) {
    PartialDate start = parseDate(m[1]);
    if (start.IsZero()) return;
    DateRange dates{start, std::nullopt};
    if (!equalFoldASCII(m[2], "Present")) {
      if (PartialDate end = parseDate(m[2]); !end.IsZero()) dates.end = end;
    }
    project.dates = dates;
  } else if (find(re().reItalic, line, m)) {
    appendPieces(m[1], project.technologies);
  } else if (is_bullet) {
    project.highlights.push_back(trimmed(bullet[1]));
  }
}

void parseCertificationLine(std::string_view text, Resume& resume) {
  if (!resume.certifications) resume.certifications.emplace();
  Certification cert;
  if (auto item = boldItem(text)) {
    cert.name = std::move(item->name);
    std::string_view rest = item->rest;
    if (rest.ends_with(')')) {
      if (size_t open = rest.rfind('('); open != std::string_view::npos) {
        cert.notes = trimmed(rest.substr(open + 1, rest.size() - 1 - (open + 1)));
        rest = trimSpace(rest.substr(0, open));
      }
    }
    cert.issuer = trimmed(rest);
  } else {
    cert.name = trimmed(text);
  }
  resume.certifications->items.push_back(std::move(cert));
}

void parseLanguageLine(std::string_view text, Resume& resume) {
  if (!resume.languages) resume.languages.emplace();
  Language lang;
  if (auto item = boldItem(text)) {
    lang.name = std::move(item->name);
    lang.proficiency = item->rest;
  } else {
    lang.name = trimmed(text);
  }
  resume.languages->languages.push_back(std::move(lang));
}

PartialDate parseDate(std::string_view text) {
  const std::string value = withoutDots(trimSpace(text));
  for (std::string_view format : kDateFormats) {
    if (auto t = parseWithLayout(withoutDots(format), value)) return PartialDate{*t, PrecisionMonth};
  }
  return PartialDate{};
}

}  // namespace quillet::resume
