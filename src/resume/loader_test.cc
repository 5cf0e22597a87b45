/*
 * Pins down how resumes are loaded, validated, ordered and written back, mostly through tables of
 * small inputs with exact expected messages. The loading tests feed strings to
 * LoadResumeFromBytes, and one goes through real files in a temporary directory to check the
 * choice by extension. The validation tests mostly fill a Resume by hand, starting from a valid
 * name and e-mail so that just the rule under test can fail. The round-trip test ties loading and
 * EncodeResumeJSON together by encoding twice and comparing the texts.
 */
#include "src/resume/loader.h"

#include <gtest/gtest.h>

#include <optional>

#include "src/base/gofmt.h"
#include "testing/temp_dir.h"

namespace quillet::resume {
namespace {

using quillet::testing::TempDir;
using Order = std::vector<std::string>;

// One member without the enclosing braces, so that a test can put it between "{" and further
// members. It has both a name and an e-mail address, so a record made from it breaks no rule by
// itself.
constexpr const char* kContact = R"("contact":{"name":"Ada","email":"a@b.c"})";

// The scan reports top-level section keys alone, so contact and layout yield nothing, nested keys
// are ignored and a repeated summary shows up twice. It also has to cope with broken text: the bad
// bracket inside the education value comes after that key was reported, and the unfinished "lang
// is dropped. In the last row an escaped quote and braces inside strings must not be taken for
// structure.
TEST(SectionOrderTest, ExtractJSONKeyOrder) {
  struct Case {
    std::string json;
    Order want;
  } cases[] = {
      {std::string("{") + kContact + R"(,"experience":{},"skills":{}})", {"experience", "skills"}},
      {std::string("{") + kContact + R"(,"layout":{}})", {}},
      {R"({"summary":null,"languages":[{"summary":1}],"projects":"x","summary":""})",
       {"summary", "languages", "projects", "summary"}},
      {R"({"experience":{"skills":{"education":1}}})", {"experience"}},
      {R"([{"summary":1}])", {}},
      {"", {}},
      {R"({"skills":{}, "education": [1, 2, {"a": [}]})", {"skills", "education"}},
      {R"({"skills":{}, "education": 1, "lang)", {"skills", "education"}},
      {R"({"summary":"a\"b}","education":{"x":"}"}})", {"summary", "education"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extractJSONKeyOrder(c.json), c.want) << c.json;
}

TEST(LoaderTest, LoadsJSONWithOrderAndDefaults) {
  // The format is given in capitals to show that it is matched without regard to case and recorded
  // as "json". The file puts education before summary, the reverse of the default order, so a
  // fallback to the default would be noticed.
  auto in = LoadResumeFromBytes(std::string("{") + kContact + R"(,"education":{},"summary":"s"})", "JSON");
  // ASSERT ends the test before a failed result is dereferenced below, and the streamed error text
  // is evaluated just in that case.
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ((*in)->GetFormat(), "json");
  EXPECT_EQ((*in)->GetSectionOrder(), (Order{"education", "summary"}));
  EXPECT_EQ((*in)->ToResume().summary, "s");
  EXPECT_TRUE((*in)->Validate());

  // contact is not a section key, so this file yields an empty order and the default takes its
  // place.
  auto only = LoadResumeFromBytes(std::string("{") + kContact + "}", "json");
  ASSERT_TRUE(only);
  EXPECT_EQ((*only)->GetSectionOrder(), DefaultSectionOrder());
  // Spelled out in full, so that a change to the default order has to be made here as well.
  EXPECT_EQ(DefaultSectionOrder(),
            (Order{"summary", "certifications", "experience", "education", "skills", "projects", "languages",
                   "volunteer", "publications", "awards", "interests", "references"}));
}

// The mistakes people make in a hand-written file, each pointed at by line
// and column, in words a resume author reads, with the decoder's own text.
TEST(LoaderTest, JSONErrorsPointAtTheirPlace) {
  // The column is the offending byte's place, counted from 1. In the first row two blanks, the
  // contact key and the name take up columns 1 to 26, and the quote that should have been a comma
  // is at 27. For a wrong type it is the value that is pointed at, not its key: the 7 in the third
  // row is at column 12. The truncated last row has 25 characters and is reported at 26, one past
  // the end.
  struct Case {
    std::string data;
    std::string message;
  } cases[] = {
      {"{\n  \"contact\": {\"name\": \"A\" \"email\": \"a@b.c\"}\n}\n",
       "failed to parse JSON: invalid character '\"' after object key:value pair (cv.json:2:27)"},
      {"{\n  \"contact\": {\"name\": \"A\", \"email\": \"a@b.c\",}\n}\n",
       "failed to parse JSON: invalid character '}' looking for beginning of object key string (cv.json:2:45)"},
      {"{\n  \"contact\": {\"name\": \"Zoë\",\n  \"email\": 7}}",
       "failed to parse JSON: contact.email must be text, not a number (cv.json:3:12; json: cannot unmarshal "
       "number into Go struct field Contact.contact.email of type string)"},
      {"{\"contact\": {\"name\": \"A\", \"email\": \"a@b.c\"},\n \"experience\": \"lots\"}",
       "failed to parse JSON: experience must be an object, not text (cv.json:2:16; json: cannot unmarshal "
       "string into Go struct field Resume.experience of type resume.ExperienceList)"},
      {"{\"contact\": {\"name\": \"A\", \"email\": \"a@b.c\"}, \"skills\": {\"categories\": {}}}",
       "failed to parse JSON: skills.categories must be a list, not an object (cv.json:1:71; json: cannot "
       "unmarshal object into Go struct field Skills.skills.categories of type []resume.SkillCategory)"},
      {"{\"contact\": {\"name\": \"A\",", "failed to parse JSON: unexpected end of JSON input (cv.json:1:26)"},
  };
  for (const auto& c : cases) {
    // Passing a source gives places of the form cv.json:2:27; the next test leaves it out and gets
    // the worded form.
    auto r = LoadResumeFromBytes(c.data, "json", "cv.json");
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(LoaderTest, Errors) {
  // A missing name and an empty one end in the same message. An unknown format is quoted as the
  // caller wrote it, hence the two yaml rows, and the date error has no position to show.
  struct Case {
    std::string data;
    std::string format;
    std::string message;
  } cases[] = {
      {"{", "json", "failed to parse JSON: unexpected end of JSON input (line 1, column 2)"},
      {R"({"contact":{"email":"x"}})", "json", "contact.name is required"},
      {R"({"contact":{"name":""}})", "json", "contact.name is required"},
      {"{}", "yaml", "unsupported format: yaml (supported: json, md, markdown, txt)"},
      {"{}", "YAML", "unsupported format: YAML (supported: json, md, markdown, txt)"},
      {R"({"experience":{"positions":[{"dates":{"start":"2019-7"}}]}})", "json",
       "failed to parse JSON: cannot parse date \"2019-7\""},
  };
  for (const auto& c : cases) {
    auto r = LoadResumeFromBytes(c.data, c.format);
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(LoaderTest, ValidationRules) {
  // A default record breaks just the two required rules, which shows that an absent layout, image
  // or custom section is no error.
  Resume r;
  auto errs = Validate(r);
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].field, "contact.name");
  EXPECT_EQ(errs[0].message, "Name is required");
  EXPECT_EQ(errs[0].type, "required");
  EXPECT_EQ(errs[1].field, "contact.email");
  EXPECT_EQ(errs[1].message, "Email is required");

  r.contact.name = " ";
  r.contact.email = " ";
  EXPECT_TRUE(Validate(r).empty());  // blanks pass

  // The adapter reports the number of errors and the first message, so with both fields empty it
  // names the name and not the e-mail address.
  ResumeAdapter none(Resume{}, "json", {});
  auto st = none.Validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "validation failed with 2 errors: Name is required");
  Resume named;
  named.contact.name = "x";
  ResumeAdapter one(named, "json", {});
  // The wording stays "1 errors" for a single error; the text is fixed and does not adapt to the
  // count.
  EXPECT_EQ(one.Validate().error().message(), "validation failed with 1 errors: Email is required");
}

TEST(LoaderTest, ImagesAndCustomSectionKeysAreChecked) {
  // The expected fields pin both the number and the order of the errors, while the text is
  // compared for the first one alone. The last row has one key for each way to fail: a capital, a
  // leading digit, a blank, and two reserved top-level names.
  struct Case {
    std::string json;  // members after contact
    std::vector<std::string> fields;  // of the broken rules, in order
    std::string first_message;
  } cases[] = {
      {R"("custom_sections":[{"key":"talks"},{"key":"patents-2"},{"key":"open_source"}])", {}, ""},
      {R"("custom_sections":[{"title":"Talks"}])", {"custom_sections[0].key"}, "Key is required"},
      {R"("custom_sections":[{"key":"talks"},{"key":"talks"}])", {"custom_sections[1].key"},
       "custom_sections[1].key repeats the key \"talks\""},
      {R"("custom_sections":[{"key":"publications"}])", {"custom_sections[0].key"},
       "custom_sections[0].key must be lower-case letters, digits, - or _ (starting with a letter) and differ "
       "from the built-in section keys, not \"publications\""},
      {R"("custom_sections":[{"key":"Talks"},{"key":"9lives"},{"key":"a b"},{"key":"layout"},{"key":"custom_sections"}])",
       {"custom_sections[0].key", "custom_sections[1].key", "custom_sections[2].key", "custom_sections[3].key",
        "custom_sections[4].key"},
       "custom_sections[0].key must be lower-case letters, digits, - or _ (starting with a letter) and differ "
       "from the built-in section keys, not \"Talks\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Loading succeeds even for the rows with bad keys, because LoadResumeFromBytes does not run
    // these rules; they show up in the call to Validate below.
    auto in = LoadResumeFromBytes(std::string("{") + kContact + "," + c.json + "}", "json");
    ASSERT_TRUE(in) << in.error().message();
    auto errs = Validate((*in)->ToResume());
    std::vector<std::string> fields;
    for (const auto& e : errs) fields.push_back(e.field);
    EXPECT_EQ(fields, c.fields);
    if (!errs.empty()) EXPECT_EQ(errs[0].message, c.first_message);
  }

  // The last path has a colon, but after a slash, so it is not taken for a scheme. The data: URI
  // has its colon first and passes by its prefix.
  for (const char* ok : {"photo.jpg", "img/me.png", "../photos/me.webp", "data:image/png;base64,AAAA", "photos/me 2:1.jpg"}) {
    Resume r;
    r.contact = {.name = "A", .email = "a@b.c"};
    r.contact.image = ok;
    EXPECT_TRUE(Validate(r).empty()) << ok;
  }
  // Five of these are refused for a colon with no slash before it, the drive letter among them,
  // and "/home/a/me.png" for its leading slash.
  for (const char* bad : {"https://example.com/me.jpg", "http://x/y.png", "file:///etc/passwd", "/home/a/me.png",
                          "javascript:alert(1)", "C:\\photo.jpg"}) {
    Resume r;
    r.contact = {.name = "A", .email = "a@b.c"};
    r.contact.image = bad;
    auto errs = Validate(r);
    // Exactly one error shows that the name and e-mail set above keep the other rules quiet.
    ASSERT_EQ(errs.size(), 1u) << bad;
    EXPECT_EQ(errs[0].field, "contact.image");
    EXPECT_EQ(errs[0].type, "format");
    EXPECT_EQ(errs[0].message, "contact.image must be a path relative to the resume file or a data: URI, not " +
                                   base::GoQuote(bad));
  }
}

// Custom sections stand in the order where the file puts them, in their own
// order; a custom section the order cannot place follows the others.
TEST(LoaderTest, CustomSectionsTakeTheirPlaceInTheOrder) {
  // The custom_sections member stands between summary and publications, so both of its keys must
  // come out there, in the order of the array.
  auto in = LoadResumeFromBytes(std::string("{") + kContact +
                                    R"(,"summary":"s","custom_sections":[{"key":"talks","items":[]},)"
                                    R"({"key":"patents","items":[]}],"publications":{"items":[]},"awards":{}})",
                                "json");
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ((*in)->GetSectionOrder(), (Order{"summary", "talks", "patents", "publications", "awards"}));

  Resume r;
  r.custom_sections.push_back({.key = "talks"});
  r.custom_sections.push_back({.key = ""});  // not placed: validation reports it
  r.custom_sections.push_back({.key = "teaching"});
  // The placeholder is replaced where it stands, and the section with the empty key leaves no gap.
  EXPECT_EQ(ExpandCustomSections({"skills", std::string(kCustomSectionsKey), "summary"}, r),
            (Order{"skills", "talks", "teaching", "summary"}));
  // Without a placeholder, teaching keeps the place the order gives it and is not added twice;
  // talks, which is not named, goes to the end.
  EXPECT_EQ(ExpandCustomSections({"teaching", "skills"}, r), (Order{"teaching", "skills", "talks"}));
  // Compares addresses, so a copy would fail. Index 2 counts the section with the empty key at
  // index 1.
  EXPECT_EQ(FindCustomSection(r, "teaching"), &r.custom_sections[2]);
  EXPECT_EQ(FindCustomSection(r, "skills"), nullptr);
}

// Every new member is read, written back in the order given, and read again
// into the same record; a file with none of them is written as before.
TEST(EncodeResumeJSONTest, NewSectionsRoundTrip) {
  // The sections stand in an order unlike the default one, with the custom sections first and
  // skills last, so a writer that ignored the given order would be caught further down.
  const std::string file = std::string("{") + kContact + R"(,
    "custom_sections":[{"key":"talks","title":"Talks","items":[{"title":"T","subtitle":"Conf","date":"2023-06",
       "location":{"city":"Oslo"},"url":"https://t.example","summary":"s","highlights":["h"]}]}],
    "publications":{"title":"Papers","items":[{"title":"P","publisher":"J","date":"2021","url":"https://p.example",
       "authors":["A","B"],"summary":"s"}]},
    "awards":{"items":[{"title":"A","awarder":"X","date":"2020-05","summary":"s"}]},
    "volunteer":{"items":[{"organization":"O","role":"R","dates":{"start":"2019"},"url":"https://o.example",
       "summary":"s","highlights":["h"],"location":{"city":"Bergen","address":"Gate 1","postal_code":"5003"}}]},
    "interests":{"items":[{"name":"Chess","keywords":["blitz"]}]},
    "references":{"items":[{"name":"K","reference":"Advisor","contact":"k@x.io"}]},
    "skills":{"categories":[{"category":"C++","items":["x"],"level":"Expert"}]},
    "extras":{"meta":{"theme":"even","n":[1,2.5,true,null]}}})";
  auto in = LoadResumeFromBytes(file, "json");
  ASSERT_TRUE(in) << in.error().message();
  const Resume& r = (*in)->ToResume();
  // These members are dereferenced right after, so the test has to stop here if one of them was
  // not read.
  ASSERT_TRUE(r.publications && r.awards && r.volunteer && r.interests && r.references);
  EXPECT_EQ(r.publications->items.at(0).authors, (Slice<std::string>{"A", "B"}));
  EXPECT_EQ(r.volunteer->items.at(0).location->postal_code, "5003");
  // The extras member is held as JSON text. The input is already compact, so this comparison shows
  // that its values and key order survive unchanged.
  EXPECT_EQ(r.extras.text, R"({"meta":{"theme":"even","n":[1,2.5,true,null]}})");
  auto encoded = EncodeResumeJSON(r, (*in)->GetSectionOrder());
  ASSERT_TRUE(encoded) << encoded.error().message();
  // On writing, that compact text is laid out again with the indentation of the surrounding file.
  EXPECT_NE(encoded->find("  \"extras\": {\n    \"meta\": {\n      \"theme\": \"even\","), std::string::npos)
      << *encoded;
  auto again = LoadResumeFromBytes(*encoded, "json");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->GetSectionOrder(), (*in)->GetSectionOrder());
  // Comparing two encodings stands in for comparing two records field by field: a member lost or
  // altered on the second reading would change the text. The first encoding is not compared with
  // the input, whose spacing differs.
  auto twice = EncodeResumeJSON((*again)->ToResume(), (*again)->GetSectionOrder());
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, *encoded);

