/*
 * Checks prompt building, answer extraction and the create and optimize flows without a real
 * model. Prompt and extraction tests call the helpers directly, while flow tests push a scripted
 * reply into a fake provider, run the provider-level function and then inspect the result, the
 * recorded call or both. The tests of the public entry points use a provider name that cannot be
 * resolved, so they end before a run starts. A reply has to be pushed before the function is
 * called, since the run takes it from the provider.
 */
#include "src/ai/create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orvane/agent/testing/fake_provider.h"
#include "src/ai/run.h"
#include "src/ai/schema.h"
#include "src/base/json_codec.h"
#include "src/resume/resume.h"
#include "testing/temp_dir.h"

namespace quillet::ai {
namespace {

namespace types = orvane::agent::types;
namespace fake = orvane::agent::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const orvane::base::Context kBg = orvane::base::Context::Background();

// Holds no line breaks, so an indented result shows that the answer was re-encoded. The lists are
// present but empty and come back as [], unlike an absent list, which comes back as null.
constexpr char kMinimal[] =
    R"({"contact":{"name":"Jane Doe","email":"jane@example.com"},"skills":{"categories":[]},)"
    R"("experience":{"positions":[]},"education":{"institutions":[]}})";

// The text of every TextContent of `m`.
std::string textOf(const types::Message& m) {
  std::string out;
  auto add = [&](const auto& blocks) {
    for (const auto& b : blocks) {
      // Blocks of other kinds are skipped, so a comparison of the result covers the text only.
      if (const auto* t = std::get_if<types::TextContent>(&b)) out += t->Text;
    }
  };
  if (const auto* s = m.As<types::SystemMessage>()) add(s->Content);
  if (const auto* u = m.As<types::UserMessage>()) add(u->Content);
  if (const auto* a = m.As<types::AssistantMessage>()) add(a->Content);
  return out;
}

TEST(PromptTest, CreatePromptKeepsTheTextAsItIs) {
  // The leading blanks and the final line feed must survive, as they would not if the text were
  // trimmed.
  EXPECT_EQ(buildCreatePrompt("  Jane\n"),
            "Convert this plain-text resume into structured JSON matching the resume schema.\n\n"
            "## Resume Text\n\n  Jane\n");
}

TEST(PromptTest, OptimizePromptAddsTheJobOnlyWhenNotBlank) {
  const std::string head = "Optimize the following resume:\n\n## Current Resume (JSON)\n\n{}";
  EXPECT_EQ(buildOptimizePrompt("{}", ""), head);
  // Blanks count as no job description, so not even the heading may appear.
  EXPECT_EQ(buildOptimizePrompt("{}", " \n\t "), head);
  EXPECT_EQ(buildOptimizePrompt("{}", " Senior C++ engineer\n"),
            head + "\n\n## Target Job Description\n\n Senior C++ engineer\n");
}

TEST(PromptTest, SystemPromptsCarryTheirRulesInOrder) {
  const std::string create = kCreatorSystemPrompt;
  size_t last = 0;
  for (int i = 1; i <= 10; ++i) {
    // The line feed and the dot pin the whole number: the search for rule 1 cannot stop at rule
    // 10, where a 0 follows the 1.
    size_t at = create.find("\n" + std::to_string(i) + ". ");
    ASSERT_NE(at, std::string::npos) << "rule " << i;
    EXPECT_GT(at, last) << "rule " << i;
    last = at;
  }
  EXPECT_THAT(create, HasSubstr("\"YYYY-MM\""));
  const std::string optimize = kOptimizerSystemPrompt;
  EXPECT_THAT(optimize, HasSubstr("Accomplished [X] as measured by [Y], by doing [Z]"));
  EXPECT_EQ(optimize.find("\n7. "), std::string::npos);
  EXPECT_NE(optimize.find("\n6. "), std::string::npos);
}

struct ExtractCase {
  const char* name;
  std::string answer;
  bool ok;
  std::string want;  // the JSON when ok, else the error's text
};

TEST(ExtractTest, FencesSentencesAndNormalisation) {
  // The one form each accepted answer must reduce to: two-space indent, record order and no final
  // line feed.
  const std::string normal =
      "{\n  \"contact\": {\n    \"name\": \"Jane Doe\",\n    \"email\": \"jane@example.com\"\n  },\n"
      "  \"skills\": {\n    \"categories\": []\n  },\n  \"experience\": {\n    \"positions\": []\n  },\n"
      "  \"education\": {\n    \"institutions\": []\n  }\n}";
  // The failing rows mark the limits of the fence handling: a fence is removed only when the
  // trimmed answer starts with one, and prose before the JSON is not skipped. With fence and
  // object on one line there is no line feed to cut at, the only fence stands at offset 0, and
  // cutting there leaves empty text, hence the end-of-input error.
  const ExtractCase cases[] = {
      {"plain", kMinimal, true, normal},
      {"surrounding blanks", std::string("\n  ") + kMinimal + "\n\n", true, normal},
      {"fenced with a language tag", std::string("```json\n") + kMinimal + "\n```", true, normal},
      {"fenced with text after the fence", std::string("```\n") + kMinimal + "\n```\nHope this helps!", true,
       normal},
      {"closing fence without an opening one", std::string(kMinimal) + "\n```", false,
       "output is not valid JSON: invalid character '`' after top-level value"},
      {"fence and object on one line", std::string("```") + kMinimal, false,
       "output is not valid JSON: unexpected end of JSON input"},
      {"a sentence before the JSON", std::string("Here is the resume:\n") + kMinimal, false,
       "output is not valid JSON: invalid character 'H' looking for beginning of value"},
      {"empty", "", false, "output is not valid JSON: unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto got = extractResumeJSON(c.answer);
    // Has to stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? *got : got.error().message());
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.name;
  }
}

TEST(ExtractTest, RecordRulesApply) {
  auto got = extractOptimizedJSON(
      R"({"contact":{"name":"J","email":"j@x.io","nickname":"JJ"},"experience":{"positions":[)"
      R"({"company":"Acme","title":"Dev","dates":{"start":"2021-03-15","end":"2022-01"}}]},)"
      R"("education":{"institutions":[]},"hobbies":["chess"]})");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A full day is written back with a time, while a month keeps its short form.
  EXPECT_THAT(*got, HasSubstr("\"start\": \"2021-03-15T00:00:00Z\""));
  EXPECT_THAT(*got, HasSubstr("\"end\": \"2022-01\""));
  // skills is absent from the answer but still written, and its list is null, not [].
  EXPECT_THAT(*got, HasSubstr("\"skills\": {\n    \"categories\": null\n  }"));
  EXPECT_THAT(*got, Not(HasSubstr("nickname")));
  EXPECT_THAT(*got, Not(HasSubstr("hobbies")));
  EXPECT_NE(got->back(), '\n');
}

TEST(ExtractTest, ContactNameIsRequiredOnlyForCreate) {
  // The same answer goes through both functions, so the difference can only come from the name
  // check.
  const std::string answer = R"({"contact":{"name":"","email":"j@x.io"}})";
  auto created = extractResumeJSON(answer);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "output JSON is missing required 'contact.name' field");
  EXPECT_TRUE(extractOptimizedJSON(answer).has_value());
}

TEST(ExtractTest, WrongTypesAreReaderErrors) {
  auto got = extractResumeJSON(R"({"contact":{"name":42}})");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message(), StartsWith("output is not valid JSON: json: cannot unmarshal number"));
  // The name is present here, so the failure comes from the date and not from the name check.
  auto date = extractResumeJSON(R"({"contact":{"name":"J"},"certifications":{"items":[{"name":"x","date":"soon"}]}})");
  ASSERT_FALSE(date.has_value());
  EXPECT_THAT(date.error().message(), HasSubstr("cannot parse date"));
}

TEST(CreateTest, BlankTextFailsBeforeTheProviderIsChosen) {
  // An unknown provider would fail with its own message if it were consulted.
  ProviderOptions opts{"nonesuch", "", ""};
  auto r = Create(kBg, " \n\t\n ", opts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "input text is empty");
  auto o = Optimize(kBg, "\n \n", "", opts);
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message(), "resume content is empty");
}

