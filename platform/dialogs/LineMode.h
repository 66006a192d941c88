#pragma once
// The boxes for scripts: used when standard input or output is not a
// terminal. A box is written to standard output as
//
//   [Caption]
//   text line 1          (line breaks "\n\r", "\r\n" and "\n" written as
//   text line 2           they are; other control characters escaped as
//                         \r, \t, \xHH)
//   Text: 10             (input boxes: the field's text, escaped)
//   Buttons: Yes (default) | No (escape)
//
// then one answer line is read from standard input (up to a line feed, kept
// exactly; a last line without one counts). Message box: "ok", "yes", "no",
// "cancel" (only a button the box has), the empty line (the default),
// "escape", "close" (mrCancel). Input box: "ok" (text unchanged), "ok TEXT"
// (TEXT is everything after the one blank that follows "ok", at most 255
// characters), "cancel", "escape", "close". Words ignore case. A refused line
// gets a message on standard error and the box reads the next line; at the
// end of input the box raises Exception "No answer for the box "<caption>":
// end of input". Standard input is read a byte at a time, so nothing past the
// answer line is consumed; Ctrl-C inside a TInterruptScope raises EAbort.

#include <iosfwd>

#include "platform/dialogs/BoxSpec.h"

namespace Dialogs {

// Tests: read answers from `in` and write boxes to `out` and refusals to
// `err` (nullptr: standard error) instead of file descriptors 0, 1 and 2.
// While `in` is set every box runs in line mode. SetLineModeStreams(nullptr,
// nullptr) goes back to the real descriptors.
void SetLineModeStreams(std::istream* in, std::ostream* out, std::ostream* err = nullptr);

// True while streams are injected.
bool LineModeStreamsInjected();

int RunLineMessageBox(const TMessageBoxSpec& box);
TInputResult RunLineInputBox(const TInputBoxSpec& box);

}  // namespace Dialogs
