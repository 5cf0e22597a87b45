// Helpers for the tests of the bundled templates: the repository's templates
// and example resumes, loading them the way the program does, and reading
// documents back as text.
#ifndef QUILLET_SRC_GENERATORS_BUNDLED_TESTING_H_
#define QUILLET_SRC_GENERATORS_BUNDLED_TESTING_H_

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/generators/catalogue.h"
#include "src/generators/template_data.h"
#include "src/resume/loader.h"
#include "testing/pdf.h"

namespace quillet::generators::bundled {

// Tests run from the repository's root folder.
inline std::filesystem::path RepoRoot() { return std::filesystem::current_path(); }

// The sample resumes the templates are tried with: the two examples a user
// gets, one full of characters that every format must escape, and one in
// Greek, Cyrillic and accented Latin.
inline std::string ResumePath(std::string_view name) {
  if (name == "resume" || name == "minimal") return (RepoRoot() / "examples" / (std::string(name) + ".json")).string();
  return (RepoRoot() / "src/generators/bundled_testdata" / (std::string(name) + ".json")).string();
}

struct LoadedResume {
  std::unique_ptr<resume::InputData> input;
  TemplateData data;
};

inline LoadedResume LoadResume(std::string_view name,
                               std::optional<std::vector<std::string>> order = std::nullopt) {
  LoadedResume out;
  auto in = resume::LoadResumeFromFile(ResumePath(name));
  EXPECT_TRUE(in) << name << ": " << in.error().message();
  if (!in) return out;
  out.input = std::move(*in);
  out.data = NewTemplateData(out.input->ToResume(), order ? *order : out.input->GetSectionOrder());
  return out;
}

// Runs a shell command and returns its standard output; fails the test when
// it exits with a non-zero status.
inline std::string Run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = ::pclose(p);
  EXPECT_EQ(status, 0) << command;
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Text of a PDF in reading order, in composed form (TeX's 8-bit fonts build
// accented letters from a letter and an accent, which read back
// decomposed), with white space runs folded to one space so that words
// wrapped onto the next line still read as one phrase.
inline std::string PDFText(const std::string& pdf) {
  std::string raw = quillet::testing::PdfText(pdf, {"-enc", "UTF-8"});
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(icu::UnicodeString::fromUTF8(raw), status);
    if (U_SUCCESS(status)) {
      raw.clear();
      composed.toUTF8String(raw);
    }
  }
  std::string out;
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  // TeX typesets straight quotes as curly ones; readers of the text treat them alike.
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"\u2019", "'"}, {"\u2018", "'"},
                          {"\u201C", "\""}, {"\u201D", "\""}}) {
    for (size_t at = 0; (at = out.find(from, at)) != std::string::npos;) out.replace(at, from.size(), to);
  }
  return out;
}

// Expects each of `phrases` in `text`, each after the one before it.
inline void ExpectInOrder(const std::string& text, const std::vector<std::string>& phrases,
                          std::string_view what) {
  size_t at = 0;
  for (const auto& p : phrases) {
    size_t found = text.find(p, at);
    if (found == std::string::npos) {
      bool anywhere = text.find(p) != std::string::npos;
      ADD_FAILURE() << what << ": " << (anywhere ? "out of order: " : "missing: ") << p;
      continue;
    }
    at = found + p.size();
  }
}

// What an applicant-tracking system must find in the text of a resume's
// PDF: the name and e-mail address, then, section by section, every title
// and company, institution and skill, each in the order printed (entries
// latest first, as the templates sort them).
inline void ExpectATSText(const std::string& text, const resume::Resume& r, std::string_view what) {
  ExpectInOrder(text, {r.contact.name, r.contact.email}, std::string(what) + " (contact)");
  std::vector<std::string> jobs;
  std::vector<const resume::Experience*> positions;
  for (const auto& p : r.experience.positions) positions.push_back(&p);
  std::stable_sort(positions.begin(), positions.end(), [](const auto* a, const auto* b) {
    return a->dates.start.time.After(b->dates.start.time);
  });
  for (const auto* p : positions) {
    jobs.push_back(p->title);
    jobs.push_back(p->company);
  }
  ExpectInOrder(text, jobs, std::string(what) + " (experience)");
  std::vector<const resume::Education*> schools;
  for (const auto& e : r.education.institutions) schools.push_back(&e);
  std::stable_sort(schools.begin(), schools.end(), [](const auto* a, const auto* b) {
    return a->dates.start.time.After(b->dates.start.time);
  });
  std::vector<std::string> names;
  for (const auto* e : schools) names.push_back(e->institution);
  ExpectInOrder(text, names, std::string(what) + " (education)");
  std::vector<std::string> skills;
  for (const auto& c : r.skills.categories) {
    for (const auto& item : c.items) skills.push_back(item);
  }
  ExpectInOrder(text, skills, std::string(what) + " (skills)");
}

}  // namespace quillet::generators::bundled

#endif  // QUILLET_SRC_GENERATORS_BUNDLED_TESTING_H_
