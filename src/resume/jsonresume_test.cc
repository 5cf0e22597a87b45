/*
 * Checks the mapping between JSON Resume and the record in both directions, along with format
 * detection, the loader and the encoder that writes the record's own JSON. Import tests feed a
 * document to FromJSONResume and look at the record, the unplaced list, the extras and the section
 * order. Export tests run a record through ToJSONResume and look at the JSON text and its notes.
 * The round trips chain the two, handing the section order across as a separate argument because
 * ToJSONResume takes it beside the record. Records are compared through their marshalled JSON, so
 * a difference shows up as readable text.
 */
#include "src/resume/jsonresume.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/base/json_codec.h"
#include "src/resume/loader.h"
#include "testing/temp_dir.h"

namespace quillet::resume {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// The build has to define QUILLET_SOURCE_DIR as a string; the round trip below uses it to find the
// examples directory whatever the working directory is.
std::string repoRoot() { return QUILLET_SOURCE_DIR; }

// The record as quillet writes it, parsed, for JSON-pointer comparisons.
json recordJSON(const Resume& r) {
  // Marshalling and then parsing gives a tree whose objects compare without regard to key order or
  // spacing, so two records are equal here when they would be written with the same keys and
  // values. Arrays still compare in order.
  auto text = base::MarshalJSON(r);
  EXPECT_TRUE(text);
  return json::parse(*text);
}

// Imports a document that is expected to parse. gtest's ASSERT macros need a function returning
// void, so a failure is recorded with EXPECT, the document is printed, and an empty import goes
// back to the caller. The checks after the call then fail as well, without reading a result that
// is not there.
JSONResumeImport importOK(const std::string& doc) {
  auto r = FromJSONResume(doc);
  EXPECT_TRUE(r) << (r ? "" : r.error().message()) << "\n" << doc;
  return r ? std::move(*r) : JSONResumeImport{};
}

// Each case: a JSON Resume document, a place in the quillet record and what
// it must hold there.
TEST(JSONResumeImportTest, FieldByField) {
  // The wanted value is the whole JSON value at the pointer, not a subset of it, so a case also
  // shows which fields are left out. A work entry without a position gives "title":"", while one
  // without highlights has no highlights key. When a field is added to the record and is written
  // even if empty, the object cases here have to change with it.
  struct Case {
    std::string doc;
    // A JSON pointer into the marshalled record, so it uses the record's names and not those of
    // the document: work[0] is read at /experience/positions/0.
    std::string pointer;
    // Text wants carry their own quotes, as in R"("Ada")", because the string is parsed before it
    // is compared. That lets one column hold text, objects and lists alike.
    std::string want;  // JSON text
  } cases[] = {
      {R"({"basics":{"name":"Ada Lovelace"}})", "/contact/name", R"("Ada Lovelace")"},
      {R"({"basics":{"email":"ada@example.com"}})", "/contact/email", R"("ada@example.com")"},
      {R"({"basics":{"phone":"+44 20 7946 0000"}})", "/contact/phone", R"("+44 20 7946 0000")"},
      {R"({"basics":{"summary":"Wrote the first program."}})", "/summary", R"("Wrote the first program.")"},
      {R"({"basics":{"url":"https://ada.dev"}})", "/contact/links", R"([{"uri":"https://ada.dev"}])"},
      {R"({"basics":{"url":"https://ada.dev","profiles":[{"network":"GitHub","username":"ada","url":"https://github.com/ada"}]}})",
       "/contact/links", R"([{"uri":"https://ada.dev"},{"uri":"https://github.com/ada","label":"GitHub"}])"},
      // A well-known network's address follows from the user name.
      {R"({"basics":{"profiles":[{"network":"LinkedIn","username":"ada"}]}})", "/contact/links",
       R"([{"uri":"https://www.linkedin.com/in/ada","label":"LinkedIn"}])"},
      // A profile a link cannot hold whole (no address, or a user name the
      // address does not hold) stays a profile.
      {R"({"basics":{"profiles":[{"network":"Mastodon","username":"ada"}]}})", "/contact/profiles",
       R"([{"network":"Mastodon","username":"ada"}])"},
      {R"({"basics":{"profiles":[{"network":"GitHub","username":"ada","url":"https://github.com/a-l"}]}})",
       "/contact/profiles", R"([{"network":"GitHub","username":"ada","url":"https://github.com/a-l"}])"},
      {R"({"basics":{"label":"Analyst","image":"me.png"}})", "/contact",
       R"({"name":"","headline":"Analyst","email":"","image":"me.png"})"},
      {R"({"basics":{"location":{"address":"12 St James's Square","postalCode":"SW1Y 4LB","city":"London"}}})",
       "/contact/location", R"({"address":"12 St James's Square","postal_code":"SW1Y 4LB","city":"London"})"},
      {R"({"work":[{"name":"Acme","description":"Engines","url":"https://acme.example","startDate":"2019"}]})",
       "/experience/positions/0",
       R"({"company":"Acme","title":"","url":"https://acme.example","summary":"Engines","dates":{"start":"2019"}})"},
      {R"({"basics":{"location":{"city":"Austin","region":"TX","countryCode":"US"}}})", "/contact/location",
       R"({"city":"Austin","state":"TX","country":"US"})"},
      {R"({"basics":{"location":{"city":"Montréal","region":"QC","province":"QC","country":"Canada"}}})",
       "/contact/location", R"({"city":"Montréal","province":"QC","country":"Canada"})"},
      {R"({"basics":{"credentials":"PhD"}})", "/contact/credentials", R"("PhD")"},
      {R"({"work":[{"name":"Acme","position":"Engineer","startDate":"2019","endDate":"2021-03"}]})",
       "/experience/positions/0",
       R"({"company":"Acme","title":"Engineer","dates":{"start":"2019","end":"2021-03"}})"},
      {R"({"work":[{"name":"Acme","startDate":"2019-07-04"}]})", "/experience/positions/0/dates",
       R"({"start":"2019-07-04T00:00:00Z"})"},
      {R"({"work":[{"summary":"Ran the team.","highlights":["Shipped it"],"location":"Menlo Park, CA"}]})",
       "/experience/positions/0",
       R"({"company":"","title":"","highlights":["Shipped it"],"notes":"Ran the team.","dates":{"start":"0001-01-01T00:00:00Z"},"location":{"city":"Menlo Park","state":"CA"}})"},
      {R"({"work":[{"name":"Acme","endDate":"Present"}]})", "/experience/positions/0/dates",
       R"({"start":"0001-01-01T00:00:00Z"})"},
      {R"({"work":[{"name":"Acme","startDate":"Mar 2018","endDate":""}]})", "/experience/positions/0/dates",
       R"({"start":"2018-03"})"},
      // volunteer[] is the volunteer section, except for entries with an
      // employment type, which are positions.
      {R"({"volunteer":[{"organization":"Red Cross","position":"Driver","startDate":"2015","url":"https://rc.example"}]})",
       "/volunteer",
       R"({"items":[{"organization":"Red Cross","role":"Driver","dates":{"start":"2015"},"url":"https://rc.example"}]})"},
      {R"({"volunteer":[{"organization":"Red Cross","position":"Driver","startDate":"2015","employmentType":"Volunteer"}]})",
       "/experience/positions/0",
       R"({"company":"Red Cross","title":"Driver","employment_type":"Volunteer","dates":{"start":"2015"}})"},
      {R"({"education":[{"institution":"MIT","area":"Computer Science","studyType":"Bachelor","startDate":"2010-09","endDate":"2014-06","score":"3.8/4.0","courses":["Algorithms"]}]})",
       "/education/institutions/0",
       R"({"institution":"MIT","degree":{"name":"Bachelor"},"specializations":["Computer Science"],"gpa":{"gpa":"3.8","max_gpa":"4.0"},"dates":{"start":"2010-09","end":"2014-06"},"courses":["Algorithms"]})"},
      {R"({"education":[{"institution":"MIT","url":"https://mit.edu","descriptions":["Minor in music"]}]})",
       "/education/institutions/0",
       R"({"institution":"MIT","url":"https://mit.edu","degree":{"name":"","descriptions":["Minor in music"]},"dates":{"start":"0001-01-01T00:00:00Z"}})"},
      // An award from anyone but an education's institution has a section of its own.
      {R"({"education":[{"institution":"MIT"}],"awards":[{"title":"Turing Award","awarder":"ACM","date":"2020"}]})",
       "/awards", R"({"items":[{"title":"Turing Award","awarder":"ACM","date":"2020"}]})"},
      {R"({"education":[{"institution":"MIT"}],"awards":[{"title":"Prize","awarder":"MIT","quilletSection":"awards"}]})",
       "/awards", R"({"items":[{"title":"Prize","awarder":"MIT"}]})"},
      {R"({"certificates":[{"name":"CKA","url":"https://cncf.example/cka"}]})", "/certifications/items/0",
       R"({"name":"CKA","url":"https://cncf.example/cka"})"},
      {R"({"skills":[{"name":"Go","level":"Expert","keywords":[]}]})", "/skills/categories/0",
       R"({"category":"Go","items":[],"level":"Expert"})"},
      {R"({"publications":[{"name":"Notes","publisher":"Taylor","releaseDate":"1843-09","url":"https://p.example","summary":"S","authors":["Ada"]}]})",
       "/publications",
       R"({"items":[{"title":"Notes","publisher":"Taylor","date":"1843-09","url":"https://p.example","authors":["Ada"],"summary":"S"}]})"},
      {R"({"interests":[{"name":"Chess","keywords":["Openings"]}]})", "/interests",
       R"({"items":[{"name":"Chess","keywords":["Openings"]}]})"},
      {R"({"references":[{"name":"Charles","reference":"Enchantress of numbers","contact":"c@example.com"}]})",
       "/references", R"({"items":[{"name":"Charles","reference":"Enchantress of numbers","contact":"c@example.com"}]})"},
      {R"({"projects":[{"name":"G","description":"D","roles":["Author"],"entity":"RS","type":"paper","tags":["math"]}]})",
       "/projects/projects/0",
       R"({"name":"G","description":"D","link":{"uri":""},"roles":["Author"],"entity":"RS","type":"paper","keywords":["math"]})"},
      {R"({"meta":{"quillet":{"titles":{"publications":"Papers","interests":"Pastimes"}}}})", "/publications/title",
       R"("Papers")"},
      {R"({"education":[{"institution":"MIT","score":"1.3"}]})", "/education/institutions/0/gpa",
       R"({"gpa":"1.3"})"},
      {R"({"education":[{"institution":"MIT"}],"awards":[{"title":"Dean's List","date":"2012","awarder":"mit","summary":"Twice"}]})",
       "/education/institutions/0/awards", R"([{"name":"Dean's List","date":"2012","notes":"Twice"}])"},
      {R"({"certificates":[{"name":"CKA","date":"2022-05","issuer":"CNCF"}]})", "/certifications",
       R"({"items":[{"name":"CKA","issuer":"CNCF","date":"2022-05"}]})"},
      {R"({"skills":[{"name":"Web","keywords":["HTML","CSS"]}]})", "/skills",
       R"({"categories":[{"category":"Web","items":["HTML","CSS"]}]})"},
      {R"({"languages":[{"language":"German","fluency":"Native"}]})", "/languages",
       R"({"languages":[{"name":"German","proficiency":"Native"}]})"},
      {R"({"projects":[{"name":"quillet","url":"https://example.com/q","keywords":["C++"],"highlights":["Fast"],"startDate":"2024-01"}]})",
       "/projects",
       R"({"projects":[{"name":"quillet","link":{"uri":"https://example.com/q"},"highlights":["Fast"],"dates":{"start":"2024-01"},"technologies":["C++"]}]})"},
      {R"({"meta":{"quillet":{"titles":{"experience":"Career"},"layout":{"density":"compact"}}}})", "/experience/title",
       R"("Career")"},
      {R"({"meta":{"quillet":{"layout":{"density":"compact","skill_columns":2}}}})", "/layout",
       R"({"density":"compact","skill_columns":2})"},
      // A byte-order mark before the document is skipped.
      {"\xEF\xBB\xBF{\"basics\":{\"name\":\"Ada\"}}", "/contact/name", R"("Ada")"},
  };
  // Each case is imported by itself, so an entry that depends on another part of the document
  // needs both in its own text. The award by "mit" becomes an award of the institution "MIT"
  // because the education entry stands beside it and the names match without regard to case; the
  // one by "ACM" finds no such institution and goes to /awards.
  for (const auto& c : cases) {
    JSONResumeImport got = importOK(c.doc);
    json record = recordJSON(got.resume);
    json::json_pointer ptr(c.pointer);
    // The lookup comes before the indexing because operator[] with a pointer on a non-const json
    // adds a null where nothing was, which would hide a missing field behind a plain mismatch.
    // Being an ASSERT, it ends the test at the first missing place, so later cases do not run.
    ASSERT_TRUE(record.contains(ptr)) << c.doc << "\n" << record.dump();
    // Some wants differ in form from what the document says. "3.8/4.0" is split at the slash into
    // gpa "3.8" and max_gpa "4.0", while "1.3" has no slash and gives gpa alone. "2019" and
    // "2021-03" keep their precision, but a full day such as "2019-07-04" is written as a
    // timestamp at midnight UTC. A missing start is written as year 1, and an end of "Present" or
    // "" gives no end at all.
    EXPECT_EQ(record[ptr], json::parse(c.want)) << c.doc;
    // A value can reach its place and still be reported by mistake, so the list is checked for
    // every case. Keys outside the standard that the mapping knows, such as credentials,
    // employmentType or quilletSection, must not be listed either.
    EXPECT_THAT(got.unplaced, ::testing::IsEmpty()) << c.doc;
  }
}

// Every field of the standard has a place now; what is listed is what is
// not shown: keys of other tools, a photo on the web, a value that cannot be
// read. All of it is still kept in the extras.
TEST(JSONResumeImportTest, WhatHasNoPlaceIsListed) {
  // Values with a place are mixed with four that have none, so the test fails both when something
  // is missed and when something placed is reported. The Mastodon profile, the award by ACM and
  // the skill level are among those that must stay off the list.
  JSONResumeImport got = importOK(R"({
    "basics": {"name": "Ada", "label": "Programmer", "image": "https://example.com/ada.jpg",
               "location": {"address": "12 St James's Square", "postalCode": "SW1"},
               "profiles": [{"network": "Mastodon", "username": "ada"}]},
    "work": [{"name": "Acme", "description": "A maker of engines", "url": "https://acme.example", "startDate": "sometime",
              "x-rating": 5}],
    "education": [{"institution": "MIT", "url": "https://mit.edu"}],
    "awards": [{"title": "Turing Award", "awarder": "ACM"}],
    "skills": [{"name": "Math", "level": "Master", "keywords": ["Analysis"]}],
    "projects": [{"name": "Note G", "description": "An algorithm", "roles": ["Author"], "entity": "", "type": "application"}],
    "publications": [{"name": "Sketch of the Analytical Engine"}],
    "interests": [{"name": "Chess"}, {"name": "Poetry"}],
    "references": [{"name": "Charles Babbage", "reference": "She is an enchantress of numbers."}],
    "meta": {"version": "v1.0.0", "theme": "elegant"},
    "hobbies": "none"
  })");
  EXPECT_EQ(got.resume.contact.name, "Ada");
  // ElementsAre fixes the order too: the entries follow the document from basics down to hobbies.
  // Each one gives a path, the value and the reason, and the reason tells a value that cannot be
  // used (the photo, the date) from a key the record has no field for.
  EXPECT_THAT(got.unplaced,
              ElementsAre("basics.image \"https://example.com/ada.jpg\": a photo on the web or an absolute path is not "
                          "shown (only a relative path or a data: URI)",
                          "work[0].startDate \"sometime\": not a date (YYYY, YYYY-MM or YYYY-MM-DD)",
                          "work[0].x-rating 5: no place in the resume record",
                          "hobbies \"none\": no place in the resume record"));
  // The extras hold more than the list reports. The project's empty entity and the version and
  // theme under meta are kept without being listed, and "$schema":null records that the document
  // had no $schema. Placed values such as the name are not repeated here, so a change to the
  // mapping that gives a key a place must also take it out of the extras.
  json extras = json::parse(got.resume.extras.text);
  EXPECT_EQ(extras, json::parse(R"({"$schema":null,"basics":{"image":"https://example.com/ada.jpg"},
    "work":[{"startDate":"sometime","x-rating":5}],"projects":[{"entity":""}],
    "meta":{"version":"v1.0.0","theme":"elegant"},"hobbies":"none"})"));
}

TEST(JSONResumeImportTest, WrongTypesAreListedNotFatal) {
  // A wrong type costs that one value and not the import. The number 42 can be turned into text,
  // so it becomes the email "42" and is not listed. The object under work, the string under
  // keywords and the number in education cannot be read as what their place needs, so each is
  // reported with the type that was expected. An object is shown in the message by its name, here
  // "Acme".
  JSONResumeImport got = importOK(R"({"basics":{"name":"Ada","email":42},"work":{"name":"Acme"},
    "skills":[{"name":"Go","keywords":"Go, Rust"}],"education":[17]})");
  EXPECT_EQ(got.resume.contact.name, "Ada");
  EXPECT_EQ(got.resume.contact.email, "42");
  EXPECT_THAT(got.unplaced, ElementsAre("work \"Acme\": expected a list",
                                        "skills[0].keywords \"Go, Rust\": expected a list of text",
                                        "education[0] 17: expected an object"));

  // The failures cover text that is not complete JSON (empty, or cut off after a colon) and valid
  // JSON whose top level is not an object. Both kinds give the same message prefix, so a caller
  // sees a single sort of error.
  for (const char* bad : {"", "[1,2]", "{\"basics\":", "\"text\""}) {
    // A fresh result for each input; ASSERT_FALSE has to come before error() is read, since a
    // result that holds a value has no error to give.
    auto r = FromJSONResume(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message(), ::testing::StartsWith("failed to parse JSON Resume: ")) << bad;
  }
}

TEST(JSONResumeImportTest, SectionOrderFollowsTheDocument) {
  // The order is built from the document's keys, translated to section names: basics stands for
  // summary because it holds one, and work becomes experience. Empty lists such as skills and
  // volunteer still count. The awards key leaves no entry, because its one award is by "U", an
  // institution in education, and moves there.
  JSONResumeImport got = importOK(R"({"skills":[],"basics":{"name":"A","summary":"S"},"volunteer":[],
    "awards":[{"title":"x","awarder":"U"}],"education":[{"institution":"U"}],"work":[],"projects":[]})");
  EXPECT_EQ(got.section_order, (Strings{"skills", "summary", "volunteer", "education", "experience", "projects"}));
  // An order stored by the exporter wins for the sections it names.
  JSONResumeImport stored = importOK(R"({"basics":{"name":"A","summary":"S"},"work":[],"skills":[],
    "meta":{"quillet":{"sectionOrder":["experience","summary","bogus"]}}})");
  // The stored order puts experience before summary although basics comes first in the document.
  // "bogus" is dropped since it is no section, and skills, which the stored order does not name,
  // follows at the end.
  EXPECT_EQ(stored.section_order, (Strings{"experience", "summary", "skills"}));
}

// Detection needs an object with a top-level basics and no contact. The place of basics among the
// keys does not matter, and a contact rules the document out even when basics is there as well. A
// lone work list is not enough. Text that is not JSON, such as a Markdown heading, gives false and
// not an error, so the check can be tried on any input.
TEST(JSONResumeDetectTest, BasicsWithoutContact) {
  EXPECT_TRUE(IsJSONResume(R"({"basics":{}})"));
  EXPECT_TRUE(IsJSONResume("\xEF\xBB\xBF{\"work\":[],\"basics\":{}}"));
  EXPECT_FALSE(IsJSONResume(R"({"contact":{"name":"A"},"basics":{}})"));
  EXPECT_FALSE(IsJSONResume(R"({"contact":{"name":"A"}})"));
  EXPECT_FALSE(IsJSONResume(R"({"work":[]})"));
  EXPECT_FALSE(IsJSONResume("[]"));
  EXPECT_FALSE(IsJSONResume("# Ada"));
}

// A quillet resume that uses every field the record has.
constexpr std::string_view kFullResume = R"({
  "contact": {"name": "Ada Lovelace", "email": "ada@example.com", "phone": "+44 20 7946 0000",
    "credentials": "FRS", "location": {"city": "London", "state": "England", "country": "UK", "remote": true},
    "links": [{"uri": "https://ada.dev"}, {"uri": "https://github.com/ada", "label": "GitHub"},
              {"uri": "https://example.com/me", "label": "Blog"}]},
  "experience": {"title": "Career", "positions": [
    {"company": "Analytical Engine", "title": "Collaborator", "employment_type": "Contract",
     "highlights": ["Note G"], "duties": ["Translate"], "notes": "With Babbage.",
     "dates": {"start": "1842-01", "end": "1843-09-05"}, "location": {"city": "London", "country": "UK"},
     "technologies": ["Punched cards"]},
    {"company": "Royal Society", "title": "Correspondent", "dates": {"start": "1840"},
     "location": {"city": "Toronto", "province": "ON"}},
    {"company": "Ragged School", "title": "Teacher", "employment_type": "volunteer", "dates": {"start": "1838"}}]},
  "summary": "Mathematician.",
  "skills": {"title": "Abilities", "categories": [{"category": "Math", "items": ["Analysis", "Probability"]},
                                                   {"category": "Empty", "items": null}]},
  "education": {"title": "Schooling", "institutions": [
    {"institution": "University of London", "degree": {"name": "Tutoring", "descriptions": ["De Morgan"]},
     "specializations": ["Calculus", "Logic"], "gpa": {"gpa": "4.0", "max_gpa": "4.0"},
     "awards": [{"name": "Medal", "date": "1835-06", "notes": "Gold"}],
     "dates": {"start": "1829", "end": "1835"}, "location": {"city": "London", "province": "Middlesex"},
     "thesis": {"title": "Notes", "highlights": ["Loops"], "link": {"uri": "https://example.com/t", "label": "PDF"},
                "description": "On the engine"}},
    {"institution": "Home", "degree": {"name": ""}, "dates": {"start": "0001-01-01T00:00:00Z"}}]},
  "projects": {"title": "Works", "projects": [
    {"name": "Note G", "link": {"uri": "https://example.com/g", "label": "Scan"}, "highlights": ["First"],
     "dates": {"start": "1843-07", "end": "1843-09"}, "technologies": ["Tables"]},
    {"name": "Flyology", "link": {"uri": ""}}]},
  "certifications": {"title": "Honours", "items": [{"name": "Fellowship", "issuer": "RS", "notes": "honorary",
                                                     "date": "1843-01-02"}]},
  "languages": {"title": "Tongues", "languages": [{"name": "English", "proficiency": "Native"}, {"name": "French"}]},
  "layout": {"density": "compact", "typography": "serif", "header": "centered", "skill_columns": 2, "references": true}
})";

// Decodes straight through the codec and not through the loader, so a record without a contact can
// be used; the export cases below depend on that. On failure it reports the error and returns the
// record as far as it was filled.
Resume loadQuillet(std::string_view text) {
  Resume r;
  auto st = base::UnmarshalJSON(text, r);
  EXPECT_TRUE(st) << (st ? "" : st.error().message());
  return r;
}

// The strictest check of the mapping: a record goes out and comes back with no loss, no note and
// no unplaced value. A new record field needs a place in both directions, and an entry in
// kFullResume, to be covered here.
TEST(JSONResumeRoundTripTest, QuilletThroughJSONResumeAndBack) {
  std::vector<std::pair<std::string, std::string>> docs = {{"full", std::string(kFullResume)}};
  // Each JSON file in examples joins the test without being named, so an example added later must
  // survive the round trip too. The iterator gives no fixed order, which is why every check below
  // prints the file's name.
  for (const auto& e : fs::directory_iterator(repoRoot() + "/examples")) {
    if (e.path().extension() == ".json") docs.emplace_back(e.path().filename(), quillet::testing::ReadFile(e.path()));
  }
  for (const auto& [name, text] : docs) {
    Resume original = loadQuillet(text);
    // The record does not hold the order of its sections, so it is taken from the text and passed
    // along separately.
    std::vector<std::string> order = extractJSONKeyOrder(text);
    auto exported = ToJSONResume(original, order);
    ASSERT_TRUE(exported) << name;
    // A note means that something could not be written in full. Without this check a loss would
    // surface further down as a difference between two long records.
    EXPECT_THAT(exported->notes, ::testing::IsEmpty()) << name;
    auto back = FromJSONResume(exported->json);
    ASSERT_TRUE(back) << name;
    // What the exporter adds for its own use, such as the titles under meta.quillet, must be
    // understood by the importer and not come back as foreign keys.
    EXPECT_THAT(back->unplaced, ::testing::IsEmpty()) << name << "\n" << exported->json;
    EXPECT_EQ(recordJSON(back->resume), recordJSON(original)) << name << "\n" << exported->json;
    // Sections come back in the order they had.
    std::vector<std::string> want;
    // Reduces both orders to the names they share, so the check is about relative order and not
    // about which sections exist; lost content is caught by the record comparison above. With
    // order {summary, skills, projects} and a section_order of {skills, summary}, want is
    // {summary, skills} and got is {skills, summary}, which fails. The second find keeps a
    // repeated name from entering want twice.
    for (const auto& k : order) {
      if (std::find(back->section_order.begin(), back->section_order.end(), k) != back->section_order.end() &&
          std::find(want.begin(), want.end(), k) == want.end()) {
        want.push_back(k);
      }
    }
    std::vector<std::string> got;
    for (const auto& k : back->section_order) {
      if (std::find(want.begin(), want.end(), k) != want.end()) got.push_back(k);
    }
    EXPECT_EQ(got, want) << name;
  }
}

// The document is its own expected output, so it avoids forms that are normalised. Its award is by
// "Yale", which is also the institution in education: on reading it moves into that entry, and on
// writing it has to return to the top-level awards list with its awarder filled in again.
TEST(JSONResumeRoundTripTest, JSONResumeThroughQuilletAndBack) {
  // Every standard field that has a place in the record, in the order the
  // exporter writes keys.
  const std::string doc = R"({
  "$schema": "https://raw.githubusercontent.com/jsonresume/resume-schema/v1.0.0/schema.json",
  "basics": {
    "name": "Grace Hopper",
    "email": "grace@example.com",
    "phone": "+1 555 0100",
    "url": "https://grace.example.com",
    "summary": "Compiler pioneer.",
    "location": {
      "city": "Arlington",
      "region": "VA",
      "countryCode": "US"
    },
    "profiles": [
      {
        "network": "GitHub",
        "username": "grace",
        "url": "https://github.com/grace"
      }
    ]
  },
  "work": [
    {
      "name": "US Navy",
      "location": "Arlington, VA",
      "position": "Rear Admiral",
      "startDate": "1943",
      "endDate": "1986-08-14",
      "summary": "Led programming language work.",
      "highlights": [
        "COBOL"
      ]
    }
  ],
  "volunteer": [
    {
      "organization": "Museum",
      "position": "Guide",
      "startDate": "1990-01"
    }
  ],
  "education": [
    {
      "institution": "Yale",
      "area": "Mathematics",
      "studyType": "PhD",
      "startDate": "1930",
      "endDate": "1934",
      "score": "4.0/4.0",
      "courses": [
        "Algebra"
      ]
    }
  ],
  "awards": [
    {
      "title": "National Medal of Technology",
      "date": "1991",
      "awarder": "Yale",
      "summary": "For compilers"
    }
  ],
  "skills": [
    {
      "name": "Languages",
      "keywords": [
        "COBOL",
        "FLOW-MATIC"
      ]
    }
  ],
  "certificates": [
    {
      "name": "Naval Reserve",
      "date": "1943-12",
      "issuer": "US Navy"
    }
  ],
  "projects": [
    {
      "name": "A-0",
      "highlights": [
        "First compiler"
      ],
      "keywords": [
        "UNIVAC"
      ],
      "startDate": "1951",
      "endDate": "1952",
      "url": "https://example.com/a0"
    }
  ],
  "languages": [
    {
      "language": "English",
      "fluency": "Native"
    }
  ]
}
)";
  JSONResumeImport got = importOK(doc);
  EXPECT_THAT(got.unplaced, ::testing::IsEmpty());
  // The order goes back in as it was read. The document has no meta, so the exporter must find
  // this order to be one it does not need to store, and add nothing of its own.
  auto again = ToJSONResume(got.resume, got.section_order);
  ASSERT_TRUE(again);
  // The parsed comparison comes first because it tells a wrong value apart from a wrong layout.
  // The text comparison after it also fixes the key order, the two-space indent and the newline at
  // the end; when it alone fails, the content is right and the formatting has changed.
  EXPECT_EQ(json::parse(again->json), json::parse(doc)) << again->json;
  EXPECT_EQ(again->json, doc);
}

// Several cases show how a detail is kept that the plain field would blur. "DE" goes out as
// countryCode but "Germany" as country. "Paris, France" is joined for the location text, and
// locationParts keeps the pieces, since the second part of such a text can be read as a state, as
// with "Menlo Park, CA". A GPA with just a maximum of 4.0 is written "/4.0", so the slash still
// shows which side the number belongs to.
TEST(JSONResumeExportTest, FieldByField) {
  struct Case {
    // The text supplies the section order as well as the record, so the order of its keys matters.
    // Skills before summary makes the exporter store sectionOrder under meta.quillet, while the
    // same two sections with summary first give no meta at all.
    std::string quillet;
    std::string pointer;
    std::string want;  // JSON text, or "absent"
  } cases[] = {
      {R"({"contact":{"name":"A","email":"a@x.io","location":{"city":"Berlin","country":"DE"}}})",
       "/basics/location", R"({"city":"Berlin","countryCode":"DE"})"},
      {R"({"contact":{"name":"A","location":{"city":"Berlin","country":"Germany"}}})", "/basics/location",
       R"({"city":"Berlin","country":"Germany"})"},
      {R"({"contact":{"name":"A","links":[{"uri":"https://github.com/a/","label":"GitHub"}]}})",
       "/basics/profiles/0", R"({"network":"GitHub","username":"a","url":"https://github.com/a/"})"},
      {R"({"experience":{"positions":[{"company":"C","title":"T","dates":{"start":"2020-02"},"location":{"city":"Paris","country":"France"}}]}})",
       "/work/0",
       R"({"name":"C","location":"Paris, France","locationParts":{"city":"Paris","country":"France"},"position":"T","startDate":"2020-02"})"},
      {R"({"experience":{"positions":[{"company":"C","title":"T","dates":{"start":"2020-02-03T09:30:00+02:00"}}]}})",
       "/work/0/startDate", R"("2020-02-03")"},
      // Volunteer roles in the middle stay in work, so the order holds.
      {R"({"experience":{"positions":[{"company":"V","employment_type":"Volunteer","dates":{"start":"2020"}},{"company":"C","dates":{"start":"2019"}}]}})",
       "/volunteer", "absent"},
      {R"({"experience":{"positions":[{"company":"C","dates":{"start":"2019"}},{"company":"V","employment_type":"Volunteer","dates":{"start":"2020"}}]}})",
       "/volunteer", R"([{"organization":"V","startDate":"2020","employmentType":"Volunteer"}])"},
      {R"({"education":{"institutions":[{"institution":"U","degree":{"name":"BSc"},"gpa":{"max_gpa":"4.0"},"dates":{"start":"2010"}}]}})",
       "/education/0", R"({"institution":"U","studyType":"BSc","startDate":"2010","score":"/4.0"})"},
      {R"({"summary":"S","skills":{"categories":[]},"experience":{"positions":null}})", "/work", "absent"},
      {R"({"summary":"S","skills":{"categories":[]}})", "/skills", "[]"},
      {R"({"skills":{"categories":[]},"summary":"S"})", "/meta/quillet/sectionOrder", R"(["skills","summary"])"},
      {R"({"summary":"S","skills":{"categories":[]}})", "/meta", "absent"},
  };
  for (const auto& c : cases) {
    Resume r = loadQuillet(c.quillet);
    auto out = ToJSONResume(r, extractJSONKeyOrder(c.quillet));
    ASSERT_TRUE(out) << c.quillet;
    json doc = json::parse(out->json);
    json::json_pointer ptr(c.pointer);
    // Tested before any parsing, because the bare word absent is not JSON and json::parse would
    // throw on it. Absent differs from empty: a null positions list writes no work key, while an
    // empty categories list writes "skills": [].
    if (c.want == "absent") {
      EXPECT_FALSE(doc.contains(ptr)) << c.quillet << "\n" << out->json;
    } else {
      ASSERT_TRUE(doc.contains(ptr)) << c.quillet << "\n" << out->json;
      EXPECT_EQ(doc[ptr], json::parse(c.want)) << c.quillet;
    }
  }

  // What the standard cannot hold is said.
  Resume old = loadQuillet(R"({"experience":{"positions":[{"company":"C","dates":{"start":"0800","end":"2001-02-03T04:05:06Z"}}]}})");
  // The empty order is enough here, since only dates are looked at. The two dates fail in
  // different ways: the start in the year 800 cannot be written and is left out altogether, while
  // the end keeps its day and loses its time. The paths in the notes join the record's position
  // with JSON Resume's field name.
  auto out = ToJSONResume(old, {});
  ASSERT_TRUE(out);
  EXPECT_THAT(out->notes,
              ElementsAre("experience.positions[0].startDate: the year 800 cannot be written as a JSON Resume date",
                          "experience.positions[0].endDate: the time of day of 2001-02-03T04:05:06Z is dropped "
                          "(JSON Resume dates hold the day at most)"));
  EXPECT_THAT(out->json, HasSubstr(R"("endDate": "2001-02-03")"));
  // The start must be missing from the output, not written as an empty or altered date that a
  // later import would take for a real one.
  EXPECT_THAT(out->json, ::testing::Not(HasSubstr("startDate")));
}

TEST(JSONResumeLoaderTest, JSONFilesOfEitherKindLoad) {
  quillet::testing::TempDir dir;
  // The .json ending covers both formats, so the loader has to tell them apart by content, and the
  // byte-order mark must not get in the way of that.
  auto jr = LoadResumeFromFile(dir.WriteFile(
      "resume.json", "\xEF\xBB\xBF{\"basics\":{\"name\":\"Ada\",\"email\":\"a@b.c\"},\"hobbies\":[\"Chess\"]}"));
  ASSERT_TRUE(jr) << jr.error().message();
  EXPECT_EQ((*jr)->GetFormat(), "jsonresume");
  EXPECT_EQ((*jr)->ToResume().contact.name, "Ada");
  // A list without a place is reported item by item with its index, unlike the plain text value of
  // hobbies in the import test, which is reported under the key itself.
  EXPECT_THAT((*jr)->GetUnplaced(), ElementsAre("hobbies[0] \"Chess\": no place in the resume record"));
  // The document holds no section, just a name, an email and hobbies, so the loader falls back to
  // the default order and does not return an empty one.
  EXPECT_EQ((*jr)->GetSectionOrder(), DefaultSectionOrder());

  // FromJSONResume accepts documents without a name, as the import cases above show; it is the
  // loader that turns them down. The message names the record's field, contact.name, and not
  // basics.name.
  auto no_name = LoadResumeFromBytes(R"({"basics":{"email":"a@b.c"}})", "json");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(), "contact.name is required");

  // A quillet file with a byte-order mark.
  auto q = LoadResumeFromBytes("\xEF\xBB\xBF{\"contact\":{\"name\":\"Ada\",\"email\":\"a@b.c\"},\"skills\":{}}", "json");
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ((*q)->GetFormat(), "json");
  // One section in the file is enough for its own order to be used, even though the section is
  // empty.
  EXPECT_EQ((*q)->GetSectionOrder(), Strings{"skills"});
  EXPECT_TRUE((*q)->GetUnplaced().empty());
}

TEST(EncodeResumeJSONTest, SectionsInTheGivenOrder) {
  Resume r = loadQuillet(kFullResume);
  // Languages is named twice to show that the first mention decides and the section is written
  // once. Sections that hold something but are not named still have to be written, after the named
  // ones, or encoding would lose them.
  auto text = EncodeResumeJSON(r, {"languages", "summary", "experience", "languages"});
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->ends_with("}\n"));
  // The contact is absent from this list because it is no section; the check on the start of the
  // text below shows that it is written first whatever order is given.
  EXPECT_EQ(extractJSONKeyOrder(*text),
            (Strings{"languages", "summary", "experience", "certifications", "skills", "projects", "education"}));
  // Decoding the text again shows that changing the order of the sections changes nothing in the
  // record.
  EXPECT_EQ(recordJSON(loadQuillet(*text)), recordJSON(r));
  EXPECT_THAT(*text, ::testing::StartsWith("{\n  \"contact\": {\n    \"name\": \"Ada Lovelace\","));

  // Empty sections outside the order are left out.
  Resume small = loadQuillet(R"({"contact":{"name":"A","email":"e"}})");
  // Naming a section is enough to have it written, so experience appears with null positions
  // although the record holds none. The whole text is compared, so a stray empty section or a
  // change in the indent fails the check.
  auto minimal = EncodeResumeJSON(small, {"experience"});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, "{\n  \"contact\": {\n    \"name\": \"A\",\n    \"email\": \"e\"\n  },\n  \"experience\": {\n"
                      "    \"positions\": null\n  }\n}\n");
}

}  // namespace
}  // namespace quillet::resume
