/*
 * Runs the ai commands end to end against a fake model server and checks the files, console text
 * and requests that result. A command test typically sets up a FakeModel whose handler plays the
 * model, applies its environment through ProviderEnv, and passes a Recorder as the console while a
 * CaptureSink collects the styled lines. AICommandTest repeats its cases for each provider wire;
 * AICommandFailureTest covers failures and explicit options, which need one fixed wire or no model
 * at all. The last tests check default output names and the progress line on their own.
 */
#include "src/cli/ai_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>

#include "src/ai/fake_model_server.h"
#include "src/ai/review.h"
#include "src/cli/ai_progress.h"
#include "src/ui/console.h"
#include "testing/faulty_file_system.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

using ai::testing::FakeModel;
using ai::testing::Say;
using ai::testing::Turn;
using ai::testing::Wire;
using nlohmann::json;
using quillet::testing::HttpServer;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// The adjacent raw strings join into one JSON object. It has an unknown key (pager), a date
// without a time and no skills, so each rule that kWritten shows has something to act on.
constexpr char kAnswer[] =
    R"({"contact":{"name":"Jane Doe","email":"jane@example.com","pager":"x"},"experience":{"positions":[)"
    R"({"company":"Acme","title":"Engineer","dates":{"start":"2021-03-15"}}]},"education":{"institutions":[]}})";

// The JSON the commands write for kAnswer: record order, unknown keys gone,
// the full date in its canonical form, absent lists as null.
constexpr char kWritten[] = R"({
  "contact": {
    "name": "Jane Doe",
    "email": "jane@example.com"
  },
  "skills": {
    "categories": null
  },
  "experience": {
    "positions": [
      {
        "company": "Acme",
        "title": "Engineer",
        "dates": {
          "start": "2021-03-15T00:00:00Z"
        }
      }
    ]
  },
  "education": {
    "institutions": []
  }
}
)";

// A console whose styled lines go to the ui sink (tests read them with a
// CaptureSink) and whose plain text on both streams is recorded; it is
// interactive only when asked to be, so by default no progress line shows.
struct Recorder : ProcessConsole {
  // Out takes no lock because the progress thread writes only through Err. Tests read err after
  // the command has returned, when withProgress has already stopped the drawing.
  std::string out, err;
  bool interactive = false;
  void Out(std::string_view s) override { out.append(s); }
  void Err(std::string_view s) override {
    std::lock_guard lock(mu);  // the progress line is drawn from a thread of its own
    err.append(s);
  }
  // Answers from the field rather than from the real terminal, so results do not depend on where
  // the tests are run.
  bool Interactive() const override { return interactive; }
  Console& console() { return *this; }
  std::mutex mu;
};

// Clears every variable that selects a provider, then applies `env`.
class ProviderEnv {
 public:
  explicit ProviderEnv(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    // A provider key or address left in the developer's shell would otherwise change which
    // provider is chosen, or hide a missing-key error.
    for (const char* name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_API_KEY", "ANTHROPIC_BASE_URL",
                             "ANTHROPIC_AUTH_TOKEN", "OPENAI_BASE_URL", "GOOGLE_GEMINI_BASE_URL"}) {
      guards_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    // Applied after the clearing, so a name that is in both lists ends up with the value from env.
    for (const auto& [k, v] : env) guards_.push_back(std::make_unique<ScopedEnv>(k, v));
  }

