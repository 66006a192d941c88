#include "tools/vexnor-check/SiteCheck.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ServiceSettings.h"
#include "platform/http/IdHTTP.h"
#include "platform/runtime/Exception.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"
#include "tools/vexnor-check/CheckTool.h"

namespace {

using CheckTool::TCheckMode;
using TestSupport::TLoopbackServer;

// What the service's client says when it gets `url`: the message a pass writes.
std::string ServiceMessageFor(const std::string& url) {
  try {
    TIdHTTP client;
    client.Get(url);
  } catch (const Exception& failure) {
    return failure.Message();
  }
  return {};
}

TEST(SiteCheck, EachSiteGetsTheServicesOutcomeAndThoseAfterAFailureAreMarked) {
  TLoopbackServer site;
  const std::string refused = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedPort()) + "/cron.php";
  const std::vector<std::string> sites = {site.Url("/cron.php"), refused, "https://u:pw@127.0.0.1/cron.php",
                                          site.Url("/b.php")};
  for (TCheckMode mode : {TCheckMode::Look, TCheckMode::Visit}) {
    SCOPED_TRACE(mode == TCheckMode::Look ? "look" : "visit");
    TIdHTTP client;
    auto outcomes = CheckTool::CheckSites(sites, mode, client);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_TRUE(outcomes[0].Passed);
    EXPECT_TRUE(outcomes[0].ReachedByPass);
    EXPECT_FALSE(outcomes[1].Passed);
    EXPECT_EQ(outcomes[1].Message, ServiceMessageFor(refused));
    EXPECT_TRUE(outcomes[1].ReachedByPass);
    EXPECT_EQ(outcomes[2].Url, "https://u:***@127.0.0.1/cron.php");
    EXPECT_EQ(outcomes[2].Message, "IOHandler value is not valid");
    EXPECT_FALSE(outcomes[2].ReachedByPass);
    EXPECT_TRUE(outcomes[3].Passed);
    EXPECT_FALSE(outcomes[3].ReachedByPass);
    EXPECT_EQ(outcomes[3].BodyBytes, mode == TCheckMode::Visit ? 2u : 0u);
  }
  EXPECT_EQ(site.Requests().size(), 2u);  // the visit's two, none from the look
}

TEST(CheckToolRun, ReadsTheSettingsWithoutCreatingAKeyAndGivesTheExitCodes) {
  TestSupport::TTempRoot root;
  TLoopbackServer site;
  std::ostringstream out, err;
  CheckTool::TCheckTool tool(out, err);

  EXPECT_EQ(tool.Run({}), CheckTool::TCheckTool::BadUsageOrSettings);
  EXPECT_EQ(err.str(), "vexnor-check: the settings cannot be read: Failed to get data for 'Logging'\n");
  EXPECT_FALSE(TestSupport::KeyExists(Config::MainKey));

  TestSupport::WriteSettings(0, 10, {site.Url("/cron.php")});
  EXPECT_EQ(tool.Run({"--visit"}), CheckTool::TCheckTool::AllPassed) << err.str();
  EXPECT_NE(out.str().find("ok      " + site.Url("/cron.php") + "  2 bytes in "), std::string::npos) << out.str();

  TestSupport::WriteSettings(0, 10, {site.Url("/cron.php"), "https://127.0.0.1/"});
  EXPECT_EQ(tool.Run({}), CheckTool::TCheckTool::SomeFailed);
}

}  // namespace
