// The ai commands through the built executable, each against a loopback
// server playing a provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "src/ai/fake_model_server.h"
#include "src/ai/review.h"
#include "testing/http_server.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

// The process environment as POSIX provides it: NAME=value strings ended by a null pointer.
// Programs have to declare it themselves.
extern char** environ;

namespace quillet::ai {
namespace {

using nlohmann::json;
using quillet::testing::HttpServer;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;
using testing::FakeModel;
using testing::Say;
using testing::Turn;
using testing::Wire;
using ::testing::HasSubstr;
using ::testing::Not;

using RunResult = quillet::testing::ProcessResult;

// Tests a whole NAME=value entry by its beginning. The first two patterns are prefixes that cover
// a family of variables, such as OPENAI_API_KEY; the last two include the '=' and so match just
// one variable each.
bool providerVariable(std::string_view entry) {
  for (const char* name : {"ANTHROPIC_", "OPENAI_", "GOOGLE_API_KEY=", "GOOGLE_GEMINI_BASE_URL="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// Runs quillet with `args` in `cwd`, with the process environment minus
// every provider variable, plus `env`; standard output and error are kept.
RunResult runQuillet(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
               const TempDir& cwd) {
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!providerVariable(*e)) envs.emplace_back(*e);
  }
  // Added after the filter, so the keys a test supplies survive while those of the developer's
  // shell do not reach the run.
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<std::string> argv = {QUILLET_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return quillet::testing::RunProcess(argv, cwd.path().string(), &envs);
}

// Names the provider explicitly, so the run does not depend on how the program would choose one.
// The host flag is added only when the fake model reports a host.
std::vector<std::string> providerFlags(const FakeModel& m) {
  std::vector<std::string> f = {"-p", m.Provider()};
  if (!m.OllamaHost().empty()) {
    f.push_back("--ollama-host");
    f.push_back(m.OllamaHost());
  }
  return f;
}

// Takes `a` by value so that call sites can pass a braced list and get the extended copy back.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A valid resume on one line without blanks after the colons. Tests look for indented text in the
// written file, which this raw answer could not satisfy.
constexpr char kAnswer[] =
    R"({"contact":{"name":"Jane Doe","email":"jane@example.com"},"skills":{"categories":[{"category":"Languages",)"
    R"("items":["C++"]}]},"experience":{"positions":[]},"education":{"institutions":[]}})";

// gtest makes a new fixture for each test and wire, so files and request counts start empty. The
// FakeModel is a local of the test body and is gone before server_, which it was built on.
class AIExecutableTest : public ::testing::TestWithParam<Wire> {
 protected:
  HttpServer server_;
  TempDir dir_;
};

TEST_P(AIExecutableTest, CreateWritesTheJSONNextToTheInput) {
  FakeModel model(server_, GetParam(), [](const json&) { return Say(kAnswer); });
  dir_.WriteFile("notes.txt", "Jane Doe, C++\n");
  RunResult r = runQuillet(concat({"ai", "create", "notes.txt"}, providerFlags(model)), model.Env(), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The program reports a resolved absolute path, and a temporary directory may lie behind a
  // symbolic link, so the expected path is resolved as well.
  const std::string output = std::filesystem::canonical(dir_.path()).string() + "/notes.json";
  std::string written = ReadFile(output);
  // Two blanks per level: the item sits five levels deep (root, skills, categories, category,
  // items), hence ten blanks, and the closing bracket has eight.
  EXPECT_THAT(written, HasSubstr("\"items\": [\n          \"C++\"\n        ]"));
  EXPECT_TRUE(written.ends_with("}\n") && !written.ends_with("}\n\n"));
  EXPECT_THAT(r.err, HasSubstr("  ✓ Created notes.txt → " + output + "\n"));
  EXPECT_EQ(r.out, "");
  // The success message must not leak a key. Where the fake model sets no variable with this
  // ending, the loop has nothing to check.
  for (const auto& [name, value] : model.Env()) {
    if (name.ends_with("_API_KEY")) {
      EXPECT_THAT(r.err, Not(HasSubstr(value)));
    }
  }
}

TEST_P(AIExecutableTest, ReviewPrintsTheReportAlone) {
  const std::string report =
      "Target role: SRE\nCONTENT SCORE: 7/10\nWRITING SCORE: 8/10\nINDUSTRY SCORE: 5.5/10\nSTRUCTURE SCORE: 6/10";
  FakeModel model(server_, GetParam(), [&](const json& body) {
    const std::string text = body.dump();
    // All roles talk to the same server and are told apart by their prompt. An analyst's reply
    // carries a marker and a score of 1, which would show up below if it were taken for the
    // report.
    if (text.find("senior resume review coordinator") == std::string::npos) return Say("CONTENT SCORE: 1/10 (analyst)");
    // Without the marker, no analyst result is in the coordinator's conversation yet, so this turn
    // delegates to all four. Once the results are there, the report is returned; otherwise the
    // coordinator would delegate again.
    if (text.find("(analyst)") == std::string::npos) {
      Turn t;
      for (const char* name : {"content_analyst", "writing_analyst", "industry_analyst", "format_analyst"}) {
        t.calls.push_back({std::string("delegate_to_") + name, json{{"task", "SRE\n\nresume"}}});
      }
      return t;
    }
    return Say(report);
  });
  dir_.WriteFile("cv.json", R"({"contact":{"name":"Jane"}})");
  RunResult r = runQuillet(concat({"ai", "review", "cv.json"}, providerFlags(model)), model.Env(), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, report + "\n");
  ReviewResult parsed = ParseReport(r.out);
  EXPECT_EQ(parsed.ContentScore, 7);
  EXPECT_EQ(parsed.IndustryScore, 5.5);
  // The weights are 0.3 content, 0.25 industry, 0.25 writing and 0.2 structure: 2.1 + 1.375 + 2 +
  // 1.2 = 6.675.
  EXPECT_DOUBLE_EQ(parsed.OverallScore, 0.3 * 7 + 0.25 * 5.5 + 0.25 * 8 + 0.2 * 6);
  // One coordinator request that delegates, four from the analysts and one for the final report.
  EXPECT_EQ(server_.CountRequests(model.Path()), 6u);
}

TEST_P(AIExecutableTest, ErrorStatusFailsWithoutShowingTheKey) {
  FakeModel model(server_, GetParam(), [](const json&) {
    Turn t;
    t.status = 401;
    t.error_body = R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    return t;
  });
  dir_.WriteFile("notes.txt", "Jane");
  RunResult r = runQuillet(concat({"ai", "create", "notes.txt"}, providerFlags(model)), model.Env(), dir_);
  EXPECT_EQ(r.status, 1);
  // The provider's refusal is the message, not the empty answer it leaves.
  EXPECT_THAT(r.err, HasSubstr("Creation failed: provider " + model.Provider() + " (model "));
  EXPECT_THAT(r.err, HasSubstr("401"));
  EXPECT_THAT(r.err, Not(HasSubstr("not valid JSON")));
  // The first letter is left out so that the doubled prefix is caught with either a capital or a
  // small c.
  EXPECT_THAT(r.err, Not(HasSubstr("reation failed: creation failed")));
  for (const auto& [name, value] : model.Env()) {
    if (name.ends_with("_API_KEY")) {
      EXPECT_THAT(r.err, Not(HasSubstr(value)));
    }
  }
  // A failed run must not leave an output file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("notes.json")));
}

// WireName gives each case a readable suffix; gtest needs these to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Providers, AIExecutableTest, ::testing::ValuesIn(testing::kAllWires),
                         [](const auto& info) { return std::string(testing::WireName(info.param)); });

// For tests that choose their own wire or use no fake model. Successful optimize runs are checked
// here too.
class AIExecutableFailureTest : public ::testing::Test {
 protected:
  HttpServer server_;
  TempDir dir_;
};

TEST_F(AIExecutableFailureTest, OptimizeWithJobFileAndJobText) {
  // Overwritten by each request, so after a run it holds the last one. It is declared before the
  // model because the handler keeps a reference to it.
  std::string last_body;
  FakeModel model(server_, Wire::kOpenAI, [&](const json& body) {
    last_body = body.dump();
    return Say(kAnswer);
  });
  dir_.WriteFile("cv.json", R"({"contact":{"name":"Jane"}})");
  dir_.WriteFile("senior-role.txt", "Principal engineer, storage");
  // No provider flag here: the choice follows from the variables in model.Env(). The job argument
  // names an existing file, so its content goes into the prompt.
  RunResult r = runQuillet({"ai", "optimize", "cv.json", "--job", "senior-role.txt"}, model.Env(), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // The body is JSON text, where a line break is a backslash and an n; that is why the backslashes
  // are doubled.
  EXPECT_THAT(last_body, HasSubstr("## Target Job Description\\n\\nPrincipal engineer, storage"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Join("cv-optimized.json")));

  // No file has this name, so the argument itself is the job text. With -o, the success message
  // shows the path as it was given.
  r = runQuillet({"ai", "optimize", "cv.json", "-j", "Senior Go developer", "-o", "out.json"}, model.Env(), dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(last_body, HasSubstr("## Target Job Description\\n\\nSenior Go developer"));
  EXPECT_THAT(r.err, HasSubstr("→ out.json\n"));
  EXPECT_THAT(ReadFile(dir_.Join("out.json")), HasSubstr("\"name\": \"Jane Doe\""));
}

TEST_F(AIExecutableFailureTest, FailuresExitWithStatusOne) {
  // The leading "Sure! " makes the answer invalid as a whole, although valid JSON follows. The
  // third case below relies on it.
  FakeModel model(server_, Wire::kAnthropic, [](const json&) { return Say("Sure! " + std::string(kAnswer)); });
  dir_.WriteFile("notes.txt", "Jane");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;
  };
  // The first case has an empty environment, so after the filter no key is left. The third expects
  // the error to name 'S', the first character of the answer, and to repeat the raw output.
  const Case cases[] = {
      {"missing key", {"ai", "create", "notes.txt", "-p", "anthropic"}, {},
       "Creation failed: ANTHROPIC_API_KEY is required for anthropic provider\n"},
      {"unknown provider", {"ai", "review", "notes.txt", "--provider", "gemini"}, model.Env(),
       "Review failed: unknown provider: gemini\n"},
      {"sentence before the JSON", {"ai", "create", "notes.txt"}, model.Env(),
       "Creation failed: failed to extract valid resume from LLM response: output is not valid JSON: invalid "
       "character 'S' looking for beginning of value\n\nRaw output:\nSure! {"},
      {"missing input", {"ai", "optimize", "nope.json"}, model.Env(), "Input file does not exist: "},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillet(c.args, c.env, dir_);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("notes.json")));
}

TEST_F(AIExecutableFailureTest, TwoInputsFailBeforeAnyModelCall) {
  FakeModel model(server_, Wire::kOllama, [](const json&) { return Say(kAnswer); });
  dir_.WriteFile("a.txt", "Jane");
  dir_.WriteFile("b.txt", "John");
  // The environment can stay empty since this provider takes its host from a flag. Zero requests
  // then show that the arguments were rejected before the model was asked.
  RunResult r = runQuillet(concat({"ai", "create", "a.txt", "b.txt"}, providerFlags(model)), {}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("a.json")));
}

// What a user sees when no model answers: the real cause, said once.
TEST_F(AIExecutableFailureTest, UnreachableAndSilentModelsNameTheCause) {
  // This one has an address on which nothing listens, so connecting is refused at once. The other
  // lets clients wait until their own limit ends the request.
  testing::SilentServer refusing(/*listening=*/false);
  testing::SilentServer silent;
  dir_.WriteFile("cv.json", R"({"contact":{"name":"Jane"}})");
  // A short limit keeps the silent cases quick, and its value must reappear in the timeout
  // message.
  dir_.WriteFile("xdg/quillet/config.yaml", "timeouts:\n    ai_request: 400ms\n");
  // Points the program at the config file above. No provider key is set, so runs without -p fall
  // back to Ollama.
  const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", dir_.Join("xdg")}};
  // Expected when Ollama was just the fallback: the message has to explain the missing keys as
  // well as the refused connection.
  const std::string hint = "no API key found (ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY) and no Ollama server at " +
                           refusing.url() + ": provider ollama (model qwen3.5:4b): ollama chat_stream: Post \"" +
                           refusing.url() + "/api/chat\": connection refused";
  const std::string timed_out =
      "provider ollama (model qwen3.5:4b): request timed out after 400ms without a complete answer; the limit is "
      "timeouts.ai_request in config.yaml\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;      // a line of standard error
    // Matching is case-sensitive: "review failed:" catches a second, inner prefix while the
    // expected "Review failed:" passes.
    std::string not_err;  // never on standard error
  };
  // The fourth case asks for Ollama by name, so advice about missing keys would mislead and must
  // be absent. In the timeout cases the cause follows the prefix directly, without that advice.
  const Case cases[] = {
      {"optimize, no key, nothing on the port", {"ai", "optimize", "cv.json", "--ollama-host", refusing.url()},
       "  \u2717 Optimization failed: " + hint, "not valid JSON"},
      {"create, no key, nothing on the port", {"ai", "create", "cv.json", "--ollama-host", refusing.url()},
       "  \u2717 Creation failed: " + hint, "not valid JSON"},
      {"review, no key, nothing on the port", {"ai", "review", "cv.json", "--ollama-host", refusing.url()},
       "Review failed: " + hint, "review failed:"},
      {"Ollama asked for by name", {"ai", "review", "cv.json", "-p", "ollama", "--ollama-host", refusing.url()},
       "Review failed: provider ollama (model qwen3.5:4b): ollama chat_stream: Post", "no API key found"},
      {"review, a server that never answers", {"ai", "review", "cv.json", "--ollama-host", silent.url()},
       "Review failed: " + timed_out, "review failed:"},
      {"optimize, a server that never answers", {"ai", "optimize", "cv.json", "--ollama-host", silent.url()},
       "  \u2717 Optimization failed: " + timed_out, "not valid JSON"},
  };
  for (const auto& c : cases) {
    RunResult r = runQuillet(c.args, env, dir_);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    EXPECT_THAT(r.err, Not(HasSubstr(c.not_err))) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("cv-optimized.json")));

  // A limit that is not a duration: a warning naming it, and the default.
  dir_.WriteFile("xdg/quillet/config.yaml", "timeouts:\n    ai_request: soon\n");
  // Uses the refusing server because the limit is now the default of ten minutes, which a silent
  // server would use up. The run still fails with status 1, from the connection and not from the
  // bad setting.
  RunResult r = runQuillet({"ai", "review", "cv.json", "--ollama-host", refusing.url()}, env, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("warning: failed to parse config: timeouts.ai_request: time: invalid duration "
                               "\"soon\"; using the default timeouts.ai_request of 10m0s\n"));
}

}  // namespace
}  // namespace quillet::ai
