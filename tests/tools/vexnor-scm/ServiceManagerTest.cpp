// The real manager in a fresh platform root with the real test service.
#include "platform/scm/WinSvc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/registry/RegistryTransaction.h"
#include "platform/runtime/ScopeGuard.h"
#include "platform/runtime/SysUtils.h"
#include "platform/runtime/UniqueFd.h"
#include "platform/scm/ScmClient.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ServiceDatabase.h"
#include "platform/scm/ServiceHandle.h"
#include "tests/support/Files.h"
#include "tests/support/ManagerFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AcceptStopPauseShutdown;
using TestSupport::ReadFile;
using TestSupport::RunSc;
using TestSupport::WaitFor;

// The test service, built from the service calls alone, and the probe that
// speaks to the manager as a client of its own.
std::string ServicePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_test_service").string(); }
std::filesystem::path ProbePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_probe"); }

// A blocking connection straight to the manager's socket, for a case that
// speaks the wire itself (sends ahead, hangs up, holds a slot); none when
// nobody accepts it.
Platform::TUniqueFd ConnectToManager() {
  Platform::TUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = Scm::SocketPath().string();
  if (!socket || path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

// The service's status through the calls; false when it cannot be asked.
bool Query(const std::string& name, SERVICE_STATUS_PROCESS& status) {
  Scm::TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  Scm::TServiceHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  DWORD needed = 0;
  return service && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                         sizeof status, &needed) != 0;
}

DWORD StateOf(const std::string& name) {
  SERVICE_STATUS_PROCESS status;
  return Query(name, status) ? status.dwCurrentState : 0;
}

std::string Failure(const std::string& operation, int code, const std::string& text) {
  return "[SC] " + operation + " FAILED " + std::to_string(code) + ":\n\n" + text + "\n\n";
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The test service's option for the controls it accepts once started.
std::string AcceptOption(DWORD controls) {
  std::string option = "--accept ";
  option += std::to_string(controls);
  return option;
}

// One line of `vexnor-sc history` as the tool writes it.
std::string ReportLine(DWORD state, DWORD controls, DWORD checkPoint) {
  return TestSupport::Report(state, controls, checkPoint) + "\n";
}

class ServiceManagerTest : public TestSupport::TManagerFixture {
protected:
  // The manager shuts down cleanly, and without a sanitizer's report. A
  // stop still held is released first.
  void TearDown() override {
    if (std::filesystem::exists(Fifo())) ReleaseStop();
    if (Manager) {
      EXPECT_EQ(Manager->Stop(SIGTERM), 0) << Manager->Log();
    }
    TManagerFixture::TearDown();
    FRelease.Reset();
  }

  std::filesystem::path Work() const { return Root.Path().parent_path(); }

  // The option that keeps the test service stop pending until ReleaseStop(),
  // so that what a stop answers does not race the service's own stopped report.
  std::string HoldStopOption() {
    if (!std::filesystem::exists(Fifo())) {
      EXPECT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
    }
    return "--hold-stop " + Fifo().string();
  }
  std::filesystem::path Fifo() const { return Work() / "release-stop"; }
  // The byte stays in the FIFO while it is held open, so the service reads it
  // whenever it gets to its open.
  void ReleaseStop() {
    if (FRelease) return;
    FRelease.Reset(::open(Fifo().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(FRelease);
    ASSERT_EQ(::write(FRelease.Get(), "x", 1), 1);
  }
  std::filesystem::path ServiceLog() const { return Work() / "service.log"; }
  std::string LogText() const { return ReadFile(ServiceLog()); }

  // Registers the test service under `name`; `extra` goes after the log option.
  void CreateTestService(const std::string& name, const std::string& start = "demand", const std::string& extra = "") {
    std::string binPath = Quoted(ServicePath()) + " --name " + name + " --log " + ServiceLog().string();
    if (!extra.empty()) binPath += " " + extra;
    auto result = RunSc({"create", name, "binPath=", binPath, "start=", start});
    ASSERT_EQ(result.ExitCode, 0) << result.Out;
  }

  bool LogHas(const std::string& line) const { return LogText().find(line + "\n") != std::string::npos; }

  // Starts the service `name` and waits until it runs.
  ::testing::AssertionResult StartRunning(const std::string& name) {
    auto started = RunSc({"start", name});
    if (started.ExitCode != 0) return ::testing::AssertionFailure() << "start " << name << ": " << started.Out;
    return AwaitServiceStatus(name, SERVICE_RUNNING);
  }

  // Registers the test service `name`, starts the manager with `options`,
  // then the service, and waits until it runs.
  void StartWithRunningService(const std::string& name, const std::vector<std::string>& options = {}) {
    CreateTestService(name);
    StartManager(options);
    ASSERT_TRUE(StartRunning(name));
  }

private:
  Platform::TUniqueFd FRelease;
};

TEST_F(ServiceManagerTest, StartControlStopAndTheHistoryOfReports) {
  CreateTestService("TestSvc", "demand", HoldStopOption());
  StartManager();

  auto started = RunSc({"start", "TestSvc", "one", "two words"});
  ASSERT_EQ(started.ExitCode, 0) << started.Out;
  EXPECT_EQ(started.Out.rfind("\nSERVICE_NAME: TestSvc\n        TYPE               : 10  WIN32_OWN_PROCESS\n", 0), 0u)
      << started.Out;
  EXPECT_NE(started.Out.find("        PID                : "), std::string::npos);
  ASSERT_TRUE(AwaitServiceStatus("TestSvc", SERVICE_RUNNING)) << Manager->Log();
  EXPECT_TRUE(LogHas("main [TestSvc] [one] [two words]")) << LogText();
  EXPECT_TRUE(LogHas("register-unknown 1060"));
  EXPECT_TRUE(LogHas("bad-handle 6"));

  EXPECT_EQ(RunSc({"start", "TestSvc"}).Out, Failure("StartService", 1056, "The service is running already."));

  auto paused = RunSc({"pause", "TestSvc"});
  EXPECT_EQ(paused.Out,
            "\nSERVICE_NAME: TestSvc\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS\n"
            "        STATE              : 7  PAUSED\n"
            "                                (STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
            "        CHECKPOINT         : 0x0\n"
            "        WAIT_HINT          : 0x1388\n\n");
  // Each answer comes after the handler has returned, so its line is there.
  EXPECT_TRUE(LogHas("control 2"));
  EXPECT_NE(RunSc({"continue", "TestSvc"}).Out.find("STATE              : 4  RUNNING"), std::string::npos);
  EXPECT_TRUE(LogHas("control 3"));
  EXPECT_EQ(RunSc({"interrogate", "TestSvc"}).ExitCode, 0);
  EXPECT_TRUE(LogHas("control 4"));
  EXPECT_EQ(RunSc({"control", "TestSvc", "200"}).ExitCode, 0);
  EXPECT_TRUE(LogHas("control 200"));

  auto stopped = RunSc({"stop", "TestSvc"});
  EXPECT_NE(stopped.Out.find("STATE              : 3  STOP_PENDING"), std::string::npos) << stopped.Out;
  EXPECT_NE(stopped.Out.find("CHECKPOINT         : 0x1\n"), std::string::npos) << stopped.Out;
  ReleaseStop();
  ASSERT_TRUE(AwaitServiceStatus("TestSvc", SERVICE_STOPPED));
  // The service's own log has no event to wait on.
  ASSERT_TRUE(WaitFor([this] { return LogHas("dispatcher-returned"); })) << LogText();

  EXPECT_EQ(RunSc({"history", "TestSvc"}).Out, ReportLine(SERVICE_START_PENDING, 0, 1) +
                                                   ReportLine(SERVICE_START_PENDING, 0, 2) +
                                                   ReportLine(SERVICE_RUNNING, AcceptStopPauseShutdown, 0) +
                                                   ReportLine(SERVICE_PAUSE_PENDING, AcceptStopPauseShutdown, 1) +
                                                   ReportLine(SERVICE_PAUSED, AcceptStopPauseShutdown, 0) +
                                                   ReportLine(SERVICE_CONTINUE_PENDING, AcceptStopPauseShutdown, 1) +
                                                   ReportLine(SERVICE_RUNNING, AcceptStopPauseShutdown, 0) +
                                                   ReportLine(SERVICE_RUNNING, AcceptStopPauseShutdown, 0) +
                                                   ReportLine(SERVICE_STOP_PENDING, AcceptStopPauseShutdown, 1) +
                                                   ReportLine(SERVICE_STOPPED, AcceptStopPauseShutdown, 0));
  EXPECT_EQ(RunSc({"stop", "TestSvc"}).Out, Failure("ControlService", 1062, "The service has not been started."));

  // Stopped, it can be started again as a new process.
  ASSERT_TRUE(StartRunning("TestSvc"));
}

TEST_F(ServiceManagerTest, ControlsTheLastReportDoesNotAcceptAreRefused) {
  CreateTestService("StopOnly", "demand", AcceptOption(SERVICE_ACCEPT_STOP));
  StartManager();
  ASSERT_TRUE(StartRunning("StopOnly"));
  for (const auto& verb : {"pause", "continue"}) {
    auto result = RunSc({verb, "StopOnly"});
    EXPECT_EQ(result.Out, Failure("ControlService", 1061, "The service cannot take control requests at this time."))
        << verb;
    EXPECT_EQ(result.ExitCode, 1);
  }
  auto query = RunSc({"query", "StopOnly"});
  EXPECT_NE(query.Out.find("                                (STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"),
            std::string::npos)
      << query.Out;
  EXPECT_FALSE(LogHas("control 2"));
  // A code below 128 that is none of the five is refused by the call itself.
  EXPECT_EQ(RunSc({"control", "StopOnly", "6"}).Out, Failure("ControlService", 87, "A parameter is not valid."));
  EXPECT_EQ(RunSc({"stop", "StopOnly"}).ExitCode, 0);
}

// The test service started with --hold-stop stays stop pending until ReleaseStop().
class StopPendingTest : public ServiceManagerTest {
protected:
  void SetUp() override {
    CreateTestService("Holding", "demand", HoldStopOption());
    StartManager();
    ASSERT_TRUE(StartRunning("Holding"));
    auto stopping = RunSc({"stop", "Holding"});
    ASSERT_NE(stopping.Out.find("STATE              : 3  STOP_PENDING"), std::string::npos) << stopping.Out;
  }
};

TEST_F(StopPendingTest, EveryControlIsRefusedUntilTheServiceHasStopped) {
  const std::vector<std::vector<std::string>> requests = {{"stop", "Holding"},
                                                          {"pause", "Holding"},
                                                          {"continue", "Holding"},
                                                          {"interrogate", "Holding"},
                                                          {"control", "Holding", "200"}};
  for (const auto& request : requests) {
    SCOPED_TRACE(request[0]);
    auto result = RunSc(request);
    EXPECT_EQ(result.Out, Failure("ControlService", 1061, "The service cannot take control requests at this time."));
  }
  EXPECT_EQ(StateOf("Holding"), static_cast<DWORD>(SERVICE_STOP_PENDING));
  ReleaseStop();
  ASSERT_TRUE(AwaitServiceStatus("Holding", SERVICE_STOPPED));
  // The service's own log has no event to wait on.
  ASSERT_TRUE(WaitFor([this] { return LogHas("dispatcher-returned"); })) << LogText();
  // Only the first stop reached the handler, and nothing was reported after it but the end.
  const std::string log = LogText();
  EXPECT_EQ(log.find("control "), log.rfind("control ")) << log;
  EXPECT_TRUE(LogHas("control 1")) << log;
  EXPECT_EQ(RunSc({"history", "Holding"}).Out, ReportLine(SERVICE_START_PENDING, 0, 1) +
                                                   ReportLine(SERVICE_START_PENDING, 0, 2) +
                                                   ReportLine(SERVICE_RUNNING, AcceptStopPauseShutdown, 0) +
                                                   ReportLine(SERVICE_STOP_PENDING, AcceptStopPauseShutdown, 1) +
                                                   ReportLine(SERVICE_STOPPED, AcceptStopPauseShutdown, 0));
}

TEST_F(StopPendingTest, ShutdownWaitsForAServiceThatIsStoppingInsteadOfKillingIt) {
  // Released only once the manager, told to shut down, waits for the service.
  const std::string waiting = "waiting for 'Holding', which is stopping";
  std::thread releaser([this, &waiting] {
    if (WaitFor([this, &waiting] { return Manager->Log().find(waiting) != std::string::npos; })) ReleaseStop();
  });
  const int code = Manager->Stop(SIGTERM);
  releaser.join();
  EXPECT_EQ(code, 0);
  const std::string log = Manager->Log();
  EXPECT_NE(log.find(waiting), std::string::npos) << log;
  EXPECT_EQ(log.find("killing"), std::string::npos) << log;
  EXPECT_TRUE(LogHas("main-returned")) << LogText();
  EXPECT_FALSE(LogHas("control 5")) << LogText();
  Manager.reset();
}

TEST_F(ServiceManagerTest, TheLogNamesAServiceAsItWasRegistered) {
  CreateTestService("Mixed_Case");
  StartManager();
  ASSERT_EQ(RunSc({"start", "mixed_case"}).ExitCode, 0);
  ASSERT_TRUE(AwaitServiceStatus("Mixed_Case", SERVICE_RUNNING));
  SERVICE_STATUS_PROCESS status;
  ASSERT_TRUE(Query("Mixed_Case", status));
  ASSERT_EQ(RunSc({"stop", "MIXED_CASE"}).ExitCode, 0);
  const std::string exited = "process " + std::to_string(status.dwProcessId) + " of service 'Mixed_Case' exited";
  ASSERT_TRUE(WaitFor([&] { return Manager->Log().find(exited) != std::string::npos; })) << Manager->Log();
  const std::string log = Manager->Log();
  EXPECT_NE(log.find("started process " + std::to_string(status.dwProcessId) + " for service 'Mixed_Case'"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("mixed_case"), std::string::npos) << log;
}

// The listing asks the manager for the services' states a few requests
// ahead of the replies: with more services than go in one such window (64),
// Gamma's state comes in the third and every service keeps its own.
TEST_F(ServiceManagerTest, QueryWithoutANameListsTheRunningServicesAndStateAllEveryOne) {
  CreateTestService("Gamma");
  CreateTestService("alpha");
  CreateTestService("Beta");
  ASSERT_EQ(RunSc({"create", "Delta", "binPath=", "/bin/true", "DisplayName=", "The Delta"}).ExitCode, 0);
  constexpr int Fillers = 150;
  auto fillerName = [](int i) {
    std::string digits = std::to_string(i);
    return "Filler" + std::string(3 - digits.size(), '0') + digits;
  };
  {
    Registry::TRegistryTransaction transaction;
    for (int i = 0; i < Fillers; ++i) {
      Scm::TServiceConfig config;
      config.Name = fillerName(i);
      config.Type = SERVICE_WIN32_OWN_PROCESS;
      config.Start = SERVICE_DEMAND_START;
      config.ErrorControl = SERVICE_ERROR_NORMAL;
      config.ImagePath = "/bin/true";
      config.DisplayName = config.Name;
      config.ObjectName = "LocalSystem";
      ASSERT_EQ(Scm::TServiceDatabase::Create(config), static_cast<DWORD>(ERROR_SUCCESS));
    }
    transaction.Commit();
  }
  StartManager();
  for (const char* name : {"Gamma", "Beta"}) {
    ASSERT_TRUE(StartRunning(name));
  }
  ASSERT_EQ(RunSc({"pause", "Beta"}).ExitCode, 0);
  auto running = [](const std::string& name, const std::string& state) {
    return "\nSERVICE_NAME: " + name + "\nDISPLAY_NAME: " + name +
           "\n"
           "        TYPE               : 10  WIN32_OWN_PROCESS\n"
           "        STATE              : " +
           state +
           "\n"
           "                                (STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)\n"
           "        WIN32_EXIT_CODE    : 0  (0x0)\n"
           "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
           "        CHECKPOINT         : 0x0\n"
           "        WAIT_HINT          : 0x1388\n\n";
  };
  auto stopped = [](const std::string& name, const std::string& displayName) {
    return "\nSERVICE_NAME: " + name + "\nDISPLAY_NAME: " + displayName +
           "\n"
           "        TYPE               : 10  WIN32_OWN_PROCESS\n"
           "        STATE              : 1  STOPPED\n"
           "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\n"
           "        WIN32_EXIT_CODE    : 0  (0x0)\n"
           "        SERVICE_EXIT_CODE  : 0  (0x0)\n"
           "        CHECKPOINT         : 0x0\n"
           "        WAIT_HINT          : 0x0\n\n";
  };
  std::string fillers;
  for (int i = 0; i < Fillers; ++i) fillers += stopped(fillerName(i), fillerName(i));
  const std::string active = running("Beta", "7  PAUSED") + running("Gamma", "4  RUNNING");
  const std::string inactive = stopped("alpha", "alpha") + stopped("Delta", "The Delta") + fillers;
  const struct {
    std::vector<std::string> Args;
    std::string Output;
  } cases[] = {
      {{"query"}, active},
      {{"query", "state=", "active"}, active},
      {{"QUERY", "STATE=", "Inactive"}, inactive},
      {{"query", "state=", "all"},
       stopped("alpha", "alpha") + running("Beta", "7  PAUSED") + stopped("Delta", "The Delta") + fillers +
           running("Gamma", "4  RUNNING")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.back());
    auto result = RunSc(c.Args);
    EXPECT_EQ(result.Out, c.Output);
    EXPECT_EQ(result.ExitCode, 0);
  }
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"query", "state=", "sometimes"}, {"query", "state="}, {"query", "type=", "service"}}) {
    auto result = RunSc(bad);
    EXPECT_EQ(result.ExitCode, 1) << bad.back();
    EXPECT_NE(result.Out.find("USAGE:"), std::string::npos) << result.Out;
  }
  // A name still queries that one service, as before.
  EXPECT_EQ(RunSc({"query", "Gamma"}).Out.rfind("\nSERVICE_NAME: Gamma\n        TYPE ", 0), 0u);
}

// A name that would retitle the window and clear the screen reaches a
// terminal escaped, in every listing that shows it; a pipe gets the exact
// bytes, for scripts.
TEST_F(ServiceManagerTest, StoredTextsAreEscapedOnATerminalOnly) {
  const std::string hostile = "\x1b]0;owned\a\x1b[2J";
  const std::string escaped = "\\x1b]0;owned\\x07\\x1b[2J";
  ASSERT_EQ(RunSc({"create", "Title", "binPath=", "/bin/true " + hostile, "DisplayName=", "Shown " + hostile,
                   "depend=", "Dep" + hostile, "group=", "G" + hostile})
                .ExitCode,
            0);
  StartManager();
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Lines;  // each as a pipe gets it; a terminal gets it with `escaped`
  } cases[] = {
      {{"qc", "Title"},
       {"BINARY_PATH_NAME   : /bin/true @\n", "LOAD_ORDER_GROUP   : G@\n", "DISPLAY_NAME       : Shown @\n",
        "DEPENDENCIES       : Dep@\n"}},
      {{"query", "state=", "all"}, {"\nSERVICE_NAME: Title\nDISPLAY_NAME: Shown @\n"}},
      {{"query", "Title" + hostile}, {"OpenService FAILED 1060"}},
      {{"frobnicate" + hostile, "Title"}, {"[SC] unknown command 'frobnicate@'\n"}},
  };
  auto with = [](std::string line, const std::string& text) {
    const auto at = line.find('@');
    return at == std::string::npos ? line : line.replace(at, 1, text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    const auto piped = RunSc(c.Args);
    const auto terminal = TestSupport::RunOnTerminal(TestSupport::ScProgram(), c.Args);
    EXPECT_EQ(terminal.ExitCode, piped.ExitCode);
    EXPECT_EQ(terminal.Out.find('\x1b'), std::string::npos) << terminal.Out;
    EXPECT_EQ(terminal.Out.find('\a'), std::string::npos) << terminal.Out;
    for (const auto& line : c.Lines) {
      EXPECT_NE(piped.Out.find(with(line, hostile)), std::string::npos) << piped.Out;
      EXPECT_NE(terminal.Out.find(with(line, escaped)), std::string::npos) << terminal.Out;
    }
  }
}

TEST_F(ServiceManagerTest, AChangedImagePathCountsFromTheNextStart) {
  CreateTestService("Changing");
  StartManager();
  ASSERT_TRUE(StartRunning("Changing"));
  const std::string binPath =
      Quoted(ServicePath()) + " --name Changing --log " + ServiceLog().string() + " from-config";
  ASSERT_EQ(RunSc({"config", "Changing", "binPath=", binPath}).ExitCode, 0);
  EXPECT_FALSE(LogHas("argv[5]=from-config"));
  ASSERT_EQ(RunSc({"stop", "Changing"}).ExitCode, 0);
  ASSERT_TRUE(AwaitServiceStatus("Changing", SERVICE_STOPPED));
  ASSERT_TRUE(StartRunning("Changing"));
  EXPECT_TRUE(LogHas("argv[5]=from-config")) << LogText();
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(ServiceManagerTest, HistoryWithTimeEndsEachLineWithTheTimeOfTheReport) {
  CreateTestService("Timed");
  StartManager();
  const std::int64_t before = NowMs();
  ASSERT_TRUE(StartRunning("Timed"));
  ASSERT_EQ(RunSc({"stop", "Timed"}).ExitCode, 0);
  ASSERT_TRUE(AwaitServiceStatus("Timed", SERVICE_STOPPED));
  const std::int64_t after = NowMs();

  const std::string plain = RunSc({"history", "Timed"}).Out;
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"history", "Timed", "--time"}, {"history", "--time", "timed"}}) {
    SCOPED_TRACE(args[1]);
    auto timed = RunSc(args);
    EXPECT_EQ(timed.ExitCode, 0);
    std::istringstream plainLines(plain), timedLines(timed.Out);
    std::string plainLine, timedLine, previous;
    std::size_t count = 0;
    while (std::getline(plainLines, plainLine)) {
      ASSERT_TRUE(std::getline(timedLines, timedLine)) << timed.Out;
      ++count;
      ASSERT_EQ(timedLine.rfind(plainLine + " TIME=", 0), 0u) << timedLine;
      const std::string time = timedLine.substr(plainLine.size() + 6);
      ASSERT_EQ(time.size(), 24u) << time;
      EXPECT_GE(time, FormatUtcTime(before - 1000)) << time;
      EXPECT_LE(time, FormatUtcTime(after + 1000)) << time;
      EXPECT_GE(time, previous);
      previous = time;
    }
    EXPECT_EQ(count, 5u) << plain;
    EXPECT_FALSE(std::getline(timedLines, timedLine)) << timed.Out;
  }
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"history", "--time"}, {"history", "Timed", "Other"}, {"history", "Timed", "--times"}}) {
    auto result = RunSc(bad);
    EXPECT_EQ(result.ExitCode, 1) << bad.back();
    EXPECT_NE(result.Out.find("USAGE:"), std::string::npos) << result.Out;
  }
}

