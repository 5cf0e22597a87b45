/*
 * Checks the wording of system errors, both the bare reason and the full message with operation
 * and path.
 */
#include "src/base/syserror.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

TEST(SysErrorTest, SpellsSystemErrorsAsGoDoes) {
  struct Case {
    int errnum;
    const char* want;
  } cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EXDEV, "invalid cross-device link"},
      {ENOTEMPTY, "directory not empty"},
      {EBADRQC, "invalid request code"},
  };
  // The texts come from std::strerror, so the expectations depend on the C library as well as on
  // the lower-casing of the first letter.
  for (const auto& c : cases) EXPECT_EQ(ErrnoText(c.errnum), c.want) << c.errnum;
  // A text that starts with an acronym keeps it.
  EXPECT_EQ(ErrnoText(EDOTDOT), "RFS specific error");
  EXPECT_EQ(SysError("open", "/x/resume.json", ENOENT).message(), "open /x/resume.json: no such file or directory");
}

}  // namespace
}  // namespace quillet::base
