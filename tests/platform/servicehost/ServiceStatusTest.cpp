#include "platform/servicehost/ServiceStatus.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/eventlog/EventLogReader.h"
#include "platform/servicehost/EventLogger.h"
#include "platform/runtime/ModulePath.h"
#include "platform/servicehost/Service.h"
#include "tests/support/TempRoot.h"

namespace {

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
      {"stable states repeated stay at zero", {SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_PAUSED, SERVICE_PAUSED},
       {0, 0, 0, 0}},
      {"a pending state after another starts again", {SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING},
       {1, 0, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCheckPointMemory memory;
    EXPECT_EQ(memory.State(), SERVICE_START_PENDING);
    EXPECT_EQ(memory.CheckPoint(), 0u);
    std::vector<DWORD> got;
    for (DWORD state : c.States) got.push_back(memory.Next(state));
    EXPECT_EQ(got, c.CheckPoints);
  }
}

TEST(ControlsAcceptedTest, NoneWhileStartPendingShutdownAlways) {
  struct TCase {
    DWORD State;
    bool AllowStop, AllowPause;
    DWORD Expected;
  };
  const TCase cases[] = {
      {SERVICE_START_PENDING, true, true, 0},    {SERVICE_RUNNING, true, true, 7},
      {SERVICE_PAUSED, true, true, 7},           {SERVICE_STOPPED, true, true, 7},
      {SERVICE_STOP_PENDING, true, true, 7},     {SERVICE_RUNNING, false, true, 6},
      {SERVICE_RUNNING, true, false, 5},         {SERVICE_RUNNING, false, false, 4},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ControlsAccepted(c.State, c.AllowStop, c.AllowPause), c.Expected)
        << c.State << " " << c.AllowStop << c.AllowPause;
}

TEST(ModulePathTest, FileNameIsWhatFollowsTheLastSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/lib/vexnor/vexnorcron", "vexnorcron"}, {"C:\\Program Files\\Vexnor\\vexnorcron.exe", "vexnorcron.exe"},
      {"C:vexnorcron.exe", "vexnorcron.exe"},       {"vexnorcron", "vexnorcron"},
      {"/dir/", ""},                                {"a/b\\c:d.e", "d.e"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(ExtractFileName(path), name) << path;
  EXPECT_EQ(ExecutableFileName(), "servicehost_tests");
  EXPECT_EQ(ExecutablePath().front(), '/');
}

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
  EXPECT_EQ(probe.ServiceThread(), nullptr);
  EXPECT_NO_THROW(probe.Controller(SERVICE_CONTROL_STOP)) << "no service thread: the request is dropped";

  probe.DisplayName = "Probe";
  probe.Interactive = true;
  probe.StartType = stManual;
  probe.ErrorSeverity = esCritical;
  EXPECT_EQ(probe.DisplayNameOrName(), "Probe");
  EXPECT_EQ(probe.ServiceTypeCode(), SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
  EXPECT_EQ(probe.StartTypeCode(), SERVICE_DEMAND_START);
  EXPECT_EQ(probe.ErrorControlCode(), SERVICE_ERROR_CRITICAL);
}

TEST(ServiceTest, FailureTextNamesTheAction) {
  EXPECT_EQ(ServiceFailedText("execute", "Failed to get data for 'Logging'"),
            "Service failed on execute: Failed to get data for 'Logging'");
}

TEST(EventLoggerTest, WritesOneErrorEntryPerMessageUnderItsSource) {
  TestSupport::TTempRoot root;
  {
    TEventLogger logger("vexnorcron");
    EXPECT_TRUE(EventLog::Query().empty()) << "making a logger writes nothing";
    logger.LogMessage("Socket Error # 10061\r\nConnection refused.");
    logger.LogMessage("");
    logger.LogMessage("note", EVENTLOG_INFORMATION_TYPE);
  }
  auto entries = EventLog::Query();
  ASSERT_EQ(entries.size(), 3u);
  const std::pair<WORD, std::string> expected[] = {
      {EVENTLOG_ERROR_TYPE, "Socket Error # 10061\r\nConnection refused."},
      {EVENTLOG_ERROR_TYPE, ""},
      {EVENTLOG_INFORMATION_TYPE, "note"}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].Source, "vexnorcron");
    EXPECT_EQ(entries[i].EventType, expected[i].first);
    EXPECT_EQ(entries[i].Category, 0);
    EXPECT_EQ(entries[i].EventId, 0u);
    EXPECT_EQ(entries[i].Strings, std::vector<std::string>{expected[i].second});
    EXPECT_EQ(entries[i].DataSize, 0u);
  }
}

TEST(EventLoggerTest, EntryThatCannotBeWrittenIsLostAndTheNextOneTriesAgain) {
  TestSupport::TTempRoot root;
  TEventLogger logger("Vexnor_Cron");
  const std::string goodRoot = root.Path().string();
  // A root below a plain file cannot be made: the store cannot be reached.
  const auto blocker = root.Path().parent_path() / "file";
  { std::ofstream(blocker) << "x"; }
  ::setenv("VEXNOR_ROOT", (blocker / "root").c_str(), 1);
  EXPECT_NO_THROW(logger.LogMessage("lost"));
  ::setenv("VEXNOR_ROOT", goodRoot.c_str(), 1);
  logger.LogMessage("kept");
  auto entries = EventLog::Query();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Strings, std::vector<std::string>{"kept"});
}

}  // namespace