TEST_F(ServiceManagerTest, TheHistoryKeepsTheNewestReportsAndTheirTimesFitOneReply) {
  CreateTestService("Chatty");
  StartManager();
  ASSERT_TRUE(StartRunning("Chatty"));
  Scm::TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager);
  Scm::TServiceHandle service(OpenServiceA(manager.get(), "Chatty", SERVICE_INTERROGATE | SERVICE_QUERY_STATUS));
  ASSERT_TRUE(service);
  // Each interrogation makes the service report once more.
  for (std::size_t i = 0; i < Scm::MaxHistory; ++i) {
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  }
  std::vector<SERVICE_STATUS_REPORT> reports;
  ASSERT_TRUE(QueryServiceStatusHistory(service.get(), reports)) << GetLastError();
  ASSERT_EQ(reports.size(), Scm::MaxHistory);
  // The three reports of the start have made way for the newest.
  for (const auto& report : reports) {
    EXPECT_EQ(report.Status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_GT(report.ReceivedMs, 0);
  }
  service.reset();
  manager.reset();
  auto timed = RunSc({"history", "Chatty", "--time"});
  EXPECT_EQ(timed.ExitCode, 0);
  EXPECT_EQ(static_cast<std::size_t>(std::count(timed.Out.begin(), timed.Out.end(), '\n')), Scm::MaxHistory);
}

