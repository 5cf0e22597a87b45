// The Markdown reader measured on resumes in the layouts people write beyond
// the reader's own shape (testdata/markdown-layouts: tables of jobs, labelled
// contact blocks, postal addresses, bold headings, HTML bits, thesis and
// grade lines, ...), written before the reader learnt them.
//
// Per field it counts the resumes where the value is right, wrong (a value
// that is not the one the input says: the worst outcome, since it prints in
// every document) or empty. Over every set of resumes it also counts the
// content lines that are neither in the record nor in the report of unplaced
// lines ("lost"): a user must find in one or the other everything the input
// said.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/resume/loader.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/resume/markdown.h"
#include "testing/temp_dir.h"

namespace quillet::resume {
namespace {

namespace fs = std::filesystem;

fs::path testdata(std::string_view set) { return fs::path(QUILLET_SOURCE_DIR) / "src/resume/testdata" / set; }

std::string dateText(const PartialDate& d) { return d.IsZero() ? "" : d.CanonicalText(); }

// The fields the expected records name, read from a record.
std::map<std::string, std::string> flatten(const Resume& r) {
  std::map<std::string, std::string> f;
  f["name"] = r.contact.name;
  f["email"] = r.contact.email;
  f["phone"] = r.contact.phone;
  const Location loc = r.contact.location.value_or(Location{});
  f["address"] = loc.address;
  f["postal_code"] = loc.postal_code;
  f["city"] = loc.city;
  f["state"] = loc.state;
  f["country"] = loc.country;
  if (!r.contact.links.empty()) f["link0.url"] = r.contact.links[0].uri;
  f["positions"] = std::to_string(r.experience.positions.size());
  for (size_t i = 0; i < r.experience.positions.size() && i < 2; ++i) {
    const Experience& e = r.experience.positions[i];
    std::string p = fmt::format("pos{}.", i);
    f[p + "title"] = e.title;
    f[p + "company"] = e.company;
    f[p + "start"] = dateText(e.dates.start);
    f[p + "end"] = e.dates.end ? dateText(*e.dates.end) : "";
    f[p + "city"] = e.location ? e.location->city : "";
  }
  f["educations"] = std::to_string(r.education.institutions.size());
  for (size_t i = 0; i < r.education.institutions.size() && i < 2; ++i) {
    const Education& e = r.education.institutions[i];
    std::string p = fmt::format("edu{}.", i);
    f[p + "institution"] = e.institution;
    f[p + "degree"] = e.degree.name;
    f[p + "end"] = e.dates.end ? dateText(*e.dates.end) : dateText(e.dates.start);
    f[p + "thesis"] = e.thesis ? e.thesis->title : "";
    // A grade may stand as the GPA or as a line of the degree.
    std::string grade = e.gpa ? e.gpa->gpa : "";
    for (const std::string& d : e.degree.descriptions) grade += " | " + d;
    f[p + "grade"] = grade;
  }
  std::string skills;
  for (const SkillCategory& c : r.skills.categories) {
    for (const std::string& s : c.items) skills += (skills.empty() ? "" : ", ") + s;
    // A skill given with its level alone ("Scheduling (Advanced)") is a
    // category without items.
    if (c.items.empty()) skills += (skills.empty() ? "" : ", ") + c.category;
  }
  f["skills"] = skills;
  if (!r.skills.categories.empty()) f["skillcat0"] = r.skills.categories[0].category;
  if (r.certifications) {
    for (size_t i = 0; i < r.certifications->items.size() && i < 2; ++i) {
      const Certification& c = r.certifications->items[i];
      std::string p = fmt::format("cert{}.", i);
      f[p + "name"] = c.name;
      f[p + "issuer"] = c.issuer;
      f[p + "date"] = c.date ? dateText(*c.date) : "";
    }
  }
  if (r.languages) {
    for (size_t i = 0; i < r.languages->languages.size() && i < 2; ++i) {
      f[fmt::format("lang{}.name", i)] = r.languages->languages[i].name;
      f[fmt::format("lang{}.level", i)] = r.languages->languages[i].proficiency;
    }
  }
  if (r.projects && !r.projects->projects.empty()) {
    const Project& p = r.projects->projects[0];
    f["proj0.name"] = p.name;
    f["proj0.url"] = p.link.uri;
    f["proj0.description"] = p.description.empty() && !p.highlights.empty() ? p.highlights[0] : p.description;
  }
  if (r.publications) {
    f["publications"] = std::to_string(r.publications->items.size());
    if (!r.publications->items.empty()) f["pub0.title"] = r.publications->items[0].title;
  }
  if (r.awards) {
    f["awards"] = std::to_string(r.awards->items.size());
    if (!r.awards->items.empty()) {
      f["award0.title"] = r.awards->items[0].title;
      f["award0.awarder"] = r.awards->items[0].awarder;
    }
  }
  if (r.volunteer && !r.volunteer->items.empty()) {
    f["vol0.organization"] = r.volunteer->items[0].organization;
    f["vol0.role"] = r.volunteer->items[0].role;
  }
  if (!r.custom_sections.empty()) {
    f["custom0.title"] = r.custom_sections[0].title;
    if (!r.custom_sections[0].items.empty()) f["custom0.entry0"] = r.custom_sections[0].items[0].title;
  }
  return f;
}

// Words of a text, folded to lower case (ASCII; other letters are kept as
// they are, which is enough to compare a text with itself). Digits and
// letters make separate words ("2018年4月" is four); punctuation, symbols
// and emoji separate words.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  int kind = 0;  // of `cur`: 1 digits, 2 letters
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
    kind = 0;
  };
  while (!text.empty()) {
    auto [r, n] = base::DecodeRune(text);
    if (n == 0) n = 1;
    bool digit = r >= '0' && r <= '9';
    bool letter = (r < 0x80 && std::isalpha(static_cast<unsigned char>(r))) ||
                  (r >= 0xC0 && r != 0xD7 && r != 0xF7 && !(r >= 0x2000 && r <= 0x2BFF) &&
                   !(r >= 0x3000 && r <= 0x303F) && !(r >= 0xFF00 && r <= 0xFF20) && !(r >= 0xFF5B && r <= 0xFF65) &&
                   r < 0x1F000 && r != 0xFFFD);
    bool ideograph = r >= 0x3040 && r < 0xFF00;
    int k = digit ? 1 : letter ? 2 : 0;
    if (k == 0 || k != kind || (ideograph && (cur.size() >= 3 && (r == 0x5E74 || r == 0x6708)))) flush();
    if (k != 0) {
      if (r < 0x80) {
        cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(r))));
      } else {
        cur.append(text.substr(0, n));
      }
      kind = k;
      // 年 and 月 after a number stand alone.
      if (r == 0x5E74 || r == 0x6708) flush();
    }
    text.remove_prefix(n);
  }
  flush();
  return out;
}

