#pragma once
// TDaemon: runs the manager detached from its caller, the way an init script
// starts a daemon. Detach() forks once: the caller's process waits until the
// detached one is serving (or has failed) and ends with 0 or the failure's
// status, so that `start` in an init script reports the truth; the detached
// process runs in a session of its own, in "/", with standard input from
// /dev/null.
//
// What a caller may rely on, in the detached process: TakeReadyFd() hands
// over the descriptor the manager writes "ready" to (close-on-exec, so services do
// not inherit it); until Serve() is called, messages still reach the caller's
// standard error, so a refusal to start (another manager, a bad root) is seen
// by whoever started it. Serve() writes the pid file (removed again by the
// destructor, if it is still ours) and sends standard output and error to the
// log file, or to /dev/null when there is none. Used before any thread runs.

#include <sys/types.h>

#include <filesystem>

#include "platform/runtime/UniqueFd.h"

namespace ScmTool {

class TDaemon {
public:
  TDaemon(std::filesystem::path pidFile, std::filesystem::path logFile);
  ~TDaemon();
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  // Returns in the detached process only; the caller's process exits here.
  void Detach();
  Platform::TUniqueFd TakeReadyFd() { return std::move(FReadyFd); }
  // The manager holds its lock: record our pid, let go of the caller's output.
  void Serve();

private:
  std::filesystem::path FPidFile;
  std::filesystem::path FLogFile;
  Platform::TUniqueFd FReadyFd;
  pid_t FPid = 0;  // ours, once the pid file is written
};

}  // namespace ScmTool