 private:
  // Held through pointers so that the guards themselves stay put when the vector grows.
  std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

// Tests pair this with ProviderEnv(model.Env()), which supplies the settings that travel through
// the environment; only the provider name and the Ollama host are passed as options.
ai::ProviderOptions optionsFor(const FakeModel& model) { return {model.Provider(), "", model.OllamaHost()}; }

// Each test runs once per wire, and every run gets a server and a temporary folder of its own.
class AICommandTest : public ::testing::TestWithParam<Wire> {
 protected:
  HttpServer server_;
  TempDir dir_;
};

TEST_P(AICommandTest, CreateWritesNormalisedJSONNextToTheInput) {
  std::atomic<int> schema_requests{0};
  std::string body_seen;
  FakeModel model(server_, GetParam(), [&](const json& body) {
    // Counts only requests that ask for structured output in the way this wire expresses it; the
    // test expects exactly one.
    if (FakeModel::WantsSchema(GetParam(), body)) ++schema_requests;
    body_seen = body.dump();
    return Say(kAnswer);
  });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("notes.txt", "Jane Doe\njane@example.com\nEngineer at Acme since 2021-03-15\n");
  Recorder rec;
  ui::CaptureSink sink;
  ASSERT_EQ(aiCreate(input, "", optionsFor(model), rec.console()), 0) << sink.text();

  const std::string output = dir_.Join("notes.json");
  EXPECT_EQ(ReadFile(output), kWritten);
  std::string rule;
  // The rule character takes several bytes in UTF-8, so it is appended 40 times as a string; the
  // fill constructor of std::string repeats a single char only.
  for (int i = 0; i < 40; ++i) rule += "─";
  // Compares the whole text, so an extra, missing or reordered console line fails the test too.
  EXPECT_EQ(sink.text(), "  quillet ai create\n  " + rule + "\n  ℹ Creating structured JSON from plain text...\n  ✓ Created notes.txt → " + output +
                             "\n  ℹ Review the generated JSON and run: quillet generate " + output + "\n");
  EXPECT_EQ(rec.out, "");
  EXPECT_EQ(schema_requests.load(), 1);
  EXPECT_THAT(body_seen, HasSubstr("resume data-extraction assistant"));
  EXPECT_THAT(body_seen, HasSubstr("Engineer at Acme since 2021-03-15"));
  // A provider key must not show up in anything printed. Other variables, such as base URLs, are
  // passed over.
  for (const auto& [name, value] : model.Env()) {
    if (name.ends_with("_API_KEY")) {
      EXPECT_THAT(sink.text() + rec.out, Not(HasSubstr(value)));
    }
  }
}

TEST_P(AICommandTest, OptimizeSendsTheJobFileAndWritesBesideTheInput) {
  std::string user_text;
  FakeModel model(server_, GetParam(), [&](const json& body) {
    user_text = body.dump();
    // The answer comes wrapped in a Markdown code fence, yet the file must still equal kWritten,
    // so the fence has to be removed before the JSON is parsed.
    return Say(std::string("```json\n") + kAnswer + "\n```");
  });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("cv.json", R"({"contact":{"name":"Jane Doe"}})");
  // The job argument is this file's path; the request must carry the file's content under the job
  // heading.
  std::string job = dir_.WriteFile("senior-role.txt", "Staff engineer, distributed systems");
  Recorder rec;
  ui::CaptureSink sink;
  ASSERT_EQ(aiOptimize(input, job, "", optionsFor(model), rec.console()), 0) << sink.text();
  const std::string output = dir_.Join("cv-optimized.json");
  EXPECT_EQ(ReadFile(output), kWritten);
  // The body was serialised with dump(), which escapes line breaks, so the raw string looks for a
  // literal backslash and n rather than a newline.
  EXPECT_THAT(user_text, HasSubstr(R"(## Target Job Description\n\nStaff engineer, distributed systems)"));
  EXPECT_THAT(user_text, HasSubstr("professional resume optimizer"));
  EXPECT_THAT(sink.text(), HasSubstr("  ℹ Optimizing resume for target job description...\n"));
  EXPECT_THAT(sink.text(), HasSubstr("  ✓ Optimized cv.json → " + output + "\n"));
  EXPECT_THAT(sink.text(), HasSubstr("  ℹ Review the optimized JSON and run: quillet generate " + output + "\n"));
}

// The coordinator delegates to the four analysts in one turn, then writes
// a report naming their scores.
Turn reviewTurn(const json& body) {
  // The handler keeps no state between requests: it tells who is calling, and how far the review
  // has got, from phrases in the request body alone.
  const std::string text = body.dump();
  // A marker is a phrase that identifies the analyst making the request; answer is the canned
  // reply to it.
  const struct {
    const char* marker;
    const char* answer;
  } analysts[] = {
      {"resume content analyst", "CONTENT SCORE: 8/10\nStrengths:\n- metrics"},
      {"resume writing analyst", "WRITING SCORE: 7.5/10\nStrengths:\n- concise"},
      {"resume industry analyst", "INDUSTRY FIT SCORE: 6/10\nMissing keywords/skills:\n- Kubernetes"},
      {"resume structure analyst", "STRUCTURE SCORE: 9/10\nStrengths:\n- order"},
  };
  // Without the coordinator's phrase the request is from an analyst. One that matches no marker
  // gets a reply that carries no score.
  if (text.find("senior resume review coordinator") == std::string::npos) {
    for (const auto& a : analysts) {
      if (text.find(a.marker) != std::string::npos) return Say(a.answer);
    }
    return Say("unexpected caller");
  }
  // Only the industry analyst's answer mentions Kubernetes. While the word is absent the analysts
  // have not reported yet, so this is the coordinator's first turn; once it is there, the final
  // assessment is due.
  if (text.find("Kubernetes") == std::string::npos) {
    Turn t = Say("Target: backend engineering.\n");
    for (const char* tool : {"delegate_to_content_analyst", "delegate_to_writing_analyst",
                             "delegate_to_industry_analyst", "delegate_to_format_analyst"}) {
      // All four delegations go out in the same turn. The tool is named for the format analyst,
      // whereas the marker for its request says structure analyst.
      t.calls.push_back({tool, json{{"task", "Target: backend engineering\n\nname: Jane"}}});
    }
    return t;
  }
  return Say("# Final assessment\nContent Score: 8/10\nWriting Score: 7.5/10\nIndustry Score: 6/10\n"
              "Structure Score: 9/10\nOverall: 7.6/10");
}

TEST_P(AICommandTest, ReviewPrintsOnlyTheReport) {
  std::atomic<int> requests{0};
  FakeModel model(server_, GetParam(), [&](const json& body) {
    ++requests;
    return reviewTurn(body);
  });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("cv.yaml", "name: Jane\n");
  Recorder rec;
  ui::CaptureSink sink;
  ASSERT_EQ(aiReview(input, optionsFor(model), rec.console()), 0) << rec.err;
  // The report joins the text of both coordinator turns: the sentence sent along with the
  // delegations, then the final assessment. The analysts' own answers do not appear in it.
  EXPECT_EQ(rec.out,
            "Target: backend engineering.\n# Final assessment\nContent Score: 8/10\nWriting Score: 7.5/10\n"
            "Industry Score: 6/10\nStructure Score: 9/10\nOverall: 7.6/10\n");
  EXPECT_EQ(rec.err, "");
  EXPECT_EQ(sink.text(), "");
  // One coordinator turn that delegates, four analyst requests and one closing coordinator turn
  // make 6.
  EXPECT_EQ(requests.load(), 6);
  ai::ReviewResult parsed = ai::ParseReport(rec.out);
  EXPECT_EQ(parsed.ContentScore, 8);
  EXPECT_EQ(parsed.WritingScore, 7.5);
  EXPECT_EQ(parsed.IndustryScore, 6);
  EXPECT_EQ(parsed.FormatScore, 9);
  // The overall score is worked out, not read from the printed 7.6. It is not the plain mean
  // either, as (8 + 7.5 + 6 + 9) / 4 would be 7.625.
  EXPECT_DOUBLE_EQ(parsed.OverallScore, 7.575);
}

TEST_P(AICommandTest, AnInteractiveConsoleShowsProgressAndErasesItBeforeTheReport) {
  FakeModel model(server_, GetParam(), [&](const json& body) { return reviewTurn(body); });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("cv.yaml", "name: Jane\n");
  Recorder rec;
  rec.interactive = true;
  ui::CaptureSink sink;
  ASSERT_EQ(aiReview(input, optionsFor(model), rec.console()), 0) << rec.err;
  // The first frame is drawn as soon as the progress line starts, so its text is known exactly:
  // frame 0 at 0 seconds.
  const std::string first = Progress::Line("Reviewing with four analysts", 0, std::chrono::seconds(0));
  EXPECT_THAT(rec.err, ::testing::StartsWith("\r" + first));
  // A carriage return and the terminal's erase-to-end-of-line sequence. A successful review writes
  // nothing to standard error after it, so it must come last.
  EXPECT_THAT(rec.err, ::testing::EndsWith("\r\033[K"));
  EXPECT_THAT(rec.out, HasSubstr("Overall: 7.6/10\n"));
  EXPECT_EQ(sink.text(), "");
}

TEST_P(AICommandTest, ErrorStatusLeavesNoTextAndNoFile) {
  FakeModel model(server_, GetParam(), [](const json&) {
    Turn t;
    // The handler refuses the call at the HTTP level, so there is no model text to parse at all.
    t.status = 401;
    t.error_body = R"({"error":{"message":"invalid api key"}})";
    return t;
  });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("notes.txt", "Jane");
  Recorder rec;
  ui::CaptureSink sink;
  EXPECT_EQ(aiCreate(input, "", optionsFor(model), rec.console()), 1);
  // The provider's refusal itself, not the empty answer it leaves.
  EXPECT_THAT(sink.text(), HasSubstr("  ✗ Creation failed: provider " + model.Provider() + " (model "));
  EXPECT_THAT(sink.text(), HasSubstr("401"));
  EXPECT_THAT(sink.text(), ::testing::Not(HasSubstr("not valid JSON")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("notes.json")));

  // A review whose model call fails prints no report and exits 1.
  Recorder review;
  // Uses a second Recorder, so the prefix check on err sees only what the review wrote.
  EXPECT_EQ(aiReview(input, optionsFor(model), review.console()), 1);
  EXPECT_EQ(review.out, "");
  EXPECT_THAT(review.err, ::testing::StartsWith("Review failed: provider " + model.Provider() + " (model "));
  EXPECT_THAT(review.err, HasSubstr("401"));
}

// The generator puts the wire's name in the test name in place of an index, so a failure says
// which provider it concerns. The names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(Providers, AICommandTest, ::testing::ValuesIn(ai::testing::kAllWires),
                         [](const auto& info) { return std::string(ai::testing::WireName(info.param)); });

