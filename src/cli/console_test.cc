/*
 * Checks that the process console changes nothing in what it passes on. Styled lines are run
 * twice, once through the ui function and once through the console, each into its own capture
 * sink, and the two texts are compared. Raw text is compared with what reaches stdout and stderr,
 * and exit statuses are read from a child process, since exitWith does not return.
 */
#include "src/cli/console.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "src/ui/console.h"

namespace quillet::cli {
namespace {

// Each styled line of the process's console is the line the ui function of
// the same name draws, colours included.
TEST(ProcessConsoleTest, LinesAreTheUiLines) {
  // A case pairs a call on the console with the ui call that must draw the same line; an empty
  // detail is matched with ui::PhaseOk called without one.
  struct Case {
    const char* name;
    std::function<void(Console&)> console;
    std::function<void()> ui;
  } cases[] = {
      {"Header", [](Console& c) { c.Header("quillet x"); }, [] { ui::Header("quillet x"); }},
      {"Section", [](Console& c) { c.Section("Defaults"); }, [] { ui::Section("Defaults"); }},
      {"PhaseOk", [](Console& c) { c.PhaseOk("Set", "x"); }, [] { ui::PhaseOk("Set", "x"); }},
      {"PhaseOk without detail", [](Console& c) { c.PhaseOk("Done", ""); }, [] { ui::PhaseOk("Done"); }},
      {"Info", [](Console& c) { c.Info("note"); }, [] { ui::Info("note"); }},
      {"Infof", [](Console& c) { c.Infof("{} of {}", 1, 2); }, [] { ui::Info("1 of 2"); }},
      {"Warn", [](Console& c) { c.Warn("careful"); }, [] { ui::Warn("careful"); }},
      {"Warnf", [](Console& c) { c.Warnf("{}!", "careful"); }, [] { ui::Warn("careful!"); }},
      {"Error", [](Console& c) { c.Error("broken"); }, [] { ui::Error("broken"); }},
      {"Errorf", [](Console& c) { c.Errorf("broken: {}", "x"); }, [] { ui::Error("broken: x"); }},
      {"Detail", [](Console& c) { c.Detail("more"); }, [] { ui::Detail("more"); }},
      {"Blank", [](Console& c) { c.Blank(); }, [] { ui::Blank(); }},
  };
  for (bool color : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (color ? " in colour" : ""));
      std::string want;
      {
        // The reference sink has a block of its own, so its text is copied out and the sink is
        // gone before the console's line is drawn.
        ui::CaptureSink sink(color);
        c.ui();
        want = sink.text();
      }
      ui::CaptureSink sink(color);
      ProcessConsole console;
      c.console(console);
      EXPECT_EQ(sink.text(), want);
      // Two empty texts are equal too, so a line that never reached the sink would otherwise pass.
      EXPECT_FALSE(want.empty());
    }
  }
}

TEST(ProcessConsoleTest, TextGoesToItsStreamAsItIs) {
  ProcessConsole console;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  console.Out("{\"a\":1}\n");
  console.Err("warning: x\n");
  console.Out("no newline");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "warning: x\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\"a\":1}\nno newline");
}

TEST(ExitWithDeathTest, AnyFailureIsStatusOne) {
  EXPECT_EXIT(exitWith(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(exitWith(1), ::testing::ExitedWithCode(1), "");
  // Any status but 0 is folded into 1; passed straight to exit, -1 would reach the parent as 255.
  EXPECT_EXIT(exitWith(2), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(exitWith(-1), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace quillet::cli
