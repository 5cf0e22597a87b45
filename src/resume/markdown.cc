#include "src/resume/markdown_internal.h"

#include <algorithm>
#include <deque>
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

using namespace md;

namespace {

// ---------------------------------------------------------------------------
// The document walk.

// One line of the document after the first pass.
struct Line {
  std::string_view text;  // trimmed
  size_t indent = 0;      // blanks before the text (a nested list item has some)
  std::optional<Heading> heading;
  bool skip = false;      // an underline, a table divider, front matter
};

class Parser {
 public:
  base::Result<MarkdownResume> run(std::string_view data);

 private:
  void frontMatter(std::vector<Line>& lines);
  size_t findName(const std::vector<Line>& lines);
  void readContactBlock(const std::vector<Line>& lines, size_t& i);
  void contactLine(std::string_view line, size_t number);
  void startSection(std::string_view title, int level, size_t number, std::string_view raw);
  void startEntry(std::string_view title, const std::vector<Line>& lines, size_t i);
  void startExperienceFromHead(std::string_view head, const std::vector<Line>& lines, size_t i, bool heading);
  void addLine(std::string_view line, size_t number);
  void addSkillText(std::string_view text);
  void readTable(const std::vector<Line>& lines, size_t& i);
  void tableRow(const std::vector<column>& cols, const std::vector<std::string>& cells, size_t number);
  void finishSummary();
  void flushExperience();
  void flushEducation();
  void flushProject();
  void flushEntries();
  void addEntryLine(std::string_view line, size_t number);
  void entryDetail(std::string_view line, bool item);
  bool entryOpen() const {
    return publication_ || award_ || interest_ || reference_ || custom_entry_;
  }
  void openEntry(std::string_view head, bool headed);
  void unplaced(size_t number, std::string_view text, std::string_view why) {
    out_unplaced_.push_back(fmt::format("line {} {}: {}", number, clip(text), why));
  }

  Resume resume_;
  // The section headings written in each language other than English
  // (headingLanguage): the document's language when one clearly leads.
  std::vector<std::pair<std::string_view, int>> heading_languages_;
  section current_ = sectionNone;
  int section_level_ = 2;
  std::optional<Experience> experience_;
  int experience_lines_ = 0;  // lines read since the open position's head
  std::optional<Education> education_;
  std::optional<Project> project_;
  bool expect_meta_ = false;
  std::vector<std::string> summary_lines_;
  std::vector<std::string> block_paragraph_;  // long lines of the contact block
  bool summary_section_seen_ = false;
  std::string skill_category_;  // a category heading inside the skills section
  std::vector<std::string> order_;
  std::vector<std::string> out_unplaced_;
  std::string front_name_;
  // The entry of a listing section being read: its kind follows current_.
  std::optional<Publication> publication_;
  std::optional<AwardEntry> award_;
  std::optional<Interest> interest_;
  std::optional<Reference> reference_;
  std::optional<CustomEntry> custom_entry_;
  // Whether the open entry was headed (an entry heading or a bold line of its
  // own), so that the lines under it are its details; and how many it has.
  bool entry_headed_ = false;
  int entry_lines_ = 0;
  // The custom section being read, when current_ is sectionCustom.
  size_t custom_index_ = 0;
  // Whether the open position belongs to the volunteer section.
  bool experience_volunteer_ = false;
  const std::vector<Line>* lines_ = nullptr;
  // The head cells of the table being read.
  std::vector<std::string> table_head_;
  // Lines the first pass rewrote (a glyph bullet as "- "); a deque keeps
  // the views into them valid.
  std::deque<std::string> owned_;
  // Whether the current section gives its entries headings of their own;
  // when it does not, a plain line can head an entry.
  bool entry_headings_ = false;
};

void Parser::frontMatter(std::vector<Line>& lines) {
  if (lines.empty() || lines[0].text != "---") return;
  size_t close = 0;
  for (size_t k = 1; k < lines.size() && k < 80; ++k) {
    if (lines[k].text == "---" || lines[k].text == "...") {
      close = k;
      break;
    }
  }
  if (close == 0) return;
  for (size_t k = 0; k <= close; ++k) {
    lines[k].skip = true;
    lines[k].heading.reset();
  }
  for (size_t k = 1; k < close; ++k) {
    std::string_view t = lines[k].text;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = lowerForKeywords(trimSpace(t.substr(0, colon)));
    std::string value = trimmed(t.substr(colon + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) continue;
    Contact& c = resume_.contact;
    if (key == "name" || key == "author" || key == "fullname" || key == "full_name") {
      front_name_ = value;
    } else if (key == "email" || key == "e-mail" || key == "mail") {
      c.email = value;
    } else if (key == "phone" || key == "tel" || key == "telephone" || key == "mobile") {
      c.phone = value;
    } else if (key == "location" || key == "city" || key == "address") {
      parseLocation(value, c);
    } else if (key == "website" || key == "url" || key == "homepage" || key == "github" || key == "linkedin" ||
               key == "gitlab" || key == "twitter") {
      std::string label = key == "github" ? "GitHub" : key == "linkedin" ? "LinkedIn" : key == "gitlab" ? "GitLab"
                          : key == "twitter" ? "Twitter" : "";
      if (value.find('.') == std::string::npos && !label.empty()) {
        value = std::string(key == "linkedin" ? "https://www.linkedin.com/in/" : "https://" + key + ".com/") + value;
      }
      c.links.push_back(Link{value, label});
    } else if (key == "summary" || key == "about") {
      resume_.summary = value;
    } else if (key != "title" && key != "layout" && key != "lang" && key != "date") {
      unplaced(k + 1, t, "front matter key not recognised");
    }
  }
}

// The line that names the person: the first H1; else the name in front
// matter (kNoLine); else the first heading that opens no section, or a bold
// line, or (for plain text) a line that reads as a name, before the first
// section.
constexpr size_t kNoLine = static_cast<size_t>(-1);
constexpr size_t kFrontName = static_cast<size_t>(-2);

// "Resume", "Curriculum Vitae", "Lebenslauf": a title over the document,
// not the person's name.
bool isDocumentTitle(std::string_view text) {
  std::string f = foldText(text);
  for (std::string_view t : {"resume", "cv", "c.v.", "curriculum vitae", "curriculum", "lebenslauf", "my resume",
                             "curriculo", "hoja de vida", "\xE7\xAE\x80\xE5\x8E\x86" /* 简历 */,
                             "\xE5\xB1\xA5\xE6\xAD\xB4\xE6\x9B\xB8" /* 履歴書 */}) {
    if (f == t) return true;
  }
  return false;
}

size_t Parser::findName(const std::vector<Line>& lines) {
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].heading && lines[k].heading->level == 1 && !isDocumentTitle(lines[k].heading->text)) return k;
  }
  if (!front_name_.empty()) return kFrontName;
  Resume scratch;
  for (size_t k = 0; k < lines.size(); ++k) {
    const Line& l = lines[k];
    if (l.skip || l.text.empty() || isThematicBreak(l.text)) continue;
    if (l.heading) {
      if (isDocumentTitle(l.heading->text)) continue;
      if (classifySection(l.heading->text, scratch) != sectionNone) return kNoLine;
      return k;
    }
    if (boldOnly(l.text)) return k;
    // Plain text: the first line, when it reads as a name.
    if (classifySection(cleanHeadingText(l.text), scratch) != sectionNone) return kNoLine;
    return looksLikeName(l.text) ? k : kNoLine;
  }
  return kNoLine;
}