class AICommandFailureTest : public ::testing::Test {
 protected:
  HttpServer server_;
  TempDir dir_;
};

TEST_F(AICommandFailureTest, CreateFailuresAreReportedAndWriteNothing) {
  struct Case {
    const char* name;
    std::string answer;
    ai::ProviderOptions opts;  // Provider empty: the fake OpenAI server
    std::string line;
  };
  // The first two cases fail over the provider settings: the environment holds only the fake
  // OpenAI server's values, so no Anthropic key is found, and provider names are case-sensitive.
  // The last two fail on the answer, and their message quotes the raw output; the 'H' in it is the
  // first letter of "Here you go".
  const Case cases[] = {
      {"missing key", kAnswer, {"anthropic", "", ""},
       "  ✗ Creation failed: ANTHROPIC_API_KEY is required for anthropic provider\n"},
      {"unknown provider", kAnswer, {"Anthropic", "", ""}, "  ✗ Creation failed: unknown provider: Anthropic\n"},
      {"a sentence before the JSON", std::string("Here you go:\n") + kAnswer, {},
       "  ✗ Creation failed: failed to extract valid resume from LLM response: output is not valid JSON: invalid "
       "character 'H' looking for beginning of value\n\nRaw output:\nHere you go:\n" +
           std::string(kAnswer) + "\n"},
      {"no contact name", R"({"contact":{"email":"x@y.z"}})", {},
       "  ✗ Creation failed: failed to extract valid resume from LLM response: output JSON is missing required "
       "'contact.name' field\n\nRaw output:\n{\"contact\":{\"email\":\"x@y.z\"}}\n"},
  };
  for (const auto& c : cases) {
    FakeModel model(server_, Wire::kOpenAI, [&](const json&) { return Say(c.answer); });
    ProviderEnv env(model.Env());
    std::string input = dir_.WriteFile("notes.txt", "Jane");
    Recorder rec;
    ui::CaptureSink sink;
    EXPECT_EQ(aiCreate(input, "", c.opts, rec.console()), 1) << c.name;
    EXPECT_THAT(sink.text(), HasSubstr(c.line)) << c.name;
    EXPECT_THAT(sink.text(), Not(HasSubstr("✓"))) << c.name;
    // The cases share one folder, so a file written by any earlier case would be caught here as
    // well.
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("notes.json"))) << c.name;
  }
}

