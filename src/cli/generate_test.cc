// The generate command as a user runs it: the built program, its standard
// output (JSON only), its standard error and its exit status.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/services/generate_test_util.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using services::GenerateSandbox;

using Outcome = quillet::testing::ProcessResult;

// Runs quillet with `args` in the folder `cwd`, standard input closed and
// both outputs captured.
Outcome runQuillet(const std::vector<std::string>& args, const std::string& cwd) {
  // The program's own path goes first as argv[0], so `args` holds only what a user would type
  // after the command name.
  std::vector<std::string> argv = {QUILLET_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return quillet::testing::RunProcess(argv, cwd);
}

// The message of a compact error envelope, or "" when `out` is not one.
std::string envelopeMessage(const std::string& out) {
  // The empty check comes first because back() needs at least one character. The first newline
  // must also be the last character, so {"error":"x"} followed by one newline passes, while an
  // indented document or a second line gives "".
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return "";
  // With exceptions turned off, a parse failure yields a discarded value. That is not an object,
  // so the next check turns it into "".
  auto j = nlohmann::json::parse(out, nullptr, false);
  // contains() has to run before the lookup: operator[] on a non-const object would insert a null
  // "error" instead of reporting that it is absent.
  if (!j.is_object() || j.size() != 1 || !j.contains("error") || !j["error"].is_string()) return "";
  if (j.dump() != out.substr(0, out.size() - 1)) return "";  // compact, no blanks
  return j["error"].get<std::string>();
}

// Every line on standard error is one JSON log entry.
void expectLogLines(const std::string& err) {
  // Empty standard error passes, since the loop then never runs. A blank line between entries
  // fails, because it does not parse as an object.
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A fatal failure returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_TRUE(j.contains("level") && j.contains("ts") && j.contains("msg")) << line;
  }
}

// Tests run from the source tree's root (the build registers them so).
std::string repoRoot() { return fs::current_path().string(); }

