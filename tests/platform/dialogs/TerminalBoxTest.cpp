/*
 * Tests the full-screen boxes by running the demo program in a tmux pane, sending keys and reading
 * the screen as text. A test waits until the box is drawn, sends its keys, then waits for the
 * result line that the demo prints after the box. The tests cover layout, the keys of both kinds
 * of box, the field's length limit, the fallback to line mode when curses cannot be used, and the
 * state of the terminal after Ctrl-C. They are skipped where tmux is not installed.
 */
#include "platform/dialogs/TerminalBox.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempRoot.h"
#include "tests/support/TmuxPane.h"

namespace {

// The pane is created with this size and the centring checks calculate with it, so both must use
// the same constants.
constexpr int Width = 100;
constexpr int Height = 30;

std::string Demo() { return TestSupport::BuiltProgram("tests/platform/dialogs/dialogs_demo").string(); }

// The demo program in a 100x30 pane of a tmux server of the test's own,
// holding its screen once the box has been answered.
class TDemoPane : public TestSupport::TTmuxPane {
public:
  explicit TDemoPane(const std::vector<std::string>& demoArgs)
      : TTmuxPane(DemoCommand(demoArgs), {.Width = Width, .Height = Height}) {}

private:
  // Static because it runs to build the argument of the base constructor, before this object
  // exists. The --hold option goes ahead of the box's own arguments.
  static std::vector<std::string> DemoCommand(const std::vector<std::string>& demoArgs) {
    std::vector<std::string> command = {Demo(), "--hold"};
    command.insert(command.end(), demoArgs.begin(), demoArgs.end());
    return command;
  }
};

// Splits the screen into rows and pads them with empty ones to Height, so that tests can index any
// row of the pane even if the captured text is shorter.
std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  while (lines.size() < static_cast<std::size_t>(Height)) lines.emplace_back();
  return lines;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It has to
// be used directly in the test body.
#define SKIP_WITHOUT_TMUX() \
  if (!TestSupport::TTmuxPane::Installed()) GTEST_SKIP() << "tmux is not installed"

const std::vector<std::string> YesNoBox = {"message", "confirm", "yesno",
                                           "Do you want to enable logging in the Windows Application log?"};

TEST(TerminalBoxTest, MessageBoxIsDrawnCentredWithCaptionSignAndButtons) {
  SKIP_WITHOUT_TMUX();
  TDemoPane pane(YesNoBox);
  // Nothing may be read from the screen before the button row is there, or the box could be only
  // partly drawn.
  ASSERT_TRUE(pane.WaitFor("[ No ]")) << pane.Screen();
  const std::vector<std::string> lines = Lines(pane.Screen());
  int top = -1, buttons = -1;
  for (int i = 0; i < Height; ++i) {
    // The first match is kept for the top and the last one for the buttons.
    if (lines[i].find(" Confirm ") != std::string::npos && top < 0) top = i;
    if (lines[i].find("[ Yes ]  [ No ]") != std::string::npos) buttons = i;
  }
  ASSERT_GE(top, 0) << pane.Screen();
  ASSERT_GT(buttons, top);
  // The lower frame is taken to be the row right below the buttons. With the top at row 12 and the
  // bottom at 17, 12 rows lie above the box and 30 - 1 - 17 = 12 below.
  const int bottom = buttons + 1;
  // Vertically centred: as many rows above the box as below it (give or take one).
  EXPECT_LE(std::abs(top - (Height - 1 - bottom)), 1) << pane.Screen();
  // Horizontally: the text row's frame starts and ends at mirrored columns.
  const std::string& textRow = lines[top + 2];
  EXPECT_NE(textRow.find("(?)"), std::string::npos) << pane.Screen();
  EXPECT_NE(textRow.find("Do you want to enable logging in the Windows Application log?"), std::string::npos);
  EXPECT_NE(lines[top].find("Ctrl-W close"), std::string::npos);
  // The outermost characters of the button row are the frame's sides. A left side at column 15 is
  // mirrored by a right side at 84, since 100 - 1 - 84 = 15.
  const std::size_t left = lines[buttons].find_first_not_of(' ');
  const std::size_t right = lines[buttons].find_last_not_of(' ');
  ASSERT_NE(left, std::string::npos);
  EXPECT_LE(std::abs(static_cast<int>(left) - (Width - 1 - static_cast<int>(right))), 1) << pane.Screen();
  EXPECT_EQ(lines[buttons].find("&"), std::string::npos);  // the access marks are not printed

  // No other key was pressed, so Enter takes the default button Yes, whose result is 6.
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("result=")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("result=6"), std::string::npos) << pane.Screen();
  // The box is gone once it has been answered: the shell's screen is back.
  EXPECT_EQ(pane.Screen().find("[ No ]"), std::string::npos) << pane.Screen();
  EXPECT_NE(pane.Screen().find("before the box"), std::string::npos) << pane.Screen();
}

