#pragma once
// The one escaping of text on its way to a terminal, for the tools and the
// boxes alike, so that a stored name, an entry or a caption cannot move the
// cursor, clear the screen, retitle the window or send the terminal any other
// command. Each byte is either itself or an escape: \n, \r, \t, or \xNN
// (lower-case hex). Pure functions of their input.

#include <string>
#include <string_view>

namespace TerminalText {

// The bytes that are escaped.
enum class TEscapeSet {
  Controls,      // C0 controls, DEL and C1 controls (0x80-0x9F): 8-bit text keeps its letters
  NonPrintable,  // everything outside printable ASCII
};

// Whether a backslash is doubled, so that the escaping can be undone and
// distinct texts stay distinct (the tools' output), or shown as itself (the
// boxes, whose texts are read, never parsed back).
enum class TBackslash { Doubled, Kept };

// The display form of one byte.
std::string EscapeChar(unsigned char c, TEscapeSet set, TBackslash backslash);

// `bytes` with every byte in its display form.
std::string Escape(std::string_view bytes, TEscapeSet set, TBackslash backslash);

// The tools' form: every byte outside printable ASCII escaped, backslashes
// doubled.
std::string EscapeText(std::string_view bytes);

// A path of names (a registry key) in the tools' form: each name escaped on
// its own, the separators between them kept as they are.
std::string EscapePath(std::string_view path, char separator);

// Where a tool's output goes: a terminal gets the escaped form; a pipe or a
// file gets the exact bytes.
enum class TTextForm { Exact, Terminal };

// `text` as `form` shows it.
std::string Shown(std::string_view text, TTextForm form);

}  // namespace TerminalText
