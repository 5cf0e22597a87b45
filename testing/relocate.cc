/*
 * Places the running test binary in a temporary folder and runs the current test there as a child
 * process, with an environment variable telling the child which side it is on.
 */
#include "testing/relocate.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillet::testing {

namespace {
constexpr const char* kMarker = "QUILLET_TEST_RELOCATED";
}  // namespace

bool InRelocatedCopy() {
  if (std::getenv(kMarker) != nullptr) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Limits the child to this one test, for example --gtest_filter=CatalogueTest.NothingFound.
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  TempDir dir;
  std::filesystem::path copy = dir.path() / "relocated_test";
  std::error_code ec;
  PlaceFile("/proc/self/exe", copy, ec);
  if (ec) {
    ADD_FAILURE() << "cannot place a copy of the test binary: " << ec.message();
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so the parent stays unmarked and its later tests are relocated too.
    setenv(kMarker, "1", 1);
    std::string bin = copy.string();
    execl(bin.c_str(), bin.c_str(), filter.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; the non-zero status then fails the check below.
    _exit(127);
  }
  int status = 0;
  // The wait also keeps the folder alive, as TempDir removes it on return.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the relocated copy of the test failed";
  return false;
}

}  // namespace quillet::testing