  // A record of the older shape gains no keys.
  auto old = LoadResumeFromBytes(std::string("{") + kContact + R"(,"summary":"s"})", "json");
  ASSERT_TRUE(old);
  // The order here is {summary}, so the built-in sections that are neither named nor filled must
  // leave no trace in the output.
  auto old_encoded = EncodeResumeJSON((*old)->ToResume(), (*old)->GetSectionOrder());
  ASSERT_TRUE(old_encoded);
  EXPECT_EQ(*old_encoded,
            "{\n  \"contact\": {\n    \"name\": \"Ada\",\n    \"email\": \"a@b.c\"\n  },\n  \"summary\": \"s\"\n}\n");
}

TEST(LoaderTest, BinaryFilesAreNotReadAsMarkdown) {
  // The length is given because the literal holds NUL bytes, which would otherwise end the string
  // early: 8 signature bytes, 4 length bytes and the 4 letters of IHDR make 16.
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // Has no NUL byte, so it must be recognised by something else in its content.
  const std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\n";
  // The message says what the file looks like.
  const std::pair<std::string, std::string_view> cases[] = {
      {png, "a PNG image"},
      {pdf, "a PDF document"},
      {std::string("# Ada\n\0trailing", 15), "a binary file (it holds NUL bytes)"},
  };
  for (const auto& [data, what] : cases) {
    // The format is given as md, so the refusal comes out of the Markdown reader and carries the
    // prefix that LoadResumeFromBytes adds.
    auto in = LoadResumeFromBytes(data, "md");
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().message(), "failed to parse Markdown: not a text file: it looks like " + std::string(what));
  }
  // The counterpart: ordinary text still passes, and its heading becomes the name.
  auto text = LoadResumeFromBytes("# Ada Lovelace\n\nada@example.com\n", "md");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ((*text)->ToResume().contact.name, "Ada Lovelace");
}

