// The convert command as a user runs it: the built program, the files it
// writes and what it says on standard error.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Outcome = quillet::testing::ProcessResult;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

// Tests run from the source tree's root (the build registers them so).
std::string sourceRoot() { return fs::current_path().string(); }

// Runs the built program with cwd as its working folder. Relative arguments such as "resume.json"
// are resolved there, while the messages the tests expect name the absolute path.
Outcome runQuillet(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {QUILLET_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return quillet::testing::RunProcess(argv, cwd);
}

// Names in a folder, temporary files included.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before two listings can
  // be compared.
  std::sort(out.begin(), out.end());
  return out;
}

// The "hobbies" key is not one JSON Resume defines, so it gives the tests an entry to report as
// unplaced; "label" does have a place, the headline. The year alone in "startDate" checks that a
// date is not padded with a month.
constexpr std::string_view kJSONResume = R"({
  "basics": {"name": "Grace Hopper", "email": "grace@example.com", "label": "Rear Admiral",
             "profiles": [{"network": "GitHub", "url": "https://github.com/grace"}]},
  "work": [{"name": "US Navy", "position": "Programmer", "startDate": "1943", "endDate": "1986-08"}],
  "hobbies": [{"name": "Knitting"}]
})";

// Each refusal must end with status 1, give its reason on standard error and leave the folder as
// it was. The cases follow the checks of convertResume, from the target format, which is looked at
// before the input, down to a file the loader rejects.
TEST(ConvertCommandTest, RefusalsLeaveEverythingAsItWas) {
  TempDir d;
  std::string input = d.WriteFile("work/resume.json", kJSONResume);
  // This is the name convert picks for resume.json when no -o is given, so the first case runs
  // into it without naming an output.
  std::string existing = d.WriteFile("work/resume.quillet.json", "keep me\n");
  // The folder carries a .json extension, so it can only be refused for being a folder, both as
  // input and as output.
  fs::create_directories(d.path() / "work" / "folder.json");
  ::symlink(input.c_str(), d.Join("work/alias.json").c_str());
  // A socket cannot be opened for reading, whoever runs the test.
  std::string sock = d.Join("work/socket.md");
  // Binding the socket is what creates socket.md in the folder; nothing listens on it or connects
  // to it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  d.WriteFile("work/noname.md", "Just some words.\n\n## Hobbies\n- Chess\n");
  // Neither waits: a pipe nobody writes to, a device without end.
  ASSERT_EQ(::mkfifo(d.Join("work/pipe.json").c_str(), 0644), 0);
  ::symlink("/dev/zero", d.Join("work/zero.md").c_str());
  // Taken once all the fixtures are in place. Because it lists every name, a temporary file left
  // behind by a refused run shows up as a difference.
  const std::vector<std::string> before = listing(d.path() / "work");

  // The message is a part of what standard error must hold, so a case may give just the start of a
  // line. The alias.json case uses --force on purpose: the link leads to the input's own device
  // and inode, and that check comes before --force is considered, so the input is not overwritten
  // through another name.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"convert", "resume.json"},
       "✗ Output file already exists: " + existing + " (use --force to replace it)"},
      {{"convert", "resume.json", "-o", "resume.json"},
       "✗ The output would replace the input: " + input + " (choose another file with -o)"},
      {{"convert", "resume.json", "-o", "alias.json", "--force"},
       "✗ The output would replace the input: " + d.Join("work/alias.json") + " (choose another file with -o)"},
      {{"convert", "missing.md"}, "✗ Input file does not exist: " + d.Join("work/missing.md")},
      {{"convert", "folder.json"}, "✗ Input is a folder, not a resume file: " + d.Join("work/folder.json")},
      {{"convert", "socket.md", "-o", "out.json"}, "✗ Error reading input file: open " + sock},
      {{"convert", "pipe.json", "-o", "out.json"},
       "✗ Error reading input file: " + d.Join("work/pipe.json") + " is not a regular file (a named pipe)"},
      {{"convert", "zero.md", "-o", "out.json"},
       "✗ Error reading input file: " + d.Join("work/zero.md") + " is not a regular file (a character device)"},
      {{"convert", "resume.json", "-o", "folder.json"},
       "✗ Output is a folder: " + d.Join("work/folder.json") + " (name a file with -o)"},
      {{"convert", "resume.json", "-o", "no-such-folder/x.json"},
       "✗ The output's folder does not exist: " + d.Join("work/no-such-folder") +
           " (create it, or choose another file with -o)"},
      {{"convert", "resume.json", "--to", "yaml", "-o", "x.json"}, "✗ Unknown target format \"yaml\""},
      {{"convert", "resume.json", "--to", "markdown"},
       "✗ Unknown target format \"markdown\": use quillet or jsonresume\n"
       "  ℹ For a Markdown resume, convert to quillet, then run: quillet generate <file> -t modern-markdown\n"},
      {{"convert", "noname.md", "-o", "x.json"},
       "✗ Nothing usable in noname.md: failed to parse Markdown: markdown parse error: no H1 heading found for "
       "contact name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    Outcome o = runQuillet(c.args, d.Join("work"));
    EXPECT_EQ(o.status, 1);
    // Even a refusal is reported on standard error; standard output stays empty.
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, HasSubstr(c.message));
    // Compared after each case rather than once at the end, so the trace names the run that added
    // or removed a file.
    EXPECT_EQ(listing(d.path() / "work"), before);
  }
  ::close(fd);
  // The listings compare names alone, so the contents of the two files that a wrong run could
  // overwrite are checked here.
  EXPECT_EQ(ReadFile(existing), "keep me\n");
  EXPECT_EQ(ReadFile(input), kJSONResume);

  // No argument, or two.
  EXPECT_EQ(runQuillet({"convert"}, d.path()).status, 1);
  EXPECT_EQ(runQuillet({"convert", "a.md", "b.md"}, d.path()).status, 1);
}

