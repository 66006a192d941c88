// How the boxes are shown on Linux: drawn on the terminal when standard input
// and output are both one, in line mode otherwise; Ctrl-C breaks a box off.
#include "platform/dialogs/BoxSpec.h"

#include <errno.h>

#include "platform/dialogs/InterruptScope.h"
#include "platform/dialogs/LineMode.h"
#include "platform/dialogs/TerminalBox.h"

namespace Dialogs {

namespace {

bool UseTerminal() { return !LineModeStreamsInjected() && TerminalBoxesAvailable(); }

}  // namespace

TInputResult ShowInputBox(const TInputBoxSpec& box) {
  TInterruptScope interruptScope;
  ThrowIfInterrupted();
  return UseTerminal() ? RunTerminalInputBox(box) : RunLineInputBox(box);
}

int ShowMessageBox(const TMessageBoxSpec& box) {
  TInterruptScope interruptScope;
  ThrowIfInterrupted();
  return UseTerminal() ? RunTerminalMessageBox(box) : RunLineMessageBox(box);
}

std::string ProgramName() { return program_invocation_short_name; }

}  // namespace Dialogs
