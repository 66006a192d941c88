/*
 * Checks the parts of the service host that can be worked out without a running service: the check
 * point, the accepted controls, the codes derived from a service's properties and the text of a
 * failure entry. The functions are called directly, with no manager, event log or service thread
 * behind them.
 */
#include "platform/servicehost/ServiceStatus.h"

#include <gtest/gtest.h>

#include "platform/servicehost/Service.h"

namespace {

// The result depends on the state given before as well as the new one: running and then stop
// pending three times gives 0, 0, 1, 2. The first stop pending is 0 because the state has only
// just changed.
TEST(CheckPointTest, PendingStateRepeatedCountsUpEverythingElseIsZero) {
  struct TCase {
    const char* Name;
    std::vector<DWORD> States;
    std::vector<DWORD> CheckPoints;
  };
  const TCase cases[] = {
      {"a run: two start pendings, running, stop pending, stopped",
       {SERVICE_START_PENDING, SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
       {1, 2, 0, 0, 0}},
      {"pause and continue",
       {SERVICE_RUNNING, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING},
       {0, 0, 0, 0, 0}},
      {"interrogating a pending state counts on",
       {SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING},
       {0, 0, 1, 2}},
      {"stable states repeated stay at zero",
       {SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_PAUSED},
       {0, 0, 0, 0}},
      {"a pending state after another starts again",
       {SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING},
       {1, 0, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new memory already holds start pending with check point 0, so the first start pending
    // counts as a repeat and gives 1. Sharing one memory between cases would carry the last state
    // over.
    ServiceHost::TCheckPointMemory memory;
    EXPECT_EQ(memory.State(), SERVICE_START_PENDING);
    EXPECT_EQ(memory.CheckPoint(), 0u);
    std::vector<DWORD> got;
    for (DWORD state : c.States) got.push_back(memory.Next(state));
    EXPECT_EQ(got, c.CheckPoints);
  }
}

// A starting service accepts no control at all, whatever its flags. In the other states listed,
// stop pending and stopped included, shutdown is accepted even with both flags off, and each flag
// adds its own control.
TEST(ControlsAcceptedTest, NoneWhileStartPendingShutdownAlways) {
  struct TCase {
    DWORD State;
    bool AllowStop, AllowPause;
    DWORD Expected;
  };
  const DWORD stop = SERVICE_ACCEPT_STOP, pause = SERVICE_ACCEPT_PAUSE_CONTINUE, shutdown = SERVICE_ACCEPT_SHUTDOWN;
  const TCase cases[] = {
      {SERVICE_START_PENDING, true, true, 0},
      {SERVICE_RUNNING, true, true, stop | pause | shutdown},
      {SERVICE_PAUSED, true, true, stop | pause | shutdown},
      {SERVICE_STOPPED, true, true, stop | pause | shutdown},
      {SERVICE_STOP_PENDING, true, true, stop | pause | shutdown},
      {SERVICE_RUNNING, false, true, pause | shutdown},
      {SERVICE_RUNNING, true, false, stop | shutdown},
      {SERVICE_RUNNING, false, false, shutdown},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ServiceHost::ControlsAccepted(c.State, c.AllowStop, c.AllowPause), c.Expected)
        << c.State << " " << c.AllowStop << c.AllowPause;
}

// Has no control function to offer, which is enough here because nothing dispatches to it.
class TProbe : public TService {
public:
  TProbe() : TService("Probe_Service") {}
  LPHANDLER_FUNCTION GetServiceController() override { return nullptr; }
};

TEST(ServiceTest, ConstructorGivesTheRegistrationDefaults) {
  TProbe probe;
  EXPECT_EQ(probe.Name, "Probe_Service");
  EXPECT_EQ(probe.DisplayNameOrName(), "Probe_Service");
  EXPECT_EQ(probe.ServiceTypeCode(), SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(probe.StartTypeCode(), SERVICE_AUTO_START);
  EXPECT_EQ(probe.ErrorControlCode(), SERVICE_ERROR_NORMAL);
  EXPECT_TRUE(probe.AllowStop);
  EXPECT_TRUE(probe.AllowPause);
  EXPECT_FALSE(probe.Interactive);
  EXPECT_EQ(probe.WaitHint, 5000u);
  EXPECT_TRUE(probe.Dependencies.empty());
  EXPECT_TRUE(probe.LoadGroup.empty());
  EXPECT_TRUE(probe.ServiceStartName.empty());
  EXPECT_TRUE(probe.Password.empty());
  EXPECT_EQ(probe.TagID, 0u);
  // There is no thread in a service that was only constructed, so Controller has to cope with a
  // null one.
  EXPECT_EQ(probe.ServiceThread(), nullptr);
  EXPECT_NO_THROW(probe.Controller(SERVICE_CONTROL_STOP)) << "no service thread: the request is dropped";

  // The same probe is changed and asked again, which shows that the codes follow the properties
  // and are not fixed by the constructor. Interactive adds a bit to the service type and does not
  // replace it.
  probe.DisplayName = "Probe";
  probe.Interactive = true;
  probe.StartType = stManual;
  probe.ErrorSeverity = esCritical;
  EXPECT_EQ(probe.DisplayNameOrName(), "Probe");
  EXPECT_EQ(probe.ServiceTypeCode(), SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
  EXPECT_EQ(probe.StartTypeCode(), SERVICE_DEMAND_START);
  EXPECT_EQ(probe.ErrorControlCode(), SERVICE_ERROR_CRITICAL);
}

// The end-to-end tests compare whole log entries with this wording, so a change to it has to be
// made there too.
TEST(ServiceTest, FailureTextNamesTheAction) {
  EXPECT_EQ(ServiceFailedText("execute", "Failed to get data for 'Logging'"),
            "Service failed on execute: Failed to get data for 'Logging'");
}

}  // namespace
