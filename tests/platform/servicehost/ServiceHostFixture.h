#pragma once
// The end-to-end fixture of the service host: a fresh platform root, the real
// manager and vexnor-sc, and the test service program (Vexnor_Test), which
// reads what its handlers do from a behaviour file beside the root.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/eventlog/EventLogReader.h"
#include "platform/runtime/PlatformRoot.h"
#include "tests/support/EventLogWait.h"
#include "tests/support/ManagerFixture.h"

namespace HostTest {

inline const char* const ServiceName = "Vexnor_Test";
inline const char* const ProgramName = "vexnor_test_service";

class THostFixture : public TestSupport::TManagerFixture {
protected:
  THostFixture() : TManagerFixture(ServiceName) {}

  std::filesystem::path Program = TestSupport::BuiltProgram("tests/platform/servicehost/vexnor_test_service");

  // Writes the behaviour file, one "key" or "key=value" a line.
  void Behave(const std::vector<std::string>& lines) {
    std::ofstream out(Platform::RootPath().parent_path() / "behaviour");
    for (const auto& line : lines) out << line << "\n";
  }

  TestSupport::TRunResult RunProgram(const std::vector<std::string>& args, const std::string& input = {}) {
    return TestSupport::Run(Program, args, input);
  }

  // Registers the test service (manual start) and starts the manager.
  void InstallAndStartManager(std::vector<std::string> behaviour = {}) {
    behaviour.push_back("start_type=manual");
    Behave(behaviour);
    auto installed = RunProgram({"/install", "/silent"});
    ASSERT_EQ(installed.ExitCode, 0) << installed.Out << installed.Err;
    StartManager();
  }

  // The same, then starts the service and waits until it runs.
  ::testing::AssertionResult StartRunning(std::vector<std::string> behaviour = {}) {
    InstallAndStartManager(std::move(behaviour));
    if (HasFatalFailure()) return ::testing::AssertionFailure() << "the service or the manager did not come up";
    auto started = Sc({"start", ServiceName});
    if (started.ExitCode != 0) return ::testing::AssertionFailure() << "start: " << started.Out << started.Err;
    return AwaitState(SERVICE_RUNNING);
  }

  void Control(const std::string& verb) {
    auto result = Sc({verb, ServiceName});
    ASSERT_EQ(result.ExitCode, 0) << verb << ": " << result.Out << result.Err;
  }

  std::vector<std::string> Texts(const std::string& source) {
    std::vector<std::string> texts;
    EventLog::TQuery query;
    query.Source = source;
    for (const auto& entry : EventLog::Query(query)) texts.push_back(entry.Strings.empty() ? "" : entry.Strings[0]);
    return texts;
  }

  std::vector<std::string> Markers() { return Texts("Vexnor Test"); }
  std::vector<std::string> ServiceErrors() { return Texts(ServiceName); }
  std::vector<std::string> ApplicationErrors() { return Texts(ProgramName); }
};

}  // namespace HostTest