base::Result<MarkdownResume> Parser::run(std::string_view data) {
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  const std::vector<std::string_view> raw = split(data, '\n');
  std::vector<Line> lines(raw.size());
  for (size_t k = 0; k < raw.size(); ++k) {
    lines[k].text = trimSpace(raw[k]);
    while (lines[k].indent < raw[k].size() && (raw[k][lines[k].indent] == ' ' || raw[k][lines[k].indent] == '\t')) {
      ++lines[k].indent;
    }
    if (lines[k].text.starts_with('#')) lines[k].heading = atxHeading(lines[k].text);
    // Bullets typed as glyphs ("• Led the migration", "▪ ...") or "+" are
    // list items as "- " ones are.
    for (std::string_view glyph : {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA", "\xE2\x80\xA3", "\xE2\x97\x8F",
                                   "\xE2\x97\x8B", "\xE2\x96\xA0", "\xE2\x9E\xA2", "\xEF\x82\xA7", "+"}) {
      std::string_view t = lines[k].text;
      if (!t.starts_with(glyph)) continue;
      std::string_view after = t.substr(glyph.size());
      if (after.empty() || (after[0] != ' ' && after[0] != '\t')) break;
      owned_.push_back("- " + std::string(trimSpace(after)));
      lines[k].text = owned_.back();
      break;
    }
  }
  frontMatter(lines);
  // Setext headings: a text line underlined with "=" (level 1) or "-"
  // (level 2). A line right under the name is its contact line, never a
  // heading, so "London\n---" there stays a contact line and a break.
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    Line& l = lines[k];
    Groups<2> bullet;
    if (l.skip || l.heading || l.text.empty() || isThematicBreak(l.text) || find(re().reBullet, l.text, bullet)) {
      continue;
    }
    std::string_view next = lines[k + 1].text;
    bool eq = isUnderline(next, '=');
    bool dash = isUnderline(next, '-');
    if (!eq && !dash) continue;
    if (dash && k > 0 && lines[k - 1].heading && lines[k - 1].heading->level == 1) continue;
    if (dash && l.text.find('|') != std::string_view::npos) continue;  // a table head
    std::string text = cleanHeadingText(l.text);
    if (text.empty()) continue;
    l.heading = Heading{eq ? 1 : 2, std::move(text), std::string(l.text)};
    lines[k + 1].skip = true;
  }

  // Plain-text resumes mark sections with a line in capitals ("EXPERIENCE"),
  // a section word with a colon ("Skills:"), or, in a text without any
  // Markdown heading, a short line of section words ("Experience").
  bool plain_text = std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.heading.has_value(); });
  for (size_t k = 0; k < lines.size(); ++k) {
    Line& l = lines[k];
    if (l.skip || l.heading || l.text.empty() || l.text.size() > 40) continue;
    Groups<2> bullet;
    if (find(re().reBullet, l.text, bullet)) continue;
    std::string_view t = l.text;
    bool colon = t.ends_with(':');
    bool letters = std::any_of(t.begin(), t.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
    bool capitals = letters && std::none_of(t.begin(), t.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    bool short_line = plain_text && base::Fields(t).size() <= 3 && k > 0 && lines[k - 1].text.empty();
    if (!colon && !capitals && !short_line) continue;
    std::string text = cleanHeadingText(t);
    Resume scratch;
    section kind = text.empty() ? sectionNone : classifySection(text, scratch);
    if (kind == sectionNone) continue;
    // A short line in mixed case that names one of the listing sections
    // must be nothing but section words: "Honors & Awards" heads a section,
    // "Paper Mill Co" (an employer) or "Volunteer Coordinator" does not.
    if (!colon && !capitals && kind >= sectionPublications && !onlySectionWords(text)) continue;
    l.heading = Heading{2, text, text};
  }

  lines_ = &lines;
  size_t name_at = findName(lines);
  if (name_at == kNoLine) {
    // Without a heading that names the person, a labelled line does:
    // "Name: Jonas Becker" in a block of personal details.
    for (const Line& l : lines) {
      if (l.skip || l.heading || l.text.empty() || l.text.find(':') == std::string_view::npos) continue;
      Contact scratch;
      (void)parseContactDetails(l.text, scratch);
      if (!scratch.name.empty()) {
        front_name_ = scratch.name;
        name_at = kFrontName;
        break;
      }
    }
  }
  if (name_at == kFrontName) resume_.contact.name = front_name_;
  bool block_after_front = name_at == kFrontName;

  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    std::string_view line = l.text;
    if (l.skip || isThematicBreak(line)) continue;
    if (l.heading && l.heading->level == 1 && i < name_at && name_at != kNoLine && name_at != kFrontName &&
        isDocumentTitle(l.heading->text)) {
      continue;
    }
    if (i == name_at) {
      resume_.contact.name = l.heading ? l.heading->text : boldOnly(line) ? *boldOnly(line) : trimmed(line);
      readContactBlock(lines, i);
      continue;
    }
    if (block_after_front && !line.empty()) {
      // With the name in front matter, the lines before the first heading
      // are the contact block.
      block_after_front = false;
      if (!l.heading) {
        size_t before = i - 1;
        readContactBlock(lines, before);
        i = before;
        continue;
      }
    }
    // "## Curriculum Vitae" under the name is a title over the document,
    // not a section of the person's own.
    if (l.heading && current_ == sectionNone && isDocumentTitle(l.heading->text)) continue;
    if (l.heading) {
      const Heading& h = *l.heading;
      Resume scratch;
      section s = classifySection(h.text, scratch);
      // A heading no deeper than the one that opened the current section
      // opens a section; a deeper one is an entry, unless it names a
      // section at level two or outside any section.
      bool deeper = h.level > section_level_;
      if (!deeper || (s != sectionNone && (h.level <= 2 || current_ == sectionNone))) {
        startSection(h.text, h.level, i + 1, line);
      } else if (current_ == sectionNone) {
        unplaced(i + 1, line, "heading outside any section");
      } else {
        bool plain = current_ == sectionExperience || current_ == sectionVolunteer || current_ == sectionSkills;
        startEntry(plain ? h.text : h.raw, lines, i);
      }
    } else if (line.empty()) {
      if (current_ == sectionSummary) summary_lines_.emplace_back();
    } else if (line.starts_with('|') && i + 1 < lines.size() && isTableDivider(lines[i + 1].text) &&
               current_ != sectionNone && current_ != sectionContact) {
      readTable(lines, i);
    } else if (!isTableDivider(line)) {
      addLine(line, i + 1);
    }
  }
  finishSummary();
  flushExperience();
  flushEducation();
  flushProject();
  flushEntries();
  if (resume_.summary.empty() && !summary_section_seen_ && !block_paragraph_.empty()) {
    std::string joined;
    for (const auto& p : block_paragraph_) joined += (joined.empty() ? "" : "\n") + p;
    resume_.summary = joined;
  }
  if (resume_.contact.name.empty()) {
    return base::Fail(base::Error("markdown parse error: no H1 heading found for contact name"));
  }
  // Two or more headings in one language, more than in any other, make it
  // the resume's: its dates, titles and labels then print in that language.
  std::string_view lead;
  int lead_count = 0;
  bool tie = false;
  for (const auto& [lang, count] : heading_languages_) {
    if (count > lead_count) {
      lead = lang;
      lead_count = count;
      tie = false;
    } else if (count == lead_count) {
      tie = true;
    }
  }
  if (lead_count >= 2 && !tie) (void)SetLayoutLocale(resume_, lead);
  return MarkdownResume{std::move(resume_), std::move(order_), std::move(out_unplaced_)};
}

