/*
 * Runs programs and follows services for the tests, each wait bounded by a deadline. Both
 * RunProgram overloads start a process and hand its handles to WaitForEnd, which closes them.
 * TServiceHandle opens the manager, then the service through it, and WaitForState polls State.
 * ReadTrace finds its file through Variable.
 */
#include "tests/win/WineSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace TestSupport {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

namespace {

TRun WaitForEnd(const PROCESS_INFORMATION& process, std::chrono::milliseconds deadline) {
  TRun run;
  // Ended is set before the kill, so a process stopped by TerminateProcess still counts as not
  // ended.
  run.Ended = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
  if (!run.Ended) ::TerminateProcess(process.hProcess, 99);
  ::GetExitCodeProcess(process.hProcess, &run.ExitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}

}  // namespace

TRun RunProgram(const std::string& commandLine, std::chrono::milliseconds deadline) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcess takes a writable command line, so it gets a copy of the const string. A failed
  // start returns ExitCode 0 with Ended false.
  std::string line = commandLine;
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return {};
  return WaitForEnd(process, deadline);
}

TRun RunProgram(const std::wstring& commandLine, std::chrono::milliseconds deadline) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return {};
  return WaitForEnd(process, deadline);
}

TServiceHandle::TServiceHandle(const char* name) {
  FManager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (FManager != nullptr) FService = ::OpenServiceA(FManager, name, SERVICE_ALL_ACCESS);
  // Read before any other call can overwrite it; this is the manager's error if the manager did
  // not open, else the service's.
  FError = FService != nullptr ? ERROR_SUCCESS : ::GetLastError();
}

TServiceHandle::~TServiceHandle() {
  if (FService != nullptr) ::CloseServiceHandle(FService);
  if (FManager != nullptr) ::CloseServiceHandle(FManager);
}

DWORD TServiceHandle::State() const {
  SERVICE_STATUS status{};
  // No real state is 0 (SERVICE_STOPPED is 1), so a failed query matches none.
  return ::QueryServiceStatus(FService, &status) ? status.dwCurrentState : 0;
}

bool TServiceHandle::WaitForState(DWORD state, std::chrono::milliseconds deadline) const {
  // Wine's manager sends no change notices: the state is asked again, with
  // a deadline that fails the test.
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (State() == state) return true;
    ::Sleep(50);
  }
  // Asks once more for a state reached during the last sleep; a zero deadline still gets one
  // query.
  return State() == state;
}

std::string ReadTrace() {
  std::ifstream in(Variable("VEXNOR_TRACE_FILE"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace TestSupport
