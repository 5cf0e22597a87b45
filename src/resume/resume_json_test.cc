// The resume record's JSON form: field order, omission rules, Go's decoding rules.
#include <gtest/gtest.h>

#include "src/base/json_codec.h"
#include "src/resume/resume.h"

namespace quillet::resume {
namespace {

// A failure is recorded without stopping the test, so the caller goes on with whatever was filled
// in before the error.
Resume decode(std::string_view json) {
  Resume r;
  auto st = base::UnmarshalJSON(json, r);
  EXPECT_TRUE(st) << (st ? "" : st.error().message());
  return r;
}

// Dereferences the result without checking it, so it suits only records whose encoding is expected
// to succeed.
std::string encode(const Resume& r) { return *base::MarshalJSON(r); }

// Summary and the optional sections are missing from the expected text, while the three lists that
// were never set come out as null and not as [].
TEST(ResumeJSONTest, MinimalResumeWritesRequiredKeysAndNullLists) {
  Resume r;
  r.contact.name = "Ada";
  r.contact.email = "ada@example.com";
  EXPECT_EQ(encode(r),
            R"({"contact":{"name":"Ada","email":"ada@example.com"},"skills":{"categories":null},)"
            R"("experience":{"positions":null},"education":{"institutions":null}})");
}

// The input already has its keys in trait order and leaves out empty fields, so any difference in
// the output comes from the codec.
TEST(ResumeJSONTest, FullRoundTripKeepsOrderAndForms) {
  const std::string in =
      R"({"contact":{"name":"Ada <Lovelace>","email":"a@b.c","phone":"1","credentials":"PhD",)"
      R"("location":{"city":"London","country":"UK","remote":true},"links":[{"uri":"https://x.y","label":"web"}]},)"
      R"("summary":"S & T","certifications":{"title":"Certs","items":[{"name":"C","issuer":"I","date":"2020-05"}]},)"
      R"("skills":{"categories":[{"category":"Lang","items":["C++","Go"]}]},)"
      R"("experience":{"positions":[{"company":"Co","title":"Eng","employment_type":"full-time",)"
      R"("highlights":["h"],"duties":["d"],"notes":"n","dates":{"start":"2019","end":"2021-03-15"},)"
      R"("technologies":["t"]}]},)"
      R"("projects":{"projects":[{"name":"P","link":{"uri":""}}]},)"
      R"("education":{"institutions":[{"institution":"U","degree":{"name":"BSc","descriptions":["x"]},)"
      R"("gpa":{"gpa":"3.8","max_gpa":"4.0"},"awards":[{"name":"A"}],"dates":{"start":"2010"},)"
      R"("thesis":{"title":"T","link":{"uri":"u"}}}]},)"
      R"("languages":{"languages":[{"name":"English","proficiency":"native"}]},)"
      R"("layout":{"density":"compact","skill_columns":2,"references":true}})";
  Resume r = decode(in);
  std::string out = encode(r);
  // Dates come back canonical, and <>& are escaped as Go does; nothing else changes.
  std::string want = in;
  // Replaces only the first occurrence. The searched text must be present: otherwise find gives
  // npos and std::string::replace throws.
  auto replace = [&](std::string_view from, std::string_view to) {
    want.replace(want.find(from), from.size(), to);
  };
  // Only this date changes. "2020-05", "2019" and "2010" are already in the form their precision
  // writes.
  replace("2021-03-15", "2021-03-15T00:00:00Z");
  replace("Ada <Lovelace>", "Ada \\u003cLovelace\\u003e");
  replace("S & T", "S \\u0026 T");
  EXPECT_EQ(out, want);
}

// An empty link inside a project is written, but an absent projects section leaves no key at all.
// The two are held differently, the link by value and the section as an optional.
TEST(ResumeJSONTest, ProjectWithoutLinkWritesEmptyURI) {
  Resume r = decode(R"({"contact":{"name":"a","email":"b"},"projects":{"projects":[{"name":"P"}]}})");
  EXPECT_NE(encode(r).find(R"("projects":{"projects":[{"name":"P","link":{"uri":""}}]})"), std::string::npos);
  Resume none = decode(R"({"contact":{"name":"a","email":"b"}})");
  EXPECT_EQ(encode(none).find("projects"), std::string::npos);
}

TEST(ResumeJSONTest, KeyMatchingRules) {
  // Case-insensitive match, unknown keys ignored, later duplicates win.
  Resume r = decode(R"({"CONTACT":{"Name":"first","name":"second","EMAIL":"e","unknown":1},)"
                    R"("extra":[1,2,{"x":null}],"summary":"a","summary":"b"})");
  EXPECT_EQ(r.contact.name, "second");
  EXPECT_EQ(r.contact.email, "e");
  EXPECT_EQ(r.summary, "b");
  // The long s and the Kelvin sign fold onto ASCII letters, as in Go.
  Resume folded = decode("{\"\xC5\xBFummary\":\"x\",\"s\xE2\x84\xAAills\":{\"title\":\"T\"}}");
  EXPECT_EQ(folded.summary, "x");
  EXPECT_EQ(folded.skills.title, "T");
}

// What null does depends on the member: a plain string stays empty and an optional becomes absent.
// A plain PartialDate gets the word null as text and refuses it, so a null start is an error while
// a null end is not.
TEST(ResumeJSONTest, NullHandling) {
  Resume r = decode(R"({"contact":{"name":null,"email":"e","location":null},"certifications":null,)"
                    R"("experience":{"positions":[{"company":"c","dates":{"start":"2020","end":null}}]}})");
  EXPECT_EQ(r.contact.name, "");
  EXPECT_FALSE(r.contact.location);
  EXPECT_FALSE(r.certifications);
  ASSERT_EQ(r.experience.positions.size(), 1u);
  EXPECT_FALSE(r.experience.positions[0].dates.end);

  Resume bad;
  auto st = base::UnmarshalJSON(R"({"experience":{"positions":[{"dates":{"start":null}}]}})", bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "cannot parse date \"null\"");
}

// In these messages the first name is the record that directly holds the field, and the rest is
// the key path from the root. A name inside contact is thus Contact.contact.name. List positions
// do not appear in the path, as the highlights case shows. The number itself is quoted only in the
// case where 2.5 does not fit an int.
TEST(ResumeJSONTest, WrongTypesGiveGoMessages) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"contact":{"name":5}})",
       "json: cannot unmarshal number into Go struct field Contact.contact.name of type string"},
      {R"({"contact":"x"})", "json: cannot unmarshal string into Go struct field Resume.contact of type resume.Contact"},
      {R"({"contact":{"location":{"remote":"yes"}}})",
       "json: cannot unmarshal string into Go struct field Location.contact.location.remote of type bool"},
      {R"({"layout":{"skill_columns":2.5}})",
       "json: cannot unmarshal number 2.5 into Go struct field Layout.layout.skill_columns of type int"},
      {R"({"skills":{"categories":{}}})",
       "json: cannot unmarshal object into Go struct field Skills.skills.categories of type []resume.SkillCategory"},
      {R"({"experience":{"positions":[{"highlights":[1]}]}})",
       "json: cannot unmarshal number into Go struct field Experience.experience.positions.highlights of type string"},
      {R"([])", "json: cannot unmarshal array into Go value of type resume.Resume"},
  };
  for (const auto& c : cases) {
    Resume r;
    auto st = base::UnmarshalJSON(c.json, r);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().message(), c.message) << c.json;
  }
  // Decoding goes on after a type error: later fields are still filled.
  Resume r;
  // The call reports the error for summary, yet contact, which comes after it, is filled in. A
  // caller that sees a failure may therefore hold a partly filled record.
  EXPECT_FALSE(base::UnmarshalJSON(R"({"summary":1,"contact":{"name":"kept"}})", r));
  EXPECT_EQ(r.contact.name, "kept");
}

