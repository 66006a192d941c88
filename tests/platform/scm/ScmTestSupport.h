#pragma once
// Helpers for the manager's black-box tests: running programs without a shell
// under a deadline, asking a service's status, and waiting for a condition
// with a deadline that fails loudly. The manager process is
// TestSupport::TManagerProcess.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/UniqueFd.h"
#include "platform/scm/WinSvc.h"

namespace ScmTest {

struct TRunResult {
  int ExitCode = -1;  // the exit status, or 128 + the signal that ended it
  std::string Output;  // standard output and error, in the order written
};

// Runs `argv` (a path and its arguments, no shell) with standard input from
// /dev/null; fails the test loudly (throws) when it has not ended in `timeout`.
TRunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(60));
TRunResult RunSc(const std::vector<std::string>& args);
// The same, as the user nobody (setpriv drops root first).
TRunResult RunAsNobody(const std::vector<std::string>& argv);

std::string ScPath();
std::string ServicePath();
std::string ProbePath();
std::string ReadFile(const std::filesystem::path& path);

// A blocking connection straight to the manager's socket, for a case that
// speaks the wire itself (sends ahead, hangs up, holds a slot); none when
// nobody accepts it.
Platform::TUniqueFd ConnectToManager();

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The service's status through the library; false when it cannot be asked.
bool Query(const std::string& name, SERVICE_STATUS_PROCESS& status);
DWORD StateOf(const std::string& name);

}  // namespace ScmTest
