/*
 * Runs vexnorcron under the control manager and checks it by what it leaves behind: the history of
 * reported states, the event log, and the requests that reach a loopback site. Cases send controls
 * with Sc, wait for a state or a number of reports, and then compare the whole history with
 * Started() plus what the controls should add. Start, stop and pass results are looked up under
 * "Vexnor Cron", a service that fails under "Vexnor_Cron", and failed passes or a failed
 * dispatcher under "vexnorcron". Cases that need passes shorten the period through
 * VEXNOR_TIMER_SCALE, set before the manager starts.
 */
#include "tests/e2e/ServiceFixture.h"

#include <cstdlib>
#include <functional>
#include <future>

#include "platform/eventlog/EventLogReader.h"
#include "platform/registry/Registry.h"
#include "platform/runtime/SysUtils.h"
#include "tests/support/LoopbackServer.h"

namespace {

using TestSupport::BuiltProgram;
using TestSupport::TLoopbackServer;
using TestSupport::TRecordedRequest;
using TestSupport::TScriptedResponse;
using TestSupport::WaitForEventLog;

constexpr int Error = 1, Information = 4;

class VexnorcronRunTest : public TestSupport::TServiceMachine {
protected:
  // A report of the started service: every control accepted, no check point.
  static std::string Report(DWORD state) { return TestSupport::Report(state, TestSupport::AcceptStopPauseShutdown, 0); }
  // The three reports of a good start: two pending ones that accept no control, with check points
  // 1 and 2, then running. The report counts used by the cases build on this three.
  std::vector<std::string> Started() {
    return {TestSupport::Report(SERVICE_START_PENDING, 0, 1), TestSupport::Report(SERVICE_START_PENDING, 0, 2),
            Report(SERVICE_RUNNING)};
  }
  void StartService() {
    auto result = Sc({"start", "Vexnor_Cron"});
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    WaitForState(SERVICE_RUNNING, 3);
  }
  // The settings written, the manager started, vexnorcron registered with it and started.
  void StartWithSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites) {
    WriteSettings(logging, interval, sites);
    // A failed ASSERT in a helper returns from that helper alone; the wrapper ends this method
    // too, so nothing is registered with a manager that did not start.
    ASSERT_NO_FATAL_FAILURE(StartManager());
    ASSERT_NO_FATAL_FAILURE(Register());
    StartService();
  }
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_F(VexnorcronRunTest, StartThenStop) {
  StartWithSettings(0, 10, {});
  EXPECT_EQ(Sc({"stop", "Vexnor_Cron"}).ExitCode, 0);
  WaitForState(SERVICE_STOPPED);
  // Comparing the whole history, not just its end, also catches a report that is doubled or out of
  // order.
  EXPECT_EQ(History(), Join(Started(), {Report(SERVICE_STOP_PENDING), Report(SERVICE_STOPPED)}));
  // Logging is 0 here and both entries are still expected: the setting does not govern the start
  // and stop entries.
  EXPECT_EQ(Entries("Vexnor Cron", Information), (std::vector<std::string>{"Service started", "Service stopped"}));
  EXPECT_TRUE(Entries("Vexnor_Cron", Error).empty());
  EXPECT_TRUE(Entries("vexnorcron", Error).empty());
  EXPECT_TRUE(ServiceProcessesEnd()) << "the service process did not end";
}

TEST_F(VexnorcronRunTest, PauseContinueInterrogateAndCustomCodeWriteNothing) {
  StartWithSettings(1, 10, {});
  Sc({"pause", "Vexnor_Cron"});
  // Five reports are the three of the start, pause pending and paused; continuing adds two more
  // and makes seven.
  WaitForState(SERVICE_PAUSED, 5);
  Sc({"continue", "Vexnor_Cron"});
  WaitForState(SERVICE_RUNNING, 7);
  Sc({"interrogate", "Vexnor_Cron"});
  // The state is running before and after an interrogate, so only the count can show that its
  // report has come.
  ASSERT_TRUE(AwaitReports(8));
  Sc({"control", "Vexnor_Cron", "200"});
  Sc({"interrogate", "Vexnor_Cron"});
  // Nine leaves no room for code 200: seven up to the continue and one for each interrogate.
  ASSERT_TRUE(AwaitReports(9));
  EXPECT_EQ(History(),
            Join(Started(), {Report(SERVICE_PAUSE_PENDING), Report(SERVICE_PAUSED), Report(SERVICE_CONTINUE_PENDING),
                             Report(SERVICE_RUNNING), Report(SERVICE_RUNNING), Report(SERVICE_RUNNING)}));
  EXPECT_EQ(Entries("Vexnor Cron", Information), (std::vector<std::string>{"Service started"}));
  EXPECT_TRUE(Entries("Vexnor_Cron", Error).empty());
}

TEST_F(VexnorcronRunTest, StopWhilePausedReleasesTheHold) {
  StartWithSettings(0, 10, {});
  Sc({"pause", "Vexnor_Cron"});
  WaitForState(SERVICE_PAUSED, 5);
  Sc({"stop", "Vexnor_Cron"});
  WaitForState(SERVICE_STOPPED);
  EXPECT_EQ(History(), Join(Started(), {Report(SERVICE_PAUSE_PENDING), Report(SERVICE_PAUSED),
                                        Report(SERVICE_STOP_PENDING), Report(SERVICE_STOPPED)}));
  EXPECT_EQ(Entries("Vexnor Cron", Information), (std::vector<std::string>{"Service started", "Service stopped"}));
}

// A service ended by the machine's shutdown leaves no "Service stopped" entry, unlike one ended by
// a stop request. The manager is run twice because an automatic service starts with the manager,
// not on being registered.
TEST_F(VexnorcronRunTest, MachineShutdownStopsTheServiceWithoutTheStopEntry) {
  WriteSettings(1, 10, {});
  StartManager();
  Register("auto");
  Manager->Stop(SIGTERM);  // registered while the machine ran: nothing started
  Manager.reset();
  StartManager();  // the next boot starts the automatic service
  WaitForState(SERVICE_RUNNING, 3);
  EXPECT_EQ(Manager->Stop(SIGTERM), 0);
  Manager.reset();
  EXPECT_FALSE(ServiceProcessAlive());
  // A single start entry over both runs of the manager also shows that the first run did not start
  // the service.
  EXPECT_EQ(Entries("Vexnor Cron", Information), (std::vector<std::string>{"Service started"}));
  EXPECT_TRUE(Entries("Vexnor_Cron", Error).empty());
}

// Each round breaks the settings in another way and starts the same registered service again. The
// messages show the order of reading: with no store at all it is 'Logging' that fails, and
// 'Interval' is reached only once 'Logging' can be read.
TEST_F(VexnorcronRunTest, SettingThatCannotBeReadEndsTheService) {
  StartManager();
  Register();
  const struct {
    const char* Setup;
    const char* Message;
  } cases[] = {
      {"no store", "Failed to get data for 'Logging'"},
      {"Logging only", "Failed to get data for 'Interval'"},
      {"Interval as text", "Invalid data type for 'Interval'"},
  };
  std::vector<std::string> failures;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setup);
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // Clears what the round before wrote, so that each setup starts from no store.
    registry.DeleteKey("Software\\VexnorCron");
    if (std::string(c.Setup) != "no store") {
      registry.OpenKey("Software\\VexnorCron", true);
      registry.WriteInteger("Logging", 1);
      if (std::string(c.Setup) == "Interval as text") registry.WriteString("Interval", "10");
    }
    auto before = History().size();
    ASSERT_EQ(Sc({"start", "Vexnor_Cron"}).ExitCode, 0);
    // From the second round on, the last report is already "stopped" before the start takes
    // effect. The count makes the wait hold out for this round's four: three of the start and the
    // stop, which comes with no stop pending before it.
    WaitForState(SERVICE_STOPPED, before + 4);
    auto history = History();
    EXPECT_EQ(std::vector<std::string>(history.begin() + static_cast<long>(before), history.end()),
              Join(Started(), {Report(SERVICE_STOPPED)}));
    failures.push_back(std::string("Service failed on execute: ") + c.Message);
    // The log is not cleared between rounds, so the expected list grows by one message each time.
    EXPECT_EQ(Entries("Vexnor_Cron", Error), failures);
    EXPECT_TRUE(ServiceProcessesEnd());
  }
  // The start entry is written in every round, though the service then fails on its settings.
  EXPECT_EQ(Entries("Vexnor Cron", Information), std::vector<std::string>(3, "Service started"));
}

