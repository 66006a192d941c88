/*
 * Drives one service's state record by direct calls, with no process and no manager behind it.
 * What the record wants from outside goes through the outlet it was built with, and the recording
 * outlet keeps the answers and the sent control codes for comparison. A test usually brings the
 * record to a reported state through BeginStart, Started and RecordStatus, then queues controls
 * and ends them with ControlDone, ExpireControls or Ended. Times are passed in as arguments, so
 * deadlines are checked to the nanosecond without waiting.
 */
#include "tools/vexnor-scm/ServiceState.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "platform/scm/ScmProtocol.h"

using namespace std::chrono_literals;

namespace {

using TClock = ScmTool::TServiceState::TClock;

constexpr auto ControlTimeout = 30s;
constexpr pid_t ServicePid = 4242;

struct TAnswer {
  std::optional<ScmTool::TClientId> Client;
  DWORD Error;
  std::optional<DWORD> State;  // the status's state when the answer carries one

  // Compares the optionals too, so an expected State of nullopt also checks that the record passed
  // no service with the answer.
  bool operator==(const TAnswer&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TAnswer;
// otherwise a failure prints raw bytes.
void PrintTo(const TAnswer& answer, std::ostream* out) {
  *out << "{client " << (answer.Client ? std::to_string(*answer.Client) : "none") << ", error " << answer.Error
       << ", state " << (answer.State ? std::to_string(*answer.State) : "none") << "}";
}

// Records what the record asks of the manager.
class TRecordingOutlet : public ScmTool::TServiceOutlet {
public:
  std::vector<TAnswer> Answers;
  std::vector<DWORD> Sent;  // control codes, in the order they went
  bool Connected = true;    // whether the service's process has a connection
  // Counts only controls that were sent. The first one in a test is therefore finished by
  // ControlDone(1, ...) and the second by ControlDone(2, ...).
  DWORD NextSequence = 1;
  std::function<void(const TAnswer&)> OnAnswer;

  void Answer(std::optional<ScmTool::TClientId> client, DWORD error, const ScmTool::TServiceState* service) override {
    TAnswer answer{client, error, std::nullopt};
    // The state is copied at the moment of the answer, so later reports don't alter what was
    // recorded.
    if (service != nullptr) answer.State = service->Status().dwCurrentState;
    Answers.push_back(answer);
    // Runs after the answer is stored and passes the local copy: the callback may queue a control
    // whose answer makes Answers grow, which could move its elements.
    if (OnAnswer) OnAnswer(answer);
  }
  std::optional<DWORD> SendControl(const ScmTool::TServiceState&, DWORD code) override {
    // A missing connection uses up no sequence number and leaves Sent as it was.
    if (!Connected) return std::nullopt;
    Sent.push_back(code);
    return NextSequence++;
  }
};

SERVICE_STATUS Report(DWORD state, DWORD accepted) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  return status;
}

class ServiceStateTest : public ::testing::Test {
protected:
  // Must be declared before Service, whose constructor receives it; members are built in
  // declaration order.
  TRecordingOutlet Outlet;
  ScmTool::TServiceState Service{Outlet, "Vexnor_Cron", ControlTimeout};
  // A fixed point, not a reading of the clock, so sums such as Now + 30s compare exactly.
  TClock::time_point Now = TClock::time_point{} + 1h;

  // A process that has started the service main and reported `status`.
  void Run(const SERVICE_STATUS& status) {
    // The nullopt is the client: this start was asked for by nobody, yet it still produces an
    // answer, which is why the list is emptied below.
    Service.BeginStart(ServicePid, SERVICE_WIN32_OWN_PROCESS, {}, std::nullopt, Now + 30s, 30000);
    Service.Started();
    Service.RecordStatus(status, 1000);
    Outlet.Answers.clear();  // the start's, which nobody awaited
  }
  void Control(ScmTool::TClientId client, DWORD code) {
    Service.QueueControl({client, code, Now + ControlTimeout}, Now);
  }
};

TEST_F(ServiceStateTest, ANewRecordIsStoppedAndTakesNoControl) {
  EXPECT_EQ(Service.Status().dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(Service.Active());
  EXPECT_FALSE(Service.NextDeadline());
  Control(1, SERVICE_CONTROL_STOP);
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{1, ERROR_SERVICE_NOT_ACTIVE, std::nullopt}}));
  EXPECT_TRUE(Outlet.Sent.empty());
}