TEST(LoaderTest, PaperIsLetterOrA4) {
  // What PaperOf answers and whether Validate accepts the value are separate matters. "A4" is an
  // error and still gives letter, as the match is exact in both; blanks and line feeds around a
  // value are not trimmed either.
  struct Case {
    std::optional<std::string> paper;  // nullopt: no layout at all
    std::string_view effective;
    bool valid;
  };
  const Case cases[] = {
      {std::nullopt, "letter", true}, {"", "letter", true},      {"letter", "letter", true},
      {"a4", "a4", true},             {"A4", "letter", false},   {"legal", "letter", false},
      {" a4", "letter", false},       {"a4\n", "letter", false},
  };
  for (const auto& c : cases) {
    Resume r;
    r.contact.name = "Ada";
    r.contact.email = "a@b.c";
    // Without a value the resume has no layout at all, whereas "" makes a layout whose paper is
    // empty. Both are valid and mean letter.
    if (c.paper) r.layout.emplace().paper = *c.paper;
    SCOPED_TRACE(c.paper.value_or("(no layout)"));
    EXPECT_EQ(PaperOf(r), c.effective);
    auto errs = Validate(r);
    // Valid rows end here, since the checks below read errs[0].
    if (c.valid) {
      EXPECT_TRUE(errs.empty());
      continue;
    }
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].field, "layout.paper");
    EXPECT_EQ(errs[0].type, "enum");
    EXPECT_EQ(errs[0].message, "layout.paper must be \"letter\" or \"a4\", not " + base::GoQuote(*c.paper));
  }
  // Loading refuses it with the same message, so a run never starts on a typo.
  Resume r;
  r.contact.name = "Ada";
  r.contact.email = "a@b.c";
  r.layout.emplace().paper = "legal";
  ResumeAdapter legal(r, "json", {});
  EXPECT_EQ(legal.Validate().error().message(),
            "validation failed with 1 errors: layout.paper must be \"letter\" or \"a4\", not \"legal\"");
}