// Every line from the name to the first heading holds contact details.
void Parser::readContactBlock(const std::vector<Line>& lines, size_t& i) {
  size_t j = i + 1;
  for (; j < lines.size(); ++j) {
    const Line& l = lines[j];
    if (l.heading) break;
    if (l.skip || l.text.empty() || isThematicBreak(l.text) || isTableDivider(l.text)) continue;
    contactLine(l.text, j + 1);
  }
  i = j - 1;
}

void Parser::contactLine(std::string_view line, size_t number) {
  Groups<2> bullet;
  if (find(re().reBullet, line, bullet)) line = trimSpace(bullet[1]);
  // A row of a two-column table of details: "| Telefon | +49 30 5550 |"
  // reads as "Telefon: +49 30 5550".
  std::string labelled;
  if (line.starts_with('|')) {
    std::vector<std::string> cells = tableCells(line);
    std::erase_if(cells, [](const std::string& c) { return c.empty(); });
    if (cells.empty()) return;  // the empty head of such a table
    if (cells.size() == 2 && cells[0].size() <= 32 && cells[0].find(':') == std::string::npos &&
        cells[0].find('@') == std::string::npos && digitCount(cells[0]) == 0) {
      labelled = cells[0] + ": " + cells[1];
      line = labelled;
    }
  }
  std::string before_email = resume_.contact.email, before_phone = resume_.contact.phone;
  size_t before_links = resume_.contact.links.size();
  bool before_location = resume_.contact.location.has_value();
  std::optional<Location> kept = resume_.contact.location;
  std::string rest = parseContactDetails(line, resume_.contact);
  Contact& c = resume_.contact;
  // The first line that gives a place gives the place; a later one adds to
  // it (the city line under a street line) or, naming another place (a
  // second office, a city in a sentence), is reported.
  bool second = false;
  if (before_location) {
    std::optional<Location> now = c.location;
    c.location = kept;
    if (now && !(now->city == kept->city && now->address == kept->address && now->state == kept->state &&
                 now->country == kept->country && now->postal_code == kept->postal_code)) {
      second = !addToLocation(*c.location, *now);
    }
  }
  // The same holds for the phone number and the e-mail address: the first
  // stays, another is reported rather than replacing it silently.
  if (!before_phone.empty() && c.phone != before_phone) {
    c.phone = before_phone;
    second = true;
  }
  if (!before_email.empty() && c.email != before_email) {
    c.email = before_email;
    second = true;
  }
  bool found = c.email != before_email || c.phone != before_phone || c.links.size() != before_links ||
               c.location.has_value() != before_location;
  rest = base::TrimSpace(rest);
  // "Software Engineer" under the name: the headline.
  if (!rest.empty() && c.headline.empty() && !found && rest.find('|') == std::string::npos && rest.size() <= 80 &&
      looksLikeJobTitle(rest) && base::Fields(rest).size() <= 8) {
    c.headline = rest;
    return;
  }
  if (second) {
    unplaced(number, line, "a second contact detail of a kind already given");
    return;
  }
  if (rest.empty()) return;
  if (base::Fields(rest).size() >= 8) {
    block_paragraph_.push_back(rest);
    return;
  }
  if (!found || !rest.empty()) unplaced(number, rest, "not a contact detail");
}

void Parser::startSection(std::string_view title, int level, size_t number, std::string_view raw) {
  flushExperience();
  flushEducation();
  flushProject();
  finishSummary();
  flushEntries();
  current_ = classifySection(title, resume_);
  if (std::string_view lang = headingLanguage(title); !lang.empty()) {
    auto seen = std::find_if(heading_languages_.begin(), heading_languages_.end(),
                             [&](const auto& l) { return l.first == lang; });
    if (seen == heading_languages_.end()) {
      heading_languages_.emplace_back(lang, 1);
    } else {
      ++seen->second;
    }
  }
  if (current_ == sectionNone) {
    // A section of the person's own: a heading repeated with the same title
    // continues the same section, as a repeated built-in one does.
    current_ = sectionCustom;
    auto& customs = resume_.custom_sections;
    auto same = std::find_if(customs.begin(), customs.end(), [&](const CustomSection& c) { return c.title == title; });
    if (same == customs.end()) {
      CustomSection added;
      added.key = customSectionKey(title, customs);
      added.title = title;
      customs.push_back(std::move(added));
      custom_index_ = customs.size() - 1;
    } else {
      custom_index_ = static_cast<size_t>(same - customs.begin());
    }
  }
  // A recognised section opened by an H1 takes H2 entries.
  section_level_ = current_ != sectionNone && level == 1 ? 1 : std::max(level, 2);
  skill_category_.clear();
  if (current_ == sectionSummary) summary_section_seen_ = true;
  entry_headings_ = false;
  if (lines_) {
    for (size_t k = number; k < lines_->size(); ++k) {
      const auto& h = (*lines_)[k].heading;
      if (!h) continue;
      if (h->level <= section_level_) break;
      entry_headings_ = true;
      break;
    }
  }
  if (current_ == sectionCustom) {
    order_.push_back(resume_.custom_sections[custom_index_].key);
  } else if (current_ != sectionContact) {
    order_.emplace_back(sectionKey(current_));
  }
  expect_meta_ = false;
}

void Parser::startEntry(std::string_view title, const std::vector<Line>& lines, size_t i) {
  switch (current_) {
    case sectionExperience:
    case sectionVolunteer:
      startExperienceFromHead(title, lines, i, true);
      break;
    case sectionPublications:
    case sectionAwards:
    case sectionInterests:
    case sectionReferences:
    case sectionCustom:
      openEntry(title, /*headed=*/true);
      break;
    case sectionEducation: {
      flushEducation();
      education_.emplace();
      std::string head(title);
      if (auto d = findDates(head, true)) {
        applyDates(*d, education_->dates);
        head = without(head, d->begin, d->end);
      }
      parseEducationH3(head, *education_);
      expect_meta_ = true;
      break;
    }
    case sectionProjects: {
      flushProject();
      project_.emplace();
      std::string head(title);
      if (auto d = findDates(head, false)) {
        project_->dates = DateRange{d->start, d->finish};
        head = without(head, d->begin, d->end);
      }
      parseProjectH3(head, *project_);
      break;
    }
    case sectionSkills:
      skill_category_ = title;
      break;
    default:
      unplaced(i + 1, lines[i].text, "heading not placed in this section");
      break;
  }
}

