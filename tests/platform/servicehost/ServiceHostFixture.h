#pragma once
// The end-to-end fixture of the service host: a fresh platform root, the test
// service program, the real manager and vexnor-sc.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog/EventLogReader.h"
#include "platform/runtime/PlatformRoot.h"
#include "tests/support/EventLogWait.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace HostTest {

inline const char* const ServiceName = "Vexnor_Test";
inline const char* const ProgramName = "vexnor_test_service";

// One line of `vexnor-sc history`.
inline std::string Report(int state, int controls, int checkPoint) {
  return "STATE=" + std::to_string(state) + " CONTROLS=" + std::to_string(controls) +
         " WIN32_EXIT=0 SPECIFIC_EXIT=0 CHECKPOINT=" + std::to_string(checkPoint) + " WAIT_HINT=5000";
}

class THostFixture : public ::testing::Test {
protected:
  TestSupport::TTempRoot Root;
  std::filesystem::path Program = TestSupport::BuiltProgram("tests/platform/servicehost/vexnor_test_service");
  std::filesystem::path ScmProgram = TestSupport::BuiltProgram("tools/vexnor-scm/vexnor-scm");
  std::filesystem::path ScProgram = TestSupport::BuiltProgram("tools/vexnor-sc/vexnor-sc");
  std::unique_ptr<TestSupport::TBackground> Manager;

  void Behave(const std::vector<std::string>& lines) {
    std::ofstream out(Platform::RootPath().parent_path() / "behaviour");
    for (const auto& line : lines) out << line << "\n";
  }

  TestSupport::TRunResult RunProgram(const std::vector<std::string>& args, const std::string& input = {}) {
    return TestSupport::Run(Program, args, input);
  }

  TestSupport::TRunResult Sc(const std::vector<std::string>& args) { return TestSupport::Run(ScProgram, args); }

  // Registers the test service (manual start) and starts the manager.
  void InstallAndStartManager(std::vector<std::string> behaviour = {}) {
    behaviour.push_back("start_type=manual");
    Behave(behaviour);
    auto installed = RunProgram({"/install", "/silent"});
    ASSERT_EQ(installed.ExitCode, 0) << installed.Out << installed.Err;
    StartManager();
  }

  // Starts the manager and waits until it says it is ready (serving, with
  // the automatic services started).
  void StartManager() {
    Manager = std::make_unique<TestSupport::TBackground>(ScmProgram, std::vector<std::string>{"--ready-fd", "3"}, 3);
    ASSERT_TRUE(Manager->WaitForReport("ready\n")) << "the manager did not come up: " << Manager->Err();
  }

  std::vector<std::string> History() {
    std::vector<std::string> lines;
    std::istringstream in(Sc({"history", ServiceName}).Out);
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }

  // Waits until the history's last report is of `state`.
  ::testing::AssertionResult AwaitState(int state) {
    const std::string prefix = "STATE=" + std::to_string(state) + " ";
    std::vector<std::string> last;
    if (TestSupport::WaitFor([&] {
          last = History();
          return !last.empty() && last.back().rfind(prefix, 0) == 0;
        }))
      return ::testing::AssertionSuccess();
    std::string text;
    for (const auto& l : last) text += l + "\n";
    return ::testing::AssertionFailure() << "state " << state << " never reported; history:\n" << text;
  }

  // Waits until the history has `count` reports.
  ::testing::AssertionResult AwaitReports(std::size_t count) {
    if (TestSupport::WaitFor([&] { return History().size() >= count; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "only " << History().size() << " reports, awaited " << count;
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