// Without --force, converts racing for one new output do not replace each
// other: one writes it, every other says it exists, and the file is whole.
TEST(ConvertCommandTest, ConcurrentConvertsToOneNewOutput) {
  TempDir d;
  d.WriteFile("work/resume.json", kJSONResume);
  constexpr int kRuns = 10;
  // Sized before the threads start: each one writes its own element and the vector never moves, so
  // no lock is needed.
  std::vector<Outcome> outcomes(kRuns);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      // The index is captured by value because the loop changes it while the threads run; the
      // outcomes and the folder outlive the threads and are captured by reference.
      threads.emplace_back([&, i] { outcomes[i] = runQuillet({"convert", "resume.json", "-o", "out.json"}, d.Join("work")); });
    }
    // All the runs have to end before the outcomes are read, and destroying a thread that was not
    // joined would terminate the test.
    for (auto& t : threads) t.join();
  }
  int won = 0;
  for (const Outcome& o : outcomes) {
    if (o.status == 0) {
      ++won;
      continue;
    }
    EXPECT_EQ(o.status, 1);
    // A losing run may find the file at its early check or only when the exclusive write fails
    // with EEXIST. Both paths print this same message, so the test does not depend on the timing.
    EXPECT_THAT(o.err, HasSubstr("✗ Output file already exists: " + d.Join("work/out.json") +
                                 " (use --force to replace it)"));
  }
  // Zero would mean that the runs blocked each other, and two that one replaced the other's file.
  EXPECT_EQ(won, 1);
  // The losing runs must not leave temporary files either.
  EXPECT_THAT(listing(d.path() / "work"), ::testing::ElementsAre("out.json", "resume.json"));
  // The parser throws on a truncated document, so this also shows that the winner's file is
  // complete.
  auto json = nlohmann::json::parse(ReadFile(d.Join("work/out.json")));
  EXPECT_EQ(json["contact"]["name"], "Grace Hopper");
  // With --force the output is replaced, as before.
  Outcome forced = runQuillet({"convert", "resume.json", "-o", "out.json", "--force"}, d.Join("work"));
  EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST(ConvertCommandTest, JSONResumeToQuilletReportsWhatHasNoPlace) {
  TempDir d;
  std::string input = d.WriteFile("cv/resume.json", kJSONResume);
  d.WriteFile("cv/resume.quillet.json", "old\n");
  // The input is an absolute path and the working folder is its parent, so the default output
  // proves to be placed beside the input. With --force it replaces the old file there.
  Outcome o = runQuillet({"convert", input, "--force"}, d.path());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  std::string out_path = d.Join("cv/resume.quillet.json");
  EXPECT_THAT(o.err, HasSubstr("✓ Converted resume.json → " + out_path));
  // The summary leaves out what counts zero and uses the singular for one: one profile gives "1
  // link" and one work entry "1 position".
  EXPECT_THAT(o.err, HasSubstr("ℹ Read a JSON Resume document: Grace Hopper; e-mail, 1 link, 1 position"));
  EXPECT_THAT(o.err, HasSubstr("⚠ Not converted: hobbies[0] \"Knitting\": no place in the resume record\n"));
  // The label became the contact's headline, so it must not be reported as lost.
  EXPECT_THAT(o.err, Not(HasSubstr("basics.label")));
  // The file is parsed twice: the ordered document keeps the keys as written, for the check of the
  // section order below, while the plain one can be compared with literals whatever the order of
  // their keys.
  auto doc = nlohmann::ordered_json::parse(ReadFile(out_path));
  auto plain = nlohmann::json::parse(ReadFile(out_path));
  EXPECT_EQ(doc["contact"]["name"], "Grace Hopper");
  EXPECT_EQ(doc["contact"]["links"][0]["label"], "GitHub");
  EXPECT_EQ(doc["contact"]["headline"], "Rear Admiral");
  // What the record has no field for travels with it.
  EXPECT_EQ(plain["extras"]["hobbies"], nlohmann::json::parse(R"([{"name":"Knitting"}])"));
  // Dates keep the precision they came with: "1943" stays a year and "1986-08" a year and month.
  EXPECT_EQ(plain["experience"]["positions"][0]["dates"], nlohmann::json::parse(R"({"start":"1943","end":"1986-08"})"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // Sections without content are not written, and the extras come after the resume's own sections.
  EXPECT_EQ(keys, (std::vector<std::string>{"contact", "experience", "extras"}));
  EXPECT_EQ(listing(d.path() / "cv"), (std::vector<std::string>{"resume.json", "resume.quillet.json"}));

  // What the file says reaches the terminal without its control characters.
  std::string escaping = d.WriteFile("cv/esc.json", R"({"basics":{"name":"Ada\u001b[2J","email":"a@b.c"},
    "hobbies":[{"name":"\u001b[31mred"}]})");
  Outcome esc = runQuillet({"convert", escaping}, d.path());
  ASSERT_EQ(esc.status, 0) << esc.err;
  // Covers both places where text from the file is printed: the name and the unplaced hobby.
  EXPECT_THAT(esc.err, Not(HasSubstr("\x1b[")));
  // Only the control byte is replaced by a space; the "[2J" after it is printable and stays,
  // harmless without its escape.
  EXPECT_THAT(esc.err, HasSubstr("Read a JSON Resume document: Ada [2J;"));

  // The file it wrote is a resume generate takes as it is.
  Outcome dry = runQuillet({"generate", "--dry-run", out_path}, d.path());
  // On failure the output is shown rather than the errors, since generate --dry-run puts its
  // failure reason on standard output.
  EXPECT_EQ(dry.status, 0) << dry.out;
}

TEST(ConvertCommandTest, MarkdownToQuilletReportsLinesWithoutPlace) {
  TempDir d;
  std::string input = d.WriteFile("cv.md", R"(Ada Lovelace
============
ada@example.com · +44 20 7946 0000 · London, UK

Experience
----------
### Analyst at Engines Ltd
Jan 1842 – Sep 1843
- Wrote Note G

## Hobbies
- Poetry

## Certifications
CKA without a bullet
)");
  Outcome o = runQuillet({"convert", input}, d.path());
  ASSERT_EQ(o.status, 0) << o.err;
  // Hobbies are counted as an interest, not as a section of its own. The location is read too, but
  // the summary does not mention it.
  EXPECT_THAT(o.err, HasSubstr("ℹ Read a Markdown resume: Ada Lovelace; e-mail, phone, 1 position, 1 interest\n"));
  EXPECT_THAT(o.err, HasSubstr("⚠ Not converted: line 15 \"CKA without a bullet\": not a list item\n"));
  // With a single unplaced line the closing warning uses the singular; the refusal of name.md in
  // the next test covers the plural.
  EXPECT_THAT(o.err, HasSubstr("⚠ 1 line could not be placed (listed above): add them to " + d.Join("cv.quillet.json") +
                               " by hand if they matter\n"));
  EXPECT_THAT(o.err, Not(HasSubstr("Hobbies")));
  auto doc = nlohmann::json::parse(ReadFile(d.Join("cv.quillet.json")));
  EXPECT_EQ(doc["interests"]["items"][0]["name"], "Poetry");
  EXPECT_EQ(doc["contact"]["location"]["city"], "London");
  EXPECT_EQ(doc["experience"]["positions"][0]["company"], "Engines Ltd");
  // "Jan 1842" is stored as year and month, "1842-01".
  EXPECT_EQ(doc["experience"]["positions"][0]["dates"]["start"], "1842-01");
  // Plain text with another extension is read by its content.
  d.WriteFile("cv.text", "Grace Hopper\ngrace@example.com\n");
  // The .text extension is not among those that inputFormat knows, so the first character decides:
  // "G" is not "{", and the file is read as Markdown. The address keeps it from being refused as a
  // name only.
  Outcome text = runQuillet({"convert", "cv.text", "-o", "g.json"}, d.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(nlohmann::json::parse(ReadFile(d.Join("g.json")))["contact"]["email"], "grace@example.com");
}

// A Markdown file of which nothing but a name reads, and a file that is no
// text at all, give no output: exit status 1, the reason, and every line
// that did not read.
TEST(ConvertCommandTest, MarkdownWithNothingUsableIsRefused) {
  TempDir d;
  d.WriteFile("name.md", "# Ada Lovelace\n\nfoo bar\nmore\n");
  Outcome o = runQuillet({"convert", "name.md"}, d.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("Not converted: line 4 \"more\""));
  EXPECT_THAT(o.err, HasSubstr("Nothing usable in name.md: only a name came out; "));
  EXPECT_THAT(o.err, HasSubstr("lines could not be placed (listed above)"));
  // No -o was given, so this is where the default output would have appeared.
  EXPECT_FALSE(fs::exists(d.Join("name.quillet.json")));

  // The length is passed because the data holds zero bytes: built from the literal alone, the
  // string would end at the first of them. The .md extension makes convert choose the Markdown
  // reader, which must then refuse the content.
  d.WriteFile("photo.md", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20));
  Outcome png = runQuillet({"convert", "photo.md"}, d.path());
  EXPECT_EQ(png.status, 1);
  EXPECT_THAT(png.err, HasSubstr("Nothing usable in photo.md: failed to parse Markdown: not a text file: it looks like "
                                 "a PNG image"));
  EXPECT_FALSE(fs::exists(d.Join("photo.quillet.json")));
}

// Exports validate against the JSON Resume 1.0.0 schema with a real
// validator, and read back into the same resume.
TEST(ConvertCommandTest, ExportsValidateAndComeBackTheSame) {
  TempDir d;
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(sourceRoot() + "/examples")) {
    // The examples are copied first because every output is named after its input's path; this way
    // they land in the temporary folder and not in the source tree.
    if (e.path().extension() == ".json") inputs.push_back(d.WriteFile(e.path().filename().string(), ReadFile(e.path())));
  }
  inputs.push_back(d.WriteFile("ada.md", R"(# Ada Lovelace
ada@example.com | +44 20 7946 0000 | London, UK

## Experience
### Collaborator
**Analytical Engine** | Jan 1842 – Sep 1843
- Note G

## Skills
- **Mathematics:** Analysis, Probability
)"));
  // The Markdown resume is always there, so this asks for at least two examples; with an empty
  // folder the loop would prove very little.
  ASSERT_GE(inputs.size(), 3u);
  std::vector<std::string> exports;
  for (const auto& in : inputs) {
    SCOPED_TRACE(in);
    std::string jr = in + ".jr.json";
    Outcome to_jr = runQuillet({"convert", in, "--to", "jsonresume", "-o", jr}, d.path());
    ASSERT_EQ(to_jr.status, 0) << to_jr.err;
    // A warning mark would mean that something was not converted, was not kept in JSON Resume, or
    // that the e-mail address is missing.
    EXPECT_THAT(to_jr.err, Not(HasSubstr("⚠")));
    exports.push_back(jr);
    // quillet → JSON Resume → quillet gives what quillet → quillet gives.
    Outcome direct = runQuillet({"convert", in, "-o", in + ".q1.json"}, d.path());
    // The export is read back with no hint about its kind, since its name ends in .json like a
    // quillet file's.
    Outcome back = runQuillet({"convert", jr, "-o", in + ".q2.json"}, d.path());
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_THAT(back.err, Not(HasSubstr("⚠")));
    // Compared byte for byte with the direct conversion, not with the input, which may be Markdown
    // or JSON laid out differently.
    EXPECT_EQ(ReadFile(in + ".q2.json"), ReadFile(in + ".q1.json"));
  }
  // The script takes the schema and then the documents, and prints one line for each. A refused
  // document does not change its exit status, so the verdicts have to be read from the output.
  std::string script = d.WriteFile("check.py", R"(import json, sys
from jsonschema import Draft4Validator, FormatChecker
schema = json.load(open(sys.argv[1]))
Draft4Validator.check_schema(schema)
v = Draft4Validator(schema, format_checker=FormatChecker())
for path in sys.argv[2:]:
    errors = [e.message for e in v.iter_errors(json.load(open(path)))]
    print(path.rsplit("/", 1)[-1], "ok" if not errors else "refused: " + "; ".join(errors))
)");
  std::string bad = d.WriteFile("bad.json", R"({"basics":{"name":"x"},"work":[{"startDate":"March 2020"}],"hobby":1})");
  std::vector<std::string> argv = {"/usr/bin/python3", script, sourceRoot() + "/src/resume/testdata/jsonresume-schema-1.0.0.json"};
  argv.insert(argv.end(), exports.begin(), exports.end());
  // The bad document goes last, so the lines for the exports form an unbroken start of the output.
  argv.push_back(bad);
  Outcome check = quillet::testing::RunProcess(argv);
  // A failure here means that the script itself could not run, for example because the jsonschema
  // module is not installed or the schema is invalid.
  ASSERT_EQ(check.status, 0) << check.err;
  std::string want;
  for (const auto& e : exports) want += fs::path(e).filename().string() + " ok\n";
  EXPECT_THAT(check.out, ::testing::StartsWith(want));
  // The validator does refuse what breaks the schema.
  EXPECT_THAT(check.out, HasSubstr("bad.json refused: "));
}

TEST(ConvertCommandTest, GenerateReadsJSONResume) {
  TempDir d;
  std::string input = d.WriteFile("resume.json", kJSONResume);
  // Points the configuration folder into the temporary one, so that the settings of whoever runs
  // the test do not affect generate.
  quillet::testing::ScopedEnv config("XDG_CONFIG_HOME", d.Join("config"));
  Outcome dry = runQuillet({"generate", "--dry-run", input}, d.path());
  ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
  // Standard output has to be one JSON document and nothing else, or the parse throws; the log
  // lines go to standard error.
  auto doc = nlohmann::json::parse(dry.out);
  EXPECT_EQ(doc["format"], "jsonresume");
  EXPECT_EQ(doc["resume"]["contact"]["name"], "Grace Hopper");
  EXPECT_EQ(doc["resume"]["experience"]["positions"][0]["company"], "US Navy");
  // Only the work entry became a section: the profile and the label belong to the contact, and the
  // hobbies were not placed.
  EXPECT_EQ(doc["section_order"], nlohmann::json::parse(R"(["experience"])"));
  EXPECT_EQ(doc["validation"]["valid"], true);
  EXPECT_THAT(dry.err, HasSubstr(R"("msg":"Reading a JSON Resume document")"));
  // The warning is found inside a JSON log line, so its quotation marks appear escaped.
  EXPECT_THAT(dry.err, HasSubstr(R"(hobbies[0] \"Knitting\": no place in the resume record)"));

  // A JSON Resume document without an e-mail address fails as a quillet one does.
  std::string no_email = d.WriteFile("ne.json", R"({"basics":{"name":"Grace"}})");
  // Convert only warns when the e-mail address is missing and still writes its output; generate
  // stops with status 1.
  Outcome bad = runQuillet({"generate", "--dry-run", no_email}, d.path());
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr("validation error: validation failed with 1 errors: Email is required"));

  // A folder is named as one.
  fs::create_directories(d.path() / "cv");
  Outcome folder = runQuillet({"generate", "cv"}, d.path());
  EXPECT_EQ(folder.status, 1);
  EXPECT_THAT(folder.out, HasSubstr("input is a folder, not a resume file: " + d.Join("cv")));
}

}  // namespace
}  // namespace quillet::cli