// An entry's head: the heading (or bold line) text with a date range found
// in it or in the next two lines, the rest split into title and company.
void Parser::startExperienceFromHead(std::string_view head_text, const std::vector<Line>& lines, size_t i,
                                     bool heading) {
  flushExperience();
  experience_.emplace();
  experience_lines_ = 0;
  experience_volunteer_ = current_ == sectionVolunteer;
  Experience& e = *experience_;
  // A bold head ("**Acme** Engineer 2017 - 2020") splits where the bold
  // part ends.
  std::string bold_part;
  if (!heading && head_text.starts_with("**")) {
    Groups<2> m;
    if (find(re().reBold, head_text, m)) {
      size_t end = static_cast<size_t>(m[0].data() - head_text.data()) + m[0].size();
      std::string after = trimmed(head_text.substr(end));
      if (!after.empty() && after.find('|') == std::string::npos && !after.starts_with(',') &&
          !after.starts_with("@") && !after.starts_with("(")) {
        bold_part = trimmed(m[1]);
        // "**Data Engineer** — Acme": the dash only separates.
        head_text = trimSpace(trimLeadingDashes(trimSpace(head_text.substr(end))));
      }
    }
  }
  std::string head = cleanHeadingText(head_text);
  if (auto d = findDates(head, true)) {
    applyDates(*d, e.dates);
    head = without(head, d->begin, d->end);
  } else {
    size_t seen = 0;
    for (size_t k = i + 1; k < lines.size() && seen < 2; ++k) {
      if (lines[k].heading) break;
      if (lines[k].text.empty() || lines[k].skip) continue;
      ++seen;
      if (auto d = findDates(lines[k].text, true)) {
        applyDates(*d, e.dates);
        break;
      }
    }
  }
  // Title and company: "Title | Company", "Title at Company", "Title @
  // Company", "Title – Company", "Title - Company".
  std::vector<std::string> pieces;
  std::string_view rest = head;
  static const std::string_view kSplits[] = {"|", " at ", " @ ", "@", " \xE2\x80\x93 ", " \xE2\x80\x94 ", " - ",
                                             " bei ", " chez ", " en ", " presso ", " na ", " \xC2\xB7 ", ", "};
  for (std::string_view sep : kSplits) {
    size_t at = rest.find(sep);
    if (at == std::string_view::npos) continue;
    // A comma splits only a title from its employer ("Staff Engineer, Acme
    // Inc"), never a name like "Acme, Inc.".
    if (sep == ", " && !looksLikeJobTitle(rest.substr(0, at)) && !looksLikeJobTitle(rest.substr(at + 2))) continue;
    pieces.push_back(trimmed(rest.substr(0, at)));
    std::string_view tail = rest.substr(at + sep.size());
    // A third piece after another separator is the place.
    size_t again = std::string_view::npos;
    std::string_view again_sep;
    for (std::string_view sep2 : kSplits) {
      size_t at2 = tail.find(sep2);
      if (at2 != std::string_view::npos && at2 < again) {
        again = at2;
        again_sep = sep2;
      }
    }
    if (again != std::string_view::npos && (sep == "|" || again_sep == "|" || again_sep == sep)) {
      pieces.push_back(trimmed(tail.substr(0, again)));
      pieces.push_back(trimmed(tail.substr(again + again_sep.size())));
    } else {
      pieces.push_back(trimmed(tail));
    }
    break;
  }
  if (!bold_part.empty()) {
    pieces.insert(pieces.begin(), bold_part);
    if (pieces.size() == 1) pieces.push_back(trimmed(head));
  }
  if (pieces.empty()) {
    std::string only = trimmed(head);
    if (heading || looksLikeJobTitle(only)) {
      e.title = only;
    } else {
      e.company = only;
    }
    return;
  }
  // "Senior Engineer, Contoso — Seattle, WA": the dash set off the place.
  if (pieces.size() == 2 && bold_part.empty() && looksLikeLocation(pieces[1]) && !looksLikeJobTitle(pieces[1])) {
    if (size_t comma = pieces[0].find(", "); comma != std::string::npos && looksLikeJobTitle(pieces[0].substr(0, comma))) {
      std::string place = pieces[1];
      pieces = {pieces[0].substr(0, comma), pieces[0].substr(comma + 2), place};
    }
  }
  std::string first = pieces[0], second = pieces.size() > 1 ? pieces[1] : "";
  if (!looksLikeJobTitle(first) && looksLikeJobTitle(second)) std::swap(first, second);
  e.title = first;
  e.company = second;
  if (pieces.size() > 2 && looksLikeLocation(pieces[2])) e.location = locationFrom(pieces[2]);
}

void Parser::addSkillText(std::string_view text) {
  // "Category: a, b" (with or without bold), or a list of items.
  Groups<3> m;
  if (find(re().reBoldPrefix, text, m)) {
    parseSkillLine(text, resume_.skills);
    return;
  }
  std::string_view t = trimSpace(text);
  size_t colon = t.find(':');
  SkillCategory cat;
  std::string_view items = t;
  if (colon != std::string_view::npos && colon < 40 && colon + 1 < t.size()) {
    cat.category = cleanHeadingText(t.substr(0, colon));
    items = t.substr(colon + 1);
  } else {
    cat.category = skill_category_;
  }
  Slice<std::string> parsed;
  std::string normalized = replaceAll(items, {";", "|", "\xE3\x80\x81", "\xEF\xBC\x8C", "\xC2\xB7", "\xE2\x80\xA2"}, ",");
  for (std::string_view piece : split(normalized, ',')) {
    std::string item = cleanHeadingText(piece);
    if (!item.empty()) parsed.push_back(item);
  }
  if (parsed.empty()) return;
  // Items without a category of their own join the last list of the same
  // category, so a plain list stays one list.
  auto& cats = resume_.skills.categories;
  if (!cats.empty() && cats.back().category == cat.category) {
    for (auto& item : parsed) cats.back().items.push_back(std::move(item));
    return;
  }
  cat.items = std::move(parsed);
  cats.push_back(std::move(cat));
}

