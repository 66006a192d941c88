#pragma once
// The JSON string literals the tools print, one object a line. Each byte of
// the text becomes the code point of the same value (ISO-8859-1), so that a
// reader gets the exact bytes back, and every control character is escaped,
// so that a line is also safe to put on a terminal. A pure function.

#include <string>
#include <string_view>

namespace JsonText {

// A JSON string literal (quotes included) whose code points are the bytes.
std::string JsonString(std::string_view bytes);

}  // namespace JsonText
