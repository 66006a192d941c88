#pragma once
// Case in ASCII text, the same on every system and in every locale: only the
// letters A-Z and a-z have a case; every other byte (digits, punctuation,
// control characters and every byte from 0x80 up) is its own lower case and
// matches only itself. Header names, URL schemes and hosts, cookie domains,
// registry names and the boxes' answer words all compare so. The registry
// stores its folded names, so LowerAscii's bytes must never change.

#include <string>
#include <string_view>

namespace Platform {

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `c` is one of the digits 0-9 (std::isdigit asks the locale, and
// takes an int that a negative char must not be).
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// `text` with A-Z made a-z, every other byte as it is.
std::string LowerAscii(std::string_view text);

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace Platform