// A page limit is a count (0: none) and the pull-back is on or off.
TEST(LoaderTest, LayoutPageLimitAndTighten) {
  // The rows cover both sides of each limit: 0 is allowed and -1 is not, "off" is allowed and
  // "Off" is not. The last one breaks both rules and expects max_pages first, the order in which
  // Validate tests them.
  struct Case {
    int max_pages;
    std::string tighten;
    std::vector<std::string> errors;  // fields refused
  };
  const Case cases[] = {
      {0, "", {}},      {1, "auto", {}}, {3, "off", {}}, {-1, "", {"layout.max_pages"}},
      {2, "Off", {"layout.tighten"}}, {-2, "never", {"layout.max_pages", "layout.tighten"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_pages) + " " + c.tighten);
    Resume r;
    r.contact.name = "Ada";
    r.contact.email = "a@b.c";
    // Members not named keep their defaults, so the other layout rules have nothing to object to.
    r.layout = Layout{.max_pages = c.max_pages, .tighten = c.tighten};
    std::vector<std::string> fields;
    for (const auto& e : Validate(r)) fields.push_back(e.field);
    EXPECT_EQ(fields, c.errors);
  }
  Resume r;
  r.contact.name = "Ada";
  r.contact.email = "a@b.c";
  // The layout is replaced as a whole before each check, so the second one no longer sees the
  // negative page limit.
  r.layout = Layout{.max_pages = -1};
  EXPECT_EQ(Validate(r).at(0).message, "layout.max_pages must be 0 (no limit) or more, not -1");
  r.layout = Layout{.tighten = "never"};
  EXPECT_EQ(Validate(r).at(0).message, "layout.tighten must be \"auto\" or \"off\", not \"never\"");
}

