// The inner parts of the Markdown reader (markdown.h), shared by its files
// and reached by its tests: the line parsers the reader is built from, and
// the helpers (namespace md) they share. Nothing outside the reader and its
// tests includes this header.
#ifndef QUILLET_SRC_RESUME_MARKDOWN_INTERNAL_H_
#define QUILLET_SRC_RESUME_MARKDOWN_INTERNAL_H_

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "src/resume/markdown.h"
#include "src/resume/partial_date.h"
#include "src/resume/resume.h"

namespace quillet::resume {

// The section a "## " heading opens.
enum section : int {
  sectionNone = 0,
  sectionSummary = 1,
  sectionSkills = 2,
  sectionExperience = 3,
  sectionEducation = 4,
  sectionProjects = 5,
  sectionCertifications = 6,
  sectionLanguages = 7,
  // A "Contact" or personal-details section: read like the lines under the
  // name; not a section of the record.
  sectionContact = 8,
  sectionPublications = 9,
  sectionAwards = 10,
  sectionVolunteer = 11,
  sectionInterests = 12,
  sectionReferences = 13,
  // A section of the person's own (a heading the classifier does not know),
  // kept in the record's custom_sections. classifySection never returns it.
  sectionCustom = 14,
};

// The section key used in the section order ("summary", "skills", ...);
// empty for sectionNone.
std::string_view sectionKey(section s);

// The line parsers parseMarkdown is built from. Each takes one line (or the
// text of a heading or bullet) and fills the record passed to it; text that
// fits none of its rules leaves the record as it was.

// Classifies a heading by its lower-cased text: equal to summary, profile or
// about; else containing skill; else volunteering when a volunteer word
// (volunteer, Ehrenamt, ...) comes no later than any experience word
// ("Volunteer Experience", not "Work Experience & Volunteering"); else
// containing experience (or equal to work history or employment),
// education, project, certif, language, in that order; else, on the text
// folded to lower case without accents, the synonyms and other languages'
// words of contact, summary, education, certifications, projects,
// languages, skills, volunteering, publications, awards, interests,
// references and experience, in that order, each at the start of a word.
// sectionNone for any other heading (the parser makes it a custom
// section). Every section but the summary and contact stores `title` as
// its title; the optional ones create their list when it is absent.
section classifySection(std::string_view title, Resume& resume);

// The language a section heading is written in, when its words belong to
// one language only ("Berufserfahrung" → "de", "Expérience professionnelle"
// → "fr", "工作经历" → "zh-Hans"); "" for English words, words several
// languages share ("Profil", "Idiomas") and headings the reader does not know.
std::string_view headingLanguage(std::string_view title);

// Whether every word of a heading is a section word (of any section) or a
// joining word ("and", "&", "selected"): "Honors & Awards" is, "Paper Mill
// Co" is not. Plain-text lines in mixed case head a publications, awards,
// volunteering, interests or references section only when this holds.
bool onlySectionWords(std::string_view title);

// The line under the name: "|"-separated parts, each a mailto link or a bare
// address (the e-mail address), another link (appended to the links), a
// phone number (digits, blanks, ()+.- and more than six characters without
// blanks) or else the location.
void parseContactLine(std::string_view line, Contact& contact);

// The contact details of one line of the contact block, found by pattern
// anywhere in it: e-mail addresses, phone numbers, links (Markdown links
// and bare addresses), and a location where a piece reads as a place (or
// is labelled as one). Returns what is left that is none of these
// ("Senior Engineer"), "|"-joined, or "".
std::string parseContactDetails(std::string_view line, Contact& contact);

// "City", "City, State" or "City, State, Country" (further pieces are
// dropped); replaces any earlier location.
void parseLocation(std::string_view text, Contact& contact);
void parseExpLocation(std::string_view text, Experience& exp);

// A skills bullet's text: "**Category:** a, b" or "**Category**: a, b".
void parseSkillLine(std::string_view text, Skills& skills);

// A line under an experience heading: "**Company** | dates | location",
// "*technologies, ...*" or a "- highlight".
void parseExperienceLine(std::string_view line, Experience& exp);

// An education heading: "Institution — Degree" (the dash may also be an en
// dash or a hyphen between blanks).
void parseEducationH3(std::string_view text, Education& edu);
// The first line under an education heading: "|"-separated parts, each a
// GPA ("GPA: 3.8/4.0"), a date range, a single month-year date or a
// location.
void parseEducationMeta(std::string_view line, Education& edu);
// The other education lines: a "- **Thesis:** Title — [label](url)" bullet
// or a description bullet.
void parseEducationLine(std::string_view line, Education& edu);

// A project heading: "Name" or "Name — [label](url)".
void parseProjectH3(std::string_view text, Project& project);
// A line under a project heading: a date range (anywhere in a plain line; a
// bullet must be the range alone), "*technologies*" or a "- highlight".
void parseProjectLine(std::string_view line, Project& project);

// A certifications bullet's text: "**Name** – Issuer (notes)" or plain
// "Name". The issuer and notes are read from the text after the bold part
// (text before it is not kept). Appends to the list, creating it if absent.
void parseCertificationLine(std::string_view text, Resume& resume);
// A languages bullet's text: "**Name** – Proficiency" or plain "Name".
void parseLanguageLine(std::string_view text, Resume& resume);

// The entries of the listing sections. Each reads one head (a list item's
// text, a line, or an entry heading) into the entry passed to it and fills a
// field only where the text plainly is that thing; what it cannot tell
// apart stays in the title (or, for a sentence, the summary).
//
// A publication: a title in bold or quotes (else the text before a dash or
// bar, else all of it), the authors before it when they read as a list of
// names ("Lovelace, A., Babbage, C. (1843). Title. *Venue*." too), the venue
// after it (in italics where set off so), a date or year at either end of
// those parts, and the address of its first link (a link labelled only
// "PDF", "DOI", ... leaves no text) or bare address or "doi:".
void parsePublicationLine(std::string_view text, Publication& pub);
// An award: "**Title** – Awarder, 2021", "Title, Awarder (2021)", "2019:
// Title"; a longer text after the title is its summary.
void parseAwardLine(std::string_view text, AwardEntry& award);
// An interest: "**Name:** a, b", "Name: a, b" or just "Name".
void parseInterestLine(std::string_view text, Interest& interest);
// A referee: e-mail addresses and phone numbers (also mailto: and tel:
// links) go to the contact; "**Name**, rest" or "Name – rest" (where Name
// reads as a person's name) give the name; the rest is the reference.
void parseReferenceLine(std::string_view text, Reference& ref);
// An entry of a section of the person's own: a date range anywhere (else a
// date at either end), a link's address, "**Title** rest" or "Title | rest"
// (also dashes between blanks and " · "), the rest as the subtitle, and a
// last piece that reads as a place as the location.
void parseCustomEntryHead(std::string_view text, CustomEntry& entry);

// The key of a custom section titled `title`: the title folded to lower case
// without accents, runs of other characters as one "-", starting with a
// letter ("2024 Talks & Panels" is "talks-panels"); "section-N" (N the
// section's number among `taken` plus one) where no ASCII letter is left or
// the word is a built-in key; "-2", "-3", ... appended until no section in
// `taken` has it. Always satisfies IsCustomSectionKey.
std::string customSectionKey(std::string_view title, const Slice<CustomSection>& taken);

namespace md {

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

inline RE2::Options byteOptions() {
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

inline const Patterns& re() {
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

inline bool matches(const RE2& pattern, std::string_view text) {
  return pattern.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// regexp.Split(s, 2) for a pattern that never matches empty: the text before
// and after the first match, or just the text.
inline std::pair<std::string_view, std::optional<std::string_view>> splitOnce(const RE2& pattern, std::string_view s) {
  Groups<1> m;
  if (!find(pattern, s, m)) return {s, std::nullopt};
  size_t at = static_cast<size_t>(m[0].data() - s.data());
  return {s.substr(0, at), s.substr(at + m[0].size())};
}

struct FoundDates {
  size_t begin = 0, end = 0;  // byte span of the dates in the text searched
  PartialDate start;
  std::optional<PartialDate> finish;  // nullopt: ongoing, or not given
  bool range = false;                 // a span ("2019 – 2021", "since 2018"), not one date
};

struct Heading {
  int level = 0;     // 1..6
  std::string text;  // without markup
  std::string raw;   // as written, without the "#" marks
};

// A text with its Markdown links and bare addresses taken out: the first
// address is `url`; a link keeps its text in place unless the text only
// labels it.
struct Linked {
  std::string text;
  std::string url;
};

// The month names of every language the reader knows, as one alternation.
std::string monthAlternation();


struct DatePatterns {
  const RE2::Options opts = byteOptions();
  const std::string months = monthAlternation();
  // One date; with groups, they tell the form: 1 month name, 2 its year;
  // 3 month number, 4 its year; 5 year, 6 month number; 7 year, 8 month
  // (CJK); 9 a bare year. Without groups, for use inside a range.
  static std::string datePattern(const std::string& months, bool groups) {
    std::string g = groups ? "(" : "(?:";
    return "(?:\\b" + g + months + ")\\.?,?(?:\\s*[/-]\\s*|\\s*)(?:de\\s+)?" + g + "\\d{4})\\b" +
           "|\\b" + g + "0?[1-9]|1[0-2])\\s*[/.]\\s*" + g + "\\d{4})\\b" +
           "|\\b" + g + "\\d{4})\\s*[-/.]\\s*" + g + "0[1-9]|1[0-2])\\b" +
           "|" + g + "\\d{4})\\s*\xE5\xB9\xB4\\s*" + g + "\\d{1,2})\\s*\xE6\x9C\x88" +
           "|\\b" + g + "(?:1[5-9]|20)\\d{2})\\b)";
  }
  const std::string date = datePattern(months, true);
  const std::string bare = datePattern(months, false);
  const std::string open_end =
      "(?:present|current(?:ly)?|now|today|ongoing|heute|aktuell|jetzt|derzeit|aujourd'hui|"
      "pr\xC3\xA9sent|present|actuel(?:lement)?|en cours|actualidad|presente|actual(?:mente)?|hoy|atual(?:mente)?|"
      "oggi|in corso|heden|nu|\xE8\x87\xB3\xE4\xBB\x8A|\xE7\x8E\xB0\xE5\x9C\xA8|\xE7\x8F\xBE\xE5\x9C\xA8|\xE4\xBB\x8A)";
  const std::string sep =
      "(?:\\s*(?:\xE2\x80\x93|\xE2\x80\x94|\xE2\x80\x90|\xE2\x88\x92|-{1,2}|~|\xE3\x80\x9C|\xEF\xBD\x9E|\xE8\x87\xB3)\\s*"
      "|\\s+(?:to|till|until|bis|au|\xC3\xA0|a|al|hasta|at\xC3\xA9|ate|tot|fino a)\\s+)";
  const RE2 range{"(?i)(" + bare + ")" + sep + "(" + bare + "|" + open_end + ")", opts};
  const RE2 since{"(?i)\\b(?:since|seit|depuis|desde|dal|sinds)\\s+(" + bare + ")", opts};
  const RE2 single{"(?i)" + date, opts};
  const RE2 one{"(?i)^" + date + "$", opts};
};

struct ContactPatterns {
  const RE2::Options opts = byteOptions();
  const RE2 email{R"(([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}))", opts};
  const RE2 url{R"(((?:https?://|www\.)[^\s<>()\[\]|,;]+|\b(?:[a-z0-9-]+\.)*(?:github|gitlab|linkedin|bitbucket|codeberg|twitter|x|medium|behance|dribbble|stackoverflow)\.com/[^\s<>()\[\]|,;]*))", opts};
  const RE2 phone{R"(((?:\+|00)?\(?\d[\d\s().\-/]{5,}\d))", opts};
  const RE2 html_tag{R"(<[^>]*>)", opts};
};

// markdown_text.cc

std::string_view trimSpace(std::string_view s);
std::string trimmed(std::string_view s);
std::vector<std::string_view> split(std::string_view s, char sep);
bool equalFoldASCII(std::string_view a, std::string_view b);
std::string lowerForKeywords(std::string_view s);
std::string_view trimLeadingDashes(std::string_view s);
void appendPieces(std::string_view list, Slice<std::string>& out);
bool isThematicBreak(std::string_view line);
std::string foldText(std::string_view s);
bool hasWord(std::string_view folded, std::string_view word);
bool hasAnyWord(std::string_view folded, std::initializer_list<std::string_view> words);
std::string replaceAll(std::string_view s, std::initializer_list<std::string_view> from, std::string_view to);
std::string replaceLinks(std::string_view text, bool keep_target);
std::string cleanHeadingText(std::string_view text);
std::optional<Heading> atxHeading(std::string_view line);
bool isUnderline(std::string_view line, char c);
bool isTableDivider(std::string_view line);
// The cells of a table row ("| a | b |" or "a | b"), trimmed, without the
// bold and HTML bits around them.
std::vector<std::string> tableCells(std::string_view line);
std::optional<std::string> boldOnly(std::string_view line);
bool looksLikeName(std::string_view text);
std::string clip(std::string_view s);

// markdown_dates.cc

const DatePatterns& dates();
PartialDate dateFromToken(std::string_view token);
std::optional<FoundDates> findDates(std::string_view text, bool single);
void applyDates(const FoundDates& found, DateRange& range);
std::string without(std::string_view text, size_t begin, size_t end);

// markdown_contact.cc

const ContactPatterns& contactRe();
Location locationFrom(std::string_view text);
bool looksLikeStreet(std::string_view text);
bool addToLocation(Location& kept, const Location& more);
size_t digitCount(std::string_view s);
bool looksLikeLocation(std::string_view text);

// markdown_vocabulary.cc

bool looksLikeJobTitle(std::string_view text);
bool looksLikeDegree(std::string_view text);
bool isCountryName(std::string_view text);
bool isStateCode(std::string_view text);
bool hasStreetWord(std::string_view text);

// What a column of a table holds, told by its head cell.
enum class column {
  none, dates, start, end, company, role, location, degree, school, grade, category, skills, level, language,
  name, issuer, link, description,
};
column columnOf(std::string_view head);

// markdown_entries.cc

std::string cutSpan(std::string_view text, size_t begin, size_t end);
std::optional<std::string_view> listItemText(std::string_view line);
std::string_view trimJunk(std::string_view v);
bool isSentence(std::string_view text);
Linked pullLinks(std::string_view text);
std::optional<PartialDate> takeEdgeDate(std::string& text);
std::vector<std::string> splitAuthors(std::string_view text);
void appendKeywords(std::string_view text, Slice<std::string>& out);
std::string joinLines(std::string_view a, std::string_view b);

// markdown_binary.cc

// What `data` looks like when it is no text a Markdown reader can read ("a
// PNG image", "a PDF document", "a binary file (it holds NUL bytes)"), or
// nullopt for text.
std::optional<std::string> binaryKind(std::string_view data);

}  // namespace md
}  // namespace quillet::resume

#endif  // QUILLET_SRC_RESUME_MARKDOWN_INTERNAL_H_
