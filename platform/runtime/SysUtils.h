#pragma once
// Run-time routines: number conversion, the command-line switch test and the
// system's error texts.

#include <cstdint>
#include <string>
#include <vector>

#include "WinTypes.h"

// The signed 32-bit value of `text`: leading spaces skipped, an optional sign,
// decimal digits or "$", "x", "X", "0x", "0X" and hex digits (taken as a 32-bit
// two's-complement number), nothing after the digits. Anything else raises
// EConvertError "'<text>' is not a valid integer value" with the whole text.
std::int32_t StrToInt(const std::string& text);

// Decimal text of `value`, without leading zeros.
std::string IntToStr(std::int64_t value);

// "2026-12-18T08:00:00.123Z": the UTC time `msSinceEpoch` milliseconds after
// 1970-01-01T00:00:00Z (before it when negative), as the platform shows times.
std::string FormatUtcTime(std::int64_t msSinceEpoch);

// The program's arguments after its own path, as main received them.
void SetCommandLine(int argc, const char* const* argv);
int ParamCount();
std::string ParamStr(int index);  // 0 is the program's own path

// Whether the two texts are equal with ASCII letter case ignored.
bool SameText(const std::string& a, const std::string& b);

// True when an argument is "/" or "-" followed by exactly `name`, case ignored.
bool FindCmdLineSwitch(const std::string& name);
bool FindCmdLineSwitch(const std::vector<std::string>& args, const std::string& name);

// The system's message text for a Windows error code, as the message table
// would give it (ending in ".\r\n"); empty for a code without a message.
std::string SystemMessageText(DWORD code);

// The text of SystemMessageText cut to 256 characters, then every trailing
// character with a code of 32 or less and every trailing full stop removed.
std::string SysErrorMessage(DWORD code);

// Trims a raw message text by the rule of SysErrorMessage.
std::string TrimSystemMessage(std::string text);

// The EOSError for `code`: "System Error.  Code: <code>.\r\n<text>", or
// "A call to an OS function failed" for code 0.
[[noreturn]] void RaiseLastOSError(DWORD code);
[[noreturn]] void RaiseLastOSError();  // uses GetLastError()