TEST_F(VexnorcronRunTest, PassesComeOnePeriodApartAndNeverAtStart) {
  ::setenv("VEXNOR_TIMER_SCALE", "300", 1);  // one minute becomes 200 ms
  TLoopbackServer site;
  WriteSettings(1, 1, {site.Url("/vexnor/admin/cron.php")});
  StartManager();
  Register();
  // Taken before the start request, so the time the start itself needs can only lengthen the
  // measured spans, never make a pass look early.
  auto started = std::chrono::steady_clock::now();
  StartService();
  ASSERT_TRUE(site.WaitForRequests(3));
  Sc({"stop", "Vexnor_Cron"});
  WaitForState(SERVICE_STOPPED);
  auto requests = site.Requests();
  // Ticks keep to the period's schedule, so one late tick makes the next gap
  // shorter: look at where the passes fall, not at single gaps.
  EXPECT_GE(requests[0].Received - started, std::chrono::milliseconds(180));
  // With a period of 200 ms the third pass is due at 600 ms, and the limit is ten percent below
  // that. The first, due at 200 ms, has 180 ms; a pass made at the start would fall short of it.
  EXPECT_GE(requests[2].Received - started, std::chrono::milliseconds(540));
  auto entries = Entries("Vexnor Cron", Information);
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[1], site.Url("/vexnor/admin/cron.php") + "ok");
  ::unsetenv("VEXNOR_TIMER_SCALE");
}

TEST_F(VexnorcronRunTest, TenMinutePeriodForIntervalsBelowOne) {
  // At this scale a period of ten minutes is 100 ms and one of a minute 10 ms:
  // the gaps show which period the service took.
  ::setenv("VEXNOR_TIMER_SCALE", "6000", 1);
  TLoopbackServer site;
  StartManager();
  Register();
  for (std::int32_t interval : {0, -5}) {
    SCOPED_TRACE(interval);
    WriteSettings(0, interval, {site.Url("/x")});
    // The site keeps the requests of the earlier round, so this round's are counted and indexed
    // from here.
    auto before = site.Requests().size();
    StartService();
    ASSERT_TRUE(site.WaitForRequests(before + 3));
    Sc({"stop", "Vexnor_Cron"});
    WaitForState(SERVICE_STOPPED);
    auto requests = site.Requests();
    // Three requests span two periods: 200 ms at ten minutes, but only 20 ms at one minute. The
    // limit of 150 ms lies between the two.
    EXPECT_GE(requests[before + 2].Received - requests[before].Received, std::chrono::milliseconds(150));
    // A process left over from this round could still send requests and spoil the next round's
    // count.
    EXPECT_TRUE(ServiceProcessesEnd());
  }
  ::unsetenv("VEXNOR_TIMER_SCALE");
}

TEST_F(VexnorcronRunTest, StopDuringAPassWaitsForThePassThenEnds) {
  ::setenv("VEXNOR_TIMER_SCALE", "600", 1);
  // The answer takes 1500 ms against a period of 100 ms, so the stop arrives while the first pass
  // is still waiting for it.
  TLoopbackServer site([](const TRecordedRequest&, std::size_t) {
    auto response = TLoopbackServer::Ok("late");
    response.Delay = std::chrono::milliseconds(1500);
    return response;
  });
  StartWithSettings(1, 1, {site.Url("/slow")});
  ASSERT_TRUE(site.WaitForRequests(1));
  Sc({"stop", "Vexnor_Cron"});
  // The stop entry comes at once; the pass in progress ends afterwards and
  // still writes its entry, so the list it reads was still there.
  ASSERT_TRUE(WaitForEventLog(Root.Path(), [&] { return Entries("Vexnor Cron", Information).size() >= 2; }));
  WaitForState(SERVICE_STOPPED);
  EXPECT_TRUE(ServiceProcessesEnd());
  auto entries = Entries("Vexnor Cron", Information);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], "Service stopped");
  EXPECT_EQ(entries[2], site.Url("/slow") + "late");
  // Some fifteen periods go by during the slow answer, yet no second pass has begun.
  EXPECT_EQ(site.Requests().size(), 1u);
  ::unsetenv("VEXNOR_TIMER_SCALE");
}

TEST_F(VexnorcronRunTest, WhileStopPendingEveryRequestIsRefusedAndTheStopRunsOnce) {
  ::setenv("VEXNOR_TIMER_SCALE", "600", 1);
  // The site holds its answer until the test lets it go, so the stop stays pending.
  std::promise<void> release;
  // A shared_future can be copied into the handler and waited on by more than one request.
  std::shared_future<void> released = release.get_future().share();
  TLoopbackServer site([released](const TRecordedRequest&, std::size_t) {
    // The limit lets the handler return even if the release never comes.
    released.wait_for(std::chrono::seconds(30));
    return TLoopbackServer::Ok("late");
  });
  bool letGo = false;
  auto letTheSiteAnswer = [&] {
    // The test calls this and onExit calls it again; a second set_value on the same promise would
    // throw.
    if (!letGo) release.set_value();
    letGo = true;
  };
  // Lets the site answer when a failed ASSERT leaves the test early. It is declared after the site
  // and the promise, so it is destroyed first, while both still exist.
  struct TOnExit {
    std::function<void()> Run;
    ~TOnExit() { Run(); }
  } onExit{letTheSiteAnswer};
  StartWithSettings(1, 1, {site.Url("/slow")});
  ASSERT_TRUE(site.WaitForRequests(1));
  // The stop request succeeds as soon as the service has taken it, here long before the service
  // has stopped.
  auto stopping = Sc({"stop", "Vexnor_Cron"});
  EXPECT_EQ(stopping.ExitCode, 0) << stopping.Out;
  WaitForState(SERVICE_STOP_PENDING);
  for (const char* verb : {"stop", "pause", "continue", "interrogate"}) {
    SCOPED_TRACE(verb);
    auto refused = Sc({verb, "Vexnor_Cron"});
    EXPECT_EQ(refused.Out,
              "[SC] ControlService FAILED 1061:\n\nThe service cannot take control requests at this time.\n\n");
    EXPECT_EQ(refused.ExitCode, 1);
  }
  letTheSiteAnswer();
  WaitForState(SERVICE_STOPPED);
  EXPECT_TRUE(ServiceProcessesEnd());
  // The refused requests have left no trace: one stop pending, and no further report for the
  // interrogate.
  EXPECT_EQ(History(), Join(Started(), {Report(SERVICE_STOP_PENDING), Report(SERVICE_STOPPED)}));
  EXPECT_EQ(Entries("Vexnor Cron", Information),
            (std::vector<std::string>{"Service started", "Service stopped", site.Url("/slow") + "late"}));
  EXPECT_TRUE(Entries("Vexnor_Cron", Error).empty());
  ::unsetenv("VEXNOR_TIMER_SCALE");
}

TEST_F(VexnorcronRunTest, FailingPassIsLoggedUnderTheProgramAndTheServiceGoesOn) {
  ::setenv("VEXNOR_TIMER_SCALE", "600", 1);
  TLoopbackServer site([](const TRecordedRequest& request, std::size_t) {
    // The blank after the path makes this match the whole path, not just its beginning.
    if (request.Bytes.rfind("GET /missing ", 0) == 0)
      return TScriptedResponse{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    return TLoopbackServer::Ok("fine");
  });
  StartWithSettings(1, 1, {site.Url("/first"), site.Url("/missing"), site.Url("/third")});
  // One failure ends one pass, so a second one proves that the service went on to another pass.
  ASSERT_TRUE(WaitForEventLog(Root.Path(), [&] { return Entries("vexnorcron", Error).size() >= 2; }));
  Sc({"stop", "Vexnor_Cron"});
  WaitForState(SERVICE_STOPPED);
  // The failure at /missing ends the pass, so the site listed after it is not asked in any pass.
  for (const auto& request : site.Requests()) EXPECT_EQ(request.Bytes.find("/third"), std::string::npos);
  auto failures = Entries("vexnorcron", Error);
  EXPECT_EQ(failures[0], "HTTP/1.1 404 Not Found");
  auto entries = Entries("Vexnor Cron", Information);
  EXPECT_EQ(entries[1], site.Url("/first") + "fine");
  ::unsetenv("VEXNOR_TIMER_SCALE");
}

// A server that reads the second site's request on the kept connection and
// closes it unanswered may have run it: the pass fails there with the close,
// the request is not sent again, and the next pass starts at the first site.
TEST_F(VexnorcronRunTest, KeptConnectionDroppedUnansweredEndsThePassWithoutASecondSend) {
  ::setenv("VEXNOR_TIMER_SCALE", "600", 1);
  TLoopbackServer site([](TestSupport::TServerConnection& connection) {
    while (connection.ReadRequest() && connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")) {
      // The first connection answers one request, reads the second and closes. Later connections
      // answer for as long as requests come, so later passes can succeed.
      if (connection.Index() == 0) {
        connection.ReadRequest();
        return;
      }
    }
  });
  StartWithSettings(1, 1, {site.Url("/first"), site.Url("/second")});
  ASSERT_TRUE(WaitForEventLog(Root.Path(), [&] { return !Entries("vexnorcron", Error).empty(); }));
  Sc({"stop", "Vexnor_Cron"});
  WaitForState(SERVICE_STOPPED);
  EXPECT_EQ(Entries("vexnorcron", Error).at(0), "Connection Closed Gracefully.");
  // The first pass's two requests came on the first connection; whatever came
  // next is a later pass, which starts at the first site.
  auto requests = site.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].Bytes.rfind("GET /first ", 0), 0u);
  EXPECT_EQ(requests[1].Bytes.rfind("GET /second ", 0), 0u);
  EXPECT_EQ(requests[0].Connection, 0);
  EXPECT_EQ(requests[1].Connection, 0);
  // The stop may arrive before another pass begins, so a third request is possible but not
  // certain.
  if (requests.size() > 2) {
    EXPECT_EQ(requests[2].Bytes.rfind("GET /first ", 0), 0u) << requests[2].Bytes;
  }
  auto entries = Entries("Vexnor Cron", Information);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1], site.Url("/first") + "done");
  ::unsetenv("VEXNOR_TIMER_SCALE");
}

TEST_F(VexnorcronRunTest, ControlStormEndsConsistent) {
  StartWithSettings(0, 10, {});
  // Some of these do not fit the state they meet, such as the second pause in a row, so the exit
  // codes are not checked.
  const char* verbs[] = {"pause", "interrogate", "continue", "pause", "pause", "continue", "interrogate", "continue"};
  for (int round = 0; round < 5; ++round)
    for (const char* verb : verbs) Sc({verb, "Vexnor_Cron"});
  Sc({"continue", "Vexnor_Cron"});
  WaitForState(SERVICE_RUNNING);
  EXPECT_EQ(Sc({"stop", "Vexnor_Cron"}).ExitCode, 0);
  WaitForState(SERVICE_STOPPED);
  // Every report after the start is one of the states the requests lead to,
  // with the controls of a started service and no check point.
  auto history = History();
  const std::string running = Report(SERVICE_RUNNING);
  // Cuts off the state at the first blank and keeps the rest, which is the same in each report
  // after the start. The loop begins at 3 because the pending reports of the start differ there.
  const std::string afterTheState = running.substr(running.find(' '));
  for (std::size_t i = 3; i < history.size(); ++i)
    EXPECT_NE(history[i].find(afterTheState), std::string::npos) << history[i];
  EXPECT_EQ(Entries("Vexnor Cron", Information), (std::vector<std::string>{"Service started", "Service stopped"}));
  EXPECT_TRUE(Entries("Vexnor_Cron", Error).empty());
  EXPECT_TRUE(ServiceProcessesEnd());
}

// Started by hand, without the install or uninstall switch, the program can
// only try to be the service: the dispatcher fails at once.
TEST_F(VexnorcronRunTest, StartedByHandTheDispatcherFails) {
  WriteSettings(1, 10, {});
  // None of these counts as the install switch: "/install:x" has a tail and "install" lacks the
  // slash.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"/silent"}, {"/install:x"}, {"install"}}) {
    SCOPED_TRACE(args.empty() ? "no switch" : args[0]);
    // Each round expects exactly one error entry, so those of the round before must go.
    EventLog::Clear();
    auto result = TestSupport::Run(BuiltProgram("vexnorcron"), args);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "") << "standard error is no terminal: nothing to say";
    EXPECT_TRUE(Entries("Vexnor Cron", Information).empty());
    EXPECT_TRUE(Entries("Vexnor_Cron", Error).empty());
    EXPECT_EQ(Entries("vexnorcron", Error), (std::vector<std::string>{SysErrorMessage(1063)}));
  }
}

// On a terminal the same run also says, in one line, what to do instead.
TEST_F(VexnorcronRunTest, StartedByHandOnATerminalItSaysItIsAService) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "script (bsdutils) is not installed";
  WriteSettings(1, 10, {});
  EventLog::Clear();
  // script runs the program on a pseudo-terminal and copies what it writes.
  auto result =
      TestSupport::Run("/usr/bin/script", {"-q", "-e", "-c", BuiltProgram("vexnorcron").string(), "/dev/null"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // Standard error is on the pseudo-terminal too, so the line arrives in Out; the terminal turns
  // its newline into "\r\n".
  EXPECT_EQ(result.Out,
            "vexnorcron: this is a service, started by the service control manager (vexnor-scm); "
            "'vexnorcron /install' sets it up\r\n");
  EXPECT_EQ(Entries("vexnorcron", Error), (std::vector<std::string>{SysErrorMessage(1063)}));
  EXPECT_TRUE(Entries("Vexnor Cron", Information).empty());
}

}  // namespace
