// The message boxes as Windows shows them, in this process, answered by a
// user's ways: a button, Enter, Escape and the title bar's close button. A
// Yes/No box keeps its close item enabled (the system's MessageBoxA disables
// it), Escape answers No there and OK in an OK box, the close button gives
// the cancel result in both. Each box shows its kind's icon and its text.
#include "platform/dialogs/Dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/win/WinHeaders.h"
#include "tests/win/BoxAnswerer.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TBoxAnswer;
using TestSupport::TBoxAnswerer;
using TestSupport::TBoxWay;

TEST(DialogsWin, MessageBoxesAnswerEachWayAsTheirKindSays) {
  using enum TMsgDlgType;
  using enum TBoxWay;
  const TMsgDlgButtons yesNo{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo};
  const TMsgDlgButtons ok{TMsgDlgBtn::mbOK};
  const struct {
    const char* Name;
    TMsgDlgType Kind;
    const char* Caption;
    TMsgDlgButtons Buttons;
    LPCSTR Icon;
    TBoxWay Way;
    int Button;
    int Expected;
    int Default;
  } cases[] = {
      {"Yes/No, Escape", mtConfirmation, "Confirm", yesNo, IDI_QUESTION, PressEscape, 0, mrNo, IDYES},
      {"Yes/No, close button", mtConfirmation, "Confirm", yesNo, IDI_QUESTION, CloseButton, 0, mrCancel, IDYES},
      {"Yes/No, Enter", mtConfirmation, "Confirm", yesNo, IDI_QUESTION, PressEnter, 0, mrYes, IDYES},
      {"Yes/No, No", mtConfirmation, "Confirm", yesNo, IDI_QUESTION, ClickButton, IDNO, mrNo, IDYES},
      {"Yes/No, Yes", mtConfirmation, "Confirm", yesNo, IDI_QUESTION, ClickButton, IDYES, mrYes, IDYES},
      {"OK, Escape", mtInformation, "Information", ok, IDI_INFORMATION, PressEscape, 0, mrOk, IDOK},
      {"OK, close button", mtError, "Error", ok, IDI_ERROR, CloseButton, 0, mrCancel, IDOK},
      {"OK, Enter", mtConfirmation, "Confirm", ok, IDI_QUESTION, PressEnter, 0, mrOk, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string shown, closeItem;
    int defaultButton = 0;
    void* icon = nullptr;
    TBoxAnswer answer;
    answer.Caption = c.Caption;
    answer.Button = c.Button;
    answer.Shown = &shown;
    answer.Way = c.Way;
    answer.CloseItem = &closeItem;
    answer.DefaultButton = &defaultButton;
    answer.Icon = &icon;
    TBoxAnswerer answerer({answer}, 20s);
    const int result = MessageDlg("Add another site address?\n\rSecond line", c.Kind, c.Buttons, 0);
    ASSERT_EQ(answerer.Wait(), "");
    EXPECT_EQ(result, c.Expected);
    EXPECT_EQ(shown, "Add another site address?\r\nSecond line");
    EXPECT_EQ(closeItem, "enabled");
    EXPECT_EQ(defaultButton, c.Default);
    EXPECT_EQ(icon, static_cast<void*>(::LoadIconA(nullptr, c.Icon)));  // the kind's system icon
  }
}

}  // namespace
