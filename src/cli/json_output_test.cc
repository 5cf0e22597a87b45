/*
 * Checks the exact bytes that the JSON functions print. Functions that end the process run in a
 * child with standard output sent to a file; outputJSON returns, so its test redirects the
 * descriptor in place and puts it back.
 */
#include "src/cli/json_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/base/slice.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

TEST(JSONOutputTest, ErrorEnvelopeUsesGoEscaping) {
  struct Case {
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {"no templates available for generation", R"({"error":"no templates available for generation"})"},
      {"a <b> & c", R"({"error":"a \u003cb\u003e \u0026 c"})"},
      {"quote \" and \\ backslash", R"({"error":"quote \" and \\ backslash"})"},
      {"line\nbreak\ttab", R"({"error":"line\nbreak\ttab"})"},
      {"sep \u2028 \u2029", R"({"error":"sep \u2028 \u2029"})"},
      {"bad \xff byte", R"({"error":"bad \ufffd byte"})"},
      {"dash \u2014 kept", "{\"error\":\"dash \u2014 kept\"}"},
      {"", R"({"error":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorEnvelope(c.message), c.want) << c.message;
}

// Runs `body` in a child whose standard output goes to a file; returns what
// it printed there. The child must end with exit status 1.
template <typename Body>
std::string stdoutOfFailingChild(Body body) {
  quillet::testing::TempDir dir;
  const std::string path = dir.Join("stdout");
  // The redirection happens in the child, so the test's own standard output is untouched.
  EXPECT_EXIT(
      {
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        body();
      },
      ::testing::ExitedWithCode(1), "");
  return quillet::testing::ReadFile(path);
}

TEST(JSONOutputDeathTest, OutputErrorPrintsEnvelopeAndExitsOne) {
  EXPECT_EQ(stdoutOfFailingChild([] { outputError(base::Error("bad <input>")); }),
            "{\"error\":\"bad \\u003cinput\\u003e\"}\n");
  // A failed encoding takes the same exit, with the prefix put before its cause.
  EXPECT_EQ(stdoutOfFailingChild([] {
              outputEncodedJSON(base::Fail(base::Error("json: unsupported value: NaN")));
            }),
            "{\"error\":\"failed to marshal JSON: json: unsupported value: NaN\"}\n");
}

TEST(JSONOutputTest, OutputJSONPrintsIndentedValueAndNewline) {
  quillet::testing::TempDir dir;
  const std::string path = dir.Join("stdout");
  // Empties the buffer first, so that earlier output does not land in the file.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  outputJSON(base::Slice<std::string>{"a<b", "c"});
  // An empty Slice prints as null, not [].
  outputJSON(base::Slice<std::string>{});
  // The buffered text must be written before the descriptor is switched back.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(quillet::testing::ReadFile(path), "[\n  \"a\\u003cb\",\n  \"c\"\n]\nnull\n");
}

}  // namespace
}  // namespace quillet::cli