// Words that stand in a line without being content of their own: month
// names, "present" in the reader's languages, the labels of contact details,
// HTML bits and the like. A line of only such words counts as placed.
bool neutralWord(const std::string& w) {
  static const std::set<std::string> kNeutral = {
      "present", "now", "current", "today", "heute", "aktuell", "jetzt", "aujourd", "hui", "actualidad",
      "actual", "presente", "oggi", "heden", "nu", "atual", "momento", "br", "b", "http", "https", "www",
      "com", "email", "mail", "phone", "tel", "telefon", "telefono", "teléfono", "téléphone", "telefone",
      "courriel", "correo", "location", "address", "adresse", "dirección", "indirizzo", "endereço",
      "linkedin", "github", "website", "mailto", "to", "bis", "au", "la", "de", "del", "di", "da", "a",
      "january", "february", "march", "april", "may", "june", "july", "august", "september", "october",
      "november", "december", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov",
      "dec", "janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre",
      "octobre", "novembre", "décembre", "januar", "februar", "märz", "juni", "juli", "oktober",
      "dezember", "enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre",
      "octubre", "noviembre", "diciembre", "janv", "févr", "avr", "juil", "déc", "depuis", "gennaio",
      "febbraio", "aprile", "maggio", "giugno", "luglio", "settembre", "ottobre", "dicembre", "janeiro",
      "fevereiro", "março", "maio", "junho", "julho", "setembro", "outubro", "novembro", "dezembro", "fev", "abr",
      "ago", "set", "out", "dez", "januari", "februari", "maart", "mei", "augustus", "years", "year", "months",
      "month", "since", "name", "e", "年", "月", "現在", "至今", "今"};
  return kNeutral.contains(w);
}