TEST_F(AICommandFailureTest, InputProblems) {
  // No provider is configured, and none is needed: the input is checked before the model is
  // called.
  ProviderEnv env;
  const std::string missing = dir_.Join("absent.txt");
  // The folder has a .txt name, so it can be told from a file only by asking the file system.
  std::filesystem::create_directories(dir_.Join("folder.txt"));
  const std::string folder = dir_.Join("folder.txt");
  // A folder is named as one.
  for (const auto& [path, message] : {std::pair{missing, "Input file does not exist: " + missing},
                                      std::pair{folder, "Input is a folder, not a file: " + folder}}) {
    Recorder rec;
    ui::CaptureSink sink;
    EXPECT_EQ(aiCreate(path, "", {}, rec.console()), 1);
    EXPECT_THAT(sink.text(), HasSubstr("  ✗ " + message + "\n"));
    // This line is printed only after the input has been read, so its absence shows that the
    // command stopped before that.
    EXPECT_THAT(sink.text(), Not(HasSubstr("Creating structured JSON")));

    Recorder review;
    ui::CaptureSink quiet;
    EXPECT_EQ(aiReview(path, {}, review.console()), 1);
    // The review reports the same message without the styled mark, as one plain line.
    EXPECT_EQ(review.err, message + "\n");
    EXPECT_EQ(review.out, "");
    EXPECT_EQ(quiet.text(), "");
  }
  {
    // A file this user may not read (refused by the file system, so that the
    // case holds for root too).
    std::string locked = dir_.WriteFile("locked.txt", "Jane");
    quillet::testing::FaultyFileSystem faulty;
    // Only opening is made to fail. The folder and existence checks still pass, so the command
    // gets as far as reading and reports a read error rather than a missing file.
    faulty.Fail(quillet::testing::FaultyFileSystem::kOpen, EACCES, locked);
    base::ScopedFileSystem use(faulty);
    Recorder rec;
    ui::CaptureSink sink;
    EXPECT_EQ(aiOptimize(locked, "", "", {}, rec.console()), 1);
    EXPECT_THAT(sink.text(), HasSubstr("  ✗ Error reading input file: open " + locked + ": permission denied\n"));
  }
}

