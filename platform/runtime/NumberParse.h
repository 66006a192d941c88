#pragma once
// The numbers the platform and the tools read from outside (arguments,
// environment variables, headers), each rule written once. ParseDecimal and
// ParseReal take the whole text or nothing: no blanks, no sign, no trailing
// bytes; nothing here depends on the locale. The run-time's StrToInt
// (SysUtils.h) keeps its own rule and its own message.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Platform {

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits only ("0" to "9", at least one; leading zeros allowed),
// whose value is at most `max`; nothing otherwise (overflow included).
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max = UINT64_MAX);

// A decimal number with an optional fraction and exponent ("2", "0.5",
// "1e-3"), finite and not negative; nothing otherwise (a sign, "inf", "nan",
// hex, a value too large for a double).
std::optional<double> ParseReal(std::string_view text);

}  // namespace Platform