// Compares the bytes of two --schema runs, one bare and one with extra arguments, then checks the
// first run's text for layout and its parsed form for content.
TEST(GenerateCommandTest, SchemaIgnoresTheFileAndOtherFlags) {
  GenerateSandbox box;
  Outcome plain = runQuillet({"generate", "--schema"}, box.root());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  // Without --schema a .txt input ends with status 1, so status 0 and identical output show that
  // the schema is printed before the file argument is looked at.
  Outcome with_file = runQuillet({"generate", "--schema", "--dry-run", "resume.txt", "-t", "x"}, box.root());
  EXPECT_EQ(with_file.status, 0);
  EXPECT_EQ(with_file.out, plain.out);

  // Indentation is lost once the text is parsed, so it is checked on the raw output. The check is
  // fatal because the parse below throws on text that is not JSON.
  ASSERT_THAT(plain.out, StartsWith("{\n  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n  \"$id\": "));
  // ordered_json keeps keys in the order they were written, where plain json would sort them. The
  // property order checked below depends on that.
  auto schema = nlohmann::ordered_json::parse(plain.out);
  EXPECT_EQ(schema["title"], "Resume Format (v2.0)");
  EXPECT_EQ(schema["description"],
            "Unified resume format used by the CLI.\n\nInput format: JSON (.json). Use \"quillet ai create\" to "
            "convert unstructured text.\n\nSections: contact, experience, education, projects, skills, "
            "certifications, languages, volunteer, publications, awards, interests, references, custom_sections.");
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(schema["required"], nlohmann::json({"contact", "skills", "experience", "education"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : schema["properties"].items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("contact", "summary", "certifications", "skills", "experience", "projects",
                                "education", "languages", "publications", "awards", "volunteer", "interests",
                                "references", "custom_sections", "layout", "extras"));
  // On this non-const document a missing key reads as null, so a wrong path shows up as a failed
  // comparison and not as an exception.
  const auto& position = schema["properties"]["experience"]["properties"]["positions"]["items"];
  EXPECT_EQ(position["required"], nlohmann::json({"company", "title", "dates"}));
  EXPECT_EQ(position["properties"]["location"]["required"], nlohmann::json({"city"}));
  EXPECT_EQ(position["properties"]["dates"]["properties"]["start"]["type"], "string");
  EXPECT_EQ(position["properties"]["highlights"]["items"]["type"], "string");
  const auto& project = schema["properties"]["projects"]["properties"]["projects"]["items"];
  EXPECT_EQ(project["required"], nlohmann::json({"name"}));
  EXPECT_EQ(schema["properties"]["layout"]["properties"]["skill_columns"]["type"], "integer");
  EXPECT_EQ(schema["properties"]["layout"]["properties"]["paper"]["enum"], nlohmann::json({"letter", "a4"}));
  EXPECT_FALSE(schema["properties"]["layout"].contains("required"));
  // Searching the raw text covers every depth at once: nested types must be written out in place,
  // not referred to.
  EXPECT_EQ(plain.out.find("$ref"), std::string::npos);
  EXPECT_EQ(plain.out.find("$defs"), std::string::npos);
}

// Checks the schema against the draft 2020-12 meta-schema with a real
// validator (Debian's python3-jsonschema, run by the system python3), then
// validates documents against it.
TEST(GenerateCommandTest, SchemaIsValidAndAcceptsTheExamples) {
  GenerateSandbox box;
  Outcome schema = runQuillet({"generate", "--schema"}, box.root());
  // Fatal, because every later step validates against this output.
  ASSERT_EQ(schema.status, 0);
  std::string schema_path = box.dir().WriteFile("schema.json", schema.out);
  // Covers each accepted date form: year, year and month, full day, and timestamps with Z or with
  // a fraction and an offset. The third position leaves out "end", which shows that it is
  // optional.
  std::string good_dates = box.dir().WriteFile("dates.json", R"({
    "contact": {"name": "A", "email": "a@example.com"},
    "skills": {"categories": []}, "education": {"institutions": []},
    "experience": {"positions": [
      {"company": "c", "title": "t", "dates": {"start": "2021", "end": "2021-03"}},
      {"company": "c", "title": "t", "dates": {"start": "2021-03-15", "end": "2021-03-15T10:00:00Z"}},
      {"company": "c", "title": "t", "dates": {"start": "2021-03-15T10:00:00.5+02:00"}}]}})");
  // The month 13 has the right number of digits, so a pattern that only counted digits would let
  // it through.
  std::string bad_date = box.dir().WriteFile("bad-date.json", R"({
    "contact": {"name": "A", "email": "a@example.com"},
    "skills": {"categories": []}, "education": {"institutions": []},
    "experience": {"positions": [{"company": "c", "title": "t", "dates": {"start": "2021-13"}}]}})");
  // Only "fax" is wrong here. The refusal shows that unknown keys are rejected inside a section
  // too, not just at the top level.
  std::string extra_key = box.dir().WriteFile("extra.json", R"({
    "contact": {"name": "A", "email": "a@example.com", "fax": "1"},
    "skills": {"categories": []}, "education": {"institutions": []}, "experience": {"positions": []}})");
  std::string a4 = box.dir().WriteFile("a4.json", R"({
    "contact": {"name": "A", "email": "a@example.com"}, "layout": {"paper": "a4"},
    "skills": {"categories": []}, "education": {"institutions": []}, "experience": {"positions": []}})");
  // Differs from the a4 document only in the paper value, so a refusal can be put down to that
  // value alone.
  std::string legal = box.dir().WriteFile("legal.json", R"({
    "contact": {"name": "A", "email": "a@example.com"}, "layout": {"paper": "legal"},
    "skills": {"categories": []}, "education": {"institutions": []}, "experience": {"positions": []}})");
  // An invalid schema makes check_schema raise, which ends the script with a non-zero status. A
  // refused document does not: it prints "refused" and the loop goes on. The two kinds of failure
  // therefore surface in different checks below.
  std::string script = box.dir().WriteFile("check.py", R"(import json, sys
from jsonschema import Draft202012Validator
schema = json.load(open(sys.argv[1]))
Draft202012Validator.check_schema(schema)
v = Draft202012Validator(schema)
for path in sys.argv[2:]:
    errors = list(v.iter_errors(json.load(open(path))))
    print(path.rsplit("/", 1)[-1], "ok" if not errors else "refused")
)");
  std::vector<std::string> examples;
  for (const auto& e : fs::directory_iterator(repoRoot() + "/examples")) {
    if (e.path().extension() == ".json") examples.push_back(e.path().string());
  }
  // Without this, an examples folder holding no .json files would leave the examples untested and
  // the test still passing.
  ASSERT_FALSE(examples.empty());
  // directory_iterator gives no fixed order. Sorting keeps runs repeatable; the file added next
  // stays last in both the command and the expected text.
  std::sort(examples.begin(), examples.end());
  // And the resume that has every section the format holds.
  examples.push_back(repoRoot() + "/src/generators/bundled_testdata/every-section.json");
  // The order here fixes the order of the output lines: the schema is the script's first argument,
  // then the five documents in the order `want` lists them, then the examples.
  std::vector<std::string> args = {"/usr/bin/python3", script, schema_path, good_dates, bad_date, extra_key,
                                   a4, legal};
  args.insert(args.end(), examples.begin(), examples.end());
  std::string cmd;
  // Quoting each argument keeps a path with spaces as one word when popen passes the string to the
  // shell.
  for (const auto& a : args) cmd += "'" + a + "' ";
  // Standard error joins the pipe so that a Python traceback lands in `out` and is printed when
  // the status check fails.
  FILE* p = ::popen((cmd + "2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end by now, so the script cannot be stuck writing to it. The
  // result is zero only if the script itself ended with status 0.
  EXPECT_EQ(::pclose(p), 0) << out;
  std::string want = "dates.json ok\nbad-date.json refused\nextra.json refused\na4.json ok\nlegal.json refused\n";
  for (const auto& e : examples) {
    // Every example passes, minimal.json included: it carries the three
    // sections the format always writes, empty.
    want += fs::path(e).filename().string() + " ok\n";
  }
  // The match is exact, so a stray warning from Python fails the test as surely as a wrong
  // verdict.
  EXPECT_EQ(out, want);
}

// Each case must end with status 1 and exactly the expected message. Together the cases pin the
// order of the checks: an argument is present, the file exists, its extension is accepted.
TEST(GenerateCommandTest, ArgumentAndExtensionRules) {
  GenerateSandbox box;
  // These must exist, since a missing file is reported before its extension is considered.
  // "dir.json/notes.md" shows that the extension comes from the last path component and not from a
  // folder's name.
  for (const char* present : {"resume.YAML", "resume", "dir.json/notes.md", "r.txt"}) {
    box.dir().WriteFile(present, "plain text");
  }
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The reported extension is lower-cased, so resume.YAML gives ".yaml", while the suggested
  // commands repeat the path as it was typed.
  const std::vector<Case> cases = {
      {{"generate"}, "requires a file argument (use --schema for schema output)"},
      {{"generate", "resume.YAML"},
       "unsupported input format \".yaml\" — generate accepts .json files only\n\nFor a Markdown or plain-text "
       "resume, use: quillet convert resume.YAML (or quillet ai create resume.YAML)"},
      {{"generate", "resume"},
       "unsupported input format \"\" — generate accepts .json files only\n\nFor a Markdown or plain-text "
       "resume, use: quillet convert resume (or quillet ai create resume)"},
      {{"generate", "--dry-run", "dir.json/notes.md"},
       "unsupported input format \".md\" — generate accepts .json files only\n\nFor a Markdown or plain-text "
       "resume, use: quillet convert dir.json/notes.md (or quillet ai create dir.json/notes.md)"},
      // A path that names nothing says so, whatever its extension.
      {{"generate", "nothing-here"}, "file does not exist: " + box.root() + "/nothing-here"},
      {{"generate", "missing.md"}, "file does not exist: " + box.root() + "/missing.md"},
      // An upper-case .JSON passes the check and fails only for being absent.
      {{"generate", "RESUME.JSON"}, "file does not exist: " + box.root() + "/RESUME.JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome o = runQuillet(c.args, box.root());
    EXPECT_EQ(o.status, 1);
    // envelopeMessage gives "" for any output of another shape. No expected message is empty, so
    // such output fails here and is printed in full.
    EXPECT_EQ(envelopeMessage(o.out), c.want) << o.out;
  }
  // The dash is written as itself, not escaped.
  EXPECT_THAT(runQuillet({"generate", "r.txt"}, box.root()).out, HasSubstr("\" — generate"));
}

// Runs the preview against a listing of the sandbox taken beforehand, then varies the template
// references, and last gives it a resume that fails validation.
TEST(GenerateCommandTest, DryRunPreviewsWithoutWriting) {
  GenerateSandbox box;
  box.AddLaTeX("zeta");
  // Added after "zeta", so the order alpha, zeta in the preview cannot simply be the order of
  // creation.
  box.AddLaTeX("alpha");
  box.WriteConfig("defaults:\n    templates:\n        - zeta\n");
  // Taken once the templates and the configuration are in place, so a difference afterwards can
  // only come from the run.
  std::vector<std::string> before = GenerateSandbox::Files(box.root());

  Outcome all = runQuillet({"generate", "--dry-run", box.resume()}, box.root());
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_EQ(GenerateSandbox::Files(box.root()), before);
  ASSERT_THAT(all.out, StartsWith("{\n  \"format\": \"json\",\n  \"locale\": \"en\",\n  \"paper\": \"letter\",\n  \"resume\": {\n"
                                  "    \"contact\": {\n"));
  auto doc = nlohmann::ordered_json::parse(all.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("format", "locale", "paper", "resume", "section_order", "templates", "validation"));
  EXPECT_EQ(doc["section_order"], nlohmann::json({"summary", "experience", "education", "skills"}));
  // Every template by name, whatever the registry's defaults say.
  EXPECT_EQ(doc["templates"], nlohmann::json({"alpha", "zeta"}));
  // With no errors the field is null, not an empty array; comparing the dumped text pins that and
  // the key order.
  EXPECT_EQ(doc["validation"].dump(), R"({"errors":null,"valid":true})");
  // The name keeps its spacing and capitals here. Only the output file names use a tidied form,
  // Jane_Van_Der_Berg, as the results test shows.
  EXPECT_EQ(doc["resume"]["contact"]["name"], "Jane   van der BERG");
  EXPECT_EQ(doc["resume"]["experience"]["positions"][0]["dates"]["start"], "2020-01");
  // Go's HTML-safe escaping reaches the preview.
  EXPECT_THAT(all.out, HasSubstr("tools \\u0026 writes"));

  // A reference that matches no template does not fail a dry run: the status stays 0 and
  // "templates" is null.
  Outcome missing = runQuillet({"generate", "--dry-run", "-t", "missing-one", box.resume()}, box.root());
  ASSERT_EQ(missing.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(missing.out)["templates"].is_null());

  // References are shown as given: not trimmed, de-duplicated or sorted.
  Outcome given = runQuillet({"generate", "--dry-run", "-t", "zeta,alpha", "-t", "zeta", box.resume()}, box.root());
  ASSERT_EQ(given.status, 0);
  // The comma splits the first value in two and the repeated flag adds a third, giving zeta,
  // alpha, zeta.
  EXPECT_EQ(nlohmann::json::parse(given.out)["templates"], nlohmann::json({"zeta", "alpha", "zeta"}));

  box.dir().WriteFile("in/no-email.json", R"({"contact": {"name": "A"}})");
  // An invalid resume yields the error envelope and status 1, not a preview whose "valid" is
  // false.
  Outcome invalid = runQuillet({"generate", "--dry-run", box.dir().Join("in/no-email.json")}, box.root());
  EXPECT_EQ(invalid.status, 1);
  EXPECT_THAT(envelopeMessage(invalid.out), StartsWith("validation error: "));
}

// The paper: the flag over layout.paper over US Letter, shown by the dry run;
// an unknown size is refused, from the flag or the file, naming the choices.
TEST(GenerateCommandTest, PaperComesFromTheFlagOrTheLayout) {
  GenerateSandbox box;
  box.AddLaTeX("alpha");
  const std::string a4 = box.dir().WriteFile("in/a4.json", R"({"contact": {"name": "A", "email": "a@example.com"},
    "layout": {"paper": "a4"}})");
  const std::string legal = box.dir().WriteFile("in/legal.json", R"({"contact": {"name": "A", "email": "a@example.com"},
    "layout": {"density": "compact", "paper": "legal"}})");
  struct Case {
    std::vector<std::string> args;
    std::string paper;  // empty: refused with `error`
    std::string error;
  };
  // Sizes are matched exactly: "a4" is accepted and "A4" refused. The one case without --dry-run
  // shows that a real run refuses a bad size in the same way.
  const Case cases[] = {
      {{"--dry-run", box.resume()}, "letter", ""},
      {{"--dry-run", a4}, "a4", ""},
      {{"--dry-run", "--paper", "letter", a4}, "letter", ""},
      {{"--dry-run", "--paper=a4", box.resume()}, "a4", ""},
      {{"--dry-run", "--paper", "A4", box.resume()}, "", R"(invalid paper size "A4": use "letter" or "a4")"},
      {{"--paper", "legal", box.resume()}, "", R"(invalid paper size "legal": use "letter" or "a4")"},
      {{"--dry-run", legal}, "",
       R"(validation error: validation failed with 1 errors: layout.paper must be "letter" or "a4", not "legal")"},
      // The flag does not excuse a file that names a size of its own.
      {{"--dry-run", "--paper", "a4", legal}, "",
       R"(validation error: validation failed with 1 errors: layout.paper must be "letter" or "a4", not "legal")"},
  };
  // One listing taken before the loop serves all the cases, since none of them may leave anything
  // behind.
  std::vector<std::string> before = GenerateSandbox::Files(box.root());
  for (const Case& c : cases) {
    std::vector<std::string> args = {"generate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Several cases end in the same file, so the trace shows the whole argument list.
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    Outcome o = runQuillet(args, box.root());
    if (c.paper.empty()) {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(envelopeMessage(o.out), c.error) << o.out;
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    auto doc = nlohmann::json::parse(o.out);
    EXPECT_EQ(doc["paper"], c.paper);
  }
  // Nothing was written, not even for the refused run.
  EXPECT_EQ(GenerateSandbox::Files(box.root()), before);
}

TEST(GenerateCommandTest, ResultsDocument) {
  GenerateSandbox box;
  box.AddLaTeX("b");
  box.AddLaTeX("a");
  box.AddDOCX("w");
  std::string engine = box.AddFakeEngine("fake-tex", services::FakePDF(1));

  // Unlike the dry run, a real run trims, de-duplicates and sorts the references: "b, a" and "a,w"
  // become a, b, w. The two LaTeX templates give a .tex and a .pdf each and the DOCX one a single
  // file, hence five results. The relative "out" is resolved against the working folder, "in".
  Outcome o = runQuillet({"generate", "Jane Doe-CV.json", "-t", "b, a", "-t", "a,w", "-e", engine, "-o", "out"},
                         box.dir().Join("in"));
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  expectLogLines(o.err);
  EXPECT_THAT(o.err, HasSubstr("\"level\":\"info\""));
  auto doc = nlohmann::ordered_json::parse(o.out);
  ASSERT_EQ(doc["results"].size(), 5u);
  // The run folder is the first result's path without its file name. The expected text below
  // reuses it, which also proves that all the results share one folder.
  std::string run = doc["results"][0]["path"].get<std::string>();
  run = run.substr(0, run.rfind('/'));
  EXPECT_THAT(run, ::testing::MatchesRegex(box.dir().Join("in/out/jane_doe_cv") +
                                           "/[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}"));
  // Builds one result entry as it is printed. `pages` goes in unquoted because it is a number, and
  // an empty value leaves the field out, as expected for .tex and .docx.
  auto line = [&](std::string_view tmpl, std::string_view type, std::string_view format, std::string_view ext,
                  std::string_view pages) {
    std::string s = "    {\n      \"template\": \"" + std::string(tmpl) + "\",\n      \"type\": \"" +
                    std::string(type) + "\",\n      \"format\": \"" + std::string(format) + "\",\n      \"path\": \"" +
                    run + "/Jane_Van_Der_Berg." + std::string(tmpl) + std::string(ext) + "\"";
    if (!pages.empty()) s += ",\n      \"pages\": " + std::string(pages);
    return s + "\n    }";
  };
  EXPECT_EQ(o.out, "{\n  \"results\": [\n" + line("a", "latex", "latex", ".tex", "") + ",\n" +
                       line("a", "latex", "pdf", ".pdf", "1") + ",\n" + line("b", "latex", "latex", ".tex", "") +
                       ",\n" + line("b", "latex", "pdf", ".pdf", "1") + ",\n" + line("w", "docx", "docx", ".docx", "") +
                       "\n  ]\n}\n");
}

// Brings about a failure at several stages of a run and checks only the start of each message,
// because the rest carries details such as paths or a parser's own words.
TEST(GenerateCommandTest, RunFailuresEndInTheEnvelope) {
  GenerateSandbox box;
  // The action is never closed, so the template loads by name but fails when it is parsed.
  box.AddLaTeX("a", "{{ .Contact.Name ");
  box.dir().WriteFile("in/bad.json", "{\"contact\": ");
  struct Case {
    std::vector<std::string> args;
    std::string want_prefix;
  };
  // The last case puts the output folder beneath a regular file, where no folder can be made. It
  // uses the same broken template "a" yet reports the folder, so the folder is created before the
  // template is parsed.
  const std::vector<Case> cases = {
      {{"generate", box.dir().Join("in/bad.json")}, "error loading resume data: failed to parse JSON: "},
      {{"generate", box.dir().Join("in/none.json")}, "file does not exist: "},
      {{"generate", box.resume(), "-t", "a"}, "failed to generate LaTeX with template a: failed to parse LaTeX template: "},
      {{"generate", box.resume(), "-t", "a/b"}, "failed to resolve templates: failed to load template a/b: "},
      {{"generate", box.resume(), "-t", "a", "-o", box.resume() + "/out"}, "error creating output directory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    Outcome o = runQuillet(c.args, box.root());
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(envelopeMessage(o.out), StartsWith(c.want_prefix)) << o.out;
  }
  EXPECT_FALSE(fs::exists(box.dir().Join("out")));
}

// A failed TeX run still ends the process with status 1 and a fatal log entry
// holding the engine's message; that now happens in the command layer after
// the run has cleaned up, so the envelope names the template and the debug
// folder, which is really there, and nothing is left in the temporary folder.
TEST(GenerateCommandTest, EngineThatCannotStartEndsWithAFatalLogLine) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  Outcome o = runQuillet({"generate", box.resume(), "-t", "a", "-e", "no-such-tex", "-o", box.out()}, box.root());
  EXPECT_EQ(o.status, 1);
  expectLogLines(o.err);
  ASSERT_FALSE(o.err.empty());
  // Starting two characters from the end skips the final newline and finds the one before the last
  // entry. For "a\nb\n" the search starts at index 2, finds index 1 and leaves "b\n". With a
  // single entry rfind gives npos, and adding 1 wraps to 0, the whole text.
  std::string last = o.err.substr(o.err.rfind('\n', o.err.size() - 2) + 1);
  auto entry = nlohmann::json::parse(last);
  EXPECT_EQ(entry["level"], "fatal");
  EXPECT_THAT(entry["msg"].get<std::string>(), StartsWith("LaTeX compilation failed with no-such-tex"));
  std::string message = envelopeMessage(o.out);
  EXPECT_THAT(message, StartsWith("failed to compile template a to PDF: LaTeX compilation failed with no-such-tex"));
  // 18 is the length of the marker "(debug artifacts: ". What follows is the folder's path and a
  // closing parenthesis, which pop_back removes.
  std::string debug = message.substr(message.rfind("(debug artifacts: ") + 18);
  debug.pop_back();
  // Checked after the process has ended, so the folder has outlived the run's own cleanup.
  EXPECT_TRUE(fs::is_directory(debug)) << debug;
  EXPECT_THAT(debug, ::testing::EndsWith("/Jane_Van_Der_Berg.a_debug"));
  EXPECT_TRUE(fs::is_empty(box.tmp()));
}

// "auto" asks for detection; an engine that writes DVI is refused before
// anything is written.
TEST(GenerateCommandTest, EngineChoices) {
  GenerateSandbox box;
  box.AddLaTeX("a");
  Outcome refused = runQuillet({"generate", box.resume(), "-t", "a", "-e", "latex", "-o", box.out()}, box.root());
  EXPECT_EQ(refused.status, 1);
  // Only the start is compared, as the list of usable engines follows it.
  EXPECT_THAT(envelopeMessage(refused.out), StartsWith("LaTeX engine \"latex\" writes DVI, not PDF; use one of: "));
  EXPECT_FALSE(fs::exists(box.out()));
}

}  // namespace
}  // namespace quillet::cli