TEST_F(ServiceStateTest, TheStartIsAnsweredOnceTheServiceMainRuns) {
  Service.BeginStart(ServicePid, SERVICE_WIN32_OWN_PROCESS, {"-x"}, 7, Now + 30s, 30000);
  EXPECT_EQ(Service.Status().dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(Service.Status().dwWaitHint, 30000u);
  EXPECT_TRUE(Service.StartPending());
  EXPECT_FALSE(Service.Launched());
  // Client 7 hears nothing from BeginStart. Its answer comes with Started, and carries
  // START_PENDING because no report has arrived by then.
  EXPECT_TRUE(Outlet.Answers.empty());

  Service.Started();
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{7, 0, SERVICE_START_PENDING}}));
  EXPECT_FALSE(Service.StartPending());
  EXPECT_TRUE(Service.Launched());
  EXPECT_EQ(Service.StartArgs, std::vector<std::string>{"-x"});
}

TEST_F(ServiceStateTest, AStartTimesOutAtItsDeadlineExactly) {
  Service.BeginStart(ServicePid, SERVICE_WIN32_OWN_PROCESS, {}, 7, Now + 30s, 30000);
  EXPECT_EQ(Service.NextDeadline(), Now + 30s);
  // The deadline itself counts as too late: one nanosecond before it the start is still in time.
  EXPECT_FALSE(Service.StartTimedOut(Now + 30s - 1ns));
  EXPECT_TRUE(Service.StartTimedOut(Now + 30s));
  Service.FailStart(ERROR_SERVICE_REQUEST_TIMEOUT);
  Service.FailStart(ERROR_SERVICE_REQUEST_TIMEOUT);  // answered once
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{7, ERROR_SERVICE_REQUEST_TIMEOUT, std::nullopt}}));
  // A failed start is no longer pending, so even an hour later it doesn't time out again.
  EXPECT_FALSE(Service.StartTimedOut(Now + 1h));
}

TEST_F(ServiceStateTest, AControlGoesOrIsRefusedByTheLastReport) {
  struct TCase {
    const char* Name;
    DWORD State;
    DWORD Accepted;
    DWORD Code;
    DWORD Error;  // 0: sent to the process
  };
  // Both the state and the accepted bits decide. A stop with its bit set is still refused in
  // START_PENDING, and a stop in RUNNING is refused without the bit, both with the same error.
  // Interrogate and code 200 go out with no bits set, while codes 0 and 6 are refused with
  // different errors.
  const TCase cases[] = {
      {"stop while running", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_STOP, 0},
      {"stop not accepted", SERVICE_RUNNING, 0, SERVICE_CONTROL_STOP, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"stop while start pending", SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, SERVICE_CONTROL_STOP,
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"interrogate while stop pending", SERVICE_STOP_PENDING, 0, SERVICE_CONTROL_INTERROGATE,
       ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"continue while paused", SERVICE_PAUSED, SERVICE_ACCEPT_PAUSE_CONTINUE, SERVICE_CONTROL_CONTINUE, 0},
      {"interrogate needs no bit", SERVICE_RUNNING, 0, SERVICE_CONTROL_INTERROGATE, 0},
      {"custom code", SERVICE_RUNNING, 0, 200, 0},
      {"code 0", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, ERROR_INVALID_PARAMETER},
      {"code not delivered", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 6, ERROR_INVALID_SERVICE_CONTROL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each row gets its own outlet and record, since a control left in flight by one row would
    // hold back the next row's.
    TRecordingOutlet outlet;
    ScmTool::TServiceState service(outlet, "Vexnor_Cron", ControlTimeout);
    service.BeginStart(ServicePid, SERVICE_WIN32_OWN_PROCESS, {}, std::nullopt, Now + 30s, 30000);
    service.Started();
    service.RecordStatus(Report(c.State, c.Accepted), 1000);
    outlet.Answers.clear();
    service.QueueControl({3, c.Code, Now + ControlTimeout}, Now);
    if (c.Error == 0) {
      EXPECT_EQ(outlet.Sent, std::vector<DWORD>{c.Code});
      EXPECT_TRUE(outlet.Answers.empty());
      // A sent control has no answer yet; its time limit is now what the record waits for.
      EXPECT_EQ(service.NextDeadline(), Now + ControlTimeout);
    } else {
      EXPECT_TRUE(outlet.Sent.empty());
      EXPECT_EQ(outlet.Answers, (std::vector<TAnswer>{{3, c.Error, std::nullopt}}));
    }
  }
}

TEST_F(ServiceStateTest, AProcessWithoutConnectionIsNotActive) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
  // The last report still says running and accepts a stop, so the refusal here comes from
  // SendControl returning nullopt.
  Outlet.Connected = false;
  Control(1, SERVICE_CONTROL_STOP);
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{1, ERROR_SERVICE_NOT_ACTIVE, std::nullopt}}));
}