TEST_F(ServiceManagerTest, StartedByHandTheDispatcherFailsAtOnceWith1063) {
  const auto begin = std::chrono::steady_clock::now();
  auto result = TestSupport::Run(ServicePath(), {"--log", ServiceLog().string()}, {}, 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(result.Out + result.Err, "dispatcher failed 1063\n");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_FALSE(LogHas("main [ScmTestSvc]"));
}

// --daemon, as the init script runs it: the command returns once the
// detached manager serves (its output pipes closed, or the run would not
// end), keeps its pid file while it runs, and a refusal to start comes back
// as the command's status and message.
TEST_F(ServiceManagerTest, DaemonReturnsOnceServingAndKeepsItsPidFileWhileItRuns) {
  CreateTestService("AutoSvc", "auto");
  const auto scm = TestSupport::BuiltProgram("tools/vexnor-scm/vexnor-scm");
  const auto pidFile = Work() / "vexnor-scm.pid";
  const auto log = Work() / "vexnor-scm.log";
  auto started = TestSupport::Run(scm, {"--daemon", "--pidfile", pidFile.string(), "--log", log.string()}, {}, 30s);
  ASSERT_EQ(started.ExitCode, 0) << started.Err;
  EXPECT_EQ(started.Out + started.Err, "");
  EXPECT_TRUE(std::filesystem::exists(Root.Path() / "scm.sock"));
  const pid_t pid = std::stoi(ReadFile(pidFile));
  ASSERT_GT(pid, 1);
  // A failed check below must not leave the manager running: while its pid
  // file is there, the pid is still the manager's.
  struct TStopAtEnd {
    pid_t Pid;
    std::filesystem::path PidFile;
    ~TStopAtEnd() {
      if (std::filesystem::exists(PidFile)) ::kill(Pid, SIGKILL);
    }
  } stopAtEnd{pid, pidFile};
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(AwaitServiceStatus("AutoSvc", SERVICE_RUNNING)) << ReadFile(log);

  auto second = TestSupport::Run(scm, {"--daemon", "--pidfile", (Work() / "other.pid").string()}, {}, 30s);
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_EQ(second.Err, "vexnor-scm: another service control manager is running in '" + Root.Path().string() + "'\n");
  EXPECT_FALSE(std::filesystem::exists(Work() / "other.pid"));
  for (std::vector<std::string> bad : {std::vector<std::string>{"--pidfile", "x"},
                                       {"--log", "x"},
                                       {"--daemon", "--ready-fd", "1"},
                                       {"--daemon", "--pidfile", ""}}) {
    SCOPED_TRACE(bad[0] + " " + bad[1]);
    EXPECT_EQ(TestSupport::Run(scm, bad).ExitCode, 2);
  }
  // Times are plain decimal seconds and descriptors plain decimal numbers,
  // whatever the locale: no blanks, signs, hex or comma.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--start-timeout", " 5"},
                                       {"--start-timeout", "+5"},
                                       {"--start-timeout", "-0"},
                                       {"--control-timeout", "0x10"},
                                       {"--control-timeout", "0,5"},
                                       {"--shutdown-timeout", "86401"},
                                       {"--shutdown-timeout", "nan"},
                                       {"--ready-fd", "+3"},
                                       {"--ready-fd", " 3"},
                                       {"--ready-fd", "-0"},
                                       {"--ready-fd", "65536"},
                                       {"--ready-fd", "0x3"}}) {
    SCOPED_TRACE(bad[0] + " '" + bad[1] + "'");
    const auto refused = TestSupport::Run(scm, bad);
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Err, "vexnor-scm: bad value '" + bad[1] + "' for " + bad[0] + "\n");
  }

  // The manager is no child of ours; once it has ended, its files show it.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(TestSupport::WaitForEnd(pid, 30s)) << ReadFile(log);
  EXPECT_FALSE(std::filesystem::exists(pidFile)) << ReadFile(log);
  EXPECT_FALSE(std::filesystem::exists(Root.Path() / "scm.sock"));
  EXPECT_TRUE(LogHas("control 5")) << LogText();
  // In a file of its own, each of the manager's lines begins with its UTC time.
  const std::regex stamped(
      "(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z "
      "vexnor-scm: shutting down [(]SIGTERM[)]\n");
  EXPECT_TRUE(std::regex_search(ReadFile(log), stamped)) << ReadFile(log);
}