void Parser::addLine(std::string_view line, size_t number) {
  Groups<2> m;
  switch (current_) {
    case sectionSummary:
      summary_lines_.emplace_back(line);
      break;
    case sectionContact:
      contactLine(line, number);
      break;
    case sectionSkills:
      if (find(re().reBullet, line, m)) {
        addSkillText(m[1]);
      } else if (auto bold = boldOnly(line)) {
        skill_category_ = cleanHeadingText(*bold);
      } else {
        addSkillText(line);
      }
      break;
    case sectionExperience:
    case sectionVolunteer: {
      bool bullet = find(re().reBullet, line, m);
      // A bold line starts a position when none is open or the open one is
      // complete; otherwise it is the company line of the open one.
      auto onlyDates = [&] {
        auto d = findDates(line, true);
        return d && cleanHeadingText(without(line, d->begin, d->end)).empty();
      };
      bool complete = experience_ && ((!experience_->company.empty() && !experience_->title.empty()) ||
                                      !experience_->highlights.empty());
      if (auto bold = boldOnly(line); bold && experience_ && complete && experience_->highlights.empty() &&
                                       !experience_->location && looksLikeLocation(*bold)) {
        experience_->location = locationFrom(*bold);  // "**Berlin**" under a complete head
        break;
      }
      if (!bullet && line.starts_with("**") && (!experience_ || complete) && !onlyDates()) {
        startExperienceFromHead(line, *lines_, number - 1, false);
        break;
      }
      // In plain text a position starts with a line of its own
      // ("Analyst, Evergreen Health") before its dates and bullets.
      bool filled = experience_ && !experience_->title.empty() && !experience_->company.empty() &&
                    !experience_->dates.start.IsZero();
      // The dates the head already found ("Jan 2019 - Present (5 years)")
      // belong to the open position.
      if (auto d = findDates(line, true); d && experience_ && d->start == experience_->dates.start) filled = false;
      if (!entry_headings_ && !bullet && (!experience_ || !experience_->highlights.empty() || filled) &&
          line.size() <= 100 && !line.ends_with('.') && !onlyDates() && base::Fields(line).size() <= 12 &&
          !(experience_ && !experience_->location && looksLikeLocation(line) && !looksLikeJobTitle(line) &&
            line.find(',') != std::string_view::npos)) {
        startExperienceFromHead(line, *lines_, number - 1, false);
        break;
      }
      if (!experience_) {
        unplaced(number, line, "not part of any position");
        break;
      }
      ++experience_lines_;
      Experience& e = *experience_;
      if (line.starts_with("**") || bullet) {
        bool had_company = !e.company.empty();
        parseExperienceLine(line, e);
        // "### Summit Gear, Denver" over "**Operations Manager** · 2016":
        // the heading named the employer and the bold line the role.
        if (!had_company && !e.company.empty() && looksLikeJobTitle(e.company) && !looksLikeJobTitle(e.title)) {
          std::swap(e.company, e.title);
          if (size_t comma = e.company.find(", "); comma != std::string::npos) {
            std::string place = e.company.substr(comma + 2);
            if (looksLikeLocation(place) && !e.location) e.location = locationFrom(place);
            if (looksLikeLocation(place)) e.company = trimmed(e.company.substr(0, comma));
          }
        }
        break;
      }
      // A date line, or an italic or plain line right under the head that
      // names the other half of it.
      if (auto d = findDates(line, true)) {
        applyDates(*d, e.dates);
        std::string rest = cleanHeadingText(without(line, d->begin, d->end));
        std::string_view place = rest;
        if (size_t bar = rest.find('|'); bar != std::string::npos) {
          std::string first = trimmed(rest.substr(0, bar));
          place = trimSpace(std::string_view(rest).substr(bar + 1));
          if (e.company.empty()) {
            e.company = first;
          } else if (e.title.empty()) {
            e.title = first;
          }
        } else if (!rest.empty() && (e.company.empty() || e.title.empty()) && !looksLikeLocation(rest)) {
          (e.company.empty() ? e.company : e.title) = rest;
          place = {};
        }
        if (!place.empty() && looksLikeLocation(place)) e.location = locationFrom(place);
        break;
      }
      Groups<2> it;
      bool italic = find(re().reItalic, line, it) || (line.starts_with('_') && line.ends_with('_') && line.size() > 2);
      std::string inner = cleanHeadingText(line);
      if (experience_lines_ <= 2 && (e.company.empty() || e.title.empty()) && inner.find(',') == std::string::npos &&
          inner.size() <= 80) {
        if (e.title.empty() || (looksLikeJobTitle(inner) && !looksLikeJobTitle(e.title))) {
          if (!e.title.empty()) e.company = e.title;
          e.title = inner;
        } else {
          e.company = inner;
        }
        break;
      }
      if (italic) {
        parseExperienceLine(line, e);
        break;
      }
      if (!e.location && inner.find(',') != std::string::npos && looksLikeLocation(inner)) {
        e.location = locationFrom(inner);
        break;
      }
      if (!e.notes.empty()) e.notes += "\n";
      e.notes += inner;
      break;
    }
    case sectionEducation: {
      // Without entry headings, a bold or plain line that is no list item
      // heads an entry: "**DePaul University** — B.S. Statistics, 2016".
      Groups<2> item;
      bool is_item = find(re().reBullet, line, item);
      bool head = !entry_headings_ && !is_item && line.size() <= 160 &&
                  (!education_ || line.starts_with("**") || (!expect_meta_ && !findDates(line, true)));
      if (head) {
        flushEducation();
        education_.emplace();
        std::string text = replaceAll(line, {"**", "__"}, "");
        if (auto d = findDates(text, true)) {
          applyDates(*d, education_->dates);
          text = without(text, d->begin, d->end);
        }
        parseEducationH3(trimSpace(text), *education_);
        expect_meta_ = true;
        break;
      }
      if (!education_) {
        unplaced(number, line, "not part of any education entry");
        break;
      }
      if (expect_meta_ && !education_->dates.start.IsZero() && !line.starts_with('-') && findDates(line, true) &&
          !entry_headings_) {
        // A second line under a plain head: its degree and dates.
        std::string text(line);
        if (auto d = findDates(text, true)) {
          applyDates(*d, education_->dates);
          text = without(text, d->begin, d->end);
        }
        if (education_->degree.name.empty()) education_->degree.name = cleanHeadingText(text);
        expect_meta_ = false;
        break;
      }
      if (expect_meta_ && !line.starts_with('-') && !entry_headings_ && education_->degree.name.empty() &&
          findDates(line, true)) {
        std::string text(line);
        auto d = findDates(text, true);
        applyDates(*d, education_->dates);
        text = without(text, d->begin, d->end);
        if (!text.empty()) education_->degree.name = cleanHeadingText(text);
        expect_meta_ = false;
        break;
      }
      if (expect_meta_ && !line.starts_with('-')) {
        parseEducationMeta(line, *education_);
        expect_meta_ = false;
      } else {
        parseEducationLine(line, *education_);
      }
      break;
    }
    case sectionProjects: {
      // Without entry headings, each "**Name** — what it is" line or item
      // is a project of its own.
      Groups<2> item;
      std::string_view body = find(re().reBullet, line, item) ? trimSpace(item[1]) : line;
      Groups<2> bold;
      if (!entry_headings_ && body.starts_with("**") && find(re().reBold, body, bold)) {
        flushProject();
        project_.emplace();
        size_t end = static_cast<size_t>(bold[0].data() - body.data()) + bold[0].size();
        std::string rest(body.substr(end));
        project_->name = cleanHeadingText(bold[1]);
        Groups<3> link;
        if (find(re().reLink, rest, link)) project_->link = Link{trimmed(link[2]), trimmed(link[1])};
        rest = replaceLinks(rest, false);
        if (auto d = findDates(rest, false)) {
          project_->dates = DateRange{d->start, d->finish};
          rest = without(rest, d->begin, d->end);
        }
        rest = without(rest, 0, 0);
        if (!rest.empty()) project_->highlights.push_back(rest);
        break;
      }
      // "[tinyqueue](https://…) — a bounded queue": a project named by its
      // link.
      Groups<3> named;
      if (!entry_headings_ && body.starts_with('[') && find(re().reLink, body, named) &&
          named[0].data() == body.data() && !trimSpace(named[1]).empty()) {
        flushProject();
        project_.emplace();
        parseProjectH3(body, *project_);
        break;
      }
      if (project_) {
        parseProjectLine(line, *project_);
      } else {
        unplaced(number, line, "not part of any project");
      }
      break;
    }
    case sectionCertifications:
      if (find(re().reBullet, line, m)) {
        parseCertificationLine(m[1], resume_);
      } else {
        unplaced(number, line, "not a list item");
      }
      break;
    case sectionLanguages:
      if (find(re().reBullet, line, m)) {
        parseLanguageLine(m[1], resume_);
      } else if (std::string listed = replaceAll(line, {" \xC2\xB7 ", " \xE2\x80\xA2 ", ";", " | "}, ",");
                 listed.find(',') != std::string::npos) {
        // "English (native), German (fluent)", "Español: nativo · Inglés: C1".
        for (std::string_view piece : split(listed, ',')) {
          if (!trimSpace(piece).empty()) parseLanguageLine(trimSpace(piece), resume_);
        }
      } else if (std::string_view t = trimSpace(line); t.find('(') != std::string_view::npos || matches(re().reDashSplit, t)) {
        parseLanguageLine(t, resume_);  // one language on a line of its own: "German (native)"
      } else {
        unplaced(number, line, "not a list item");
      }
      break;
    case sectionPublications:
    case sectionAwards:
    case sectionInterests:
    case sectionReferences:
    case sectionCustom:
      addEntryLine(line, number);
      break;
    case sectionNone:
      unplaced(number, line, "outside any section");
      break;
  }
}