TEST_F(ServiceStateTest, OneControlIsInFlightAndTheNextWaitsForItsAnswer) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE));
  Control(1, SERVICE_CONTROL_PAUSE);
  // Would be accepted in this state, but has to wait because the pause is still unanswered.
  Control(2, SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(Outlet.Sent, std::vector<DWORD>{SERVICE_CONTROL_PAUSE});

  Service.ControlDone(99, 0, Now);  // not the one in flight
  EXPECT_TRUE(Outlet.Answers.empty());

  // The report comes before ControlDone, so client 1's answer shows PAUSED. The same
  // ControlDone(1) then releases the waiting interrogate.
  Service.RecordStatus(Report(SERVICE_PAUSED, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE), 2000);
  Service.ControlDone(1, 0, Now);
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{1, 0, SERVICE_PAUSED}}));
  EXPECT_EQ(Outlet.Sent, (std::vector<DWORD>{SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_INTERROGATE}));
}

TEST_F(ServiceStateTest, AStoppedReportAnswersTheRequestsThatWait) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
  Control(1, SERVICE_CONTROL_STOP);
  Control(2, SERVICE_CONTROL_INTERROGATE);
  // Only client 2, whose control was never sent, is answered by the report. Client 1's stop is in
  // flight and succeeds later, with ControlDone.
  Service.RecordStatus(Report(SERVICE_STOPPED, 0), 2000);
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{2, ERROR_SERVICE_NOT_ACTIVE, std::nullopt}}));
  Service.ControlDone(1, 0, Now);
  EXPECT_EQ(Outlet.Answers.back(), (TAnswer{1, 0, SERVICE_STOPPED}));
}

TEST_F(ServiceStateTest, AnEndedProcessAnswersEveryWaiter) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
  Control(1, SERVICE_CONTROL_STOP);
  Control(2, SERVICE_CONTROL_INTERROGATE);
  // The two waiters hear different errors: the control in flight gets the process's error, the
  // queued one learns that the service is not active.
  Service.Ended(ERROR_PROCESS_ABORTED);
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{1, ERROR_PROCESS_ABORTED, std::nullopt},
                                                  {2, ERROR_SERVICE_NOT_ACTIVE, std::nullopt}}));
  EXPECT_EQ(Service.Status().dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(Service.Status().dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(Service.Pid, 0);
  EXPECT_FALSE(Service.Launched());
  EXPECT_FALSE(Service.NextDeadline());
}

TEST_F(ServiceStateTest, AnEndAfterTheStoppedReportKeepsTheReport) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
  SERVICE_STATUS stopped = Report(SERVICE_STOPPED, 0);
  stopped.dwWin32ExitCode = 0;
  Service.RecordStatus(stopped, 2000);
  // The service had already reported its own end with exit code 0, so the abort error passed here
  // must not replace it, unlike in the test above.
  Service.Ended(ERROR_PROCESS_ABORTED);
  EXPECT_EQ(Service.Status().dwWin32ExitCode, 0u);
}

