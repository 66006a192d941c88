#pragma once
// Running the project's programs from tests: a finished run with its output,
// or a program kept running in the background until the test ends it. All
// are started by TChildProcess (ChildProcess.h), with its signal, deadline
// and exit-code rules; a test that talks to a running program uses that.

#include <time.h>

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace TestSupport {

struct TRunResult {
  int ExitCode = -1;  // as ExitCodeOf gives it
  std::string Out;
  std::string Err;
};

// Runs `program` with `args` (no shell), feeding `input` on its standard input
// (a pipe, closed once the input has gone); fails the test loudly (throws)
// when it has not ended within `deadline`.
TRunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::string& input = {}, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Runs `program` with its standard output and error on a pseudo-terminal in
// raw mode (so the bytes are the program's own, no line-end translation) and
// standard input from /dev/null; Out holds what the terminal received, Err
// stays empty. Fails the test loudly (throws) past `deadline`.
TRunResult RunOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Run, as the user nobody (65534, no groups): setpriv drops root before the
// program starts.
TRunResult RunAsNobody(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input = {}, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Runs `script` with /bin/sh in a mount namespace of its own in which the
// platform root's parent folder is a fresh 256 KiB tmpfs, so that the script
// can fill the disk under the programs it runs: the shell function `fill`
// fills it up. Nothing is left mounted afterwards. Returns nothing when the
// machine does not let the test mount (no rights for unshare or mount).
std::optional<TRunResult> RunOnSmallDisk(const std::string& script);

// A program running in the background; its output goes to files in the
// system's temp folder. The destructor sends SIGTERM and waits.
class TBackground {
public:
  TBackground(const std::filesystem::path& program, const std::vector<std::string>& args);
  // The same, for a program that says on descriptor `reportFd` when it is
  // ready (`args` name that descriptor as the program wants it named): the
  // descriptor is the write end of a pipe that WaitForReport reads.
  TBackground(const std::filesystem::path& program, const std::vector<std::string>& args, int reportFd);
  ~TBackground();
  TBackground(const TBackground&) = delete;
  TBackground& operator=(const TBackground&) = delete;

  pid_t Pid() const { return FChild.Pid(); }
  // Waits until the program has written `text` on its report descriptor;
  // false when it closed the descriptor (or ended) first or `deadline` passed.
  bool WaitForReport(const std::string& text, std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // What the program has reported so far.
  const std::string& Reported() const { return FChild.Reported(); }
  // Sends `signal` and waits for the end; returns the exit code as Run does
  // (128 + SIGKILL when it had to be killed at the deadline).
  int Stop(int signal, std::chrono::milliseconds deadline = std::chrono::seconds(30));
  std::string Err() const;
  std::string Out() const;

private:
  TBackground(const std::filesystem::path& program, const std::vector<std::string>& args, int reportFd,
              const std::string& files);

  std::filesystem::path FOut, FErr;
  TChildProcess FChild;
};

// Waits for the end of process `pid`, which need not be a child of this one
// (a service the manager started, say): true once it has ended (a zombie has
// ended), false when `deadline` passes first. A process that is gone already
// has ended.
bool WaitForEnd(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Waits for a child of this process to end and reaps it; its exit code as Run
// gives it, or nothing when `deadline` passes first (the child is left as it is).
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds deadline);

// Waits until `condition` holds, checking it again every few milliseconds;
// returns false when `deadline` passes first. Only for what has no event to
// wait on: a line in a file a program writes (a service's own log, the
// manager's log), the manager's noticing of another client's hang-up, what
// the programs in the package test's chroot show, and processes found in
// /proc by their environment. Everything else has its own wait: a service's
// status or report (AwaitReport, AwaitStatus in ManagerFixture.h), a
// process's end (WaitForEnd), a program's report (TBackground::WaitForReport),
// the event log's growth (WaitForEventLog), the loopback server's requests
// (TLoopbackServer::WaitForRequests).
template <class TCondition>
bool WaitFor(TCondition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    struct timespec pause {
      0, 5'000'000
    };
    ::nanosleep(&pause, nullptr);
  }
  return condition();
}

}  // namespace TestSupport
