// Round trips through the JSON Resume mapping: a JSON Resume document read
// into the record and written again gives every value back, and a quillet
// record written as JSON Resume and read again is the same record.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/base/json_codec.h"
#include "src/resume/jsonresume.h"
#include "src/resume/loader.h"
#include "testing/temp_dir.h"

namespace quillet::resume {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

std::string testdata(const std::string& name) {
  return quillet::testing::ReadFile(std::string(QUILLET_SOURCE_DIR) + "/src/resume/testdata/jsonresume/" + name);
}

json recordJSON(const Resume& r) {
  auto text = base::MarshalJSON(r);
  EXPECT_TRUE(text);
  return text ? json::parse(*text) : json();
}

// Reads a JSON Resume document and writes it again.
struct Trip {
  JSONResumeImport read;
  JSONResumeExport written;
};

Trip jsonResumeTrip(const std::string& doc) {
  Trip t;
  auto r = FromJSONResume(doc);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  if (!r) return t;
  t.read = std::move(*r);
  auto w = ToJSONResume(t.read.resume, t.read.section_order);
  EXPECT_TRUE(w) << (w ? "" : w.error().message());
  if (w) t.written = std::move(*w);
  return t;
}

TEST(JSONResumeRoundTripTest, EveryFieldOfTheStandardComesBack) {
  const std::string doc = testdata("every-field.json");
  Trip t = jsonResumeTrip(doc);
  EXPECT_EQ(json::parse(t.written.json), json::parse(doc)) << t.written.json;
  EXPECT_THAT(t.written.notes, IsEmpty());
  // Only keys of other tools are reported; every field of the standard has
  // its place in the record.
  EXPECT_THAT(t.read.unplaced, ElementsAre("basics.profiles[2].x-verified true: no place in the resume record",
                                           "basics.x-pronouns \"she/her\": no place in the resume record",
                                           "work[0].x-team \"Flight Research Division\": no place in the resume record",
                                           "publications[0].x-doi \"10.0000/example\": no place in the resume record",
                                           "x-theme-settings {...}: no place in the resume record",
                                           "awards[2].x-image \"snoopy.png\": no place in the resume record"));
  const Resume& r = t.read.resume;
  EXPECT_EQ(r.contact.headline, "Research mathematician");
  EXPECT_EQ(r.contact.image, "photos/kj.jpg");
  EXPECT_EQ(r.contact.location->postal_code, "23681");
  ASSERT_EQ(r.contact.links.size(), 4u);  // the url and three profiles
  ASSERT_EQ(r.contact.profiles.size(), 1u);
  EXPECT_EQ(r.contact.profiles[0].network, "Mastodon");
  EXPECT_EQ(r.experience.positions[0].summary, "Aeronautics and space research centre");
  EXPECT_EQ(r.experience.positions[0].notes, "Trajectory analysis for Mercury and Apollo.");
  EXPECT_FALSE(r.experience.positions[1].dates.end);
  ASSERT_TRUE(r.volunteer);
  EXPECT_EQ(r.volunteer->items[0].role, "Troop leader");
  EXPECT_THAT(r.education.institutions[0].courses, ElementsAre("MATH-401 Analytic geometry of space", "FR-201 French literature"));
  ASSERT_EQ(r.education.institutions[0].awards.size(), 1u);
  EXPECT_EQ(r.education.institutions[0].awards[0].name, "Honorary Doctorate");
  ASSERT_TRUE(r.awards);
  ASSERT_EQ(r.awards->items.size(), 2u);
  EXPECT_EQ(r.awards->items[1].awarder, "NASA");
  EXPECT_EQ(r.publications->items[0].title, "Determination of Azimuth Angle at Burnout");
  EXPECT_EQ(r.skills.categories[0].level, "Master");
  EXPECT_EQ(r.interests->items[0].keywords[0], "Tournaments");
  EXPECT_EQ(r.references->items[0].name, "Dorothy Vaughan");
  EXPECT_THAT(r.projects->projects[0].roles, ElementsAre("Analyst", "Reviewer"));
  EXPECT_EQ(r.certifications->items[0].url, "https://cert.example.org/kj");
  EXPECT_EQ(t.read.section_order, (Strings{"summary", "experience", "volunteer", "education", "awards",
                                           "certifications", "publications", "skills", "languages", "interests",
                                           "references", "projects"}));

  // The record it gives is a valid resume, and reading the written document
  // again gives the same record.
  auto again = FromJSONResume(t.written.json);
  ASSERT_TRUE(again);
  EXPECT_EQ(recordJSON(again->resume), recordJSON(r));
}

TEST(JSONResumeRoundTripTest, AQuilletRecordWithEverySectionComesBack) {
  const std::string text = testdata("quillet-every-section.json");
  auto loaded = LoadResumeFromBytes(text, "json");
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Resume original = (*loaded)->ToResume();
  const Strings order = (*loaded)->GetSectionOrder();
  auto exported = ToJSONResume(original, order);
  ASSERT_TRUE(exported);
  EXPECT_THAT(exported->notes, IsEmpty());
  json doc = json::parse(exported->json);
  // Standard fields where themes look for them, the record's extras merged
  // back where they came from.
  EXPECT_EQ(doc["basics"]["label"], "Analyst of the Analytical Engine");
  EXPECT_EQ(doc["publications"][0]["releaseDate"], "1843-09");
  EXPECT_EQ(doc["work"][0]["x-team"], "Engine");
  EXPECT_EQ(doc["work"][0]["description"], "Babbage's general-purpose computer");
  EXPECT_EQ(doc["x-theme"]["accent"], "teal");
  EXPECT_EQ(doc["meta"]["canonical"], "https://ada.example/resume.json");
  EXPECT_FALSE(doc["meta"]["quillet"].contains("extras")) << exported->json;

  auto back = FromJSONResume(exported->json);
  ASSERT_TRUE(back);
  EXPECT_THAT(back->unplaced, ElementsAre("work[0].x-team \"Engine\": no place in the resume record",
                                          "x-theme {...}: no place in the resume record"));
  EXPECT_EQ(recordJSON(back->resume), recordJSON(original)) << exported->json;
  EXPECT_EQ(back->resume.extras, original.extras);
  EXPECT_EQ(ExpandCustomSections(back->section_order, back->resume), order);
}

// Extras of any shape survive quillet → JSON Resume → quillet, stored whole
// under meta.quillet where the document itself cannot carry them.
TEST(JSONResumeRoundTripTest, ExtrasOfAnyShapeSurvive) {
  const std::string base = R"({"contact":{"name":"A","email":"a@x.io"},"experience":{"positions":[
    {"company":"C","title":"T","dates":{"start":"2020"}}]},)";
  struct Case {
    std::string extras;
    bool stored_whole;
  } cases[] = {
      {R"({"work":[{"x-k":1}],"x-top":[1,2,{"a":null}]})", false},
      {R"([1,2,3])", true},
      {R"("just text")", true},
      // Entries for positions that are gone, and a value the record's own
      // field overrides.
      {R"({"work":[{"x-k":1},{"x-k":2}]})", true},
      {R"({"basics":{"name":"Someone else"}})", true},
  };
  for (const auto& c : cases) {
    Resume r;
    ASSERT_TRUE(base::UnmarshalJSON(base + R"("extras":)" + c.extras + "}", r)) << c.extras;
    auto out = ToJSONResume(r, {"experience"});
    ASSERT_TRUE(out) << c.extras;
    json doc = json::parse(out->json);
    EXPECT_EQ(doc["basics"]["name"], "A") << c.extras;
    EXPECT_EQ(doc.contains(json::json_pointer("/meta/quillet/extras")), c.stored_whole) << out->json;
    auto back = FromJSONResume(out->json);
    ASSERT_TRUE(back) << c.extras;
    EXPECT_EQ(back->resume.extras, r.extras) << out->json;
    EXPECT_EQ(recordJSON(back->resume), recordJSON(r)) << out->json;
  }
}

