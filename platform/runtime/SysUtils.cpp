/*
 * Converts numbers and times, keeps the process's arguments and builds the text of OS errors. The
 * argument functions share one list: SetCommandLine fills it, and until then the count is 0 and a
 * lookup comes back empty. An error goes from RaiseLastOSError through SysErrorMessage, which
 * fetches the raw text from SystemMessageText, shortens and trims it, and ends in the EOSError
 * thrown.
 */
#include "platform/runtime/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"

namespace {

std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Catches an empty text, a lone sign and a bare prefix such as "0x", which the loops below would
  // otherwise turn into 0.
  if (i == text.size()) NotAnInteger(text);

  if (hex) {
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = Platform::HexDigitValue(text[i]);
      if (digit < 0) NotAnInteger(text);
      value = value * 16 + static_cast<std::uint64_t>(digit);
      // Tested after each digit, so leading zeros do no harm and the 64-bit value cannot overflow,
      // however long the text is.
      if (value > std::numeric_limits<std::uint32_t>::max()) NotAnInteger(text);
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Unsigned negation wraps instead of overflowing: "-$1" gives the bits FFFFFFFF, which come
    // back as -1, just as "$FFFFFFFF" does.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  std::int64_t value = 0;
  // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < text.size(); ++i) {
    if (!Platform::IsAsciiDigit(text[i])) NotAnInteger(text);
    value = value * 10 + (text[i] - '0');
    if (value > limit) NotAnInteger(text);
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool SameText(const std::string& a, const std::string& b) { return Platform::EqualsIgnoringCase(a, b); }

std::string FormatUtcTime(std::int64_t msSinceEpoch) {
  // The calendar of <chrono>, the same on every system (no gmtime_r on Windows).
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(msSinceEpoch)};
  // floor, unlike truncation, keeps the time of day from going negative before 1970: -1 ms is
  // 23:59:59.999 on 1969-12-31.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

void SetCommandLine(int argc, const char* const* argv) { Params().assign(argv, argv + argc); }

int ParamCount() { return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Params().size()) return {};
  return Params()[static_cast<std::size_t>(index)];
}

bool FindCmdLineSwitch(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& arg : args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    if (SameText(arg.substr(1), name)) return true;
  }
  return false;
}

bool FindCmdLineSwitch(const std::string& name) {
  const auto& params = Params();
  // The program's own path is left out, since one such as "/install" would read as a switch.
  if (params.size() <= 1) return false;
  return FindCmdLineSwitch(std::vector<std::string>(params.begin() + 1, params.end()), name);
}

std::string TrimSystemMessage(std::string text) {
  while (!text.empty()) {
    // Unsigned, because a byte from 0x80 up can be negative as a plain char and would then be cut
    // off like a blank.
    unsigned char last = static_cast<unsigned char>(text.back());
    if (last > 32 && last != '.') break;
    text.pop_back();
  }
  return text;
}

std::string SysErrorMessage(DWORD code) {
  std::string text = SystemMessageText(code);
  // The message is fetched into a buffer of 256 characters.
  if (text.size() > 255) text.resize(255);
  // Trimmed after the cut, which may itself leave a blank or a full stop at the end.
  return TrimSystemMessage(std::move(text));
}

void RaiseLastOSError(DWORD code) {
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code), code);
}

// Belongs straight after the failing call, as a later one may replace the thread's last error.
void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }
