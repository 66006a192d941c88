#pragma once
// TBoxAnswerer: answers the dialog boxes another process shows, one after
// the other, as a user at the screen would: each box is found by its caption
// among the top-level dialogs (class "#32770"), an input box's field (its
// "Edit" child) gets the answer's text, and the answer's button is clicked.
// Runs on a thread of its own from construction; Wait() joins it and gives
// what went wrong, if anything. Every wait has a deadline.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

struct TBoxAnswer {
  std::string Caption;
  int Button = 0;         // IDOK, IDYES, IDNO, ...
  std::string FieldText;  // typed into the field first when not empty
  std::string* Shown = nullptr;  // receives the box's text (message boxes) when set
  // Input boxes: receives the field's text as the box came up, with "[all
  // selected]" added when the whole of it was selected.
  std::string* FieldShown = nullptr;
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