// A standard list that gathers entries of two record lists comes back in the
// order the document had, and a record's entries stay in their own list.
TEST(JSONResumeRoundTripTest, SharedListsKeepTheirOrderAndTheirEntriesTheirPlace) {
  const char* docs[] = {
      R"({"basics":{"name":"A","profiles":[{"network":"Mastodon","username":"a"},{"network":"GitHub","url":"https://github.com/a"},{"network":"X","username":"b","url":"https://x.com/c"}]}})",
      R"({"basics":{"name":"A","profiles":[{"network":"LinkedIn","username":"in/a","url":"https://linkedin.com/in/a"}]}})",
      R"({"basics":{"name":"A","profiles":[{"network":"Twitter","username":"@a"},{"network":"GitHub","username":"b"}]}})",
      // Profiles with nothing but an address are links, none of which was basics.url.
      R"({"basics":{"name":"A","profiles":[{"url":"https://a.example"},{"url":"https://b.example"}]}})",
      R"({"education":[{"institution":"U"},{"institution":"V"}],"awards":[{"title":"1","awarder":"V"},{"title":"2","awarder":"ACM"},{"title":"3","awarder":"U"}]})",
      R"({"work":[{"name":"W"}],"volunteer":[{"organization":"S"},{"organization":"P","employmentType":"Volunteer"}]})",
      R"({"education":[{"institution":"MIT"}],"awards":[{"title":"Prize","awarder":"mit"}]})",
  };
  for (const char* d : docs) {
    Trip t = jsonResumeTrip(d);
    EXPECT_EQ(json::parse(t.written.json), json::parse(d)) << t.written.json;
    EXPECT_THAT(t.read.unplaced, IsEmpty()) << d;
  }

  // A profile that reads like a link, an award of the section given by an
  // education's institution, and volunteer positions stay where they were.
  Resume r;
  ASSERT_TRUE(base::UnmarshalJSON(R"({"contact":{"name":"A","email":"e",
      "links":[{"uri":"https://github.com/a","label":"GitHub"}],
      "profiles":[{"network":"GitHub","username":"b","url":"https://github.com/b"},{"network":"Blog"},
        {"network":"GitHub","username":"c"}]},
    "experience":{"positions":[{"company":"W","title":"T","dates":{"start":"2020"}},
      {"company":"V","title":"Helper","employment_type":"Volunteer","dates":{"start":"2021"}}]},
    "volunteer":{"items":[{"organization":"S"}]},
    "education":{"institutions":[{"institution":"U","degree":{"name":"BSc"},"dates":{"start":"2010"},
      "awards":[{"name":"Dean's list"}]}]},
    "awards":{"items":[{"title":"Prize","awarder":"u"}]}})", r));
  for (const Strings& order : {Strings{"experience", "volunteer", "education", "awards"},
                               Strings{"awards", "volunteer", "education", "experience"}}) {
    auto out = ToJSONResume(r, order);
    ASSERT_TRUE(out);
    auto back = FromJSONResume(out->json);
    ASSERT_TRUE(back);
    EXPECT_EQ(recordJSON(back->resume), recordJSON(r)) << out->json;
    EXPECT_EQ(back->section_order, order) << out->json;
  }
}

