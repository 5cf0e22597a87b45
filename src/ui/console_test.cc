/*
 * Checks the exact bytes of the console lines, the nesting of captures and the choice of colour.
 * The line tests read output back through CaptureSink and never touch standard error, while the
 * colour test opens a pseudo-terminal and a plain file to have one descriptor of each kind.
 */
#include "src/ui/console.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillet::ui {
namespace {

// Spells the character out instead of using kRule, so a change to that constant makes the Header
// case fail.
std::string rule() {
  std::string r;
  for (int i = 0; i < 40; ++i) r += "─";
  return r;
}

// `call` is kept as a function because it runs twice, once under each kind of sink.
struct LineCase {
  const char* name;
  std::function<void()> call;
  std::string plain;
  std::string colored;
};

TEST(ConsoleTest, LinesInPlainAndColoredForm) {
  // Ends in a semicolon so that a colour code can follow: B + "96m" is "\x1b[1;96m", bold bright
  // cyan.
  const std::string B = "\x1b[1;";  // bold + colour prefix
  const std::string R = "\x1b[0m";
  const std::string D = "\x1b[2m";
  const LineCase cases[] = {
      {"Header", [] { Header("quillet templates list"); },
       "  quillet templates list\n  " + rule() + "\n",
       "  " + B + "96mquillet templates list" + R + "\n  " + D + rule() + R + "\n"},
      {"Section", [] { Section("Defaults"); }, "  Defaults\n", "  " + B + "96mDefaults" + R + "\n"},
      {"PhaseOk with detail", [] { PhaseOk("Installed a:1", "/x/a"); }, "  ✓ Installed a:1 /x/a\n",
       "  " + B + "92m✓" + R + " Installed a:1 " + D + "/x/a" + R + "\n"},
      {"PhaseOk without detail", [] { PhaseOk("Validation complete"); }, "  ✓ Validation complete\n",
       "  " + B + "92m✓" + R + " Validation complete\n"},
      {"Info", [] { Info("Checking..."); }, "  ℹ Checking...\n",
       "  \x1b[96mℹ" + R + " " + D + "Checking..." + R + "\n"},
      {"Warn", [] { Warn("No templates found"); }, "  ⚠ No templates found\n",
       "  " + B + "93m⚠" + R + " No templates found\n"},
      {"Error", [] { Error("Boom"); }, "  ✗ Boom\n", "  " + B + "91m✗" + R + " Boom\n"},
      {"Detail", [] { Detail("Config: /c.yaml"); }, "    Config: /c.yaml\n",
       "    " + D + "Config: /c.yaml" + R + "\n"},
      {"Blank", [] { Blank(); }, "\n", "\n"},
      {"Infof", [] { Infof("Downloading templates ({})...", "v1"); },
       "  ℹ Downloading templates (v1)...\n",
       "  \x1b[96mℹ" + R + " " + D + "Downloading templates (v1)..." + R + "\n"},
      {"Warnf", [] { Warnf("Unknown template type: {}", ".TEX"); },
       "  ⚠ Unknown template type: .TEX\n", "  " + B + "93m⚠" + R + " Unknown template type: .TEX\n"},
      {"Errorf", [] { Errorf("Found {} engine(s)", 2); }, "  ✗ Found 2 engine(s)\n",
       "  " + B + "91m✗" + R + " Found 2 engine(s)\n"},
  };
  for (const LineCase& c : cases) {
    {
      // The inner block ends this capture before the coloured one starts, so each sink sees a
      // single call.
      CaptureSink plain(/*color=*/false);
      c.call();
      EXPECT_EQ(plain.text(), c.plain) << c.name;
    }
    {
      CaptureSink colored(/*color=*/true);
      c.call();
      EXPECT_EQ(colored.text(), c.colored) << c.name;
    }
  }
}

TEST(ConsoleTest, CaptureRestoresPreviousSink) {
  CaptureSink outer;
  {
    CaptureSink inner;
    Info("inner");
    EXPECT_EQ(inner.text(), "  ℹ inner\n");
  }
  Info("outer");
  // Comparing the whole text also proves that "inner" did not reach the outer sink.
  EXPECT_EQ(outer.text(), "  ℹ outer\n");
}

// Colour needs a terminal, a TERM that is not dumb, and no NO_COLOR.
TEST(ConsoleTest, ColorSupportFollowsTerminalAndEnvironment) {
  int master = -1, slave = -1;
  // The slave end is a real terminal, so the result does not depend on where the tests themselves
  // are run.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  quillet::testing::TempDir dir;
  int file = open(dir.Join("out").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);

  struct Case {
    const char* term;      // nullptr: unset
    const char* no_color;  // nullptr: unset
    bool on_terminal;
  };
  const Case cases[] = {
      {"xterm-256color", nullptr, true}, {"xterm-256color", "", true},
      {"xterm-256color", "1", false},    {"dumb", nullptr, false},
      {nullptr, nullptr, false},         {"", nullptr, false},
  };
  // Only the first two rows expect colour; the second shows that an empty NO_COLOR counts as
  // unset.
  for (const Case& c : cases) {
    quillet::testing::ScopedEnv term("TERM", c.term ? std::optional<std::string>(c.term) : std::nullopt);
    quillet::testing::ScopedEnv no_color(
        "NO_COLOR", c.no_color ? std::optional<std::string>(c.no_color) : std::nullopt);
    EXPECT_EQ(ColorSupported(slave), c.on_terminal)
        << "TERM=" << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
    // A regular file gets no colour in any row, even with the settings that enable it on the
    // terminal.
    EXPECT_FALSE(ColorSupported(file));
  }
  EXPECT_TRUE(IsTerminal(slave));
  EXPECT_FALSE(IsTerminal(file));
  close(file);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace quillet::ui