TEST_F(ServiceManagerTest, AutomaticServicesStartAtBootAndGetShutdownOnSigterm) {
  CreateTestService("AutoSvc", "auto");
  CreateTestService("ManualSvc", "demand");
  StartManager();
  ASSERT_TRUE(AwaitServiceStatus("AutoSvc", SERVICE_RUNNING)) << Manager->Log();
  EXPECT_EQ(StateOf("ManualSvc"), static_cast<DWORD>(SERVICE_STOPPED));
  // Started before the manager said it was ready, the service must not have
  // inherited the readiness pipe.
  SERVICE_STATUS_PROCESS status{};
  ASSERT_TRUE(Query("AutoSvc", status));
  const auto fds = std::filesystem::path("/proc") / std::to_string(status.dwProcessId) / "fd";
  ASSERT_NE(Manager->ReadyPipe(), 0u);
  const std::string readyPipe = "pipe:[" + std::to_string(Manager->ReadyPipe()) + "]";
  for (const auto& fd : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec).string(), readyPipe) << fd.path();
  }

  EXPECT_EQ(Manager->Stop(SIGTERM), 0);
  EXPECT_TRUE(LogHas("control 5")) << LogText();
  EXPECT_TRUE(LogHas("dispatcher-returned")) << LogText();
  EXPECT_FALSE(std::filesystem::exists(Root.Path() / "scm.sock"));
  EXPECT_EQ(Manager->Log().find("killing"), std::string::npos) << Manager->Log();
  Manager.reset();
}

TEST_F(ServiceManagerTest, ShutdownKillsWhatDoesNotStopInTime) {
  CreateTestService("Hanging", "auto", "--hang-on-shutdown");
  CreateTestService("Deaf", "auto", AcceptOption(SERVICE_ACCEPT_STOP));
  StartManager({"--shutdown-timeout", "1"});
  ASSERT_TRUE(AwaitServiceStatus("Hanging", SERVICE_RUNNING));
  ASSERT_TRUE(AwaitServiceStatus("Deaf", SERVICE_RUNNING));
  SERVICE_STATUS_PROCESS hanging, deaf;
  ASSERT_TRUE(Query("Hanging", hanging));
  ASSERT_TRUE(Query("Deaf", deaf));

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(Manager->Stop(SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);
  std::string log = Manager->Log();
  EXPECT_NE(log.find("sending shutdown to 'Hanging'"), std::string::npos) << log;
  EXPECT_EQ(log.find("sending shutdown to 'Deaf'"), std::string::npos) << log;
  EXPECT_NE(::kill(static_cast<pid_t>(hanging.dwProcessId), 0), 0);
  EXPECT_NE(::kill(static_cast<pid_t>(deaf.dwProcessId), 0), 0);
  Manager.reset();
}

TEST_F(ServiceManagerTest, AProcessThatDiesIsShownStoppedWith1067) {
  CreateTestService("Victim");
  StartManager();
  ASSERT_TRUE(StartRunning("Victim"));
  SERVICE_STATUS_PROCESS status;
  ASSERT_TRUE(Query("Victim", status));
  ASSERT_GT(status.dwProcessId, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL), 0);

  ASSERT_TRUE(AwaitServiceStatus("Victim", SERVICE_STOPPED));
  auto query = RunSc({"query", "Victim"});
  EXPECT_NE(query.Out.find("        STATE              : 1  STOPPED\n"), std::string::npos) << query.Out;
  EXPECT_NE(query.Out.find("        WIN32_EXIT_CODE    : 1067  (0x42b)\n"), std::string::npos) << query.Out;
  // The manager goes on serving: the service starts again.
  ASSERT_TRUE(StartRunning("Victim"));
}

