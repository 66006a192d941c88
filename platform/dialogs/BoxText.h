#pragma once
// Text helpers shared by both kinds of box: the line breaks of a box text,
// the escaping that keeps control characters away from the terminal, and the
// word wrapping of the terminal boxes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/TerminalText.h"

namespace Dialogs {

// Line mode escapes the controls (TEscapeSet::Controls), the terminal boxes
// everything outside printable ASCII (TEscapeSet::NonPrintable).
using TerminalText::TEscapeSet;

// The display form of one character, by the tools' escaping, except that a
// backslash is shown as itself: a box's text is read, never parsed back, and
// the system's own texts hold paths.
std::string EscapeChar(unsigned char c, TEscapeSet set);

// `text` with every character in its display form.
std::string EscapeText(std::string_view text, TEscapeSet set);

// A box text's line breaks: "\n\r" (the system's own join), "\r\n" (the
// system's error texts) and a lone "\n". A lone "\r" is no break: it is
// escaped, so it cannot overwrite a line already shown.
struct TTextLine {
  std::string Text;   // raw, without its break
  std::string Break;  // the break's exact bytes; empty after the last line
};
std::vector<TTextLine> SplitTextLines(std::string_view text);

// The lines of a box text, each with its control characters escaped.
std::vector<std::string> DisplayLines(std::string_view text, TEscapeSet set);

// The text as line mode writes it: the breaks kept as their exact bytes
// (harmless to a terminal), every other control character escaped, a line
// feed at the end.
std::string LineModeText(std::string_view text);

// Each line broken at blanks so that none is longer than `width` columns
// (a word longer than that is cut). An empty line stays one empty line.
std::vector<std::string> WrapLines(const std::vector<std::string>& lines, std::size_t width);

}  // namespace Dialogs
