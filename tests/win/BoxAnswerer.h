#pragma once
// TBoxAnswerer: answers the dialog boxes another process shows, one after
// the other, as a user at the screen would: each box is found by its caption
// among the top-level dialogs (class "#32770"), an input box's field (its
// "Edit" child) gets the answer's text, and the box is answered the answer's
// way: its button clicked, the Escape key pressed (posted to the control
// that has the focus, where the dialog's own key handling takes it) or the
// title bar's close button (the SC_CLOSE command it sends).
// Runs on a thread of its own from construction; Wait() joins it and gives
// what went wrong, if anything. Every wait has a deadline.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// LeaveUp: the box is found and left as it is (the answerer ends there).
enum class TBoxWay { ClickButton, PressEscape, PressEnter, CloseButton, LeaveUp };

struct TBoxAnswer {
  std::string Caption;           // empty: the next dialog, whatever its caption
  int Button = 0;                // IDOK, IDYES, IDNO, ...
  std::string FieldText;         // typed into the field first when not empty
  std::string* Shown = nullptr;  // receives the box's text (message boxes) when set
  // Input boxes: receives the field's text as the box came up, with "[all
  // selected]" added when the whole of it was selected.
  std::string* FieldShown = nullptr;
  TBoxWay Way = TBoxWay::ClickButton;  // Button is used only to click it
  // Receives "enabled" or "disabled": the close item of the box's window
  // menu (only for a box of the answerer's own process).
  std::string* CloseItem = nullptr;
  int* DefaultButton = nullptr;         // receives the dialog's default button id
  std::string* CaptionShown = nullptr;  // receives the box's caption
  // Receives the icon of the box's icon control (id 102), nullptr when none.
  void** Icon = nullptr;
};

class TBoxAnswerer {
public:
  TBoxAnswerer(std::vector<TBoxAnswer> answers, std::chrono::seconds deadlinePerBox);
  ~TBoxAnswerer();
  TBoxAnswerer(const TBoxAnswerer&) = delete;
  TBoxAnswerer& operator=(const TBoxAnswerer&) = delete;

  // Empty when every box was answered; otherwise what failed.
  std::string Wait();

private:
  void Run();

  std::vector<TBoxAnswer> FAnswers;
  std::chrono::seconds FDeadline;
  std::string FFailure;
  std::thread FThread;
};

}  // namespace TestSupport
