#pragma once
// Helpers for the manager's black-box tests: running programs without a shell
// under a deadline, a real vexnor-scm in the test's platform root, and
// waiting for a condition with a deadline that fails loudly.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The service's status through the library; false when it cannot be asked.
bool Query(const std::string& name, SERVICE_STATUS_PROCESS& status);
DWORD StateOf(const std::string& name);

// A real manager in the current platform root, its output in `logPath`.
class TManager {
public:
  explicit TManager(std::filesystem::path logPath, std::vector<std::string> options = {});
  ~TManager();
  TManager(const TManager&) = delete;
  TManager& operator=(const TManager&) = delete;

  pid_t Pid() const { return FPid; }
  bool Ready() const { return FReady; }
  // The inode of the pipe the manager reported its readiness on.
  ino_t ReadyPipe() const { return FReadyPipe; }
  // SIGTERM, then waits for the exit; the exit code, or -1 when it did not end in time.
  int Terminate(std::chrono::milliseconds timeout = std::chrono::seconds(40));
  std::string Log() const { return ReadFile(FLogPath); }

private:
  std::filesystem::path FLogPath;
  pid_t FPid = -1;
  bool FReady = false;
  ino_t FReadyPipe = 0;
};

}  // namespace ScmTest