TEST(CreateTest, ProviderSelectionErrorsPassUnchanged) {
  auto r = Create(kBg, "Jane", ProviderOptions{"nonesuch", "", ""});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unknown provider: nonesuch");
  auto o = Optimize(kBg, "{}", "", ProviderOptions{"nonesuch", "", ""});
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message(), "unknown provider: nonesuch");
}

TEST(CreateTest, OneSchemaCallWithTheCreatorsInstructions) {
  auto provider = std::make_shared<fake::ScriptedProvider>();
  std::string json = kMinimal;
  // The cuts at 10 and 35 fall right after the key contact and inside the key email, so the answer
  // is valid only once the pieces are joined in order.
  provider->Push(fake::TextDeltas({json.substr(0, 10), json.substr(10, 25), json.substr(35)}));
  auto r = createWithProvider(kBg, "Jane Doe\njane@example.com\n", provider);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_THAT(r->JSON, StartsWith("{\n  \"contact\": {\n    \"name\": \"Jane Doe\""));

  auto calls = provider->Calls();
  // A second turn or a repeated request would show up as another call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].tools.empty());
  ASSERT_TRUE(calls[0].schema.has_value());
  EXPECT_EQ(*calls[0].schema, ResumeSchema());
  ASSERT_EQ(calls[0].messages.size(), 2u);
  EXPECT_EQ(textOf(calls[0].messages[0]), kCreatorSystemPrompt);
  EXPECT_EQ(textOf(calls[0].messages[1]), buildCreatePrompt("Jane Doe\njane@example.com\n"));
}

