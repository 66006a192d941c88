#include "tests/e2e/ServiceFixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/eventlog/EventLogReader.h"
#include "tests/support/StoreHelpers.h"

namespace TestSupport {

TServiceMachine::~TServiceMachine() {
  if (Manager) Manager->Stop(SIGTERM);
}

void TServiceMachine::TearDown() {
  if (!Manager) return;
  Manager->Stop(SIGTERM);
  const std::string log = Manager->Err();
  for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"})
    EXPECT_EQ(log.find(report), std::string::npos) << "sanitizer report from the manager or the service:\n" << log;
  Manager.reset();
}

void TServiceMachine::StartManager() {
  // Its socket answers before the automatic services are started: only the
  // ready report says that they have been.
  Manager = std::make_unique<TBackground>(BuiltProgram("tools/vexnor-scm/vexnor-scm"),
                                          std::vector<std::string>{"--ready-fd", "3"}, 3);
  ASSERT_TRUE(Manager->WaitForReport("ready\n")) << "the manager did not come up: " << Manager->Err();
}

void TServiceMachine::Register(const std::string& startType) {
  const std::string program = BuiltProgram("vexnorcron").string();
  auto result = Sc({"create", "Vexnor_Cron", "binPath=", "\"" + program + "\"", "start=", startType, "DisplayName=",
                    "Vexnor Cron"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
}

void TServiceMachine::WriteSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites) {
  TestSupport::WriteSettings(logging, interval, sites);
}

TRunResult TServiceMachine::Sc(const std::vector<std::string>& args) {
  return TestSupport::Run(BuiltProgram("tools/vexnor-sc/vexnor-sc"), args);
}

std::vector<std::string> TServiceMachine::History() {
  std::vector<std::string> lines;
  std::istringstream out(Sc({"history", "Vexnor_Cron"}).Out);
  for (std::string line; std::getline(out, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("STATE=", 0) == 0) lines.push_back(line);
  }
  return lines;
}

void TServiceMachine::WaitForState(int state, std::size_t atLeastReports) {
  const std::string prefix = "STATE=" + std::to_string(state) + " ";
  std::vector<std::string> history;
  bool reached = WaitFor([&] {
    history = History();
    return history.size() >= atLeastReports && !history.empty() && history.back().rfind(prefix, 0) == 0;
  });
  if (!reached) {
    std::string all;
    for (const auto& line : history) all += line + "\n";
    FAIL() << "state " << state << " not reached; history:\n" << all << (Manager ? Manager->Err() : "");
  }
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
    if (ec || exe != program) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    std::string state;
    std::ifstream status(entry.path() / "stat");
    std::getline(status, state);
    bool zombie = state.find(") Z ") != std::string::npos;
    if (!zombie && variables.find(rootSetting + '\0') != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return found;
}

bool TServiceMachine::ServiceProcessAlive() { return !ServiceProcesses().empty(); }

bool TServiceMachine::ServiceProcessesEnd(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (pid_t pid : ServiceProcesses()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!WaitForEnd(pid, std::max(left, std::chrono::milliseconds(0)))) return false;
  }
  return !ServiceProcessAlive();
}

std::string TServiceMachine::Report(int state, int controls, int checkPoint) {
  return "STATE=" + std::to_string(state) + " CONTROLS=" + std::to_string(controls) +
         " WIN32_EXIT=0 SPECIFIC_EXIT=0 CHECKPOINT=" + std::to_string(checkPoint) + " WAIT_HINT=5000";
}

}  // namespace TestSupport
