// vexnor-check as an administrator runs it: the real program, the settings in
// a real store, the sites on loopback servers that record what reaches them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ServiceSettings.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Process.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"

namespace {

using TestSupport::TLoopbackServer;
using TestSupport::TRunResult;
using TestSupport::TScriptedResponse;

TRunResult Check(const std::vector<std::string>& args) {
  return TestSupport::Run(TestSupport::BuiltProgram("tools/vexnor-check/vexnor-check"), args);
}

std::string Escaped(const std::string& message) {
  std::string out;
  for (char c : message) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

const std::string Refused = "Socket Error # 111\r\nConnection refused.";

// Three sites as an administrator might have them: one that answers, one
// that fails with 500, one where nothing listens, then one more good one.
class CheckTool : public ::testing::Test {
protected:
  CheckTool()
      : Good(), Failing([](const TestSupport::TRecordedRequest&, std::size_t) {
          return TScriptedResponse{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"};
        }) {
    Sites = {Good.Url("/cron.php"), Failing.Url("/cron.php"),
             "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/cron.php", Good.Url("/b/cron.php")};
    TestSupport::WriteSettings(1, 10, Sites);
  }

  bool EventLogUntouched() const { return !std::filesystem::exists(Root.Path() / "eventlog.db"); }

  TestSupport::TTempRoot Root;
  TLoopbackServer Good;
  TLoopbackServer Failing;
  std::vector<std::string> Sites;
};

TEST_F(CheckTool, ByDefaultLooksAtEverySiteInOrderAndSendsNothing) {
  TRunResult run = Check({});
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_EQ(run.Out, "ok      " + Sites[0] +
                         "  connected, nothing sent\n"
                         "ok      " +
                         Sites[1] +
                         "  connected, nothing sent\n"
                         "FAILED  " +
                         Sites[2] + "  " + Escaped(Refused) +
                         "\n"
                         "ok      " +
                         Sites[3] +
                         "  connected, nothing sent (a pass stops before this site)\n"
                         "4 sites: 1 failed, 1 site not reached by a pass.\n");
  EXPECT_TRUE(Good.Requests().empty());
  EXPECT_TRUE(Failing.Requests().empty());
  EXPECT_GE(Good.ConnectionsAccepted() + Failing.ConnectionsAccepted(), 2);
  EXPECT_TRUE(EventLogUntouched());
}

TEST_F(CheckTool, VisitSendsTheServicesRequestAndGoesOnPastAFailure) {
  TRunResult run = Check({"--visit"});
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  std::vector<std::string> rows;
  for (std::size_t start = 0, end; (end = run.Out.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(run.Out.substr(start, end - start));
  }
  ASSERT_EQ(rows.size(), 5u) << run.Out;
  EXPECT_TRUE(rows[0].starts_with("ok      " + Sites[0] + "  2 bytes in ")) << rows[0];
  EXPECT_EQ(rows[1], "FAILED  " + Sites[1] + "  HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(rows[2], "FAILED  " + Sites[2] + "  " + Escaped(Refused) + " (a pass stops before this site)");
  EXPECT_TRUE(rows[3].ends_with(" ms (a pass stops before this site)")) << rows[3];
  EXPECT_EQ(rows[4], "4 sites: 2 failed, 2 sites not reached by a pass.");

  ASSERT_EQ(Good.Requests().size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(Good.Port());
  EXPECT_EQ(Good.Requests()[0].Bytes, "GET /cron.php HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
                                          "\r\nAccept: text/html, */*\r\n"
                                          "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
  EXPECT_EQ(Failing.Requests().size(), 1u);
  EXPECT_TRUE(EventLogUntouched());
}

TEST_F(CheckTool, JsonGivesOneObjectPerSiteWithTheExactMessage) {
  TRunResult look = Check({"--json"});
  EXPECT_EQ(look.ExitCode, 1);
  EXPECT_EQ(look.Out, "{\"url\":\"" + Sites[0] +
                          "\",\"passed\":true,\"message\":\"\",\"reached_by_pass\":true}\n"
                          "{\"url\":\"" +
                          Sites[1] +
                          "\",\"passed\":true,\"message\":\"\",\"reached_by_pass\":true}\n"
                          "{\"url\":\"" +
                          Sites[2] + "\",\"passed\":false,\"message\":\"" + Escaped(Refused) +
                          "\",\"reached_by_pass\":true}\n"
                          "{\"url\":\"" +
                          Sites[3] + "\",\"passed\":true,\"message\":\"\",\"reached_by_pass\":false}\n");

  TRunResult visit = Check({"--visit", "--json", Sites[0]});
  EXPECT_EQ(visit.ExitCode, 0) << visit.Err;
  EXPECT_TRUE(visit.Out.starts_with("{\"url\":\"" + Sites[0] +
                                    "\",\"passed\":true,\"message\":\"\",\"reached_by_pass\":true,"
                                    "\"body_bytes\":2,\"elapsed_ms\":"))
      << visit.Out;
}

TEST_F(CheckTool, UrlsOnTheCommandLineTakeThePlaceOfTheSettings) {
  struct {
    const char* Case;
    std::vector<std::string> Args;
    int ExitCode;
    std::string Out;
  } cases[] = {
      {"one good site", {Sites[0]}, 0, "ok      " + Sites[0] + "  connected, nothing sent\n1 site: all passed.\n"},
      {"https",
       {"https://127.0.0.1/cron.php"},
       1,
       "FAILED  https://127.0.0.1/cron.php  IOHandler value is not valid\n1 site: 1 failed.\n"},
      {"a port that is not a number",
       {"http://127.0.0.1:8o/cron.php"},
       1,
       "FAILED  http://127.0.0.1:8o/cron.php  '8o' is not a valid integer value\n1 site: 1 failed.\n"},
      {"a password, masked",
       {"https://admin:secret@127.0.0.1/cron.php"},
       1,
       "FAILED  https://admin:***@127.0.0.1/cron.php  IOHandler value is not valid\n1 site: 1 failed.\n"},
      {"a control character, escaped", {"http://127.0.0.1/\x1b[2J"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TRunResult run = Check(c.Args);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    if (!c.Out.empty()) {
      EXPECT_EQ(run.Out, c.Out);
    }
    EXPECT_EQ(run.Out.find('\x1b'), std::string::npos);
  }
  EXPECT_TRUE(Good.Requests().empty());
}

TEST(CheckToolSettings, UnreadableOrEmptySettingsAreReportedAndNothingIsWritten) {
  struct {
    const char* Case;
    bool MainKey;
    bool Interval;
    bool SitesKey;
    int ExitCode;
    std::string Err;
    std::string Out;
  } cases[] = {
      {"no settings at all", false, false, false, 2,
       "vexnor-check: the settings cannot be read: Failed to get data for 'Logging'\n", ""},
      {"no Interval", true, false, false, 2,
       "vexnor-check: the settings cannot be read: Failed to get data for 'Interval'\n", ""},
      {"no Sites key", true, true, false, 0, "", "No sites are configured: there is nothing to check.\n"},
      {"an empty Sites key", true, true, true, 0, "", "No sites are configured: there is nothing to check.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TestSupport::TTempRoot root;
    if (c.MainKey) TestSupport::PutValue(Config::MainKey, "Logging", REG_DWORD, std::string("\1\0\0\0", 4));
    if (c.Interval) TestSupport::PutValue(Config::MainKey, "Interval", REG_DWORD, std::string("\12\0\0\0", 4));
    if (c.SitesKey) {
      TestSupport::PutValue(Config::SitesKey, "x", REG_SZ, std::string("\0", 1));
      // An empty key: the value made it, deleting it leaves the key.
      TestSupport::Run(TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg"),
                       {"delete", std::string("HKLM\\") + Config::SitesKey, "/v", "x", "/f"});
    }
    TRunResult run = Check({});
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(TestSupport::KeyExists(Config::MainKey), c.MainKey);
    EXPECT_EQ(TestSupport::KeyExists(Config::SitesKey), c.SitesKey);
  }
}

TEST(CheckToolUsage, BadUsageExitsTwoAndHelpSaysAVisitRunsTheJobs) {
  TestSupport::TTempRoot root;
  TRunResult bad = Check({"--vist"});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_EQ(bad.Err, "vexnor-check: unknown option '--vist'\nTry 'vexnor-check --help'.\n");
  TRunResult help = Check({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("RUNS THE\n            SITES' CRON JOBS"), std::string::npos) << help.Out;
}

}  // namespace
