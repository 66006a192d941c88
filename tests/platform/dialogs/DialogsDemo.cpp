// Shows one box and prints how it was answered, for the tests that drive the
// boxes from outside (through a pipe in line mode, through tmux on a
// terminal).
//
//   dialogs_demo [--hold] [--rest] [--curses=LIB] message confirm|info|error|warning ok|yesno TEXT
//   dialogs_demo [--hold] [--rest] [--curses=LIB] input CAPTION PROMPT TEXT
//
// Prints "result=N" or "accepted=0|1 text=[TEXT]" (escaped); on Ctrl-C
// "aborted echo=E icanon=I" (the terminal's modes afterwards) and exits 130.
// --hold waits after printing (keeps a tmux pane on screen); --rest prints
// what is left of standard input, to show that a box reads only its line.
// --curses=LIB opens LIB in place of the curses library (LIB missing: the
// boxes fall back to line mode on the terminal too).

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dialogs/BoxText.h"
#include "platform/dialogs/CursesLibrary.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/runtime/Exception.h"

namespace {

TMsgDlgType KindOf(const std::string& name) {
  if (name == "info") return TMsgDlgType::mtInformation;
  if (name == "error") return TMsgDlgType::mtError;
  if (name == "warning") return TMsgDlgType::mtWarning;
  return TMsgDlgType::mtConfirmation;
}

void Hold() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool hold = false, rest = false;
  while (!args.empty() && args.front().rfind("--", 0) == 0) {
    if (args.front() == "--hold") hold = true;
    if (args.front() == "--rest") rest = true;
    if (args.front().rfind("--curses=", 0) == 0) Dialogs::TCursesLibrary::UseLibraryNamed(args.front().substr(9));
    args.erase(args.begin());
  }
  if (args.size() != 4) {
    std::cerr << "usage: dialogs_demo [--hold] [--rest] [--curses=LIB] message KIND ok|yesno TEXT | input CAPTION "
                 "PROMPT TEXT\n";
    return 2;
  }
  std::printf("before the box\n");
  std::fflush(stdout);
  try {
    if (args[0] == "message") {
      const TMsgDlgButtons buttons =
          args[2] == "yesno" ? TMsgDlgButtons{TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo} : TMsgDlgButtons{TMsgDlgBtn::mbOK};
      std::printf("result=%d\n", MessageDlg(args[3], KindOf(args[1]), buttons, 0));
    } else {
      std::string text = args[3];
      const bool accepted = InputQuery(args[1], args[2], text);
      std::printf("accepted=%d text=[%s]\n", accepted ? 1 : 0,
                  Dialogs::EscapeText(text, Dialogs::TEscapeSet::Controls).c_str());
    }
  } catch (const EAbort&) {
    termios modes{};
    const bool tty = ::tcgetattr(STDIN_FILENO, &modes) == 0;
    std::printf("aborted echo=%d icanon=%d\n", tty && (modes.c_lflag & ECHO) ? 1 : 0,
                tty && (modes.c_lflag & ICANON) ? 1 : 0);
    std::fflush(stdout);
    if (hold) Hold();
    return 130;
  } catch (const Exception& e) {
    std::printf("error=%s\n", e.Message().c_str());
    return 1;
  }
  if (rest) {
    std::string left;
    char c;
    while (::read(STDIN_FILENO, &c, 1) == 1) left += c;
    std::printf("rest=[%s]\n", Dialogs::EscapeText(left, Dialogs::TEscapeSet::Controls).c_str());
  }
  std::fflush(stdout);
  if (hold) Hold();
  return 0;
}
