// The one-rule helpers of run-time text: ASCII case and the number parsers.
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/NumberParse.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AsciiText, OnlyAsciiLettersHaveACase) {
  // The explicit lengths matter for the last row: built from the bare literal, "A\0B" would end at
  // its zero byte and test only the "A".
  struct {
    std::string Text, Lowered;
  } cases[] = {
      {"", ""},
      {"Set-Cookie2", "set-cookie2"},
      {"HKEY_LOCAL_MACHINE\\Software", "hkey_local_machine\\software"},
      {"@[`{", "@[`{"},  // the bytes around A-Z and a-z
      {std::string("\xC4\xD6\xDC\xE4\xF6\xFC\xC9", 7), std::string("\xC4\xD6\xDC\xE4\xF6\xFC\xC9", 7)},
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Platform::LowerAscii(c.Text), c.Lowered);
    EXPECT_TRUE(Platform::EqualsIgnoringCase(c.Text, c.Lowered));
  }
  // A common beginning is not enough; the lengths must agree too.
  EXPECT_FALSE(Platform::EqualsIgnoringCase("close", "closed"));
  EXPECT_FALSE(Platform::EqualsIgnoringCase("\xC4", "\xE4"));  // Latin-1 letters are not folded
  EXPECT_FALSE(Platform::EqualsIgnoringCase("@", "`"));        // 0x40 and 0x60 differ by the case bit alone
  EXPECT_TRUE(Platform::EqualsIgnoringCase("CLOSE", "close"));
}

TEST(AsciiText, OnlyZeroToNineAreDigits) {
  // The counter is an int because a char could never reach 256 and the loop would not end. Where
  // char is signed, bytes from 128 up arrive as negative values and must still be refused.
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(byte);
    EXPECT_EQ(Platform::IsAsciiDigit(c), byte >= '0' && byte <= '9');
  }
  // The bytes on either side, and a Latin-1 superscript that some locales call a digit.
  EXPECT_FALSE(Platform::IsAsciiDigit('/'));
  EXPECT_FALSE(Platform::IsAsciiDigit(':'));
  EXPECT_FALSE(Platform::IsAsciiDigit('\xB2'));
}

TEST(NumberParse, DecimalTakesDigitsOnlyUpToItsBound) {
  struct {
    const char* Text;
    // The largest value accepted, itself included: with 65535 as the bound, "65535" passes and
    // "65536" fails. The bound applies to the value, not the length, so "007" is 7.
    // 18446744073709551616 is 2^64, which would wrap to 0 if overflow went unnoticed.
    std::uint64_t Max;
    std::optional<std::uint64_t> Value;
  } cases[] = {
      {"0", UINT64_MAX, 0},
      {"007", UINT64_MAX, 7},
      {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999999", UINT64_MAX, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"8", 7, std::nullopt},
      {"08", 7, std::nullopt},
      {"0", 0, 0},
      {"", UINT64_MAX, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {"+1", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
      {"1x", UINT64_MAX, std::nullopt},
      {"0x10", UINT64_MAX, std::nullopt},
      {"\xD9\xA1", UINT64_MAX, std::nullopt},  // a digit of another script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Comparing optionals keeps a refusal apart from a parsed zero: "" must give no value, whereas
    // "0" must give 0.
    EXPECT_EQ(Platform::ParseDecimal(c.Text, c.Max), c.Value);
  }
}

TEST(NumberParse, HexDigitsInEitherCase) {
  const std::string digits = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    SCOPED_TRACE(byte);
    // The position in the digit string is the expected value: 'B' is lowered to 'b', found at 11.
    // Byte 0 is not found, as std::string::find does not look at the terminator.
    const std::size_t at = digits.find(Platform::LowerAscii(c));
    EXPECT_EQ(Platform::HexDigitValue(c), at == std::string::npos ? -1 : static_cast<int>(at));
  }
  EXPECT_EQ(Platform::HexDigitValue('F'), 15);
  // 'g' and 'G' are the first letters past the hexadecimal range.
  EXPECT_EQ(Platform::HexDigitValue('g'), -1);
  EXPECT_EQ(Platform::HexDigitValue('G'), -1);
}

TEST(NumberParse, RealTakesAFiniteNumberWithoutSign) {
  struct {
    const char* Text;
    std::optional<double> Value;
  } cases[] = {
      {"2", 2.0},
      {"0.001", 0.001},
      {"100000", 100000.0},
      {"1e-9", 1e-9},
      {"2.5E3", 2500.0},
      {".5", 0.5},
      {"0", 0.0},
      {"1e400", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Exact comparison is intended: "0.001" must give the same double as the literal 0.001.
    // "1e400" lies beyond the largest double, about 1.8e308, and must be refused instead of
    // becoming infinity.
    EXPECT_EQ(Platform::ParseReal(c.Text), c.Value);
  }
}

}  // namespace