// A failure the provider reports in its stream is the error, not a
// complaint about the empty answer it leaves.
TEST(CreateTest, ProviderFailureInTheStreamIsTheError) {
  for (bool optimize : {false, true}) {
    auto provider = std::make_shared<fake::ScriptedProvider>();
    fake::Response reply;
    // The reply carries no text at all, so without the check for a failed run the error would be
    // about empty JSON.
    reply.deltas = {types::ErrorDelta{types::NewProviderError("scripted", "m", types::ErrorKindPermanent, 401,
                                                              orvane::base::Error("invalid x-api-key"))}};
    provider->Push(reply);
    base::Error err = optimize ? optimizeWithProvider(kBg, "{}", "", provider).error()
                               : createWithProvider(kBg, "Jane", provider).error();
    EXPECT_EQ(err.message(), "provider scripted (model m, status 401): invalid x-api-key") << optimize;
    EXPECT_TRUE(base::Is(err, ErrRunFailed)) << optimize;
    // The agent library's error reaches the caller whole: its detail and
    // its cause chain, not only its text.
    const auto* detail = err.As<types::ProviderError>();
    ASSERT_NE(detail, nullptr) << optimize;
    EXPECT_EQ(detail->Code, 401) << optimize;
    ASSERT_NE(base::Unwrap(err), nullptr) << optimize;
    // Equal texts on both levels show that the mark for a failed run adds nothing to the message.
    EXPECT_EQ(base::Unwrap(err)->message(), err.message()) << optimize;
  }
}

TEST(CreateTest, ExtractionErrorCarriesTheWholeAnswer) {
  auto provider = std::make_shared<fake::ScriptedProvider>();
  const std::string answer = std::string("Sure! Here it is:\n") + kMinimal;
  // Split after seven characters, inside the word Here, so the raw output also proves that the
  // pieces were joined.
  provider->Push(fake::TextDeltas({answer.substr(0, 7), answer.substr(7)}));
  auto r = createWithProvider(kBg, "Jane", provider);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "failed to extract valid resume from LLM response: output is not valid JSON: invalid character 'S' "
            "looking for beginning of value\n\nRaw output:\n" +
                answer);
}

TEST(OptimizeTest, SendsResumeAndJobAndNormalisesTheAnswer) {
  auto provider = std::make_shared<fake::ScriptedProvider>();
  // The fence lines arrive as separate pieces, so their removal has to work on the joined text.
  // The empty name would fail in Create but passes here.
  provider->Push(fake::TextDeltas({"```json\n", R"({"contact":{"name":"","email":"j@x.io"},"summary":"Led 3 teams"})",
                                   "\n```"}));
  const std::string resume = R"({"contact":{"email":"j@x.io"}})";
  auto r = optimizeWithProvider(kBg, resume, "Staff engineer", provider);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_THAT(r->JSON, HasSubstr("\"summary\": \"Led 3 teams\""));
  auto calls = provider->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(textOf(calls[0].messages[0]), kOptimizerSystemPrompt);
  EXPECT_EQ(textOf(calls[0].messages[1]), buildOptimizePrompt(resume, "Staff engineer"));
  ASSERT_TRUE(calls[0].schema.has_value());
}