TEST_F(AICommandFailureTest, ReviewFailureGoesToStandardError) {
  ProviderEnv env;
  std::string input = dir_.WriteFile("cv.json", "{}");
  Recorder rec;
  ui::CaptureSink sink;
  // No fake server is set up, because the missing key ends the review before any request could be
  // answered.
  EXPECT_EQ(aiReview(input, {"openai", "", ""}, rec.console()), 1);
  EXPECT_EQ(rec.err, "Review failed: OPENAI_API_KEY is required for openai provider\n");
  EXPECT_EQ(rec.out, "");
  EXPECT_EQ(sink.text(), "");
}

TEST_F(AICommandFailureTest, OptimizeJobAsTextAndExplicitOutput) {
  // Overwritten by each request, so after a run it holds the body of the latest one.
  std::string sent;
  FakeModel model(server_, Wire::kOllama, [&](const json& body) {
    sent = body.dump();
    return Say(kAnswer);
  });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("cv.json", "{}");
  // The folder has to exist beforehand, since writing the output does not create it;
  // WriteFailureIsReported relies on the same rule.
  std::filesystem::create_directories(dir_.Join("out"));
  const std::string output = dir_.Join("out/r.json");
  // An empty sent means that the request must not contain the job heading at all.
  struct Case {
    std::string job, sent, info;
  };
  // A job can be plain text, a path that names no file and so is sent as text itself, or empty.
  // The doubled backslashes match the escaped line breaks of a serialised body.
  const Case cases[] = {
      {"Senior Go developer with 5+ years", "## Target Job Description\\n\\nSenior Go developer with 5+ years",
       "Optimizing resume for target job description..."},
      {dir_.Join("no-such-job.txt"), "## Target Job Description\\n\\n" + dir_.Join("no-such-job.txt"),
       "Optimizing resume for target job description..."},
      {"", "", "Optimizing resume content..."},
  };
  for (const auto& c : cases) {
    Recorder rec;
    ui::CaptureSink sink;
    ASSERT_EQ(aiOptimize(input, c.job, output, optionsFor(model), rec.console()), 0) << sink.text();
    EXPECT_THAT(sink.text(), HasSubstr("  ℹ " + c.info + "\n"));
    if (c.sent.empty()) {
      EXPECT_THAT(sent, Not(HasSubstr("Target Job Description")));
    } else {
      EXPECT_THAT(sent, HasSubstr(c.sent));
    }
    // Every case writes to the same explicit path, and no file may appear under the default name.
    EXPECT_EQ(ReadFile(output), kWritten);
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("cv-optimized.json")));
  }
}