TEST(LoaderTest, FileExtensionChoosesRoute) {
  TempDir d;
  std::string json = std::string("{") + kContact + "}";
  // The extension is in capitals and must still lead to the JSON reader.
  auto upper = LoadResumeFromFile(d.WriteFile("resume.JSON", json));
  ASSERT_TRUE(upper) << upper.error().message();
  EXPECT_EQ((*upper)->GetFormat(), "json");
  // Everything that is not .json goes to the Markdown reader.
  for (const char* name : {"resume.yaml", "resume.txt", "resume", "dir.json/resume"}) {
    // The content is JSON in each case, which the Markdown reader may accept or refuse, so either
    // outcome counts as long as it shows that reader was used. In "dir.json/resume" the .json
    // belongs to the directory and must not decide the route.
    auto r = LoadResumeFromFile(d.WriteFile(name, json));
    if (r) {
      EXPECT_EQ((*r)->GetFormat(), "md") << name;
    } else {
      EXPECT_EQ(r.error().message().rfind("failed to parse Markdown: ", 0), 0u) << r.error().message();
    }
  }
  auto missing = LoadResumeFromFile(d.Join("nope.json"));
  ASSERT_FALSE(missing);
  // The reader's own text, with the path and the system's reason, is kept behind the prefix.
  EXPECT_EQ(missing.error().message(),
            "failed to read file: open " + d.Join("nope.json") + ": no such file or directory");
}

TEST(LoaderTest, LargeResumeLoads) {
  std::string big = std::string("{") + kContact + R"(,"experience":{"positions":[)";
  // One position takes 499 bytes, or 500 with its comma. Filling 50 MiB, which is 52,428,800
  // bytes, therefore needs about 104,850 of them, and the count checked below is a little under
  // that.
  std::string pos = R"({"company":"Company","title":"Engineer","highlights":[")" + std::string(400, 'x') +
                    R"("],"dates":{"start":"2019-01","end":"2020"}})";
  while (big.size() < 50u * 1024 * 1024) {
    big += pos;
    big += ',';
  }
  // The loop leaves a comma at the end, which JSON does not allow before a closing bracket, so one
  // more position is added before the array and the two objects are closed.
  big += pos + "]}}";
  auto r = LoadResumeFromBytes(big, "json");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GT((*r)->ToResume().experience.positions.size(), 100000u);
  EXPECT_EQ((*r)->GetSectionOrder(), (Order{"experience"}));
}

}  // namespace
}  // namespace quillet::resume
