#pragma once
// A fresh machine for one end-to-end case: a platform root of its own, the real
// control manager running in it, and the real vexnorcron registered with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/EventLogWait.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace TestSupport {

class TServiceMachine : public ::testing::Test {
protected:
  ~TServiceMachine() override;
  // Stops the manager and fails the case when a sanitizer reported anything
  // in the manager or a service it ran (their error output is the manager's).
  void TearDown() override;

  // Starts vexnor-scm in the root and waits until it says it is ready: it
  // serves its socket and has started the automatic services.
  void StartManager();
  // Registers the real vexnorcron as Vexnor_Cron with the given start type.
  void Register(const std::string& startType = "demand");
  // Writes the settings the way an installation does.
  void WriteSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites);

  TRunResult Sc(const std::vector<std::string>& args);
  std::vector<std::string> History();
  // Waits until the history's last report has `state`; fails the test otherwise.
  void WaitForState(int state, std::size_t atLeastReports = 0);
  // The texts of the entries under `source`, oldest first, checking their type.
  std::vector<std::string> Entries(const std::string& source, int type);
  // Whether a vexnorcron process of this root is still alive.
  bool ServiceProcessAlive();
  // Waits for the end of every vexnorcron process of this root; false when
  // one is still alive at the deadline.
  bool ServiceProcessesEnd(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  std::vector<pid_t> ServiceProcesses();

  static std::string Report(int state, int controls, int checkPoint);

  TTempRoot Root;
  std::unique_ptr<TBackground> Manager;
};

}  // namespace TestSupport
