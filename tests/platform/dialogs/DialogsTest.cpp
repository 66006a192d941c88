/*
 * Tests the line-mode message and input boxes in two ways. The fixture tests give the boxes string
 * streams, so answers, shown text and refusals can be compared within one process. The process
 * tests run the demo program over real pipes and check how much input a box consumes, that it
 * waits for an answer, and what end of input and Ctrl-C do. A box reads line by line, reports an
 * unacceptable line on the error stream and reads on until a line fits or the input ends. The
 * streams are set outside the fixture object, so a fixture test calls Answer before it opens a
 * box, and TearDown takes the streams back.
 */
#include "platform/dialogs/Dialogs.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "platform/dialogs/LineMode.h"
#include "platform/runtime/Exception.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Throws.h"

namespace {

using TestSupport::TChildInput;
using TestSupport::TChildProcess;

const TMsgDlgButtons OkOnly{TMsgDlgBtn::mbOK};
const TMsgDlgButtons YesNo{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo};

// Boxes answered from a string, shown into a string.
class LineModeTest : public ::testing::Test {
protected:
  void Answer(const std::string& lines) {
    FIn.str(lines);
    // Replacing the text does not reset the stream state. Without this, an end of input reached by
    // an earlier case would make the next read fail at once.
    FIn.clear();
    Dialogs::SetLineModeStreams(&FIn, &FOut, &FErr);
  }
  // The streams are members of the fixture and die with it, so the dialogs must not keep pointers
  // to them past the test.
  void TearDown() override { Dialogs::SetLineModeStreams(nullptr, nullptr); }
  std::string Shown() const { return FOut.str(); }
  std::string Refusals() const { return FErr.str(); }
  // Counts line feeds, which relies on a refusal being reported as exactly one line.
  int RefusalCount() const {
    const std::string err = FErr.str();
    return static_cast<int>(std::count(err.begin(), err.end(), '\n'));
  }

