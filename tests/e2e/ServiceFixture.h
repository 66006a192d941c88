#pragma once
// A fresh machine for one end-to-end case: a platform root of its own, the real
// control manager running in it, and the real vexnorcron registered with it as
// Vexnor_Cron.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/EventLogWait.h"
#include "tests/support/ManagerFixture.h"

namespace TestSupport {

class TServiceMachine : public TManagerFixture {
protected:
  TServiceMachine() : TManagerFixture("Vexnor_Cron") {}

  // Registers the real vexnorcron as Vexnor_Cron with the given start type.
  void Register(const std::string& startType = "demand");
  // Writes the settings the way an installation does.
  void WriteSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites);

  // Waits until the history's last report has `state`; fails the test otherwise.
  void WaitForState(DWORD state, std::size_t atLeastReports = 0);
  // The texts of the entries under `source`, oldest first, checking their type.
  std::vector<std::string> Entries(const std::string& source, int type);
  // Whether a vexnorcron process of this root is still alive.
  bool ServiceProcessAlive();
  // Waits for the end of every vexnorcron process of this root; false when
  // one is still alive at the deadline.
  bool ServiceProcessesEnd(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  std::vector<pid_t> ServiceProcesses();
};

}  // namespace TestSupport
