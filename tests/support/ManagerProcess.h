#pragma once
// The real service control manager, vexnor-scm, running in the test's
// platform root (VEXNOR_ROOT): started with `--ready-fd`, waited for until it
// reports that it serves its socket and has started the automatic services,
// and shut down the regular way (SIGTERM) at the latest by the destructor, so
// that no service process outlives the test. Its standard error, which holds
// its log and the error output of the services it runs, goes to a file that
// lives as long as the object. Used from the test's main thread; Log() may be
// read from any thread.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Process.h"

namespace TestSupport {

class TManagerProcess {
public:
  // Starts the manager with `options` and waits (at most 20 s) for its ready report.
  explicit TManagerProcess(const std::vector<std::string>& options = {});
  ~TManagerProcess();
  TManagerProcess(const TManagerProcess&) = delete;
  TManagerProcess& operator=(const TManagerProcess&) = delete;

  // Whether it reported ready; false when it ended or said nothing in time.
  bool Ready() const { return FReady; }
  pid_t Pid() const { return FProcess->Pid(); }
  // The inode of the pipe it reported its readiness on.
  ino_t ReadyPipe() const { return FReadyPipe; }
  // Sends `signal` and waits for the end (killing it past `deadline`): the
  // exit code as Run gives it. Once it has ended, the same code again.
  int Stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(40));
  // What it wrote on its standard error so far, its services' output included.
  std::string Log() const { return FProcess->Err(); }
  // Whether Log() holds a report of a sanitizer (ASan, LSan, TSan, UBSan).
  bool SanitizerReported() const;

private:
  std::unique_ptr<TBackground> FProcess;
  bool FReady = false;
  ino_t FReadyPipe = 0;
};

}  // namespace TestSupport