// Syntax errors name the offending character and what the scanner was reading. The byte order mark
// is reported by its first byte, EF, shown as the character U+00EF, whose UTF-8 form is C3 AF. In
// 01 the zero already ends the number, so the 1 is reported as a stray character after the value.
TEST(ResumeJSONTest, SyntaxErrorsGiveGoMessages) {
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"contact":{"name":"a")", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"([1 2])", "invalid character '2' after array element"},
      {R"({} x)", "invalid character 'x' after top-level value"},
      {R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":"\x"})", "invalid character 'x' in string escape code"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({'a':1})", "invalid character '\\'' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    Resume r;
    auto st = base::UnmarshalJSON(c.json, r);
    ASSERT_FALSE(st) << c.json;
    EXPECT_EQ(st.error().message(), c.message) << c.json;
  }
}

TEST(ResumeJSONTest, DeepNestingIsRefusedWithoutCrashing) {
  // The brackets are never closed, so the depth error has to come before the end of the input is
  // reached; otherwise the message would be about unexpected end of input.
  std::string deep(200000, '[');
  Resume r;
  auto st = base::UnmarshalJSON(deep, r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exceeded max depth");
  // Nesting inside an ignored key is checked the same way.
  std::string nested = R"({"x":)" + std::string(10001, '[') + std::string(10001, ']') + "}";
  EXPECT_FALSE(base::UnmarshalJSON(nested, r));
  std::string ok = R"({"x":)" + std::string(9000, '[') + std::string(9000, ']') + "}";
  EXPECT_TRUE(base::UnmarshalJSON(ok, r));
}

TEST(ResumeJSONTest, StringsDecodeEscapesAndRepairUTF8) {
  // The input holds an escaped é, a surrogate pair, a lone surrogate and a raw FF byte. The pair
  // joins into one four-byte character, F0 9F 98 80, while the lone surrogate and the stray byte
  // each become U+FFFD, EF BF BD.
  Resume r = decode("{\"summary\":\"\\u00e9\\ud83d\\ude00\\ud800x\xff\"}");
  EXPECT_EQ(r.summary, "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD");
  r.summary = "a\xffz\u2028";
  std::string out = encode(r);
  EXPECT_NE(out.find(R"("summary":"a\ufffdz\u2028")"), std::string::npos) << out;
}

}  // namespace
}  // namespace quillet::resume