TEST_F(ServiceManagerTest, DeleteWhileRunningMarksItAndTheManagerDeletesItAtTheStop) {
  CreateTestService("Doomed");
  StartManager();
  ASSERT_TRUE(StartRunning("Doomed"));
  EXPECT_EQ(RunSc({"delete", "Doomed"}).Out, "[SC] DeleteService SUCCESS\n");
  EXPECT_EQ(RunSc({"delete", "Doomed"}).Out,
            Failure("DeleteService", 1072, "The service has been marked for deletion."));
  EXPECT_EQ(RunSc({"create", "Doomed", "binPath=", "/bin/true"}).Out,
            Failure("CreateService", 1072, "The service has been marked for deletion."));
  EXPECT_EQ(RunSc({"config", "Doomed", "start=", "auto"}).Out,
            Failure("ChangeServiceConfig", 1072, "The service has been marked for deletion."));
  EXPECT_EQ(StateOf("Doomed"), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_EQ(RunSc({"stop", "Doomed"}).ExitCode, 0);
  // The stopped report deletes it before the wait is answered.
  ASSERT_TRUE(AwaitServiceStatus("Doomed", SERVICE_STOPPED));
  EXPECT_EQ(RunSc({"qc", "Doomed"}).ExitCode, 1) << Manager->Log();
}

TEST_F(ServiceManagerTest, TheImagePathRunsWithoutAShell) {
  const auto folder = Work() / "a folder";
  std::filesystem::create_directories(folder);
  const auto program = folder / "svc";
  std::filesystem::copy_file(ServicePath(), program);
  std::string binPath = Quoted(program.string()) + " --name Spaced --log " + Quoted(ServiceLog().string()) +
                        " ;touch$IFS" + (Work() / "pwned").string() + " $(id) `id` \"a b\" |x";
  ASSERT_EQ(RunSc({"create", "Spaced", "binPath=", binPath}).ExitCode, 0);
  StartManager();
  auto started = RunSc({"start", "Spaced"});
  ASSERT_EQ(started.ExitCode, 0) << started.Out << Manager->Log();
  ASSERT_TRUE(AwaitServiceStatus("Spaced", SERVICE_RUNNING));
  std::string log = LogText();
  EXPECT_NE(log.find("argv[0]=" + program.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("argv[5]=;touch$IFS" + (Work() / "pwned").string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("argv[6]=$(id)\nargv[7]=`id`\nargv[8]=a b\nargv[9]=|x\n"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(Work() / "pwned"));
}

TEST_F(ServiceManagerTest, StartFailuresGiveWindowsErrors) {
  ASSERT_EQ(RunSc({"create", "Missing", "binPath=", (Work() / "no-such-program").string()}).ExitCode, 0);
  ASSERT_EQ(RunSc({"create", "Disabled", "binPath=", "/bin/true", "start=", "disabled"}).ExitCode, 0);
  ASSERT_EQ(RunSc({"create", "Account", "binPath=", ServicePath(), "obj=", ".\\alice"}).ExitCode, 0);
  CreateTestService("Slow", "demand", "--delay-dispatch 5000");
  ASSERT_EQ(RunSc({"create", "WrongName", "binPath=", ServicePath() + " --name Other"}).ExitCode, 0);
  ASSERT_EQ(RunSc({"create", "NotAService", "binPath=", "/bin/true"}).ExitCode, 0);
  StartManager({"--start-timeout", "1"});

  EXPECT_EQ(RunSc({"start", "Missing"}).Out, Failure("StartService", 2, "The file could not be found."));
  EXPECT_EQ(RunSc({"start", "Disabled"}).Out,
            Failure("StartService", 1058, "The service is disabled, or no device is enabled for it."));
  EXPECT_EQ(RunSc({"start", "Account"}).Out,
            Failure("StartService", 1057, "The account name is not valid or does not exist."));
  EXPECT_EQ(RunSc({"start", "Slow"}).Out,
            Failure("StartService", 1053, "The service did not answer the start or control request in time."));
  EXPECT_EQ(RunSc({"start", "WrongName"}).Out,
            Failure("StartService", 1083, "The program of the service does not provide the service."));
  EXPECT_EQ(RunSc({"start", "NotAService"}).Out, Failure("StartService", 1067, "The process ended unexpectedly."));
  EXPECT_EQ(StateOf("Slow"), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceManagerTest, OtherUsersAndGarbageAreRefusedWithoutHarm) {
  CreateTestService("Guarded");
  StartManager();
  // Open the way to the socket, as a careless administrator might.
  ::chmod(Work().c_str(), 0711);
  ::chmod(Root.Path().c_str(), 0711);
  ::chmod((Root.Path() / "scm.sock").c_str(), 0666);
  // The client refuses a socket others may write; the manager, past that, refuses the peer.
  EXPECT_EQ(TestSupport::RunAsNobody(ProbePath(), {"query", "Guarded"}).Out, "refused\n");
  EXPECT_EQ(TestSupport::Run(ProbePath(), {"query", "Guarded"}).Out, "refused\n");
  EXPECT_EQ(TestSupport::RunAsNobody(ProbePath(), {"raw-query", "Guarded"}).Out, "refused\n");
  EXPECT_NE(Manager->Log().find("refused a client of user 65534"), std::string::npos) << Manager->Log();
  ::chmod((Root.Path() / "scm.sock").c_str(), 0600);

  auto garbage = TestSupport::Run(ProbePath(), {"garbage"});
  EXPECT_EQ(garbage.Out, "sent 9, then closed\noversized: closed\n");
  std::string stopped = "error 0 state ";
  stopped += std::to_string(SERVICE_STOPPED);
  EXPECT_EQ(TestSupport::Run(ProbePath(), {"query", "Guarded"}).Out, stopped + "\n");
  EXPECT_EQ(RunSc({"start", "Guarded"}).ExitCode, 0);
}

// A request frame as a client sends it: its type, the service's name, then `more`.
std::string RequestFrame(Scm::TMessageType type, const std::string& name,
                         const std::function<void(Scm::TMessageWriter&)>& more = {}) {
  Scm::TMessageWriter request(type);
  request.Add(name);
  if (more) more(request);
  return request.Frame();
}

std::string QueryFrame(const std::string& name) { return RequestFrame(Scm::TMessageType::QueryRequest, name); }

std::string StartFrame(const std::string& name) {
  return RequestFrame(Scm::TMessageType::StartRequest, name, [](Scm::TMessageWriter& w) { w.Add(DWORD{0}); });
}

struct TAnswer {
  DWORD Error = 0;
  DWORD State = 0;
};

// The next answer on a raw connection; none when it does not come by `deadline`.
std::optional<TAnswer> ReadAnswer(int fd, Scm::TClock::time_point deadline) {
  std::string payload;
  if (Scm::ReadFrame(fd, payload, deadline) != Scm::TReadResult::Ok) return std::nullopt;
  Scm::TMessageReader reader(std::move(payload));
  Scm::TMessageType type{};
  TAnswer answer;
  SERVICE_STATUS status{};
  if (!reader.Type(type) || type != Scm::TMessageType::Reply || !reader.Get(answer.Error) || !reader.Get(status))
    return std::nullopt;
  answer.State = status.dwCurrentState;
  return answer;
}

// What the manager answers a query of `name` through the library's call.
std::optional<DWORD> CallQuery(const std::string& name) {
  Scm::TMessageWriter request(Scm::TMessageType::QueryRequest);
  request.Add(name);
  Scm::TReply reply;
  if (Scm::CallManager(request, reply, 10s) != Scm::TCallResult::Ok) return std::nullopt;
  return reply.Error;
}

TEST_F(ServiceManagerTest, TenThousandRequestsSentAheadAreAnsweredInOrderAndTheManagerLives) {
  CreateTestService("Pipelined");
  StartManager();
  ASSERT_TRUE(StartRunning("Pipelined"));
  // Three requests whose answers differ, over and over: the answers show the order.
  struct TStep {
    std::string Frame;
    DWORD Error;
    DWORD State;
  };
  const std::vector<TStep> cycle = {
      {QueryFrame("Pipelined"), ERROR_SUCCESS, SERVICE_RUNNING},
      {RequestFrame(Scm::TMessageType::ControlRequest, "Absent",
                    [](Scm::TMessageWriter& w) { w.Add(DWORD{SERVICE_CONTROL_INTERROGATE}); }),
       ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED},
      {QueryFrame("Absent"), ERROR_SUCCESS, SERVICE_STOPPED},
  };
  constexpr std::size_t Requests = 10000;
  std::string ahead;
  for (std::size_t i = 0; i < Requests; ++i) ahead += cycle[i % cycle.size()].Frame;

  Platform::TUniqueFd socket = ConnectToManager();
  ASSERT_TRUE(socket);
  bool sent = false;
  std::thread writer([&] { sent = Scm::WriteFrame(socket.Get(), ahead); });
  std::size_t answered = 0;
  const auto deadline = Scm::TClock::now() + 60s;
  for (; answered < Requests; ++answered) {
    auto answer = ReadAnswer(socket.Get(), deadline);
    if (!answer) break;
    const TStep& expected = cycle[answered % cycle.size()];
    if (answer->Error != expected.Error || answer->State != expected.State) {
      ADD_FAILURE() << "answer " << answered << ": error " << answer->Error << " state " << answer->State;
      break;
    }
  }
  // Whatever went wrong, the writer is not left blocked.
  ::shutdown(socket.Get(), SHUT_RDWR);
  writer.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(answered, Requests) << Manager->Log();
  EXPECT_EQ(::kill(Manager->Pid(), 0), 0);
  EXPECT_EQ(StateOf("Pipelined"), static_cast<DWORD>(SERVICE_RUNNING)) << Manager->Log();
}

TEST_F(ServiceManagerTest, AClientThatReadsNoAnswersIsReadNoFurtherAndLosesNone) {
  StartManager();
  Platform::TUniqueFd flooder = ConnectToManager();
  ASSERT_TRUE(flooder);
  const std::string frame = QueryFrame("Absent");
  std::string burst;
  for (int i = 0; i < 512; ++i) burst += frame;
  // Requests go out until the manager takes no more of them: the socket stays
  // full for a while although the manager is idle.
  constexpr std::size_t Cap = 64 << 20;
  std::size_t sentBytes = 0;
  bool heldBack = false;
  while (sentBytes < Cap && !heldBack) {
    std::size_t offset = sentBytes % burst.size();
    ssize_t n = ::send(flooder.Get(), burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sentBytes += static_cast<std::size_t>(n);
      continue;
    }
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
    pollfd writable{flooder.Get(), POLLOUT, 0};
    heldBack = ::poll(&writable, 1, 500) == 0;
  }
  ASSERT_TRUE(heldBack) << "the manager read " << sentBytes << " bytes of requests whose answers nobody read";

  // Another client is served meanwhile.
  EXPECT_EQ(CallQuery("Absent"), std::optional<DWORD>(ERROR_SUCCESS));

  // Once the flooder reads, each request it sent is answered, the partly sent
  // last one too once its rest goes out.
  const std::size_t rest = (frame.size() - sentBytes % frame.size()) % frame.size();
  const std::size_t requests = (sentBytes + rest) / frame.size();
  bool restSent = true;
  std::thread finisher(
      [&] { restSent = rest == 0 || Scm::WriteFrame(flooder.Get(), frame.substr(frame.size() - rest)); });
  std::size_t answered = 0;
  const auto deadline = Scm::TClock::now() + 30s;
  for (; answered < requests; ++answered) {
    auto answer = ReadAnswer(flooder.Get(), deadline);
    if (!answer || answer->Error != ERROR_SUCCESS || answer->State != SERVICE_STOPPED) break;
  }
  ::shutdown(flooder.Get(), SHUT_RDWR);
  finisher.join();
  EXPECT_TRUE(restSent);
  EXPECT_EQ(answered, requests) << Manager->Log();
}

TEST_F(ServiceManagerTest, ARequestSentWholeBeforeTheClientHangsUpIsCarriedOut) {
  constexpr int Services = 20;
  auto name = [](int i) { return "HangUp" + std::to_string(i); };
  for (int i = 0; i < Services; ++i) CreateTestService(name(i));
  StartManager();
  for (int i = 0; i < Services; ++i) {
    Platform::TUniqueFd socket = ConnectToManager();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(Scm::WriteFrame(socket.Get(), StartFrame(name(i))));
  }
  // A client that ends only its sending side still gets its answer.
  {
    Platform::TUniqueFd socket = ConnectToManager();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(Scm::WriteFrame(socket.Get(), QueryFrame(name(0))));
    ASSERT_EQ(::shutdown(socket.Get(), SHUT_WR), 0);
    auto answer = ReadAnswer(socket.Get(), Scm::TClock::now() + 10s);
    ASSERT_TRUE(answer) << Manager->Log();
    EXPECT_EQ(answer->Error, ERROR_SUCCESS);
  }
  for (int i = 0; i < Services; ++i) {
    SCOPED_TRACE(name(i));
    EXPECT_TRUE(AwaitServiceStatus(name(i), SERVICE_RUNNING));
  }
}

TEST_F(ServiceManagerTest, WhenEveryConnectionIsTakenANewClientIsAnsweredBusy) {
  CreateTestService("Waiting");
  StartManager();
  // The manager serves 128 clients at once; each of these has been answered once.
  std::vector<Platform::TUniqueFd> held;
  for (int i = 0; i < 128; ++i) {
    Platform::TUniqueFd socket = ConnectToManager();
    ASSERT_TRUE(socket);
    ASSERT_TRUE(Scm::WriteFrame(socket.Get(), QueryFrame("Absent")));
    auto answer = ReadAnswer(socket.Get(), Scm::TClock::now() + 10s);
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->Error, ERROR_SUCCESS);
    held.push_back(std::move(socket));
  }
  // Refused clients are answered, then the manager waits a while for their end...
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    Platform::TUniqueFd socket = ConnectToManager();
    ASSERT_TRUE(socket);
    auto answer = ReadAnswer(socket.Get(), Scm::TClock::now() + 10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Error, ERROR_BUSY);
    held.push_back(std::move(socket));
  }
  // ...and past as many of them, answers and closes at once: the call reads the answer all the same.
  EXPECT_EQ(CallQuery("Absent"), std::optional<DWORD>(ERROR_BUSY));
  EXPECT_EQ(RunSc({"query", "Waiting"}).Out,
            Failure("QueryServiceStatus", 170, "The service control manager has no free connection; try again later."));

  // A slot freed is a slot taken. The manager's noticing of the hang-up
  // shows a client nothing to wait on.
  held.erase(held.begin());
  EXPECT_TRUE(WaitFor([] { return CallQuery("Absent") == std::optional<DWORD>(ERROR_SUCCESS); })) << Manager->Log();
}

// The manager runs whatever the service database names, as root: it does not
// start, and leaves everything as it found it, on a root, store, lock or
// socket that another user could have put there or could change. A FIFO is
// refused at once, not waited on with the stop signals blocked.
TEST_F(ServiceManagerTest, RefusesToStartOnARootOrFileThatIsNotSafe) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  const fs::path root = Root.Path();
  const fs::path planted = Work() / "planted";
  auto made = [&](const fs::path& file) {
    fs::create_directories(root);
    return file;
  };
  auto withStore = [&] {
    CreateTestService("Kept", "auto");
    return root / "registry.db";
  };
  const struct {
    const char* Name;
    std::function<void()> Make;
    std::string Fault;
  } cases[] = {
      {"a root anyone may write",
       [&] {
         fs::create_directories(root);
         ::chmod(root.c_str(), 0777);
       },
       "The platform root '" + root.string() + "' is writable by group or others (mode 0777)"},
      {"a root of another user",
       [&] {
         fs::create_directories(root);
         ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
       },
       "The platform root '" + root.string() + "' is owned by user 65534, not by root"},
      {"a service database of another user", [&] { ASSERT_EQ(::chown(withStore().c_str(), 65534, 65534), 0); },
       "The file '" + root.string() + "/registry.db' is owned by user 65534, not by root"},
      {"a service database anyone may write", [&] { ::chmod(withStore().c_str(), 0646); },
       "The file '" + root.string() + "/registry.db' is writable by group or others (mode 0646)"},
      {"a service database that links elsewhere", [&] { fs::create_symlink(planted, made(root / "registry.db")); },
       "The file '" + root.string() + "/registry.db' is a symbolic link, not a regular file"},
      {"a FIFO as the service database", [&] { ASSERT_EQ(::mkfifo(made(root / "registry.db").c_str(), 0600), 0); },
       "The file '" + root.string() + "/registry.db' is a FIFO, not a regular file"},
      {"an event log WAL that links elsewhere", [&] { fs::create_symlink(planted, made(root / "eventlog.db-wal")); },
       "The file '" + root.string() + "/eventlog.db-wal' is a symbolic link, not a regular file"},
      {"a lock that links elsewhere", [&] { fs::create_symlink(planted, made(root / "scm.lock")); },
       "The file '" + root.string() + "/scm.lock' is a symbolic link, not a regular file"},
      {"a FIFO as the lock", [&] { ASSERT_EQ(::mkfifo(made(root / "scm.lock").c_str(), 0600), 0); },
       "The file '" + root.string() + "/scm.lock' is a FIFO, not a regular file"},
      {"a lock of another user",
       [&] {
         std::ofstream(made(root / "scm.lock")) << "";
         ASSERT_EQ(::chown((root / "scm.lock").c_str(), 65534, 65534), 0);
       },
       "The file '" + root.string() + "/scm.lock' is owned by user 65534, not by root"},
      {"a regular file as the socket", [&] { std::ofstream(made(root / "scm.sock")) << "kept"; },
       "The socket '" + root.string() + "/scm.sock' is a regular file, not a socket"},
      {"a socket that links elsewhere", [&] { fs::create_symlink(Work() / "other.sock", made(root / "scm.sock")); },
       "The socket '" + root.string() + "/scm.sock' is a symbolic link, not a socket"},
  };
  const auto manager = TestSupport::BuiltProgram("tools/vexnor-scm/vexnor-scm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    auto before = fs::symlink_status(root / "scm.sock").type();
    auto run = TestSupport::Run(manager, {}, {}, 10s);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "vexnor-scm: " + c.Fault + "\n");
    EXPECT_EQ(fs::symlink_status(root / "scm.sock").type(), before);
    EXPECT_FALSE(fs::exists(planted));
    EXPECT_EQ(ReadFile(ServiceLog()), "");  // nothing was started
    fs::remove_all(Work());
    fs::create_directories(Work());
    ::chmod(Work().c_str(), 0700);
  }
}

TEST_F(ServiceManagerTest, OnlyOneManagerRunsPerRootAndAStaleSocketIsReplaced) {
  StartManager();
  auto second = TestSupport::Run(TestSupport::BuiltProgram("tools/vexnor-scm/vexnor-scm"), {}, {}, 10s);
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_NE(second.Err.find("another service control manager is running"), std::string::npos) << second.Err;
  EXPECT_TRUE(std::filesystem::exists(Root.Path() / "scm.sock"));
  EXPECT_EQ(Manager->Stop(SIGTERM), 0);
  Manager.reset();

  // A socket left by a manager that was killed: nobody answers, so it goes.
  auto killed = std::make_unique<TestSupport::TManagerProcess>();
  ASSERT_TRUE(killed->Ready());
  killed->Stop(SIGKILL, 10s);
  ASSERT_TRUE(std::filesystem::exists(Root.Path() / "scm.sock"));
  StartManager();
  CreateTestService("AfterStale");
  EXPECT_EQ(RunSc({"start", "AfterStale"}).ExitCode, 0);
}

// A wait request as a client sends it: at least `reports` reports and the
// status `state` (0: any), for at most `waitMs`.
std::string WaitFrame(const std::string& name, DWORD reports, DWORD state, DWORD waitMs) {
  return RequestFrame(Scm::TMessageType::WaitRequest, name,
                      [&](Scm::TMessageWriter& w) { w.Add(reports).Add(state).Add(waitMs); });
}

// A client that has sent a wait request (WaitFrame) and waits for its
// answer; none when the manager does not take it.
Platform::TUniqueFd WaitingClient(const std::string& name, DWORD reports, DWORD state, DWORD waitMs) {
  Platform::TUniqueFd socket = ConnectToManager();
  if (!socket || !Scm::WriteFrame(socket.Get(), WaitFrame(name, reports, state, waitMs))) return {};
  return socket;
}

// Whether an answer waits on `fd` now.
bool AnswerWaiting(int fd) {
  pollfd readable{fd, POLLIN, 0};
  return ::poll(&readable, 1, 0) == 1;
}

TEST_F(ServiceManagerTest, AWaitIsParkedWhileOthersAreServedAndAnsweredAtTheReportItAwaits) {
  ASSERT_NO_FATAL_FAILURE(StartWithRunningService("Awaited"));

  // A wait for a state the service is not in is held; the manager serves
  // everyone else meanwhile.
  Platform::TUniqueFd waiter = WaitingClient("Awaited", 0, SERVICE_PAUSED, 30000);
  ASSERT_TRUE(waiter);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CallQuery("Awaited"), std::optional<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(RunSc({"query", "Awaited"}).Out.find("STATE              : 4  RUNNING"), std::string::npos);
  EXPECT_FALSE(AnswerWaiting(waiter.Get()));
  ASSERT_EQ(RunSc({"pause", "Awaited"}).ExitCode, 0);
  auto paused = ReadAnswer(waiter.Get(), Scm::TClock::now() + 20s);
  ASSERT_TRUE(paused) << Manager->Log();
  EXPECT_EQ(paused->Error, ERROR_SUCCESS);
  EXPECT_EQ(paused->State, static_cast<DWORD>(SERVICE_PAUSED));

  // A wait for the next report is answered by it, with the history.
  Scm::TReply now;
  ASSERT_EQ(Scm::AwaitStatus("Awaited", {}, 0ms, now), Scm::TCallResult::Ok);
  ASSERT_EQ(now.Error, ERROR_SUCCESS);
  const auto seen = static_cast<DWORD>(now.History.size());
  Scm::TReply next;
  Scm::TCallResult nextResult = Scm::TCallResult::Broken;
  std::thread nextWaiter([&] { nextResult = Scm::AwaitStatus("awaited", {seen + 1, 0}, 30s, next); });
  EXPECT_EQ(RunSc({"interrogate", "Awaited"}).ExitCode, 0);
  nextWaiter.join();
  ASSERT_EQ(nextResult, Scm::TCallResult::Ok);
  EXPECT_EQ(next.Error, ERROR_SUCCESS);
  ASSERT_EQ(next.History.size(), seen + 1);
  EXPECT_EQ(next.History.back().dwCurrentState, static_cast<DWORD>(SERVICE_PAUSED));
  EXPECT_EQ(next.HistoryTimesMs.size(), next.History.size());
}

TEST_F(ServiceManagerTest, AWaitEndsAtItsDeadlineWhichTheManagerBounds) {
  ASSERT_NO_FATAL_FAILURE(StartWithRunningService("Bounded", {"--wait-limit", "0.5"}));
  const DWORD unset = 0;
  const struct {
    const char* Name;
    DWORD Reports;
    DWORD State;
    DWORD WaitMs;
    DWORD Error;
    DWORD Answered;  // the state the answer shows
  } cases[] = {
      {"met at once, no time given", 0, SERVICE_RUNNING, 0, ERROR_SUCCESS, SERVICE_RUNNING},
      {"not met, no time given", 0, SERVICE_PAUSED, 0, ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_RUNNING},
      {"not met in a short time", 0, SERVICE_PAUSED, 100, ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_RUNNING},
      {"more reports than are kept, for ever", 0xFFFFFFFF, unset, 0xFFFFFFFF, ERROR_SERVICE_REQUEST_TIMEOUT,
       SERVICE_RUNNING},
      {"a state that is none, for ever", 0, 99, 0xFFFFFFFF, ERROR_INVALID_PARAMETER, SERVICE_STOPPED},
      {"a service nobody knows is stopped", 0, SERVICE_STOPPED, 0xFFFFFFFF, ERROR_SUCCESS, SERVICE_STOPPED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = c.State == SERVICE_STOPPED ? "Unknown" : "Bounded";
    Platform::TUniqueFd socket = WaitingClient(name, c.Reports, c.State, c.WaitMs);
    ASSERT_TRUE(socket);
    // Whatever the client asked for, the answer comes within the limit.
    auto answer = ReadAnswer(socket.Get(), Scm::TClock::now() + 20s);
    ASSERT_TRUE(answer) << Manager->Log();
    EXPECT_EQ(answer->Error, c.Error);
    EXPECT_EQ(answer->State, c.Answered);
  }
  // A wait request cut short is malformed: the client is dropped.
  Platform::TUniqueFd cut = ConnectToManager();
  ASSERT_TRUE(cut);
  ASSERT_TRUE(Scm::WriteFrame(cut.Get(), RequestFrame(Scm::TMessageType::WaitRequest, "Bounded",
                                                      [](Scm::TMessageWriter& w) { w.Add(DWORD{1}); })));
  std::string payload;
  EXPECT_EQ(Scm::ReadFrame(cut.Get(), payload, Scm::TClock::now() + 20s), Scm::TReadResult::Closed);
  EXPECT_EQ(StateOf("Bounded"), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceManagerTest, AWaiterThatHangsUpGivesBackItsConnectionAndAHalfClosedOneIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartWithRunningService("Left"));
  // More waiters than the manager has connections each hang up while waiting:
  // none of them keeps its connection until its deadline. (A query answered
  // on a connection made later shows that the wait was taken.)
  for (int i = 0; i < 200; ++i) {
    Platform::TUniqueFd socket = WaitingClient("Left", 0, SERVICE_PAUSED, 60000);
    ASSERT_TRUE(socket) << i;
    ASSERT_EQ(CallQuery("Left"), std::optional<DWORD>(ERROR_SUCCESS)) << i << "\n" << Manager->Log();
  }
  EXPECT_EQ(CallQuery("Left"), std::optional<DWORD>(ERROR_SUCCESS)) << Manager->Log();
  // One that only ends its sending side still reads its answer.
  Platform::TUniqueFd halfClosed = WaitingClient("Left", 0, SERVICE_PAUSED, 30000);
  ASSERT_TRUE(halfClosed);
  ASSERT_EQ(::shutdown(halfClosed.Get(), SHUT_WR), 0);
  ASSERT_EQ(RunSc({"pause", "Left"}).ExitCode, 0);
  auto answer = ReadAnswer(halfClosed.Get(), Scm::TClock::now() + 20s);
  ASSERT_TRUE(answer) << Manager->Log();
  EXPECT_EQ(answer->Error, ERROR_SUCCESS);
  EXPECT_EQ(answer->State, static_cast<DWORD>(SERVICE_PAUSED));
}

TEST_F(ServiceManagerTest, AWaitStillHeldAtTheShutdownIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartWithRunningService("Kept"));
  Platform::TUniqueFd waiter = WaitingClient("Kept", 0, SERVICE_PAUSED, 60000);
  ASSERT_TRUE(waiter);
  // The query answered after it shows the wait was taken before the signal.
  EXPECT_EQ(CallQuery("Kept"), std::optional<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Manager->Stop(SIGTERM), 0);
  auto answer = ReadAnswer(waiter.Get(), Scm::TClock::now() + 20s);
  ASSERT_TRUE(answer) << Manager->Log();
  EXPECT_EQ(answer->Error, ERROR_SHUTDOWN_IN_PROGRESS);
  Manager.reset();
}

TEST_F(ServiceManagerTest, TheWaitVerbPrintsTheStatusOnceReachedAndFailsPastItsTime) {
  ASSERT_NO_FATAL_FAILURE(StartWithRunningService("Verb"));
  auto running = RunSc({"wait", "verb", "running"});
  EXPECT_EQ(running.ExitCode, 0);
  EXPECT_EQ(running.Out.rfind("\nSERVICE_NAME: verb\n        TYPE               : 10  WIN32_OWN_PROCESS\n"
                              "        STATE              : 4  RUNNING\n",
                              0),
            0u)
      << running.Out;
  EXPECT_EQ(RunSc({"wait", "Verb", "PAUSED", "0"}).Out,
            Failure("WaitServiceState", 1053, "The service did not answer the start or control request in time."));
  // Answered when the state comes (past its time it would fail).
  TestSupport::TRunResult paused;
  std::thread waiter([&] { paused = RunSc({"wait", "Verb", "PAUSED", "60"}); });
  EXPECT_EQ(RunSc({"pause", "Verb"}).ExitCode, 0);
  waiter.join();
  EXPECT_EQ(paused.ExitCode, 0) << paused.Out;
  EXPECT_NE(paused.Out.find("STATE              : 7  PAUSED\n"), std::string::npos) << paused.Out;
  EXPECT_EQ(RunSc({"wait", "Nothing", "RUNNING"}).Out,
            Failure("OpenService", 1060, "The service does not exist as an installed service."));
  for (const auto& bad : std::vector<std::vector<std::string>>{{"wait", "Verb"},
                                                               {"wait", "Verb", "SLEEPING"},
                                                               {"wait", "Verb", "RUNNING", "61"},
                                                               {"wait", "Verb", "RUNNING", "-1"},
                                                               {"wait", "Verb", "RUNNING", "1", "2"}}) {
    SCOPED_TRACE(bad.back());
    auto result = RunSc(bad);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Out.find("USAGE:"), std::string::npos) << result.Out;
  }
}