TEST_F(ServiceStateTest, RequestsPastTheirDeadlineHearATimeOutOnce) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
  Control(1, SERVICE_CONTROL_STOP);
  // Waits behind client 1's stop with a shorter limit, so the queued request expires at 10s while
  // the one in flight lasts until 30s.
  Service.QueueControl({2, SERVICE_CONTROL_INTERROGATE, Now + 10s}, Now);
  Service.ExpireControls(Now + 10s - 1ns);
  EXPECT_TRUE(Outlet.Answers.empty());
  Service.ExpireControls(Now + 10s);
  EXPECT_EQ(Outlet.Answers, (std::vector<TAnswer>{{2, ERROR_SERVICE_REQUEST_TIMEOUT, std::nullopt}}));
  Service.ExpireControls(Now + ControlTimeout);
  // A second later nothing more is answered: the count stays at two, one time-out for each client.
  Service.ExpireControls(Now + ControlTimeout + 1s);
  EXPECT_EQ(Outlet.Answers.size(), 2u);
  EXPECT_EQ(Outlet.Answers.back(), (TAnswer{1, ERROR_SERVICE_REQUEST_TIMEOUT, std::nullopt}));
  // The service's late answer reaches nobody.
  Service.ControlDone(1, 0, Now + 1min);
  // Sequence 1 is still recognised after the time-out, but its answer no longer names a client.
  EXPECT_EQ(Outlet.Answers.back(), (TAnswer{std::nullopt, 0, SERVICE_RUNNING}));
}

TEST_F(ServiceStateTest, AnAnswerMayBringTheClientsNextRequest) {
  Run(Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP));
  Control(1, SERVICE_CONTROL_INTERROGATE);
  Outlet.OnAnswer = [this](const TAnswer& answer) {
    // Queues a control from inside ControlDone, so the record must cope with being re-entered. By
    // the second answer two codes have been sent, which makes the condition false and ends the
    // chain.
    if (answer.Client == 1u && Outlet.Sent.size() == 1) Control(1, SERVICE_CONTROL_STOP);
  };
  Service.ControlDone(1, 0, Now);
  ASSERT_EQ(Outlet.Sent, (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP}));
  Service.ControlDone(2, 0, Now);
  // Still RUNNING, because finishing the stop control changes no state by itself and no new report
  // came.
  EXPECT_EQ(Outlet.Answers.back(), (TAnswer{1, 0, SERVICE_RUNNING}));
}

TEST_F(ServiceStateTest, TheHistoryKeepsTheNewestReportsWithTheirTimes) {
  Run(Report(SERVICE_RUNNING, 0));
  // The loop runs MaxHistory + 1 times and Run added one report before it, so two must drop out:
  // those received at 1000 and 2000. The oldest left is i = 1, received at 2001, and an odd i
  // reports RUNNING.
  for (std::int64_t i = 0; i <= static_cast<std::int64_t>(Scm::MaxHistory); ++i)
    Service.RecordStatus(Report(i % 2 == 0 ? SERVICE_PAUSED : SERVICE_RUNNING, 0), 2000 + i);
  ASSERT_EQ(Service.History().size(), Scm::MaxHistory);
  EXPECT_EQ(Service.History().front().ReceivedMs, 2001);
  EXPECT_EQ(Service.History().front().Status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(Service.History().back().ReceivedMs, 2000 + static_cast<std::int64_t>(Scm::MaxHistory));
  EXPECT_EQ(Service.History().back().Status.dwCurrentState, Service.Status().dwCurrentState);
}

}  // namespace