TEST_F(AICommandFailureTest, WriteFailureIsReported) {
  FakeModel model(server_, Wire::kOllama, [](const json&) { return Say(kAnswer); });
  ProviderEnv env(model.Env());
  std::string input = dir_.WriteFile("notes.txt", "Jane");
  const std::string output = dir_.Join("missing-folder/r.json");
  Recorder rec;
  ui::CaptureSink sink;
  // The model answers properly here, so the exit status of 1 comes from the write alone.
  EXPECT_EQ(aiCreate(input, output, optionsFor(model), rec.console()), 1);
  EXPECT_THAT(sink.text(),
              HasSubstr("  ✗ Failed to write output file: open " + output + ": no such file or directory\n"));
}

TEST(AIDefaultOutputTest, Names) {
  struct Case {
    std::string input, suffix, want;
  };
  // Only the last extension is replaced, and a dot in a folder name such as j.d is left alone. The
  // resume.json case gives back the input path itself.
  const Case cases[] = {
      {"/home/j/notes.txt", ".json", "/home/j/notes.json"},
      {"/home/j/resume.json", ".json", "/home/j/resume.json"},
      {"/home/j/cv.json", "-optimized.json", "/home/j/cv-optimized.json"},
      {"/home/j/notes", ".json", "/home/j/notes.json"},
      {"/home/j/archive.tar.txt", ".json", "/home/j/archive.tar.json"},
      {"/home/j.d/notes", ".json", "/home/j.d/notes.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(aiDefaultOutput(c.input, c.suffix), c.want) << c.input;
}

TEST(ProgressTest, DrawsThenErasesItsLine) {
  // The writer is called from the progress line's own thread, so the text needs a lock while that
  // thread may be drawing.
  std::mutex mu;
  std::string written;
  {
    Progress p("Waiting for the model", [&](std::string_view s) {
      std::lock_guard lock(mu);
      written.append(s);
    });
    p.Stop();
    // Together with the destructor at the end of the block, this makes three stops, which must
    // still erase the line just once.
    p.Stop();
  }
  EXPECT_TRUE(written.starts_with("\r  ⠋ Waiting for the model (0s)")) << written;
  EXPECT_TRUE(written.ends_with("\r\033[K")) << written;
  // The erase sequence is 4 bytes long, so finding its first occurrence at size minus 4 proves
  // there is no earlier one.
  EXPECT_EQ(written.find("\r\033[K"), written.size() - 4);  // erased once
  // Elapsed time stays in seconds past a minute: 75 seconds is not shown as 1m15s.
  EXPECT_EQ(Progress::Line("x", 11, std::chrono::seconds(75)), "  ⠙ x (75s)");
}

}  // namespace
}  // namespace quillet::cli
