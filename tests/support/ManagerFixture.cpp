#include "tests/support/ManagerFixture.h"

#include <signal.h>

#include <sstream>

namespace TestSupport {

namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

std::string Report(DWORD state, DWORD controls, DWORD checkPoint) {
  std::string line = "STATE=";
  line += std::to_string(state);
  line += " CONTROLS=";
  line += std::to_string(controls);
  line += " WIN32_EXIT=0 SPECIFIC_EXIT=0 CHECKPOINT=";
  line += std::to_string(checkPoint);
  line += " WAIT_HINT=5000";
  return line;
}

void TManagerFixture::TearDown() {
  if (!Manager) return;
  Manager->Stop(SIGTERM);
  EXPECT_FALSE(Manager->SanitizerReported()) << "sanitizer report from the manager or a service:\n" << Manager->Log();
  Manager.reset();
}

void TManagerFixture::StartManager(const std::vector<std::string>& options) {
  Manager = std::make_unique<TManagerProcess>(options);
  ASSERT_TRUE(Manager->Ready()) << "the manager did not come up: " << Manager->Log();
}

TRunResult TManagerFixture::Sc(const std::vector<std::string>& args) {
  return TestSupport::Run(BuiltProgram("tools/vexnor-sc/vexnor-sc"), args);
}

std::vector<std::string> TManagerFixture::History() {
  std::vector<std::string> reports;
  std::istringstream out(Sc({"history", Service}).Out);
  for (std::string line; std::getline(out, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.rfind("STATE=", 0) == 0) reports.push_back(line);
  }
  return reports;
}

::testing::AssertionResult TManagerFixture::AwaitState(DWORD state, std::size_t reports) {
  std::string prefix = "STATE=";
  prefix += std::to_string(state);
  prefix += ' ';
  std::vector<std::string> history;
  if (WaitFor([&] {
        history = History();
        return history.size() >= reports && !history.empty() && history.back().rfind(prefix, 0) == 0;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "state " << state << " not reached; history:\n"
                                       << Lines(history) << (Manager ? Manager->Log() : "");
}

::testing::AssertionResult TManagerFixture::AwaitReports(std::size_t count) {
  std::vector<std::string> history;
  if (WaitFor([&] {
        history = History();
        return history.size() >= count;
      }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "only " << history.size() << " reports, awaited " << count << ":\n"
                                       << Lines(history);
}

}  // namespace TestSupport
