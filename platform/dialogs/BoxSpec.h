#pragma once
// What a box shows and how its keys answer, independent of how it is drawn:
// the public calls of Dialogs.h build one of these and hand it to the line
// mode or to the terminal.

#include <string>
#include <vector>

namespace Dialogs {

struct TButtonSpec {
  std::string Label;  // "&Yes": the ampersand marks the access letter
  int Result = 0;     // the modal result it returns
  std::string Word;   // its answer word in line mode ("yes")
};

struct TMessageBoxSpec {
  std::string Caption;
  std::string Sign;  // the kind's icon glyph ("?", "i", "X", "!"), or empty
  std::string Text;
  std::vector<TButtonSpec> Buttons;  // in display order, never empty
  int DefaultResult = 0;             // Enter / the empty line
  int EscapeResult = 0;              // Escape
};

// The field holds at most this many characters.
inline constexpr std::size_t MaxInputLength = 255;

struct TInputBoxSpec {
  std::string Caption;
  std::string Prompt;
  std::string Text;  // the field's initial text, all of it selected
};

struct TInputResult {
  bool Accepted = false;  // OK; otherwise Cancel, Escape or the close button
  std::string Text;       // the field's text after OK
};

// The system's own way of showing a box: the terminal or line mode on Linux
// (DialogsPosix.cpp), Windows' own dialogs there (DialogsWin.cpp). Both raise
// EAbort when Ctrl-C breaks the box off.
int ShowMessageBox(const TMessageBoxSpec& box);
TInputResult ShowInputBox(const TInputBoxSpec& box);

// The caption of a custom box: the program's file name.
std::string ProgramName();

// The label without its ampersand, and the access letter (0 when none).
std::string PlainLabel(const std::string& label);
char AccessLetter(const std::string& label);

}  // namespace Dialogs