// What a user changes after reading wins over what the extras remember, and
// a list that has become shorter drops what has no entry any more, saying so.
TEST(JSONResumeRoundTripTest, EditsWinOverTheExtras) {
  auto read = FromJSONResume(R"({"basics":{"name":"A"},"work":[
    {"name":"W1","endDate":"Present","x-a":1},{"name":"W2","x-b":2}]})");
  ASSERT_TRUE(read);
  Resume r = read->resume;
  r.experience.positions[0].dates.end = PartialDate();
  ASSERT_TRUE(r.experience.positions[0].dates.end->UnmarshalJSON("2022-05"));
  auto out = ToJSONResume(r, read->section_order);
  ASSERT_TRUE(out);
  json doc = json::parse(out->json);
  EXPECT_EQ(doc["work"][0]["endDate"], "2022-05");
  EXPECT_EQ(doc["work"][1]["x-b"], 2);

  r.experience.positions.pop_back();
  out = ToJSONResume(r, read->section_order);
  ASSERT_TRUE(out);
  doc = json::parse(out->json);
  ASSERT_EQ(doc["work"].size(), 1u);
  EXPECT_EQ(doc["work"][0]["x-a"], 1);
  EXPECT_THAT(out->notes, ElementsAre(HasSubstr("extras of work[1]: no entry to go with any more")));
}

// Values the record holds in another form than the document wrote them come
// back as written, while they are unchanged.
TEST(JSONResumeRoundTripTest, WrittenFormsComeBackWhileUnchanged) {
  const std::string doc = R"({"basics":{"name":"A","phone":5550100},
    "work":[{"name":"W","startDate":"Mar 2018","endDate":2020,"location":"Menlo Park,CA"}],
    "education":[{"institution":"U","score":3.8}]})";
  Trip t = jsonResumeTrip(doc);
  EXPECT_EQ(json::parse(t.written.json), json::parse(doc)) << t.written.json;
  EXPECT_THAT(t.read.unplaced, IsEmpty());

  Resume r = t.read.resume;
  ASSERT_TRUE(r.experience.positions[0].dates.start.UnmarshalJSON("2019-01"));
  r.education.institutions[0].gpa->gpa = "3.9";
  auto out = ToJSONResume(r, t.read.section_order);
  ASSERT_TRUE(out);
  json edited = json::parse(out->json);
  EXPECT_EQ(edited["work"][0]["startDate"], "2019-01");
  EXPECT_EQ(edited["work"][0]["endDate"], 2020);
  EXPECT_EQ(edited["education"][0]["score"], "3.9");
  EXPECT_EQ(edited["basics"]["phone"], 5550100);
}

// Files written by earlier versions: the courses were the degree's
// descriptions, and volunteer positions were written without their type.
TEST(JSONResumeRoundTripTest, EarlierExportsRead) {
  auto r = FromJSONResume(R"({"basics":{"name":"A"},"education":[{"institution":"U","courses":["Algebra"]}],
    "volunteer":[{"organization":"Red Cross","position":"Driver","startDate":"2015"}]})");
  ASSERT_TRUE(r);
  EXPECT_THAT(r->resume.education.institutions[0].courses, ElementsAre("Algebra"));
  EXPECT_TRUE(r->resume.education.institutions[0].degree.descriptions.empty());
  EXPECT_TRUE(r->resume.experience.positions.empty());
  ASSERT_TRUE(r->resume.volunteer);
  EXPECT_EQ(r->resume.volunteer->items[0].organization, "Red Cross");
  EXPECT_THAT(r->unplaced, IsEmpty());
}

}  // namespace
}  // namespace quillet::resume
