#pragma once
// Message and input boxes. With standard input and output both a terminal they
// are drawn centred on the screen; otherwise they run in line mode (each box
// written to standard output, one answer line read from standard input). At
// the end of input a box raises Exception ("No answer for the box "Confirm":
// end of input"). LineMode.h gives the line format, TerminalBox.h the keys.
// Ctrl-C while a box is up (or, inside a Dialogs::TInterruptScope, anywhere in
// it) restores the terminal and raises EAbort. Main thread only.
//
// On Windows the boxes are dialogs of ours (DialogsWin.cpp) with the keys
// above: Escape and the close button work in a Yes/No box too, as they do
// not in the system's MessageBoxA; Ctrl-C, Ctrl-Break or closing the console
// breaks a box off with EAbort.

#include <set>
#include <string>

#include "platform/dialogs/ModalResult.h"  // the results the boxes below return

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = std::set<TMsgDlgBtn>;

// A box of the given kind (caption "Confirm", "Information", "Error", ...).
// OK alone: OK is default and answers Escape; Yes and No: Yes is default, No
// answers Escape. The close button gives mrCancel.
int MessageDlg(const std::string& text, TMsgDlgType kind, const TMsgDlgButtons& buttons, int helpContext);

// The same box with a caption of the caller's (as the "Application Error" box).
int MessageBoxWithCaption(const std::string& text, const std::string& caption, TMsgDlgType kind,
                          const TMsgDlgButtons& buttons);

// The field's text after OK, `defaultText` otherwise.
std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& defaultText);

// After OK stores the field's text into `value` and returns true; otherwise
// leaves `value` alone and returns false.
bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);
