// The per-format formatters: escaping, links and the format's own variants
// of the shared rules. The template function maps bind these.
#ifndef QUILLET_SRC_GENERATORS_FORMATTERS_H_
#define QUILLET_SRC_GENERATORS_FORMATTERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/generators/formatter_base.h"

namespace quillet::generators {

class Locale;

// Text with the control characters no format can show taken out: tab, line
// feed and carriage return stay; vertical tab and form feed (what a pasted
// soft line or page break becomes) turn into a blank, so that the words on
// either side stay apart; every other C0 control and DEL is dropped. Bytes
// outside ASCII are copied, so UTF-8 stays intact.
std::string CleanControlCharacters(std::string_view s);

// "March 2021" / "2021" / "" (full English month name).
std::string FormatDateLong(const resume::PartialDate& d);
// "Mar 2021" / "2021" / "".
std::string FormatDateShort(const resume::PartialDate& d);
// Drops one leading "https://", then "http://", then "www.", then one
// trailing "/" (case-sensitive), after trimming.
std::string ExtractDisplayURL(std::string_view url);
// "GitHub", "LinkedIn", "Twitter" or "Website" by substring of the lower-cased URL.
std::string LinkLabel(std::string_view url);
// The text when not empty, else "Full-Time".
std::string EmploymentType(std::string_view s);

class latexFormatter : public baseFormatter {
 public:
  // The ten LaTeX specials, in one pass; control characters as
  // CleanControlCharacters treats them.
  static std::string EscapeText(std::string_view s);
  // A URL for the target argument of \href: characters a URL may not hold
  // (blanks, controls, non-ASCII bytes, braces, backslash, ^ and the like)
  // percent-encoded, then % and # behind a backslash, which is how hyperref
  // takes them even inside another command's argument. ~ _ & $ stay as typed.
  static std::string EscapeURL(std::string_view url);
  static std::string FormatList(const std::vector<std::string>& items);
  static std::string FormatGPA(std::string_view gpa, std::string_view max_gpa);
  static std::string FormatGPAStruct(const std::optional<resume::GPA>& gpa);
  // "Jan 2019 \textendash\ Present".
  static std::string formatDateRangeLaTeX(const resume::PartialDate& start,
                                          const std::optional<resume::PartialDate>& end);
  static std::string FormatDateRange(const resume::DateRange& r);
  // "\href{url}{url}": the target escaped as a URL, the text as text.
  static std::string FormatLink(std::string_view url);
  // "\href{url}{display}".
  static std::string FormatLinkWithDomain(std::string_view url);
  static std::string FormatLocation(const std::optional<resume::Location>& loc);
  // City, Province-or-State, Country as stored, " (Remote)" appended, escaped.
  // `words`, when given, says "(Remote)" in its language.
  static std::string FormatLocationFull(const std::optional<resume::Location>& loc, const Locale* words = nullptr);
  // The escaped Province, else the escaped State.
  static std::string FormatLocationShort(const std::optional<resume::Location>& loc);
  // "03/2021", "2021", "03/15/2021" or "".
  static std::string FormatDateLegal(const resume::PartialDate& d);
  // Every item escaped (not trimmed or filtered); the separator as given.
  static std::string JoinEscaped(std::string_view sep, const std::vector<std::string>& items);
};

class htmlFormatter : public baseFormatter {
 public:
  // < > & ' " as character references, NUL as U+FFFD; other control
  // characters as CleanControlCharacters treats them.
  static std::string EscapeText(std::string_view s);
  // "<a href="url">url</a>" with the URL escaped.
  static std::string FormatLink(std::string_view url);
  static std::string FormatLocation(const std::optional<resume::Location>& loc) {
    return baseFormatter::FormatLocation(loc);
  }
  // "density-… typo-… header-…[ skills-columns]".
  static std::string layoutClass(const std::optional<resume::Layout>& layout);
  // Whether the named section has content.
  static bool hasSection(std::string_view key, const resume::Resume& r);
  static bool containsSection(std::string_view key, const std::vector<std::string>& keys);
};

class markdownFormatter : public baseFormatter {
 public:
  // The text with a backslash before each character that Markdown (with
  // GitHub's tables and strikethrough) could read as syntax where it
  // stands, and before no other: ` * [ ] < | always; _ unless inside a
  // word; & before a character reference's name or #; ! before [; a tilde
  // that could pair with another; a backslash before punctuation; and, at a
  // line's start, # > = and a list's or rule's - + and "1." or "1)". So
  // "4.0", "555-4321" and "it's" stay as written. Control characters as
  // CleanControlCharacters treats them.
  static std::string EscapeText(std::string_view s);
  // "[display](url)", unescaped (control characters taken out).
  static std::string FormatLink(std::string_view url);
  static std::string FormatLocation(const std::optional<resume::Location>& loc) {
    return baseFormatter::FormatLocation(loc);
  }
  static std::string Bold(std::string_view s);
  static std::string Italic(std::string_view s);
};

// Word documents: plain-text one-line summaries (not escaped; templates
// pass them through xmlEscape). The lines with a date or a word print them
// in `loc`'s language (English when null).
class docxFormatter : public baseFormatter {
 public:
  // xmlEscape after CleanControlCharacters, so that a control character
  // becomes a blank or nothing rather than U+FFFD.
  static std::string EscapeText(std::string_view s) { return xmlEscape(CleanControlCharacters(s)); }
  // Location line, e-mail, phone, credentials, link URIs joined with " | ".
  static std::string ContactLine(const resume::Contact& c);
  // "Name — Issuer (Notes)".
  static std::string CertLine(const resume::Certification& c);
  // "Institution, Degree — Jan 2019 – Present".
  static std::string EduHeader(const resume::Education& e, const Locale* loc = nullptr);
  // "Thesis: Title (URI) — highlight; highlight".
  static std::string ThesisLine(const std::optional<resume::Thesis>& t, const Locale* loc = nullptr);
  // "Title — Jan 2019 – Present".
  static std::string ExpTitleLine(const resume::Experience& e, const Locale* loc = nullptr);
  // "Company | Location".
  static std::string ExpCompanyLine(const resume::Experience& e);
  // "Name — Proficiency".
  static std::string LangLine(const resume::Language& l);
};

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_FORMATTERS_H_
