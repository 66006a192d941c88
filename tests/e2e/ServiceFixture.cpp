/*
 * Works the real vexnorcron from outside: registers it through the control tool, waits on the
 * states it reports, and reads back its event log entries and its processes. The process methods
 * build on ServiceProcesses, which picks out this case's own processes by the VEXNOR_ROOT in their
 * environment.
 */
#include "tests/e2e/ServiceFixture.h"

#include <algorithm>
#include <fstream>

#include "platform/eventlog/EventLogReader.h"
#include "tests/support/Files.h"
#include "tests/support/StoreHelpers.h"

namespace TestSupport {

void TServiceMachine::Register(const std::string& startType) {
  const std::string program = BuiltProgram("vexnorcron").string();
  // The quotes go into the value itself, so a build path with blanks stays one program name.
  auto result = Sc(
      {"create", "Vexnor_Cron", "binPath=", "\"" + program + "\"", "start=", startType, "DisplayName=", "Vexnor Cron"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
}

void TServiceMachine::WriteSettings(std::int32_t logging, std::int32_t interval,
                                    const std::vector<std::string>& sites) {
  // Without the qualifier the name would find this member again and recurse.
  TestSupport::WriteSettings(logging, interval, sites);
}

void TServiceMachine::WaitForState(DWORD state, std::size_t atLeastReports) {
  ASSERT_TRUE(AwaitState(state, atLeastReports));
}

std::vector<std::string> TServiceMachine::Entries(const std::string& source, int type) {
  EventLog::TQuery query;
  query.Source = source;
  std::vector<std::string> texts;
  for (const auto& record : EventLog::Query(query)) {
    EXPECT_EQ(record.EventType, type) << source;
    EXPECT_EQ(record.Category, 0);
    EXPECT_EQ(record.EventId, 0u);
    EXPECT_EQ(record.Strings.size(), 1u);
    texts.push_back(record.Strings.empty() ? std::string() : record.Strings[0]);
  }
  return texts;
}

std::vector<pid_t> TServiceMachine::ServiceProcesses() {
  const auto program = std::filesystem::canonical(BuiltProgram("vexnorcron"));
  const std::string rootSetting = "VEXNOR_ROOT=" + Root.Path().string();
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
    // Entries such as /proc/meminfo have no exe, and a process may end during the walk; both give
    // an error and are passed over.
    if (ec || exe != program) continue;
    const std::string variables = ReadFile(entry.path() / "environ");
    std::string state;
    std::ifstream status(entry.path() / "stat");
    std::getline(status, state);
    bool zombie = state.find(") Z ") != std::string::npos;
    // Each environ entry ends with a NUL; matching it too keeps root /tmp/a from taking in a
    // process of /tmp/ab.
    if (!zombie && variables.find(rootSetting + '\0') != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return found;
}

bool TServiceMachine::ServiceProcessAlive() { return !ServiceProcesses().empty(); }

bool TServiceMachine::ServiceProcessesEnd(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (pid_t pid : ServiceProcesses()) {
    // All processes share one deadline: each wait gets what is left of it, zero at the least.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!WaitForEnd(pid, std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return !ServiceProcessAlive();
}

}  // namespace TestSupport
