#pragma once
// Helpers of the runs under Wine's own control manager (wine-e2e.sh gives
// each run its session): the run's variables, running a program to its end
// with a deadline, a service handle that waits for states, and the session's
// event log trace.

#include <chrono>
#include <string>

#include "platform/win/WinHeaders.h"

namespace TestSupport {

// The variable's value, empty when unset.
std::string Variable(const char* name);

struct TRun {
  DWORD ExitCode = 0;
  bool Ended = false;  // false: killed at the deadline
};

// Runs `commandLine` and waits for its end, at most `deadline`.
TRun RunProgram(const std::string& commandLine, std::chrono::milliseconds deadline);
// The same for a command line outside the ANSI code page.
TRun RunProgram(const std::wstring& commandLine, std::chrono::milliseconds deadline);

// An open handle to the service `name` (all access), closed with its
// manager's at the end. The manager deletes a service only when no handle
// to it is left open.
class TServiceHandle {
public:
  explicit TServiceHandle(const char* name);
  ~TServiceHandle();
  TServiceHandle(const TServiceHandle&) = delete;
  TServiceHandle& operator=(const TServiceHandle&) = delete;

  SC_HANDLE Get() const { return FService; }
  DWORD OpenError() const { return FError; }

  // The state QueryServiceStatus gives; 0 when it fails.
  DWORD State() const;
  // Waits until the service reports `state`; false when `deadline` passes.
  bool WaitForState(DWORD state, std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

private:
  SC_HANDLE FManager = nullptr;
  SC_HANDLE FService = nullptr;
  DWORD FError = ERROR_SUCCESS;
};

// The session's event log trace (VEXNOR_TRACE_FILE) as it stands now.
std::string ReadTrace();

}  // namespace TestSupport
