/*
 * Turns service status records, configuration records and error codes into the text blocks that
 * the service tool prints. The public functions return strings and write nothing themselves. The
 * three status variants add their own name lines and pass the record's numbers to one shared
 * routine, so their field blocks keep the same layout. They take names already prepared for
 * display, whereas the configuration block converts its name and texts itself, in the form it is
 * given.
 */
#include "tools/vexnor-sc/ScFormat.h"

#include <cstdio>
#include <string_view>

#include "platform/runtime/SysUtils.h"

namespace ScFormat {

namespace {

// Lower case and without "0x", which callers add where they want it. A DWORD has at most 8 hex
// digits, so 16 characters leave room for the closing NUL.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Pads the label so that the colons line up after 8 + 19 characters. A label over 19 characters
// would be cut by the resize. An empty label gives a continuation line under the previous value.
std::string Field(const std::string& label, const std::string& value) {
  std::string line = "        " + label;
  line.resize(8 + 19, ' ');
  return line + ": " + value + "\n";
}

// The interactive bit is masked out before the switch, so a flagged type still finds its name:
// 0x110 gives "110  WIN32_OWN_PROCESS (interactive)".
std::string TypeText(DWORD type) {
  std::string text = Hex(type) + "  ";
  switch (type & ~SERVICE_INTERACTIVE_PROCESS) {
    case SERVICE_WIN32_OWN_PROCESS: text += "WIN32_OWN_PROCESS"; break;
    case SERVICE_WIN32_SHARE_PROCESS: text += "WIN32_SHARE_PROCESS"; break;
    default: text += "UNKNOWN"; break;
  }
  if (type & SERVICE_INTERACTIVE_PROCESS) text += " (interactive)";
  return text;
}

// Each bit yields a word whether set or clear, so three words are always printed: 1 gives
// "(STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)".
std::string ControlsText(DWORD controls) {
  std::string text = "(";
  text += (controls & SERVICE_ACCEPT_STOP) ? "STOPPABLE" : "NOT_STOPPABLE";
  text += (controls & SERVICE_ACCEPT_PAUSE_CONTINUE) ? ", PAUSABLE" : ", NOT_PAUSABLE";
  text += (controls & SERVICE_ACCEPT_SHUTDOWN) ? ", ACCEPTS_SHUTDOWN" : ", IGNORES_SHUTDOWN";
  return text + ")";
}

// The fields below the name lines.
std::string StatusFields(DWORD type, DWORD state, DWORD controls, DWORD win32Exit, DWORD specificExit, DWORD checkPoint,
                         DWORD waitHint) {
  std::string text = Field("TYPE", TypeText(type));
  text += Field("STATE", std::to_string(state) + "  " + StateName(state));
  // 32 blanks put the bracket under the state's name: 27 for the padded label, 2 for ": ", 1 for
  // the digit and 2 blanks.
  text += std::string(32, ' ') + ControlsText(controls) + "\n";
  // Exit codes appear in decimal and hex, so 1053 reads "1053  (0x41d)".
  text += Field("WIN32_EXIT_CODE", std::to_string(win32Exit) + "  (0x" + Hex(win32Exit) + ")");
  text += Field("SERVICE_EXIT_CODE", std::to_string(specificExit) + "  (0x" + Hex(specificExit) + ")");
  text += Field("CHECKPOINT", "0x" + Hex(checkPoint));
  text += Field("WAIT_HINT", "0x" + Hex(waitHint));
  return text;
}

// The number is the index into the table, so the names must stay in the order of the values 0 to
// 4. The range test keeps larger numbers from reading past the end.
std::string StartTypeText(DWORD start) {
  static const char* const names[] = {"BOOT_START", "SYSTEM_START", "AUTO_START", "DEMAND_START", "DISABLED"};
  return std::to_string(start) + "   " + (start < 5 ? names[start] : "UNKNOWN");
}

// Indexed by value like the start types, here 0 to 3.
std::string ErrorControlText(DWORD control) {
  static const char* const names[] = {"IGNORE", "NORMAL", "SEVERE", "CRITICAL"};
  return std::to_string(control) + "   " + (control < 4 ? names[control] : "UNKNOWN");
}

// Leaves out the line end so that a time can still be appended to the line.
std::string ReportFields(const SERVICE_STATUS& s) {
  return "STATE=" + std::to_string(s.dwCurrentState) + " CONTROLS=" + std::to_string(s.dwControlsAccepted) +
         " WIN32_EXIT=" + std::to_string(s.dwWin32ExitCode) +
         " SPECIFIC_EXIT=" + std::to_string(s.dwServiceSpecificExitCode) +
         " CHECKPOINT=" + std::to_string(s.dwCheckPoint) + " WAIT_HINT=" + std::to_string(s.dwWaitHint);
}

}  // namespace

// The wait command also compares typed words with these names, so a changed spelling changes what
// it accepts.
std::string StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

std::string Status(const std::string& name, const SERVICE_STATUS& s) {
  return "\nSERVICE_NAME: " + name + "\n" +
         StatusFields(s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
}

std::string StatusWithProcess(const std::string& name, const SERVICE_STATUS_PROCESS& s) {
  return "\nSERVICE_NAME: " + name + "\n" +
         StatusFields(s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint) +
         Field("PID", std::to_string(s.dwProcessId)) + Field("FLAGS", "");
}

std::string ListedStatus(const std::string& name, const std::string& displayName, const SERVICE_STATUS& s) {
  return "\nSERVICE_NAME: " + name + "\nDISPLAY_NAME: " + displayName + "\n" +
         StatusFields(s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                      s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
}

// Null texts in the record are shown as empty ones, so each label is printed in any case.
std::string Config(const std::string& name, const QUERY_SERVICE_CONFIGA& c, TerminalText::TTextForm form) {
  auto shown = [form](const char* text) { return TerminalText::Shown(text != nullptr ? text : "", form); };
  std::string text = Success("QueryServiceConfig") + "\n";
  text += "SERVICE_NAME: " + TerminalText::Shown(name, form) + "\n";
  text += Field("TYPE", TypeText(c.dwServiceType));
  text += Field("START_TYPE", StartTypeText(c.dwStartType));
  text += Field("ERROR_CONTROL", ErrorControlText(c.dwErrorControl));
  text += Field("BINARY_PATH_NAME", shown(c.lpBinaryPathName));
  text += Field("LOAD_ORDER_GROUP", shown(c.lpLoadOrderGroup));
  text += Field("TAG", std::to_string(c.dwTagId));
  text += Field("DISPLAY_NAME", shown(c.lpDisplayName));
  // Dependencies: the first on the label's line, each further one below it.
  std::vector<std::string> dependencies;
  // The list is NUL-separated and ends with an empty string: "A\0B\0\0" gives A, then B. A null
  // list skips the loop.
  for (const char* p = c.lpDependencies; p != nullptr && *p != '\0'; p += std::string_view(p).size() + 1)
    dependencies.push_back(shown(p));
  text += Field("DEPENDENCIES", dependencies.empty() ? "" : dependencies[0]);
  for (std::size_t i = 1; i < dependencies.size(); ++i) text += Field("", dependencies[i]);
  text += Field("SERVICE_START_NAME", shown(c.lpServiceStartName));
  return text;
}

std::string History(const std::vector<SERVICE_STATUS_REPORT>& history) {
  std::string text;
  for (const auto& report : history) text += ReportFields(report.Status) + "\n";
  return text;
}

std::string HistoryWithTimes(const std::vector<SERVICE_STATUS_REPORT>& history) {
  std::string text;
  for (const auto& report : history)
    text += ReportFields(report.Status) + " TIME=" + FormatUtcTime(report.ReceivedMs) + "\n";
  return text;
}

std::string Failure(const std::string& operation, DWORD error) {
  return Failure(operation, error, SysErrorMessage(error));
}

// A full stop is added here, so the message should come without one; an empty message stays empty.
std::string Failure(const std::string& operation, DWORD error, const std::string& message) {
  std::string text = message;
  if (!text.empty()) text += ".";
  return "[SC] " + operation + " FAILED " + std::to_string(error) + ":\n\n" + text + "\n\n";
}

std::string Success(const std::string& operation) { return "[SC] " + operation + " SUCCESS\n"; }

// Has no error number, unlike Failure. The root is inserted as given, so callers prepare it for
// display.
std::string NoManager(const std::string& operation, const std::string& root) {
  return "[SC] " + operation + " FAILED:\n\nNo service control manager is running at '" + root + "'.\n\n";
}

}  // namespace ScFormat
