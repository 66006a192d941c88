// The service host under Wine's own control manager, with a test service
// (WinTestService.cpp) that its start arguments steer: registration by the
// host's silent install run, start, pause, continue and stop with the
// handlers' markers in order, a start the handler refuses, a start that
// fails with its entry, and the silent removal. Run by wine-e2e.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/WineSupport.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TServiceHandle;

constexpr const char* ServiceName = "Vexnor_Test";

// The markers and entries of the trace, in order.
std::vector<std::string> Entries() {
  std::vector<std::string> entries;
  const std::string trace = TestSupport::ReadTrace();
  const std::string mark = "eventlog:ReportEventW L\"";
  for (std::size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at)) {
    at += mark.size();
    entries.push_back(trace.substr(at, trace.find("\"\n", at) - at));
  }
  return entries;
}

bool StartWith(const TServiceHandle& service, const std::vector<const char*>& args) {
  std::vector<const char*> vector = args;
  return ::StartServiceA(service.Get(), static_cast<DWORD>(vector.size()), vector.empty() ? nullptr : vector.data());
}

TEST(WineHost, RunsTheServiceUnderTheSystemsManager) {
  const std::string exe = TestSupport::Variable("VEXNOR_PROGRAM");
  ASSERT_FALSE(exe.empty()) << "VEXNOR_PROGRAM names the test service";

  const TestSupport::TRun install = TestSupport::RunProgram("\"" + exe + "\" /install /silent", 60s);
  ASSERT_TRUE(install.Ended);
  ASSERT_EQ(install.ExitCode, 0u);
  {
    TServiceHandle service(ServiceName);
    ASSERT_NE(service.Get(), nullptr) << service.OpenError();

    // A plain run: every request goes through the handlers, in order.
    ASSERT_TRUE(StartWith(service, {})) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    SERVICE_STATUS status{};
    ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_PAUSE, &status)) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_PAUSED));
    ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_CONTINUE, &status)) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"start", "pause", "continue", "stop"}));

    // OnStart clears its flag: the service stops without running.
    ASSERT_TRUE(StartWith(service, {"refuse_start"})) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"start", "pause", "continue", "stop", "start"}));

    // OnStart raises: its failure is written under the service's name.
    ASSERT_TRUE(StartWith(service, {"fail_start"})) << ::GetLastError();
    ASSERT_TRUE(service.WaitForState(SERVICE_STOPPED));
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[5], "start");
    EXPECT_EQ(entries[6], "Service failed on start: start failed on purpose");
    EXPECT_NE(TestSupport::ReadTrace().find("err:eventlog:ReportEventW L\"Service failed on start"), std::string::npos);
  }

  const TestSupport::TRun uninstall = TestSupport::RunProgram("\"" + exe + "\" /uninstall /silent", 60s);
  ASSERT_TRUE(uninstall.Ended);
  EXPECT_EQ(uninstall.ExitCode, 0u);
  TServiceHandle removed(ServiceName);
  EXPECT_EQ(removed.OpenError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
