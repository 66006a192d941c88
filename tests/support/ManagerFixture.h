#pragma once
// The fixture of the tests that run services under the real control manager:
// a fresh platform root for each case, the manager in it once the case calls
// StartManager, the real vexnor-sc to ask it, and one service whose status
// history the case follows. Its waits for a state are requests the manager
// answers when the report comes, not polls. At the end of the case the
// manager is shut down and the case fails when a sanitizer reported anything
// in the manager or a service it ran. A folder derives its own fixture from this one, adding the
// service program it registers and what that program reads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/scm/WinSvc.h"
#include "tests/support/ManagerProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace TestSupport {

// The controls a service that can be stopped, paused and shut down reports.
inline constexpr DWORD AcceptStopPauseShutdown =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

// One line of `vexnor-sc history`, as it is for a report with these fields
// and no exit codes.
std::string Report(DWORD state, DWORD controls, DWORD checkPoint);

// The real vexnor-sc, and a run of it (it writes everything on its standard
// output).
std::filesystem::path ScProgram();
TRunResult RunSc(const std::vector<std::string>& args);

// Waits at the running manager (the wait request: no polling) until service
// `name` has at least `reports` reports and its last report is of `state`
// (0: any); a failure, with the history, when `deadline` passes first or the
// manager cannot be asked.
::testing::AssertionResult AwaitReport(const std::string& name, DWORD state, std::size_t reports,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(20));
// Waits the same way until service `name`'s status is `state`, reported or
// not (a process that died is stopped without a report).
::testing::AssertionResult AwaitStatus(const std::string& name, DWORD state,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(20));

class TManagerFixture : public ::testing::Test {
protected:
  // `service` is the one whose history History() and the waits read (none
  // for a case that follows several).
  explicit TManagerFixture(std::string service = {}) : Service(std::move(service)) {}
  // Stops the manager, if one runs, and checks its log for sanitizer reports.
  void TearDown() override;

  // Starts the manager with `options`; a fatal failure when it does not come up.
  void StartManager(const std::vector<std::string>& options = {});
  TRunResult Sc(const std::vector<std::string>& args);
  // The service's reports so far, oldest first, one line each.
  std::vector<std::string> History();
  // Waits until the service's last report is of `state` and there are at
  // least `reports` (AwaitReport); the manager's log joins a failure.
  ::testing::AssertionResult AwaitState(DWORD state, std::size_t reports = 0);
  // Waits until there are at least `count` reports.
  ::testing::AssertionResult AwaitReports(std::size_t count);
  // Waits until service `name`'s status is `state` (AwaitStatus); the
  // manager's log joins a failure.
  ::testing::AssertionResult AwaitServiceStatus(const std::string& name, DWORD state);

  const std::string Service;
  TTempRoot Root;
  std::unique_ptr<TManagerProcess> Manager;
};

}  // namespace TestSupport