// Name becomes part of the test's name, so it may hold only letters and digits. Expected is a
// piece of the line the demo prints after the box.
struct TKeyCase {
  const char* Name;
  std::vector<std::string> Box;
  std::vector<std::string> Keys;
  std::string Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TKeyCase& c, std::ostream* os) { *os << c.Name; }

class TerminalKeyTest : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(TerminalKeyTest, KeysPressTheRightButton) {
  SKIP_WITHOUT_TMUX();
  const TKeyCase& c = GetParam();
  TDemoPane pane(c.Box);
  // Both kinds of box show this hint, so it tells that the box is up and keys can be sent.
  ASSERT_TRUE(pane.WaitFor("Ctrl-W close")) << pane.Screen();
  pane.Keys(c.Keys);
  // This wait is the actual check: with a wrong button the expected text does not appear and the
  // wait fails.
  ASSERT_TRUE(pane.WaitFor(c.Expected)) << pane.Screen();
}

const std::vector<std::string> OkBox = {"message", "info", "ok", "Service installed successfully"};
const std::vector<std::string> IntervalBox = {"input", "Time Interval",
                                              "How often do you want the sites visited?\n\r(in minutes)", "10"};

// Results are 6 for Yes, 7 for No, 1 for OK and 2 for closing. Escape and closing differ: on the
// OK box Escape gives 1, but Ctrl-W gives 2. A letter presses its button without Enter and
// wherever the focus is, so Tab then Y still gives 6. In the input box Tab goes from the field to
// OK and then to Cancel, and a cancelled box reports the starting text 10 even after typing.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeyTest,
    ::testing::Values(
        TKeyCase{"EnterDefaultYes", YesNoBox, {"Enter"}, "result=6"},
        TKeyCase{"TabThenEnterNo", YesNoBox, {"Tab", "Enter"}, "result=7"},
        TKeyCase{"RightThenEnterNo", YesNoBox, {"Right", "Enter"}, "result=7"},
        TKeyCase{"TabTabBackToYes", YesNoBox, {"Tab", "Tab", "Enter"}, "result=6"},
        TKeyCase{"EscapeNo", YesNoBox, {"Escape"}, "result=7"}, TKeyCase{"LetterN", YesNoBox, {"n"}, "result=7"},
        TKeyCase{"LetterY", YesNoBox, {"Tab", "Y"}, "result=6"}, TKeyCase{"CloseKey", YesNoBox, {"C-w"}, "result=2"},
        TKeyCase{"F10Close", YesNoBox, {"F10"}, "result=2"}, TKeyCase{"OkEnter", OkBox, {"Enter"}, "result=1"},
        TKeyCase{"OkEscape", OkBox, {"Escape"}, "result=1"}, TKeyCase{"OkClose", OkBox, {"C-w"}, "result=2"},
        TKeyCase{"InputTypingReplaces", IntervalBox, {"1", "5", "Enter"}, "accepted=1 text=[15]"},
        TKeyCase{"InputEnterKeeps", IntervalBox, {"Enter"}, "accepted=1 text=[10]"},
        TKeyCase{"InputEscape", IntervalBox, {"3", "Escape"}, "accepted=0 text=[10]"},
        TKeyCase{"InputClose", IntervalBox, {"C-w"}, "accepted=0 text=[10]"},
        TKeyCase{"InputTabToOk", IntervalBox, {"7", "Tab", "Enter"}, "accepted=1 text=[7]"},
        TKeyCase{"InputTabToCancel", IntervalBox, {"7", "Tab", "Tab", "Enter"}, "accepted=0 text=[10]"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Library is the name given to the demo in place of the curses library. Shown is awaited before
// Answer is typed as a line, and Expected must follow.
struct TFallbackCase {
  const char* Name;
  std::string Library;
  std::vector<std::string> Box;
  std::string Shown;
  std::string Answer;
  std::string Expected;
};

void PrintTo(const TFallbackCase& c, std::ostream* os) { *os << c.Name; }

class TerminalFallbackTest : public ::testing::TestWithParam<TFallbackCase> {};

// Without a usable curses library the box still comes up on the terminal, in
// line mode, and takes the same answers.
TEST_P(TerminalFallbackTest, BoxesFallBackToLineMode) {
  SKIP_WITHOUT_TMUX();
  const TFallbackCase& c = GetParam();
  std::vector<std::string> args = {"--curses=" + c.Library};
  args.insert(args.end(), c.Box.begin(), c.Box.end());
  TDemoPane pane(args);
  ASSERT_TRUE(pane.WaitFor(c.Shown)) << pane.Screen();
  // The hint belongs to the full-screen box, so its absence shows that line mode really took over.
  EXPECT_EQ(pane.Screen().find("Ctrl-W close"), std::string::npos) << pane.Screen();
  // The answer is sent as plain text and Enter as a named key, which ends the line that the box is
  // waiting for.
  pane.Literal(c.Answer);
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor(c.Expected)) << pane.Screen();
}

INSTANTIATE_TEST_SUITE_P(Libraries, TerminalFallbackTest,
                         ::testing::Values(TFallbackCase{"MissingLibrary", "libvexnor-no-such-curses.so.6", YesNoBox,
                                                         "Buttons: Yes (default) | No (escape)", "no", "result=7"},
                                           TFallbackCase{"MissingLibraryInput", "libvexnor-no-such-curses.so.6",
                                                         IntervalBox, "Text: 10", "ok 25", "accepted=1 text=[25]"},
                                           // A library that loads but has none of the curses entries.
                                           TFallbackCase{"LibraryWithoutCurses", "libm.so.6", OkBox, "[Information]",
                                                         "ok", "result=1"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TerminalBoxTest, InputBoxShowsPromptLinesAndTheText) {
  SKIP_WITHOUT_TMUX();
  TDemoPane pane({"input", "Time Interval", "How often do you want the sites visited?\n\r(in minutes)", "10\x1b"});
  ASSERT_TRUE(pane.WaitFor("Ctrl-W close")) << pane.Screen();
  const std::string screen = pane.Screen();
  const std::vector<std::string> lines = Lines(screen);
  int prompt = -1;
  for (int i = 0; i < Height; ++i)
    if (lines[i].find("How often do you want the sites visited?") != std::string::npos) prompt = i;
  ASSERT_GE(prompt, 0) << screen;
  // The caption is in the top frame row and one row lies between it and the prompt, the same
  // distance as in the message box.
  EXPECT_NE(lines[prompt - 2].find(" Time Interval "), std::string::npos) << screen;
  // The \n\r in the prompt is a single line break; taken as two, it would leave an empty row here.
  EXPECT_NE(lines[prompt + 1].find("(in minutes)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("10\\x1b"), std::string::npos) << screen;  // the control character shown escaped
  EXPECT_NE(screen.find("[ OK ]  [ Cancel ]"), std::string::npos) << screen;
}

TEST(TerminalBoxTest, TheFieldTakesAtMost255Characters) {
  SKIP_WITHOUT_TMUX();
  TDemoPane pane({"input", "Site Address", "URL?", ""});
  ASSERT_TRUE(pane.WaitFor("Ctrl-W close")) << pane.Screen();
  // 45 characters more than the field holds. The surplus must be dropped without closing the box
  // or spoiling the text already there.
  pane.Literal(std::string(300, 'a'));
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitFor("accepted=1")) << pane.Screen();
  // The printed text wraps; count the a's between the brackets.
  std::string joined;
  for (const std::string& line : Lines(pane.Screen())) joined += line;
  const std::size_t open = joined.find("text=[");
  const std::size_t close = joined.find(']', open);
  // Also covers a missing "text=[": open is then npos, and a search starting there finds nothing.
  ASSERT_NE(close, std::string::npos) << joined;
  // 6 is the length of "text=[", so what remains is the text alone.
  EXPECT_EQ(close - open - 6, 255u);
}

TEST(TerminalBoxTest, CtrlCRestoresTheTerminalAndAborts) {
  SKIP_WITHOUT_TMUX();
  for (const auto& box : {YesNoBox, IntervalBox}) {
    TDemoPane pane(box);
    ASSERT_TRUE(pane.WaitFor("Ctrl-W close")) << pane.Screen();
    pane.Keys({"C-c"});
    ASSERT_TRUE(pane.WaitFor("aborted")) << pane.Screen();
    const std::string screen = pane.Screen();
    // The demo reports the terminal's echo and line-input flags after the abort. Both must be on
    // again, or the shell would be left without visible typing.
    EXPECT_NE(screen.find("aborted echo=1 icanon=1"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Ctrl-W close"), std::string::npos) << screen;
    EXPECT_NE(screen.find("before the box"), std::string::npos) << screen;
  }
}

}  // namespace
