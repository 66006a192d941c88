#pragma once
// The escaping the tools apply to stored text before it reaches a terminal,
// so that a name or an entry cannot move the cursor, clear the screen or send
// the terminal any other command. Pure functions of their input.

#include <string>
#include <string_view>

namespace TerminalText {

// The bytes with \\ for a backslash, \r \n \t, and \xNN (lower-case hex) for
// every other byte below 0x20 or from 0x7F up; printable ASCII stays as it is.
// The escaping can be undone, so distinct texts stay distinct.
std::string EscapeText(std::string_view bytes);

}  // namespace TerminalText