  std::istringstream FIn;
  std::ostringstream FOut, FErr;
};

// Lines may hold several answers. Refused is how many of them are turned down before one is
// accepted and gives Result.
struct TMessageCase {
  const char* Name;
  TMsgDlgButtons Buttons;
  std::string Lines;
  int Result;
  int Refused;
};

TEST_F(LineModeTest, MessageBoxAnswers) {
  // Words match in any case but must fit the box's buttons and carry no extra blanks. In "refused
  // then good", "ok" is no button of this box, " yes" and "yes " have a blank too many and "maybe"
  // is unknown. That makes 4 refusals before "no" gives mrNo.
  const TMessageCase cases[] = {
      {"ok", OkOnly, "ok\n", mrOk, 0},
      {"OK any case", OkOnly, "Ok\n", mrOk, 0},
      {"empty = default OK", OkOnly, "\n", mrOk, 0},
      {"escape = OK", OkOnly, "escape\n", mrOk, 0},
      {"close", OkOnly, "close\n", mrCancel, 0},
      {"yes not on an OK box", OkOnly, "yes\nno\nok\n", mrOk, 2},
      {"yes", YesNo, "yes\n", mrYes, 0},
      {"YES", YesNo, "YES\n", mrYes, 0},
      {"no", YesNo, "no\n", mrNo, 0},
      {"empty = default Yes", YesNo, "\n", mrYes, 0},
      {"escape = No", YesNo, "ESCAPE\n", mrNo, 0},
      {"close = cancel", YesNo, "Close\n", mrCancel, 0},
      {"refused then good", YesNo, "ok\n yes\nyes \nmaybe\nno\n", mrNo, 4},
      {"last line without a line feed", YesNo, "no", mrNo, 0},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Refusals add up in FErr across cases, so it is emptied before each count.
    FErr.str("");
    Answer(c.Lines);
    EXPECT_EQ(MessageDlg("Question?", TMsgDlgType::mtConfirmation, c.Buttons, 0), c.Result);
    EXPECT_EQ(RefusalCount(), c.Refused) << Refusals();
  }
}

TEST_F(LineModeTest, MessageBoxIsShownWithCaptionTextAndButtons) {
  // One empty line for each of the six boxes below. An empty line takes the default button, so no
  // box here runs out of input.
  Answer("\n\n\n\n\n\n");
  MessageDlg("Do you want to enable logging in the Windows Application log?", TMsgDlgType::mtConfirmation, YesNo, 0);
  EXPECT_EQ(Shown(),
            "[Confirm]\nDo you want to enable logging in the Windows Application log?\n"
            "Buttons: Yes (default) | No (escape)\n");

  FOut.str("");
  MessageDlg("Welcome to the VexnorCron Install.\n\rPress OK to continue.", TMsgDlgType::mtConfirmation, OkOnly, 0);
  EXPECT_EQ(Shown(),
            "[Confirm]\nWelcome to the VexnorCron Install.\n\rPress OK to continue.\n"
            "Buttons: OK (default, escape)\n");

  const std::pair<TMsgDlgType, std::string> kinds[] = {{TMsgDlgType::mtInformation, "[Information]\n"},
                                                       {TMsgDlgType::mtError, "[Error]\n"},
                                                       {TMsgDlgType::mtWarning, "[Warning]\n"}};
  for (const auto& [kind, caption] : kinds) {
    FOut.str("");
    MessageDlg("x", kind, OkOnly, 0);
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the caption.
    EXPECT_EQ(Shown().rfind(caption, 0), 0u) << Shown();
  }
  FOut.str("");
  MessageBoxWithCaption("boom", "Application Error", TMsgDlgType::mtError, OkOnly);
  EXPECT_EQ(Shown(), "[Application Error]\nboom\nButtons: OK (default, escape)\n");
}

TEST_F(LineModeTest, ControlCharactersAreEscapedLineBreaksKept) {
  Answer("\n\n");
  // The pairs \n\r and \r\n count as line breaks and pass unchanged. A lone \r, the escape and
  // bell characters and the byte 0x9b are printed as visible escapes, so they cannot act on the
  // terminal.
  MessageDlg("a\x1b[2Jb\rc\x07\n\rsecond\r\nthird\x9b", TMsgDlgType::mtError, OkOnly, 0);
  EXPECT_EQ(Shown(), "[Error]\na\\x1b[2Jb\\rc\\x07\n\rsecond\r\nthird\\x9b\nButtons: OK (default, escape)\n");
  FOut.str("");
  MessageBoxWithCaption("t", "cap\x1b]0;x\x07", TMsgDlgType::mtError, OkOnly);
  // 18 is the length of the whole caption line: 4 for "[cap", 4 for \x1b, 4 for "]0;x", 4 for
  // \x07, then the bracket and the line feed.
  EXPECT_EQ(Shown().substr(0, 18), "[cap\\x1b]0;x\\x07]\n");
}

TEST_F(LineModeTest, EndOfInputRaisesNamingTheBox) {
  // The second input has one refused line before the end, which shows that a refusal leads to
  // another read and not to a default answer.
  for (const std::string lines : {"", "maybe\n"}) {
    Answer(lines);
    TestSupport::ExpectThrowsMessage<Exception>(
        [] { MessageDlg("Add another site address?", TMsgDlgType::mtConfirmation, YesNo, 0); },
        "No answer for the box \"Confirm\": end of input");
  }
  Answer("");
  TestSupport::ExpectThrowsMessage<Exception>([] { InputBox("Time Interval", "p", "10"); },
                                              "No answer for the box \"Time Interval\": end of input");
}

struct TInputCase {
  const char* Name;
  std::string Lines;
  bool Accepted;
  std::string Text;  // InputQuery's value afterwards
  int Refused;
};

TEST_F(LineModeTest, InputBoxAnswers) {
  const std::string max(255, 'a');
  // Exactly one blank separates "ok" from the text and everything after it is kept, so "ok  15 "
  // gives " 15 ". Unlike in a message box, an empty line is refused. In "refused then good" the
  // empty line, "okx", "yes", "ok" followed by a tab, and " cancel" make 5 refusals before "ok 7".
  const TInputCase cases[] = {
      {"ok keeps the text", "ok\n", true, "10", 0},
      {"OK any case", "OK\n", true, "10", 0},
      {"ok TEXT", "ok 15\n", true, "15", 0},
      {"Ok TEXT", "Ok abc\n", true, "abc", 0},
      {"blanks kept exactly", "ok  15 \n", true, " 15 ", 0},
      {"ok blank = empty text", "ok \n", true, "", 0},
      {"tab kept", "ok a\tb\n", true, "a\tb", 0},
      {"cancel", "cancel\n", false, "10", 0},
      {"escape", "Escape\n", false, "10", 0},
      {"close", "CLOSE\n", false, "10", 0},
      {"refused then good", "\nokx\nyes\nok\tx\n cancel\nok 7\n", true, "7", 5},
      {"255 characters fit", "ok " + max + "\n", true, max, 0},
      {"256 refused", "ok " + max + "b\nok short\n", true, "short", 1},
  };
  for (const TInputCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FErr.str("");
    Answer(c.Lines);
    // The starting text is what the cancelling cases must find untouched afterwards.
    std::string value = "10";
    EXPECT_EQ(InputQuery("Time Interval", "How often?", value), c.Accepted);
    EXPECT_EQ(value, c.Text);
    EXPECT_EQ(RefusalCount(), c.Refused) << Refusals();
    // InputQuery has used up the lines, so they are supplied again for InputBox. InputBox has no
    // accepted flag: on cancel it returns the default "10", the same text that InputQuery leaves
    // in value.
    Answer(c.Lines);
    EXPECT_EQ(InputBox("Time Interval", "How often?", "10"), c.Text);
  }
}

TEST_F(LineModeTest, InputBoxIsShownWithPromptAndText) {
  Answer("ok\n");
  InputBox("Time Interval", "How often do you want the sites visited?\n\r(in minutes)", "10");
  EXPECT_EQ(Shown(),
            "[Time Interval]\nHow often do you want the sites visited?\n\r(in minutes)\nText: 10\n"
            "Buttons: OK (default) | Cancel (escape)\n");
  FOut.str("");
  Answer("ok\n");
  InputBox("c", "p", "x\x1b[31my");
  EXPECT_NE(Shown().find("Text: x\\x1b[31my\n"), std::string::npos) << Shown();
}

TEST_F(LineModeTest, RefusalNamesTheBoxAndTheLine) {
  Answer("perhaps\x1b\nyes\n");
  MessageDlg("q", TMsgDlgType::mtConfirmation, YesNo, 0);
  // The refused answer is repeated in the message with its control characters escaped, just like
  // shown text.
  EXPECT_NE(Refusals().find("Box \"Confirm\": answer \"perhaps\\x1b\" refused"), std::string::npos) << Refusals();
}

// --- The real descriptors, through a child process ---------------------------

std::string Demo() { return TestSupport::BuiltProgram("tests/platform/dialogs/dialogs_demo").string(); }

TEST(LineModeProcessTest, ReadsOnlyItsOwnLineFromStandardInput) {
  TChildProcess child(Demo(), {"--rest", "message", "confirm", "yesno", "Add another site address?"},
                      {.Input = TChildInput::Pipe});
  // Both lines are in the pipe together, so a box that read ahead would swallow the second one.
  // With --rest the demo prints what is left on its input after the box.
  child.Write("no\nsecond line\n");
  child.CloseInput();
  EXPECT_EQ(child.WaitForExit(), 0) << child.Err();
  EXPECT_EQ(child.Out(),
            "before the box\n[Confirm]\nAdd another site address?\nButtons: Yes (default) | No (escape)\n"
            "result=7\nrest=[second line\\n]\n");
}

TEST(LineModeProcessTest, AnswersGivenLineByLineAsTheBoxWaits) {
  TChildProcess child(Demo(), {"input", "Site Address", "URL?", "http://localhost/vexnor/admin/cron.php"},
                      {.Input = TChildInput::Pipe});
  // The pipe is still empty here, so the box must have put out its text before it blocks on the
  // read.
  ASSERT_TRUE(child.WaitForOutput("Buttons:")) << child.Out();
  child.Write("bad\n");
  // The first blank ends the "ok", the second belongs to the text, hence the blank after the
  // bracket in the expected output.
  child.Write("ok  http://a.example/cron.php\n");
  EXPECT_EQ(child.WaitForExit(), 0);
  EXPECT_NE(child.Out().find("accepted=1 text=[ http://a.example/cron.php]"), std::string::npos) << child.Out();
  EXPECT_NE(child.Err().find("answer \"bad\" refused"), std::string::npos) << child.Err();
}

TEST(LineModeProcessTest, EndOfInputIsAnError) {
  TChildProcess child(Demo(), {"message", "info", "ok", "Service installed successfully"},
                      {.Input = TChildInput::Pipe});
  child.CloseInput();
  EXPECT_EQ(child.WaitForExit(), 1);
  EXPECT_NE(child.Out().find("error=No answer for the box \"Information\": end of input"), std::string::npos)
      << child.Out();
}

TEST(LineModeProcessTest, CtrlCWhileWaitingRaisesEAbort) {
  for (const char* kind : {"message", "input"}) {
    SCOPED_TRACE(kind);
    TChildProcess child(Demo(),
                        std::string(kind) == "message" ? std::vector<std::string>{"message", "confirm", "yesno", "q?"}
                                                       : std::vector<std::string>{"input", "Time Interval", "p", "10"},
                        {.Input = TChildInput::Pipe});
    // The signal may be sent only once the box is up. Sent earlier, it could hit the program
    // before it waits for an answer.
    ASSERT_TRUE(child.WaitForOutput("Buttons:")) << child.Out();
    ASSERT_EQ(::kill(child.Pid(), SIGINT), 0);
    // 130 is 128 + 2, the usual exit code for SIGINT. The "aborted" in the output shows that the
    // program got to handle the interrupt itself.
    EXPECT_EQ(child.WaitForExit(), 130) << child.Out() << child.Err();
    EXPECT_NE(child.Out().find("aborted"), std::string::npos) << child.Out();
  }
}

}  // namespace
