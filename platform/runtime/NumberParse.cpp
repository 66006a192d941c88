/*
 * Reads integers digit by digit and reals through std::from_chars; either way, text not used up
 * whole gives std::nullopt.
 */
#include "platform/runtime/NumberParse.h"

#include <charconv>
#include <cmath>

#include "platform/runtime/AsciiText.h"

namespace Platform {

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: with max 255 and value 25, digit 5 passes (250
    // / 10 = 25), 6 fails (249 / 10 = 24). `digit > max` keeps the subtraction from wrapping.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> ParseReal(std::string_view text) {
  // from_chars would take "inf", "nan" and a leading '-'; none is a number here.
  if (text.empty() || !IsAsciiDigit(text.front())) {
    if (text.size() < 2 || text.front() != '.' || !IsAsciiDigit(text[1])) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars stops quietly at the first byte it cannot use, so "1x" is caught only by `end`.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace Platform
