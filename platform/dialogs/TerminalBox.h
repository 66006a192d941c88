#pragma once
// The boxes drawn with ncurses, centred on the screen, when standard input
// and output are both a terminal. The screen is set up on the first box and
// handed back to the shell (endwin) after every box, so plain output between
// boxes shows as usual. ncurses itself is opened then too (TCursesLibrary);
// without it the boxes are not available and line mode stands in.
//
// Keys: Tab / Shift-Tab and the arrows move the focus between the buttons,
// Enter and Space press the focused one, the access letters (Y, N) press
// theirs, Escape gives the box's Escape result, Ctrl-W or F10 (shown as
// "Ctrl-W close" in the top border) stands for the window's close button.
// Input boxes: the field starts with its text all selected, so typing
// replaces it; Left/Right/Home/End/Backspace/Delete edit once the selection
// is dropped; at most 255 characters; Enter in the field presses OK.
// Control and non-ASCII characters are shown escaped (\t, \xHH), never sent
// to the terminal raw. Ctrl-C inside a TInterruptScope restores the screen
// and raises EAbort.

#include "platform/dialogs/BoxSpec.h"

namespace Dialogs {

// True when fd 0 and fd 1 are terminals and the terminal could be set up.
bool TerminalBoxesAvailable();

int RunTerminalMessageBox(const TMessageBoxSpec& box);
TInputResult RunTerminalInputBox(const TInputBoxSpec& box);

}  // namespace Dialogs