// The relative root of the cases below, a folder beside the fixture's root:
// a name that is nowhere at /, should a program resolve it there.
constexpr const char* RelativeRoot = "vexnor-relative-root";

// A relative root is made absolute by each program as it starts; the
// manager names it so to the services it starts in /, where the relative
// name would be another folder, and they use the manager's store.
TEST_F(ServiceManagerTest, ARelativeRootReachesTheServicesAsTheManagersOwn) {
  const std::filesystem::path before = std::filesystem::current_path();
  Platform::TScopeGuard back([&] { std::filesystem::current_path(before); });
  std::filesystem::current_path(Work());
  ASSERT_EQ(::setenv("VEXNOR_ROOT", RelativeRoot, 1), 0);
  CreateTestService("Relative");
  StartManager();
  auto started = RunSc({"start", "Relative"});
  ASSERT_EQ(started.ExitCode, 0) << started.Out;
  ASSERT_TRUE(AwaitServiceStatus("Relative", SERVICE_RUNNING)) << Manager->Log();
  const std::string pidField = "PID                : ";
  auto at = started.Out.find(pidField);
  ASSERT_NE(at, std::string::npos) << started.Out;
  const std::string pid = std::to_string(std::stol(started.Out.substr(at + pidField.size())));

  std::string environment = TestSupport::ReadFile("/proc/" + pid + "/environ");
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  EXPECT_NE(("\n" + environment).find("\nVEXNOR_ROOT=" + (Work() / RelativeRoot).string() + "\n"), std::string::npos)
      << environment;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + pid + "/cwd"), "/");
  EXPECT_TRUE(std::filesystem::exists(Work() / RelativeRoot / "registry.db"));
}

