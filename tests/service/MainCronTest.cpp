#include "service/MainCron.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/eventlog/EventLogReader.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Throws.h"

namespace {

using TestSupport::TLoopbackServer;
using TestSupport::TRecordedRequest;
using TestSupport::TScriptedResponse;

// A module in a fresh platform root, with the store holding the given settings.
class MainCronTest : public ::testing::Test {
protected:
  void WriteSettings(std::int32_t logging, std::int32_t interval, const std::vector<std::string>& sites) {
    TestSupport::WriteSettings(logging, interval, sites);
  }

  std::vector<std::string> Entries(const std::string& source = "Vexnor Cron") {
    std::vector<std::string> texts;
    EventLog::TQuery query;
    query.Source = source;
    for (const auto& record : EventLog::Query(query)) {
      EXPECT_EQ(record.EventType, 4);
      texts.push_back(record.Strings.at(0));
    }
    return texts;
  }

  TestSupport::TTempRoot Root;
  TVexnor_Cron Module;
};

TEST_F(MainCronTest, IdentityAndBindings) {
  EXPECT_EQ(Module.Name, "Vexnor_Cron");
  EXPECT_EQ(Module.DisplayName, "Vexnor Cron");
  EXPECT_FALSE(Module.TimeInterval.Enabled());
  EXPECT_TRUE(Module.OnStart && Module.OnExecute && Module.OnStop && Module.BeforeInstall && Module.BeforeUninstall);
  EXPECT_FALSE(Module.OnPause || Module.OnContinue || Module.OnShutdown || Module.AfterInstall ||
               Module.AfterUninstall);
  EXPECT_EQ(Module.GetServiceController(), &ServiceController);
}

TEST_F(MainCronTest, StartAndStopHandlersWriteTheirEntries) {
  bool started = true, stopped = true;
  Module.ServiceStart(&Module, started);
  Module.ServiceStop(&Module, stopped);
  EXPECT_TRUE(started);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Service started", "Service stopped"}));
}

TEST_F(MainCronTest, PeriodFromInterval) {
  const struct {
    std::int32_t Interval;
    std::uint32_t PeriodMs;
  } cases[] = {{0, 600000}, {-5, 600000}, {1, 60000}, {1440, 86400000}};
  for (const auto& c : cases) {
    WriteSettings(1, c.Interval, {});
    Module.LoadSettings();
    EXPECT_EQ(Module.TimeInterval.Interval(), c.PeriodMs) << c.Interval;
    EXPECT_FALSE(Module.TimeInterval.Enabled());
  }
}

TEST_F(MainCronTest, PassLogsEachSiteInOrderAndStopsAtTheFirstFailure) {
  TLoopbackServer server([](const TRecordedRequest& request, std::size_t) {
    if (request.Bytes.rfind("GET /fail ", 0) == 0)
      return TScriptedResponse{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    if (request.Bytes.rfind("GET /empty ", 0) == 0) return TLoopbackServer::Ok("");
    return TLoopbackServer::Ok("<p>done</p>\r\n");
  });
  const std::string first = server.Url("/a/cron.php"), empty = server.Url("/empty"), failing = server.Url("/fail"),
                    last = server.Url("/never");
  WriteSettings(1, 10, {first, empty, failing, last});
  Module.LoadSettings();

  for (int pass = 0; pass < 2; ++pass) {
    TestSupport::ExpectThrowsMessage<Exception>([&] { Module.TimeIntervalTimer(&Module.TimeInterval); },
                                                "HTTP/1.1 404 Not Found");
  }
  // Each pass starts again at the first site; the site after the failing one is never asked.
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) EXPECT_EQ(request.Bytes.find("/never"), std::string::npos);
  EXPECT_EQ(requests[3].Bytes.rfind("GET /a/cron.php ", 0), 0u);
  // The entry is the URL immediately followed by the body; an empty body gives the URL alone.
  EXPECT_EQ(Entries(), (std::vector<std::string>{first + "<p>done</p>\r\n", empty, first + "<p>done</p>\r\n", empty}));
}

TEST_F(MainCronTest, EmptySiteListSendsAndWritesNothing) {
  TLoopbackServer server;
  WriteSettings(1, 10, {});
  Module.LoadSettings();
  Module.TimeIntervalTimer(&Module.TimeInterval);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(Entries().empty());
}

TEST_F(MainCronTest, LoggingOffWritesNoResponseEntriesButFailuresStillLeaveThePass) {
  TLoopbackServer server([](const TRecordedRequest&, std::size_t index) {
    return index == 0 ? TLoopbackServer::Ok("body")
                      : TScriptedResponse{"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"};
  });
  WriteSettings(0, 10, {server.Url("/one"), server.Url("/two")});
  Module.LoadSettings();
  TestSupport::ExpectThrowsMessage<Exception>([&] { Module.TimeIntervalTimer(&Module.TimeInterval); },
                                              "HTTP/1.1 302 Found");
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(MainCronTest, PasswordInTheUrlIsMaskedInTheEntryAndNeverSent) {
  TLoopbackServer server([](const TRecordedRequest&, std::size_t) { return TLoopbackServer::Ok("fine"); });
  const std::string port = std::to_string(server.Port());
  WriteSettings(1, 10, {"http://admin:s3cret@127.0.0.1:" + port + "/cron.php"});
  Module.LoadSettings();
  Module.TimeIntervalTimer(&Module.TimeInterval);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(server.Requests()[0].Bytes.find("Authorization"), std::string::npos);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"http://admin:***@127.0.0.1:" + port + "/cron.php" + "fine"}));
}

// The clean-up may run on the service thread while a pass runs on the main
// thread: the list is released only after that pass, and a later tick does nothing.
TEST_F(MainCronTest, SiteListOutlivesARunningPass) {
  TLoopbackServer server([](const TRecordedRequest&, std::size_t) {
    auto response = TLoopbackServer::Ok("slow");
    response.Delay = std::chrono::milliseconds(300);
    return response;
  });
  WriteSettings(1, 10, {server.Url("/slow"), server.Url("/slow")});
  Module.LoadSettings();

  // Both response entries are written inside the pass, so once the release
  // has returned they must both be there.
  std::size_t entriesAtRelease = 0;
  std::thread serviceThread([&] {
    ASSERT_TRUE(server.WaitForRequests(1));
    Module.ReleaseSiteList();
    entriesAtRelease = Entries().size();
  });
  Module.TimeIntervalTimer(&Module.TimeInterval);
  serviceThread.join();
  EXPECT_EQ(entriesAtRelease, 2u);
  EXPECT_EQ(server.Requests().size(), 2u);

  Module.TimeIntervalTimer(&Module.TimeInterval);  // a tick after the clean-up
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