// A table in a section: the head cells tell what each column holds, and
// every row is an entry of the section. A table whose head names nothing the
// reader knows is read line by line, as before.
void Parser::readTable(const std::vector<Line>& lines, size_t& i) {
  const size_t head_at = i;
  std::vector<std::string> head = tableCells(lines[head_at].text);
  std::vector<column> cols;
  bool known = false;
  for (const std::string& h : head) {
    cols.push_back(columnOf(h));
    known = known || cols.back() != column::none;
  }
  size_t k = head_at + 2;  // past the divider
  std::vector<std::pair<size_t, std::vector<std::string>>> rows;
  for (; k < lines.size() && !lines[k].heading && lines[k].text.find('|') != std::string_view::npos; ++k) {
    if (isTableDivider(lines[k].text)) continue;
    rows.emplace_back(k + 1, tableCells(lines[k].text));
  }
  i = k - 1;
  if (!known) {
    bool all_empty = std::all_of(head.begin(), head.end(), [](const std::string& h) { return h.empty(); });
    if (current_ == sectionExperience || current_ == sectionVolunteer || current_ == sectionEducation) {
      // Which cell is the employer and which the role, the reader cannot
      // tell without the head: it guesses nothing.
      if (!all_empty) unplaced(head_at + 1, lines[head_at].text, "a table whose columns the reader does not know");
      for (const auto& [number, cells] : rows) {
        unplaced(number, lines[number - 1].text, "a row of a table whose columns the reader does not know");
      }
      return;
    }
    if (!all_empty) rows.insert(rows.begin(), {head_at + 1, head});
    for (auto& [number, cells] : rows) {
      std::erase_if(cells, [](const std::string& c) { return c.empty(); });
      if (cells.empty()) continue;
      std::string joined;
      // Two columns are a name and what it has: "Languages | Go, Rust".
      if (cells.size() == 2 && current_ != sectionExperience && current_ != sectionVolunteer &&
          current_ != sectionEducation) {
        joined = cells[0] + ": " + cells[1];
      } else {
        for (const std::string& c : cells) joined += (joined.empty() ? "" : " | ") + c;
      }
      addLine(joined, number);
    }
    return;
  }
  table_head_ = std::move(head);
  for (const auto& [number, cells] : rows) tableRow(cols, cells, number);
}