struct LineCount {
  int content = 0;   // lines that say something
  int reported = 0;  // listed in the report
  int lost = 0;      // neither in the record nor in the report
};

// Counts the lines of `text` that the record and the report account for. A
// line is in the record when most of its content words are words of the
// record's JSON (short numbers, which any date holds, do not count).
LineCount countLines(std::string_view text, const MarkdownResume& md, const std::string& file,
                     std::vector<std::string>& lost) {
  auto json = EncodeResumeJSON(md.resume, md.section_order);
  std::set<std::string> record;
  if (json) {
    for (std::string& w : words(*json)) record.insert(std::move(w));
  }
  std::set<size_t> reported;
  for (const std::string& u : md.unplaced) {
    size_t n = 0;
    if (std::sscanf(u.c_str(), "line %zu", &n) == 1) reported.insert(n);
  }
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  auto divider = [](std::string_view l) {
    l = base::TrimSpaceView(l);
    return l.starts_with('|') && l.find_first_not_of("|-: ") == std::string_view::npos;
  };
  LineCount c;
  size_t number = 0;
  for (std::string_view line : lines) {
    ++number;
    // The head of a table names its columns: structure, as headings are.
    if (number < lines.size() && divider(lines[number])) continue;
    // Headings of the first two levels are the name and the sections: the
    // structure of the document, not its content.
    std::string_view t = base::TrimSpaceView(line);
    if (t.starts_with("# ") || t.starts_with("## ") || t == "#" || t == "##") continue;
    int content = 0, known = 0;
    for (const std::string& w : words(line)) {
      bool digits = std::all_of(w.begin(), w.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
      if ((digits && w.size() < 3) || (!digits && neutralWord(w))) continue;
      ++content;
      if (record.contains(w)) ++known;
    }
    if (content == 0) continue;
    ++c.content;
    if (reported.contains(number)) {
      ++c.reported;
    } else if (known * 3 < content * 2) {
      ++c.lost;
      lost.push_back(fmt::format("{}:{}: {}", file, number, line));
    }
  }
  return c;
}

// Every set of resumes the reader is measured on, with the lines of each
// file accounted for.
TEST(MarkdownLayoutsTest, EveryLineIsPlacedOrReported) {
  LineCount all;
  // The last set was written after the reader learnt the layouts and is
  // measured, not held to a floor: it tells how the reader does on files
  // it was not built against.
  for (const char* set : {"markdown", "markdown-heldout", "markdown-sections", "markdown-layouts",
                          "markdown-layouts-unseen"}) {
    LineCount sum;
    int refused = 0;
    std::vector<std::string> lost;
    for (const auto& entry : fs::directory_iterator(testdata(set))) {
      std::string file = entry.path().filename().string();
      if (file == "expected.json") continue;
      std::string text = quillet::testing::ReadFile(entry.path());
      auto md = parseMarkdown(text);
      if (!md) {
        ++refused;  // the field test names it
        continue;
      }
      LineCount c = countLines(text, *md, file, lost);
      sum.content += c.content;
      sum.reported += c.reported;
      sum.lost += c.lost;
    }
    std::printf("\n  %-18s %4d content lines, %3d reported, %3d lost; %d files refused\n", set, sum.content,
                sum.reported, sum.lost, refused);
    for (const std::string& l : lost) std::printf("    lost %s\n", l.c_str());
    if (std::string_view(set) == "markdown-layouts-unseen") continue;
    all.content += sum.content;
    all.reported += sum.reported;
    all.lost += sum.lost;
  }
  RecordProperty("lost", all.lost);
  // What the input says is in the record or in the report.
  EXPECT_EQ(all.lost, 0);
}

struct Score {
  int right = 0, wrong = 0, empty = 0;
};

// Scores one set against its expected.json, printing what is not right and
// the counts per field.
Score scoreSet(std::string_view set) {
  auto expected = nlohmann::json::parse(quillet::testing::ReadFile(testdata(set) / "expected.json"));
  std::printf("\n  %s\n", std::string(set).c_str());
  std::map<std::string, std::array<int, 3>> per_field;  // right, wrong, empty
  std::vector<std::string> order;
  int right = 0, wrong = 0, empty = 0;
  for (const auto& [file, want] : expected.items()) {
    SCOPED_TRACE(file);
    auto md = parseMarkdown(quillet::testing::ReadFile(testdata(set) / file));
    std::map<std::string, std::string> got;
    if (md) {
      got = flatten(md->resume);
    } else {
      std::printf("  %-26s fails: %s\n", file.c_str(), md.error().message().c_str());
    }
    for (const auto& [field, value] : want.items()) {
      std::string w = value.is_number() ? std::to_string(value.get<int>()) : value.get<std::string>();
      std::string g = got[field];
      // "~text": the field holds the text among others.
      bool ok = w.starts_with("~") ? g.find(w.substr(1)) != std::string::npos : g == w;
      if (std::find(order.begin(), order.end(), field) == order.end()) order.push_back(field);
      auto& counts = per_field[field];
      if (ok) {
        ++counts[0];
        ++right;
      } else if (g.empty() || g == "0") {
        ++counts[2];
        ++empty;
        std::printf("  %-26s %-18s empty, want %s\n", file.c_str(), field.c_str(), w.c_str());
      } else {
        ++counts[1];
        ++wrong;
        std::printf("  %-26s %-18s WRONG %s, want %s\n", file.c_str(), field.c_str(), g.c_str(), w.c_str());
      }
    }
  }
  std::printf("\n  %-18s %5s %5s %5s\n", "field", "right", "wrong", "empty");
  for (const std::string& f : order) {
    const auto& c = per_field[f];
    std::printf("  %-18s %5d %5d %5d\n", f.c_str(), c[0], c[1], c[2]);
  }
  std::printf("  %-18s %5d %5d %5d\n", "all", right, wrong, empty);
  return Score{right, wrong, empty};
}

TEST(MarkdownLayoutsTest, FieldsOfTheLayoutsAreRightOrEmptyNeverWrong) {
  ASSERT_GE(nlohmann::json::parse(quillet::testing::ReadFile(testdata("markdown-layouts") / "expected.json")).size(),
            15u);
  Score s = scoreSet("markdown-layouts");
  RecordProperty("right", s.right);
  RecordProperty("wrong", s.wrong);
  RecordProperty("empty", s.empty);
  // A wrong value prints in every document: none is allowed. An empty field
  // is a miss the report shows; most fields come through.
  EXPECT_EQ(s.wrong, 0);
  EXPECT_GE(s.right * 100, 90 * (s.right + s.wrong + s.empty));
  // Measured only (see above).
  Score unseen = scoreSet("markdown-layouts-unseen");
  RecordProperty("unseen_right", unseen.right);
  RecordProperty("unseen_wrong", unseen.wrong);
  RecordProperty("unseen_empty", unseen.empty);
}

}  // namespace
}  // namespace quillet::resume