// Detached, the manager moves to / before it opens its root: a relative root
// was made absolute as it started, so it serves the folder it was started in.
TEST_F(ServiceManagerTest, ADaemonOnARelativeRootServesTheFolderItWasStartedFor) {
  const std::filesystem::path before = std::filesystem::current_path();
  Platform::TScopeGuard back([&] { std::filesystem::current_path(before); });
  std::filesystem::current_path(Work());
  ASSERT_EQ(::setenv("VEXNOR_ROOT", RelativeRoot, 1), 0);
  CreateTestService("AutoSvc", "auto");
  const auto pidFile = Work() / "vexnor-scm.pid";
  auto started =
      TestSupport::Run(TestSupport::BuiltProgram("tools/vexnor-scm/vexnor-scm"),
                       {"--daemon", "--pidfile", pidFile.string(), "--log", (Work() / "log").string()}, {}, 30s);
  ASSERT_EQ(started.ExitCode, 0) << started.Err;
  const pid_t pid = std::stoi(TestSupport::ReadFile(pidFile));
  Platform::TScopeGuard stop([&] {
    if (std::filesystem::exists(pidFile)) ::kill(pid, SIGKILL);
  });
  EXPECT_TRUE(std::filesystem::exists(Work() / RelativeRoot / "scm.sock"));
  EXPECT_TRUE(AwaitServiceStatus("AutoSvc", SERVICE_RUNNING)) << TestSupport::ReadFile(Work() / "log");
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(TestSupport::WaitForEnd(pid, 30s));
}

}  // namespace