void Parser::tableRow(const std::vector<column>& cols, const std::vector<std::string>& cells, size_t number) {
  auto cell = [&](column c) {
    for (size_t k = 0; k < cols.size() && k < cells.size(); ++k) {
      if (cols[k] == c && !cells[k].empty()) return cells[k];
    }
    return std::string();
  };
  // The cells of columns the reader cannot place in the entry.
  auto others = [&](std::initializer_list<column> placed) {
    std::vector<std::string> out;
    for (size_t k = 0; k < cells.size(); ++k) {
      column c = k < cols.size() ? cols[k] : column::none;
      if (cells[k].empty() || std::find(placed.begin(), placed.end(), c) != placed.end()) continue;
      out.push_back(cells[k]);
    }
    return out;
  };
  if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); })) return;
  std::string when = cell(column::dates);
  if (when.empty() && !cell(column::start).empty()) {
    when = cell(column::start) + (cell(column::end).empty() ? "" : " \xE2\x80\x93 " + cell(column::end));
  }
  std::optional<FoundDates> dates = when.empty() ? std::nullopt : findDates(when, true);
  if (!when.empty() && !dates) unplaced(number, when, "not a date the reader knows");
  switch (current_) {
    case sectionExperience:
    case sectionVolunteer: {
      flushExperience();
      experience_.emplace();
      experience_volunteer_ = current_ == sectionVolunteer;
      Experience& e = *experience_;
      e.title = cleanHeadingText(cell(column::role));
      e.company = cleanHeadingText(cell(column::company));
      if (dates) applyDates(*dates, e.dates);
      if (std::string place = cell(column::location); !place.empty()) e.location = locationFrom(place);
      if (std::string what = cell(column::description); !what.empty()) e.highlights.push_back(what);
      for (const std::string& o : others({column::role, column::company, column::dates, column::start, column::end,
                                          column::location, column::description})) {
        e.notes = joinLines(e.notes, o);
      }
      if (e.title.empty() && e.company.empty()) {
        unplaced(number, lines_ ? (*lines_)[number - 1].text : "", "a row without a role or an employer");
        experience_.reset();
        return;
      }
      flushExperience();
      return;
    }
    case sectionEducation: {
      flushEducation();
      education_.emplace();
      Education& ed = *education_;
      ed.institution = cleanHeadingText(cell(column::school));
      ed.degree.name = cleanHeadingText(cell(column::degree));
      if (dates) applyDates(*dates, ed.dates);
      if (std::string place = cell(column::location); !place.empty()) ed.location = locationFrom(place);
      for (size_t k = 0; k < cells.size() && k < cols.size(); ++k) {
        if (cols[k] == column::grade && !cells[k].empty()) {
          // "Grade: 1,3": the grade with the head that names it.
          std::string head = k < table_head_.size() ? cleanHeadingText(table_head_[k]) : "";
          ed.degree.descriptions.push_back(head.empty() ? cells[k] : head + ": " + cells[k]);
        }
      }
      for (const std::string& o : others({column::school, column::degree, column::dates, column::start, column::end,
                                          column::location, column::grade})) {
        ed.degree.descriptions.push_back(o);
      }
      if (ed.institution.empty() && ed.degree.name.empty()) {
        unplaced(number, (*lines_)[number - 1].text, "a row without a school or a degree");
        education_.reset();
        return;
      }
      flushEducation();
      expect_meta_ = false;
      return;
    }
    case sectionSkills: {
      std::string category = cleanHeadingText(cell(column::category));
      std::string level = cell(column::level);
      std::string items = cell(column::skills);
      if (items.empty() && category.empty()) items = cell(column::name);
      auto& cats = resume_.skills.categories;
      if (!category.empty()) {
        SkillCategory c;
        c.category = category;
        appendPieces(replaceAll(items, {";"}, ","), c.items);
        c.level = level;
        cats.push_back(std::move(c));
      } else if (!level.empty()) {
        // "| Inventory control | Expert |": the skill and how well.
        SkillCategory c;
        c.category = cleanHeadingText(items);
        c.level = level;
        cats.push_back(std::move(c));
      } else {
        Slice<std::string> parsed;
        appendPieces(replaceAll(items, {";"}, ","), parsed);
        if (cats.empty() || !cats.back().category.empty() || !cats.back().level.empty()) cats.emplace_back();
        for (auto& it : parsed) cats.back().items.push_back(std::move(it));
      }
      for (const std::string& o : others({column::category, column::skills, column::level, column::name})) {
        unplaced(number, o, "a cell the skills have no place for");
      }
      return;
    }
    case sectionLanguages: {
      if (!resume_.languages) resume_.languages.emplace();
      Language lang;
      lang.name = cleanHeadingText(cell(column::language).empty() ? cell(column::name) : cell(column::language));
      lang.proficiency = cell(column::level);
      if (lang.name.empty()) {
        unplaced(number, (*lines_)[number - 1].text, "a row without a language");
        return;
      }
      resume_.languages->languages.push_back(std::move(lang));
      for (const std::string& o : others({column::language, column::name, column::level})) {
        unplaced(number, o, "a cell the languages have no place for");
      }
      return;
    }
    case sectionCertifications: {
      if (!resume_.certifications) resume_.certifications.emplace();
      Certification cert;
      cert.name = cleanHeadingText(cell(column::name));
      cert.issuer = cleanHeadingText(cell(column::issuer));
      if (dates) cert.date = dates->finish ? *dates->finish : dates->start;
      cert.url = cell(column::link);
      if (cert.name.empty()) {
        unplaced(number, (*lines_)[number - 1].text, "a row without a certificate's name");
        return;
      }
      for (const std::string& o : others({column::name, column::issuer, column::dates, column::start, column::end,
                                          column::link})) {
        cert.notes = cert.notes.empty() ? o : cert.notes + "; " + o;
      }
      resume_.certifications->items.push_back(std::move(cert));
      return;
    }
    case sectionProjects: {
      flushProject();
      project_.emplace();
      parseProjectH3(cell(column::name), *project_);
      if (std::string link = cell(column::link); !link.empty()) {
        Groups<3> m;
        project_->link = find(re().reLink, link, m) ? Link{trimmed(m[2]), trimmed(m[1])} : Link{link, ""};
      }
      if (std::string what = cell(column::description); !what.empty()) project_->description = what;
      if (dates) project_->dates = DateRange{dates->start, dates->finish};
      appendPieces(cell(column::skills), project_->technologies);
      if (project_->name.empty()) {
        unplaced(number, (*lines_)[number - 1].text, "a row without a project's name");
        project_.reset();
        return;
      }
      flushProject();
      return;
    }
    default: {
      std::string joined;
      for (const std::string& c : cells) {
        if (!c.empty()) joined += (joined.empty() ? "" : " | ") + c;
      }
      addLine(joined, number);
      return;
    }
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

// Words of the roles people take in unpaid work, beside the words of job
// titles: they tell the role from the organisation in a volunteering head.
bool looksLikeVolunteerRole(std::string_view text) {
  if (looksLikeJobTitle(text)) return true;
  std::string f = foldText(text);
  return hasAnyWord(f, {"volunteer", "mentor", "tutor", "coach", "organizer", "organiser", "co-organizer",
                        "board member", "treasurer", "chair", "secretary", "member", "ambassador", "helper",
                        "trainer", "leader", "ehrenamtlich", "betreuer", "benevole", "voluntari", "volontari",
                        "vrijwilliger", "\xE5\xBF\x97\xE6\x84\xBF\xE8\x80\x85" /* 志愿者 */,
                        "\xE3\x82\xB9\xE3\x82\xBF\xE3\x83\x83\xE3\x83\x95" /* スタッフ */});
}

void Parser::flushExperience() {
  if (!experience_) return;
  if (!experience_volunteer_) {
    resume_.experience.positions.push_back(std::move(*experience_));
    experience_.reset();
    return;
  }
  // Unpaid work is read as a position is, then given the volunteering's
  // shape: the title is the role, the employer the organisation.
  Experience& e = *experience_;
  Volunteering v;
  v.role = std::move(e.title);
  v.organization = std::move(e.company);
  if (v.organization.empty() && !v.role.empty() && !looksLikeVolunteerRole(v.role)) std::swap(v.role, v.organization);
  if (looksLikeVolunteerRole(v.organization) && !looksLikeVolunteerRole(v.role)) std::swap(v.role, v.organization);
  if (!e.dates.start.IsZero()) v.dates = e.dates;
  v.location = std::move(e.location);
  // "**Institute**" over "Tutor | 1838 – 1840": the word beside the dates
  // was the role, not a place.
  if (v.role.empty() && v.location && v.location->state.empty() && v.location->country.empty() &&
      looksLikeVolunteerRole(v.location->city)) {
    v.role = std::move(v.location->city);
    v.location.reset();
  }
  v.url = std::move(e.url);
  v.summary = joinLines(e.summary, e.notes);
  if (!e.technologies.empty()) {
    std::string listed;
    for (const std::string& t : e.technologies) listed += (listed.empty() ? "" : ", ") + t;
    v.summary = joinLines(v.summary, listed);
  }
  v.highlights = std::move(e.highlights);
  for (std::string& d : e.duties) v.highlights.push_back(std::move(d));
  if (!resume_.volunteer) resume_.volunteer.emplace();
  resume_.volunteer->items.push_back(std::move(v));
  experience_.reset();
}

void Parser::flushEntries() {
  if (publication_) {
    if (!resume_.publications) resume_.publications.emplace();
    resume_.publications->items.push_back(std::move(*publication_));
  }
  if (award_) {
    if (!resume_.awards) resume_.awards.emplace();
    resume_.awards->items.push_back(std::move(*award_));
  }
  if (interest_) {
    if (!resume_.interests) resume_.interests.emplace();
    resume_.interests->items.push_back(std::move(*interest_));
  }
  if (reference_) {
    if (!resume_.references) resume_.references.emplace();
    resume_.references->items.push_back(std::move(*reference_));
  }
  if (custom_entry_ && custom_index_ < resume_.custom_sections.size()) {
    resume_.custom_sections[custom_index_].items.push_back(std::move(*custom_entry_));
  }
  publication_.reset();
  award_.reset();
  interest_.reset();
  reference_.reset();
  custom_entry_.reset();
  entry_headed_ = false;
  entry_lines_ = 0;
}

// An entry of the current listing section from its head: an entry heading,
// a bold line or a list item.
void Parser::openEntry(std::string_view head, bool headed) {
  flushEntries();
  entry_headed_ = headed;
  switch (current_) {
    case sectionPublications: parsePublicationLine(head, publication_.emplace()); break;
    case sectionAwards: parseAwardLine(head, award_.emplace()); break;
    case sectionInterests: parseInterestLine(head, interest_.emplace()); break;
    case sectionReferences: {
      Reference& r = reference_.emplace();
      parseReferenceLine(head, r);
      // A head of its own ("### Mary Somerville") names the referee.
      if (headed && r.name.empty() && !r.reference.empty() && r.reference.find('\n') == std::string::npos &&
          !isSentence(r.reference) && digitCount(r.reference) == 0) {
        r.name = std::move(r.reference);
        r.reference.clear();
      }
      break;
    }
    case sectionCustom: parseCustomEntryHead(head, custom_entry_.emplace()); break;
    default: break;
  }
}

// A line of a listing section. Under a head (an entry heading, or a bold
// line of its own where the section has no entry headings) the lines are
// the entry's details; otherwise every list item or line is an entry of its
// own, and an indented line under one adds to it.
void Parser::addEntryLine(std::string_view line, size_t number) {
  // The head of a table ("| Year | Award |" over its divider) names the
  // columns; the rows below are entries.
  if (line.starts_with('|') && lines_ && number < lines_->size() && isTableDivider((*lines_)[number].text)) return;
  if (line.starts_with('|')) {
    line = trimSpace(line.substr(1));
    if (line.ends_with('|')) line = trimSpace(line.substr(0, line.size() - 1));
  }
  std::optional<std::string_view> item = listItemText(line);
  size_t indent = lines_ && number - 1 < lines_->size() ? (*lines_)[number - 1].indent : 0;
  if (entryOpen() && (entry_headed_ || indent >= 2)) {
    entryDetail(item ? *item : line, item.has_value());
    return;
  }
  if (!entry_headings_ && !item) {
    if (auto bold = boldOnly(line)) {
      openEntry(*bold, /*headed=*/true);
      return;
    }
  }
  std::string_view text = item ? *item : line;
  // "Chess, climbing, jazz": a line of short names is several interests.
  if (current_ == sectionInterests && !item && text.find(':') == std::string_view::npos && !isSentence(text)) {
    if (text.ends_with('.')) text.remove_suffix(1);
    std::string normalized = replaceAll(text, {";", "\xE3\x80\x81", "\xEF\xBC\x8C", " \xC2\xB7 "}, ",");
    std::vector<std::string_view> names = split(normalized, ',');
    bool all_short = names.size() > 1 && std::all_of(names.begin(), names.end(), [](std::string_view n) {
      size_t words = base::Fields(n).size();
      return words >= 1 && words <= 4;
    });
    if (all_short) {
      for (std::string_view n : names) openEntry(trimSpace(n), /*headed=*/false);
      return;
    }
  }
  openEntry(text, /*headed=*/false);
}

// A detail line under an entry's head.
void Parser::entryDetail(std::string_view line, bool item) {
  ++entry_lines_;
  Linked linked = pullLinks(line);
  bool only_link = !linked.url.empty() && trimJunk(cleanHeadingText(linked.text)).empty();
  if (publication_) {
    Publication& p = *publication_;
    if (only_link) {
      if (p.url.empty()) p.url = linked.url;
      return;
    }
    std::string_view t = trimSpace(line);
    for (std::string_view label : {"authors:", "autoren:", "auteurs:", "autores:", "autori:"}) {
      if (t.size() > label.size() && equalFoldASCII(t.substr(0, label.size()), label)) {
        for (std::string& a : splitAuthors(t.substr(label.size()))) p.authors.push_back(std::move(a));
        return;
      }
    }
    if (!item && p.publisher.empty() && entry_lines_ <= 2 && !isSentence(t)) {
      // The venue line under a title: "*Journal of Engines*, 1843".
      std::string venue = linked.text;
      if (p.url.empty()) p.url = linked.url;
      if (!p.date) p.date = takeEdgeDate(venue);
      if (auto d = findDates(venue, true); !p.date && d && !d->range) {
        p.date = d->start;
        venue = cutSpan(venue, d->begin, d->end);
      }
      std::string cleaned = cleanHeadingText(venue);
      std::string_view v = trimJunk(cleaned);
      if (!v.empty()) p.publisher = v;
      return;
    }
    p.summary = joinLines(p.summary, cleanHeadingText(t));
    return;
  }
  if (award_) {
    AwardEntry& a = *award_;
    std::string t = replaceLinks(line, false);
    if (!item && a.awarder.empty() && entry_lines_ <= 2 && !isSentence(t)) {
      if (!a.date) a.date = takeEdgeDate(t);
      std::string cleaned = cleanHeadingText(t);
      std::string_view v = trimJunk(cleaned);
      if (!v.empty()) a.awarder = v;
      return;
    }
    a.summary = joinLines(a.summary, cleanHeadingText(t));
    return;
  }
  if (interest_) {
    std::string t = replaceLinks(line, false);
    if (size_t colon = t.find(':'); colon != std::string::npos && colon < 40 && interest_->keywords.empty() &&
                                    interest_->name.empty()) {
      parseInterestLine(t, *interest_);
      return;
    }
    appendKeywords(t, interest_->keywords);
    return;
  }
  if (reference_) {
    parseReferenceLine(line, *reference_);
    return;
  }
  if (custom_entry_) {
    CustomEntry& e = *custom_entry_;
    // A line that is only a link ("[Slides](...)") gives the entry's
    // address; a second one is a highlight like any other.
    if (only_link && e.url.empty()) {
      e.url = linked.url;
      return;
    }
    if (item || only_link) {
      e.highlights.push_back(cleanHeadingText(replaceLinks(line, false)));
      return;
    }
    // A line of facts right under the head: dates, a place, a venue, each
    // set off by bars or in italics.
    std::string t = linked.text;
    bool italic = (t.starts_with('*') || t.starts_with('_')) && !t.starts_with("**") && (t.ends_with('*') || t.ends_with('_'));
    bool facts = entry_lines_ <= 2 && e.highlights.empty() && e.summary.empty() && !isSentence(t) && !t.ends_with('.');
    std::optional<FoundDates> d = findDates(t, true);
    if (facts && (d || italic || t.find('|') != std::string::npos)) {
      if (e.url.empty()) e.url = linked.url;
      if (d && !e.dates && !e.date) {
        if (d->range) {
          e.dates = DateRange{d->start, d->finish};
        } else {
          e.date = d->start;
        }
        t = cutSpan(t, d->begin, d->end);
      }
      std::string rest;
      const std::string bars = replaceAll(t, {" \xC2\xB7 ", " \xE2\x80\xA2 "}, "|");
      for (std::string_view part : split(bars, '|')) {
        std::string piece(trimJunk(cleanHeadingText(part)));
        if (piece.empty()) continue;
        if (!e.location && looksLikeLocation(piece) && !rest.empty()) {
          e.location = locationFrom(piece);
        } else if (!e.location && looksLikeLocation(piece) && !e.subtitle.empty()) {
          e.location = locationFrom(piece);
        } else {
          rest += (rest.empty() ? "" : " | ") + piece;
        }
      }
      if (!rest.empty()) {
        if (e.subtitle.empty()) {
          e.subtitle = rest;
        } else {
          e.summary = joinLines(e.summary, rest);
        }
      }
      return;
    }
    e.summary = joinLines(e.summary, cleanHeadingText(line));
  }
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

base::Result<MarkdownResume> parseMarkdown(std::string_view data) {
  if (auto what = binaryKind(data)) {
    return base::Fail(base::Error("not a text file: it looks like " + *what));
  }
  return Parser().run(data);
}

}  // namespace quillet::resume
