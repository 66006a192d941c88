/*
 * Pins down number conversion, UTC time text, command-line switches and the trimming of system
 * messages, mostly through tables that pair an input with its expected result. Each table loop
 * labels its checks with the current row, so a failure names the input. The command line is shared
 * state: SetCommandLine stores it, and ParamCount, ParamStr and the one-argument FindCmdLineSwitch
 * then read it back.
 */
#include "platform/runtime/SysUtils.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/runtime/Exception.h"
#include "tests/support/Throws.h"

namespace {

struct TStrToIntCase {
  const char* Text;
  std::optional<std::int32_t> Value;  // none: the conversion fails
};

TEST(StrToInt, Table) {
  // Leading spaces are skipped, but a tab or anything after the digits fails. Hexadecimal may fill
  // all 32 bits and wraps into the sign, so $FFFFFFFF gives -1, while decimal must fit the signed
  // range and 2147483648 fails.
  const TStrToIntCase cases[] = {
      {"10", 10},
      {" 15", 15},
      {"15 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$1E", 30},
      {"x1F", 31},
      {"X1f", 31},
      {"0x1f", 31},
      {"0X1F", 31},
      {"$FFFFFFFF", -1},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"1e3", std::nullopt},
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"\t5", std::nullopt},
      {"--5", std::nullopt},
      {"$80000000", -2147483647 - 1},
      {"00012", 12},
      {"abc", std::nullopt},
      {"- 5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text: '") + c.Text + "'");
    if (c.Value) {
      EXPECT_EQ(StrToInt(c.Text), *c.Value);
    } else {
      // The message quotes the input unchanged, so "15 " keeps its trailing blank inside the
      // quotes.
      TestSupport::ExpectThrowsMessage<EConvertError>([&] { StrToInt(c.Text); },
                                                      std::string("'") + c.Text + "' is not a valid integer value");
    }
  }
}

TEST(IntToStr, DecimalWithoutLeadingZeros) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(10), "10");
  EXPECT_EQ(IntToStr(-5), "-5");
}

TEST(FormatUtcTime, MillisecondsSince1970AsIsoText) {
  const struct {
    std::int64_t Ms;
    const char* Text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1797580800123, "2026-12-18T08:00:00.123Z"},
      {951868799999, "2000-02-29T23:59:59.999Z"},
  };
  // Times before 1970 must round down, not towards zero: -1 ms is second -1 plus 999 ms, hence
  // 23:59:59.999 of the day before.
  for (const auto& c : cases) EXPECT_EQ(FormatUtcTime(c.Ms), c.Text) << c.Ms;
}

TEST(FindCmdLineSwitch, Table) {
  const struct {
    const char* Arg;
    bool Matches;
  } cases[] = {
      {"/install", true},   {"-INSTALL", true},   {"/Install", true}, {"/install:x", false}, {"install", false},
      {"--install", false}, {"/INSTALLX", false}, {"/", false},       {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arg);
    // Exactly one leading slash or dash is taken off and the rest must match as a whole, ignoring
    // case; "--install" fails because a dash is left over.
    EXPECT_EQ(FindCmdLineSwitch(std::vector<std::string>{c.Arg}, "INSTALL"), c.Matches);
  }
}

TEST(FindCmdLineSwitch, ReadsTheProgramsArgumentsAfterItsPath) {
  const char* argv[] = {"/usr/bin/install", "-x", "/Silent"};
  SetCommandLine(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(0), "/usr/bin/install");
  EXPECT_TRUE(FindCmdLineSwitch("SILENT"));
  EXPECT_FALSE(FindCmdLineSwitch("INSTALL"));  // the program's own path is no argument
}

TEST(SysErrorMessage, TrimmingRule) {
  const struct {
    const char* Raw;
    const char* Trimmed;
  } cases[] = {
      {"Access is denied.\r\n", "Access is denied"},
      {"Wait...   ", "Wait"},
      {"Done. .\t\n", "Done"},
      {"No trailing", "No trailing"},
      {"...", ""},
      {"", ""},
      {"Inner. stop\x01", "Inner. stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Raw);
    // Dots, blanks and control characters go from the end in any mixture, so "Done. .\t\n" becomes
    // "Done", while the dot inside "Inner. stop" stays.
    EXPECT_EQ(TrimSystemMessage(c.Raw), c.Trimmed);
  }
}

}  // namespace