// The new sections come back as the model wrote them; the data kept for
// another format (which the schema does not show the model) comes from the
// input, whatever the model did with it.
TEST(OptimizeTest, KeepsNewSectionsAndTheInputsKeptData) {
  // The custom section has no title here and the publication is called P, so the titles expected
  // below can only come from the answer.
  const std::string resume =
      R"({"contact":{"name":"J","email":"j@x.io"},"publications":{"items":[{"title":"P"}]},)"
      R"("custom_sections":[{"key":"talks","items":[{"title":"T"}]}],"extras":{"meta":{"theme":"even"}}})";
  // The answer either leaves extras out or changes the theme to x; both must end with the input's
  // even.
  for (const std::string& answer_extras : {std::string(), std::string(R"(,"extras":{"meta":{"theme":"x"}})")}) {
    SCOPED_TRACE(answer_extras);
    auto provider = std::make_shared<fake::ScriptedProvider>();
    provider->Push(fake::TextDeltas({R"({"contact":{"name":"J","email":"j@x.io"},)"
                                     R"("publications":{"items":[{"title":"P, tightened"}]},)"
                                     R"("custom_sections":[{"key":"talks","title":"Talks","items":[{"title":"T"}]}])" +
                                     answer_extras + "}"}));
    auto r = optimizeWithProvider(kBg, resume, "", provider);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    resume::Resume got;
    ASSERT_TRUE(base::UnmarshalJSON(r->JSON, got));
    ASSERT_TRUE(got.publications);
    EXPECT_EQ(got.publications->items.at(0).title, "P, tightened");
    ASSERT_EQ(got.custom_sections.size(), 1u);
    EXPECT_EQ(got.custom_sections[0].title, "Talks");
    // Compared as compact text, which has to match the input's extras character for character.
    EXPECT_EQ(got.extras.text, R"({"meta":{"theme":"even"}})");
  }
}

TEST(OptimizeTest, ExtractionFailureNamesOptimize) {
  auto provider = std::make_shared<fake::ScriptedProvider>();
  // An answer cut off after the first key: the reader reaches the end while a value is still due.
  provider->Push(fake::TextDeltas({"{\"contact\":"}));
  auto r = optimizeWithProvider(kBg, "{}", "", provider);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "failed to extract optimized resume: output is not valid JSON: unexpected end of JSON input\n\n"
            "Raw output:\n{\"contact\":");
}

TEST(CreateTest, CancelledRunEndsAndFailsAtExtraction) {
  auto provider = std::make_shared<fake::ScriptedProvider>();
  fake::Response reply;
  reply.deltas = {types::TextStartDelta{}, types::TextContentDelta{"{\"contact\":{"}};
  reply.block_until_cancelled = true;
  // Set before the push, so that the scripted reply and the canceller hold the same Signal.
  reply.sent = std::make_shared<orvane::base::Signal>();
  provider->Push(reply);
  auto [ctx, cancel] = orvane::base::WithCancel(kBg);
  // Waiting for the signal ties the cancel to the progress of the reply and needs no sleep. Being
  // a jthread declared after ctx and cancel, the thread is joined before they go out of scope.
  std::jthread canceller([sent = reply.sent, cancel = cancel] {
    sent->Wait();
    cancel();
  });
  auto r = createWithProvider(ctx, "Jane", provider);
  ASSERT_FALSE(r.has_value());
  // The partial text ends inside an open object, so the error comes from reading it, not from
  // runFailure. Only the start is compared, which leaves the reader's own wording open.
  EXPECT_THAT(r.error().message(),
              StartsWith("failed to extract valid resume from LLM response: output is not valid JSON: "));
}

}  // namespace
}  // namespace quillet::ai
