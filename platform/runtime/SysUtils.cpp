#include "SysUtils.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "Exception.h"

namespace {

thread_local DWORD LastError = 0;

std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}

[[noreturn]] void NotAnInteger(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

// Our own wording for the Windows error codes the platform raises.
const std::map<DWORD, const char*>& MessageTable() {
  static const std::map<DWORD, const char*> table = {
      {0, "The operation succeeded."},
      {2, "The file could not be found."},
      {3, "The path could not be found."},
      {5, "Access was denied."},
      {6, "The handle is not valid."},
      {8, "There is not enough memory to complete the operation."},
      {29, "The device could not be written to."},
      {30, "The device could not be read from."},
      {87, "A parameter is not valid."},
      {112, "The disk is full."},
      {122, "The buffer handed to the call is too small."},
      {234, "More data is available than the buffer holds."},
      {193, "The file is not a program that can be run."},
      {259, "There are no more items."},
      {1010, "The registry key is not valid."},
      {1013, "The registry key could not be written."},
      {1018, "The registry key has been marked for deletion and cannot be changed."},
      {1051, "Other running services depend on this service, so it cannot be stopped."},
      {1052, "This control request is not valid for the service."},
      {1053, "The service did not answer the start or control request in time."},
      {1054, "No thread could be created for the service."},
      {1056, "The service is running already."},
      {1057, "The account name is not valid or does not exist."},
      {1058, "The service is disabled, or no device is enabled for it."},
      {1060, "The service does not exist as an installed service."},
      {1061, "The service cannot take control requests at this time."},
      {1062, "The service has not been started."},
      {1063, "The service process could not reach the service control manager."},
      {1064, "The service failed while it handled the control request."},
      {1067, "The process ended unexpectedly."},
      {1072, "The service has been marked for deletion."},
      {1073, "The service exists already."},
      {1083, "The program of the service does not provide the service."},
      {1115, "The system is shutting down."},
      {1392, "The file is damaged or is not a database."},
      {1816, "There is not enough quota to complete the operation."},
      {1920, "The file or folder may not be used: another user owns it or may change it, or it is a link or a special file."},
  };
  return table;
}

}  // namespace

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD code) { LastError = code; }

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
  if (i == text.size()) NotAnInteger(text);

  if (hex) {
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0) NotAnInteger(text);
      value = value * 16 + static_cast<std::uint64_t>(digit);
      if (value > std::numeric_limits<std::uint32_t>::max()) NotAnInteger(text);
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  std::int64_t value = 0;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') NotAnInteger(text);
    value = value * 10 + (text[i] - '0');
    if (value > limit) NotAnInteger(text);
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::string FormatUtcTime(std::int64_t msSinceEpoch) {
  std::int64_t seconds = msSinceEpoch / 1000;
  std::int64_t ms = msSinceEpoch % 1000;
  if (ms < 0) {
    ms += 1000;
    seconds -= 1;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

void SetCommandLine(int argc, const char* const* argv) {
  Params().assign(argv, argv + argc);
}

int ParamCount() {
  return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1;
}

std::string ParamStr(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Params().size()) return {};
  return Params()[static_cast<std::size_t>(index)];
}

bool FindCmdLineSwitch(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& arg : args) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    if (EqualIgnoringCase(arg.substr(1), name)) return true;
  }
  return false;
}

bool FindCmdLineSwitch(const std::string& name) {
  const auto& params = Params();
  if (params.size() <= 1) return false;
  return FindCmdLineSwitch(std::vector<std::string>(params.begin() + 1, params.end()), name);
}

std::string SystemMessageText(DWORD code) {
  const auto& table = MessageTable();
  auto it = table.find(code);
  if (it == table.end()) return {};
  return std::string(it->second) + "\r\n";
}

std::string TrimSystemMessage(std::string text) {
  while (!text.empty()) {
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
  return TrimSystemMessage(std::move(text));
}

void RaiseLastOSError(DWORD code) {
  if (code == 0) throw EOSError("A call to an OS function failed", 0);
  throw EOSError("System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code), code);
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }
