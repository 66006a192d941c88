/*
 * Drives the test service from start to stop under the real manager and checks three records: the
 * status reports in the history, the markers the handlers write, and the error entries in the
 * event log. A control can return before the service has dealt with it, so the tests wait for a
 * state or a number of reports before they go on. A normal start gives three reports, start
 * pending twice and then running, and the numbers waited for build on that. Handlers fail on
 * demand through keys in the behaviour file.
 */
#include "platform/servicehost/ServiceApplication.h"

#include <sys/stat.h>

#include <thread>

#include "platform/runtime/SysUtils.h"
#include "tests/platform/servicehost/ServiceHostFixture.h"

namespace {

using TestSupport::AcceptStopPauseShutdown;
using TestSupport::Report;
using Strings = std::vector<std::string>;

class ServiceRunTest : public HostTest::THostFixture {};

// The reports as the history shows them: once started, with every control and no check point.
const std::string StartPending1 = Report(SERVICE_START_PENDING, 0, 1),
                  StartPending2 = Report(SERVICE_START_PENDING, 0, 2),
                  Running = Report(SERVICE_RUNNING, AcceptStopPauseShutdown, 0),
                  StopPending = Report(SERVICE_STOP_PENDING, AcceptStopPauseShutdown, 0),
                  Stopped = Report(SERVICE_STOPPED, AcceptStopPauseShutdown, 0),
                  PausePending = Report(SERVICE_PAUSE_PENDING, AcceptStopPauseShutdown, 0),
                  Paused = Report(SERVICE_PAUSED, AcceptStopPauseShutdown, 0),
                  ContinuePending = Report(SERVICE_CONTINUE_PENDING, AcceptStopPauseShutdown, 0);

// The reports add up as 3 for the start, 2 for pause, 2 for continue, 1 for interrogate and 2 for
// stop, 10 in all.
TEST_F(ServiceRunTest, LifecycleReportsTheExactSequence) {
  ASSERT_TRUE(StartRunning());
  Control("pause");
  ASSERT_TRUE(AwaitState(SERVICE_PAUSED));
  Control("continue");
  // Seven is 3 + 2 + 2: both reports of the continue are in before the interrogate goes out.
  ASSERT_TRUE(AwaitReports(7));
  ASSERT_TRUE(AwaitState(SERVICE_RUNNING));
  // Interrogate repeats the current report without changing the state, so only the number of
  // reports shows that it was answered.
  Control("interrogate");
  ASSERT_TRUE(AwaitReports(8));
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
  EXPECT_EQ(History(), (Strings{StartPending1, StartPending2, Running, PausePending, Paused, ContinuePending, Running,
                                Running, StopPending, Stopped}));
  // Pause and continue leave no marker, because the test service binds those handlers only when
  // they are to fail.
  EXPECT_EQ(Markers(), (Strings{"start", "execute", "stop", "loop ended"}));
  EXPECT_TRUE(ServiceErrors().empty());
  EXPECT_TRUE(ApplicationErrors().empty());
}

// With the handler unbound the host runs the request loop on its own. The markers "execute" and
// "loop ended" are missing because that handler writes them both.
TEST_F(ServiceRunTest, RequestLoopRunsItselfWhenExecuteIsUnbound) {
  ASSERT_TRUE(StartRunning({"no_execute"}));
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
  EXPECT_EQ(History(), (Strings{StartPending1, StartPending2, Running, StopPending, Stopped}));
  EXPECT_EQ(Markers(), (Strings{"start", "stop"}));
}

// A start that throws and one that sets started to false both skip the running report, but only
// the throw leaves an error entry. An execute that throws does so after running was reported and
// before its loop, hence no "loop ended".
TEST_F(ServiceRunTest, FailedStartOrExecuteWritesItsEntryAndStops) {
  struct TCase {
    const char* Behaviour;
    Strings Reports;
    Strings Markers;
    Strings Errors;
  };
  const TCase cases[] = {
      {"fail_start=Cannot start now",
       {StartPending1, StartPending2, Stopped},
       {"start"},
       {"Service failed on start: Cannot start now"}},
      {"refuse_start", {StartPending1, StartPending2, Stopped}, {"start"}, {}},
      {"fail_execute=Failed to get data for 'Logging'",
       {StartPending1, StartPending2, Running, Stopped},
       {"start", "execute"},
       {"Service failed on execute: Failed to get data for 'Logging'"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Behaviour);
    TestSupport::TTempRoot root;  // a fresh machine for each case
    // StartRunning would not do here, since it waits for a running state that a failed start does
    // not reach.
    InstallAndStartManager({c.Behaviour});
    Control("start");
    ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
    EXPECT_EQ(History(), c.Reports);
    EXPECT_EQ(Markers(), c.Markers);
    EXPECT_EQ(ServiceErrors(), c.Errors);
    // The query is limited to the service's own source, so the markers, written under another
    // name, are not held to this type and category.
    for (const auto& entry : EventLog::Query({HostTest::ServiceName, 0})) {
      EXPECT_EQ(entry.EventType, 1);
      EXPECT_EQ(entry.Category, 0);
    }
    // The manager is a member of the fixture and would outlive this case's root, which goes at the
    // end of the loop body, so it is ended first.
    Manager.reset();
  }
}

// A refused request makes two reports, its pending state and then the state before it: 3 + 2 = 5
// after the pause, 7 after the stop.
TEST_F(ServiceRunTest, FailedRequestBringsBackTheStateBeforeIt) {
  ASSERT_TRUE(StartRunning({"fail_stop=Stop refused", "fail_pause=Pause refused"}));
  Control("pause");
  // Waiting for the running state would prove nothing, as it may still hold from before the pause
  // was handled.
  ASSERT_TRUE(AwaitReports(5));
  Control("stop");
  ASSERT_TRUE(AwaitReports(7));
  EXPECT_EQ(History(), (Strings{StartPending1, StartPending2, Running, PausePending, Running, StopPending, Running}));
  EXPECT_EQ(ServiceErrors(),
            (Strings{"Service failed on pause: Pause refused", "Service failed on stop: Stop refused"}));
  // The service runs on and still answers.
  Control("interrogate");
  ASSERT_TRUE(AwaitReports(8));
  EXPECT_EQ(History().back(), Running);
}

// The failed continue reports continue pending and then paused again, so the count is 3 + 2 + 2 =
// 7. A service left paused this way must still obey a stop.
TEST_F(ServiceRunTest, FailedContinueLeavesTheServicePaused) {
  ASSERT_TRUE(StartRunning({"fail_continue=Not now"}));
  Control("pause");
  ASSERT_TRUE(AwaitState(SERVICE_PAUSED));
  Control("continue");
  ASSERT_TRUE(AwaitReports(7));
  EXPECT_EQ(History().back(), Paused);
  EXPECT_EQ(ServiceErrors(), Strings{"Service failed on continue: Not now"});
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
}

// The marker "loop ended" shows that the stop let the held thread return to its execute handler,
// and the history shows that it did so without a continue report on the way.
TEST_F(ServiceRunTest, StopWhilePausedReleasesTheHeldThread) {
  ASSERT_TRUE(StartRunning());
  Control("pause");
  ASSERT_TRUE(AwaitState(SERVICE_PAUSED));
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
  EXPECT_EQ(History(), (Strings{StartPending1, StartPending2, Running, PausePending, Paused, StopPending, Stopped}));
  EXPECT_EQ(Markers(), (Strings{"start", "execute", "stop", "loop ended"}));
}

TEST_F(ServiceRunTest, CustomCodeDoesNothing) {
  ASSERT_TRUE(StartRunning());
  auto custom = Sc({"control", HostTest::ServiceName, "200"});
  EXPECT_EQ(custom.ExitCode, 0) << custom.Out << custom.Err;
  // The custom code leaves no report to wait for, so an interrogate is sent behind it: 3 reports
  // from the start and this one make 4.
  Control("interrogate");
  ASSERT_TRUE(AwaitReports(4));
  EXPECT_EQ(History(), (Strings{StartPending1, StartPending2, Running, Running}));
  EXPECT_TRUE(ServiceErrors().empty());
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
}

// Opening the fifo for reading blocks the execute handler until a writer opens it, so the request
// loop cannot begin before the stop has been sent.
TEST_F(ServiceRunTest, StopQueuedBeforeTheRequestLoopIsHandledWhenItBegins) {
  const auto fifo = Root.Path().parent_path() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(StartRunning({"execute_fifo=" + fifo.string()}));
  Control("stop");  // waits in the queue: the service thread is still in its execute handler
  // Stop pending is reported when the request loop takes the request, not when the request
  // arrives.
  EXPECT_EQ(History().back(), Running);
  { std::ofstream(fifo) << "go"; }
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
  EXPECT_EQ(History(), (Strings{StartPending1, StartPending2, Running, StopPending, Stopped}));
  EXPECT_EQ(Markers(), (Strings{"start", "execute", "stop", "loop ended"}));
}

// Sends 3 x 15 = 45 requests from three threads. Their order differs from run to run, so the
// checks are rules between neighbouring reports and not one fixed history.
TEST_F(ServiceRunTest, StormOfRequestsEndsConsistently) {
  ASSERT_TRUE(StartRunning());
  std::vector<std::thread> senders;
  for (const char* verb : {"pause", "continue", "interrogate"})
    senders.emplace_back([this, verb] {
      for (int i = 0; i < 15; ++i) Sc({verb, HostTest::ServiceName});  // some are refused as not accepted now
    });
  // The senders must be done before the stop goes out; a request still on its way could otherwise
  // put a report among the last two.
  for (auto& sender : senders) sender.join();
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
  // The loop starts at index 3 because indexes 0 to 2 hold the reports of the start.
  const Strings history = History();
  // Every report follows from the one before it.
  for (std::size_t i = 3; i < history.size(); ++i) {
    const std::string& previous = history[i - 1];
    const std::string& report = history[i];
    if (report == Paused) {  // after its pending report, or again for an interrogate
      EXPECT_TRUE(previous == PausePending || previous == Paused) << i;
    }
    // A request may begin only from a settled state; one pending report after another would mean
    // that two requests overlapped.
    if (report == ContinuePending || report == PausePending) {
      EXPECT_TRUE(previous == Running || previous == Paused) << i;
    }
    // The outcome must come directly after its pending report, even if an interrogate arrives in
    // between.
    if (previous == ContinuePending) {
      EXPECT_EQ(report, Running) << i;
    }
    if (previous == PausePending) {
      EXPECT_EQ(report, Paused) << i;
    }
  }
  // Start and stop account for 5 reports, so 11 or more means that at least 6 came from the storm.
  EXPECT_GT(history.size(), 10u) << "the storm reached the service";
  EXPECT_EQ(history.back(), Stopped);
  EXPECT_EQ(history[history.size() - 2], StopPending);
  EXPECT_EQ(Markers(), (Strings{"start", "execute", "stop", "loop ended"}));
  EXPECT_TRUE(ServiceErrors().empty());
}

// A shutdown runs its own handler and ends the loop, with no "stop" marker. A shutdown handler
// that throws adds an error entry but does not keep the service from ending.
TEST_F(ServiceRunTest, ShutdownEndsTheServiceWithoutItsStopHandler) {
  struct TCase {
    const char* Behaviour;
    Strings Errors;
  };
  for (const TCase& c :
       {TCase{"", {}}, TCase{"fail_shutdown=Shutdown trouble", {"Service failed on shutdown: Shutdown trouble"}}}) {
    SCOPED_TRACE(c.Behaviour);
    TestSupport::TTempRoot root;
    ASSERT_TRUE(StartRunning({c.Behaviour}));
    EXPECT_EQ(Manager->Stop(SIGTERM), 0) << Manager->Log();  // the machine shuts down
    Manager.reset();
    EXPECT_EQ(Markers(), (Strings{"start", "execute", "shutdown", "loop ended"}));
    EXPECT_EQ(ServiceErrors(), c.Errors);
  }
}

TEST_F(ServiceRunTest, TimerTicksRunInTheMainLoopAndTheirFailuresGoToTheApplicationLogger) {
  ::setenv("VEXNOR_TIMER_SCALE", "1000", 1);  // a minute in 60 ms, for the service the manager starts
  // A process takes its environment when it is started, so the variable has to be set by now and
  // can be removed straight after.
  InstallAndStartManager({"tick_ms=60000", "fail_tick=Socket Error # 10061"});
  ::unsetenv("VEXNOR_TIMER_SCALE");
  Control("start");
  ASSERT_TRUE(AwaitState(SERVICE_RUNNING));
  ASSERT_TRUE(TestSupport::WaitForEventLog(Platform::RootPath(), [&] { return ApplicationErrors().size() >= 3; }))
      << "ticks do not go on after a failure";
  Control("stop");
  ASSERT_TRUE(AwaitState(SERVICE_STOPPED));
  const auto errors = ApplicationErrors();
  for (const auto& text : errors) EXPECT_EQ(text, "Socket Error # 10061");
  auto markers = Markers();
  // A tick writes its marker before it throws, so the two counts agree only if no failure was lost
  // or written twice.
  std::size_t ticks = std::count(markers.begin(), markers.end(), "tick");
  EXPECT_EQ(ticks, errors.size()) << "each tick failed once and was written once";
  EXPECT_TRUE(ServiceErrors().empty());
}

// The manager did not start the program, so the dispatcher fails and the text of code 1063 is the
// single entry. Neither /silent alone nor the longer word /installx counts as a registration
// switch, so both go the same way as no switch.
TEST_F(ServiceRunTest, StartedByHandTheDispatcherFailsAndOneEntryIsWritten) {
  for (const Strings& args : {Strings{}, Strings{"/silent"}, Strings{"/installx"}}) {
    SCOPED_TRACE(args.empty() ? "no switch" : args[0]);
    TestSupport::TTempRoot root;
    // If the start handler did run, its marker and this failure would add entries, and the count
    // of one below would not hold.
    Behave({"fail_start=must not run"});
    auto run = RunProgram(args);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_EQ(ApplicationErrors(), Strings{SysErrorMessage(1063)});
    EXPECT_EQ(EventLog::Query().size(), 1u) << "no handler ran, nothing else was written";
  }
}

}  // namespace
