/*
 * Runs the built vexnorcron program through its install and uninstall dialogues, with a service
 * manager started for each test. Scripted answers go to its standard input, and the tests judge
 * the exit code, the text of the boxes, the registration as Sc reports it and the keys left in the
 * registry. Dialogue supplies the answers up to the licence, and Plus adds the one for the box
 * that reports the outcome. The answers must match the boxes one for one, in order, because an
 * unanswered box meets the end of the input.
 */
#include "tests/e2e/ServiceFixture.h"

#include <csignal>
#include <optional>

#include "platform/registry/Registry.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StoreHelpers.h"

namespace {

using TestSupport::BuiltProgram;
using TestSupport::TRunResult;

// Line-mode answers to the installation dialogue, one line a box.
std::string Answers(const std::vector<std::string>& lines) {
  // The last line gets its line end too. An empty list gives empty input, which suits a run that
  // shows no box.
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Welcome, logging Yes, interval, one site, no more sites, licence.
std::vector<std::string> Dialogue(const std::string& interval = "ok 10",
                                  const std::string& site = "ok http://localhost/vexnor/admin/cron.php") {
  // The outcome box is not answered here: callers add an "ok" for it, or leave it out when the box
  // is not shown or is to be interrupted.
  return {"ok", "yes", interval, site, "no", "ok"};
}

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class VexnorcronInstallTest : public TestSupport::TServiceMachine {
protected:
  TRunResult Vexnorcron(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
    return TestSupport::Run(BuiltProgram("vexnorcron"), args, Answers(answers));
  }
  // The query succeeds only for a registered service, so its exit code is the answer.
  bool Registered() { return Sc({"qc", "Vexnor_Cron"}).ExitCode == 0; }
  // The main key's values, or nothing when the key does not exist.
  std::optional<std::pair<std::int32_t, std::optional<std::int32_t>>> MainKey() {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // Checked before opening, so that a missing key gives an empty result instead of an attempt to
    // read from it.
    if (!TestSupport::KeyExists("Software\\VexnorCron")) return {};
    registry.OpenKey("Software\\VexnorCron", false);
    // Read outside the try block: a main key without Logging is not an expected state, so its
    // exception reaches the test.
    std::int32_t logging = registry.ReadInteger("Logging");
    std::optional<std::int32_t> interval;
    // Interval may be missing after an installation that failed at that question. The inner
    // optional is then empty while the outer one still shows that the key exists.
    try {
      interval = registry.ReadInteger("Interval");
    } catch (const ERegistryException&) {}
    return std::make_pair(logging, interval);
  }
  bool SitesKeyExists() { return TestSupport::KeyExists("Software\\VexnorCron\\Sites"); }
  void SetUp() override { StartManager(); }

  static constexpr const char* Installed = "Service installed successfully";
  static constexpr const char* Uninstalled = "Service uninstalled successfully";
};

TEST_F(VexnorcronInstallTest, InstallSwitchesRunTheDialogueAndRegister) {
  // Either prefix and any of these spellings will do. In the last case both switches are given and
  // the installation runs, although /uninstall comes first.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/install"}, {"-INSTALL"}, {"/Install"}, {"/uninstall", "/install"}}) {
    SCOPED_TRACE(args.back());
    auto result = Vexnorcron(args, Plus(Dialogue(), {"ok"}));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("Welcome to the VexnorCron Install.\n\rPress OK to continue."), std::string::npos);
    EXPECT_NE(result.Out.find(Installed), std::string::npos);
    EXPECT_TRUE(Registered());
    // Also clears the way for the next round, whose installation would otherwise fail as already
    // registered.
    auto removal = Vexnorcron({"/uninstall"}, {"ok"});
    EXPECT_EQ(removal.ExitCode, 0) << removal.Out << removal.Err;
    EXPECT_NE(removal.Out.find(Uninstalled), std::string::npos);
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(MainKey());
  }
}

TEST_F(VexnorcronInstallTest, SilentLeavesOutOnlyTheSuccessBox) {
  // No answer is given for a success box: showing one would meet the end of input.
  auto result = Vexnorcron({"/install", "/silent"}, Dialogue());
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  // The dialogue itself is still shown; /silent does not replace its questions.
  EXPECT_NE(result.Out.find("Add another site address?"), std::string::npos);
  EXPECT_EQ(result.Out.find(Installed), std::string::npos);
  EXPECT_TRUE(Registered());
}

TEST_F(VexnorcronInstallTest, RegistrationValuesAndTheServiceIsNotStarted) {
  ASSERT_EQ(Vexnorcron({"/install"}, Plus(Dialogue(), {"ok"})).ExitCode, 0);
  auto qc = Sc({"qc", "Vexnor_Cron"});
  ASSERT_EQ(qc.ExitCode, 0) << qc.Out;
  // Resolved to its real path, because that is the form looked for in the registration, inside
  // quotes.
  const std::string path = std::filesystem::canonical(BuiltProgram("vexnorcron")).string();
  for (const std::string& expected : std::vector<std::string>{"WIN32_OWN_PROCESS", "AUTO_START", "NORMAL",
                                                              "\"" + path + "\"", "LocalSystem", "Vexnor Cron"})
    EXPECT_NE(qc.Out.find(expected), std::string::npos) << expected << "\n" << qc.Out;
  auto query = Sc({"query", "Vexnor_Cron"});
  EXPECT_NE(query.Out.find("STOPPED"), std::string::npos) << query.Out;
}

TEST_F(VexnorcronInstallTest, IntervalEntries) {
  // The part after "ok " is the text entered. Leading blanks are accepted, so "ok  15" gives 15,
  // and $ marks hex: $1E is 16 + 14 = 30. A trailing blank, an empty text and letters are refused.
  // Cancelling stores the 10 that the box offers.
  const struct {
    const char* Answer;
    std::optional<std::int32_t> Stored;  // none: the installation fails
    const char* Text;
  } cases[] = {
      {"cancel", 10, ""},
      {"ok  15", 15, ""},
      {"ok $1E", 30, ""},
      {"ok -5", -5, ""},
      {"ok 15 ", std::nullopt, "15 "},
      {"ok ", std::nullopt, ""},
      {"ok abc", std::nullopt, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    if (c.Stored) {
      auto result = Vexnorcron({"/install"}, Plus(Dialogue(c.Answer), {"ok"}));
      EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
      ASSERT_TRUE(MainKey());
      EXPECT_EQ(MainKey()->second, c.Stored);
      EXPECT_TRUE(Registered());
      // Without this the next installation would fail as registered, and a leftover Interval would
      // spoil the check that a refused entry stores none.
      Vexnorcron({"/uninstall"}, {"ok"});
    } else {
      // The dialogue ends at the interval: the failure box is the last box.
      auto result = Vexnorcron({"/install"}, {"ok", "yes", c.Answer, "ok"});
      // A failed installation is reported in its box, not through the exit code.
      EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
      EXPECT_NE(result.Out.find(std::string("Service \"Vexnor Cron\" failed to install with error: \"'") + c.Text +
                                "' is not a valid integer value\""),
                std::string::npos)
          << result.Out;
      EXPECT_EQ(result.Out.find(Installed), std::string::npos);
      // Settings are written as the questions are answered: Logging is already stored, while
      // Interval and the sites key are not.
      ASSERT_TRUE(MainKey());
      EXPECT_EQ(MainKey()->first, 1);
      EXPECT_FALSE(MainKey()->second);
      EXPECT_FALSE(SitesKeyExists());
      EXPECT_FALSE(Registered());
    }
  }
}

TEST_F(VexnorcronInstallTest, ThreeSitesComeBackInOrderThroughTheRegistryTool) {
  // At the question about another site "close" works like "yes", so the third address is asked
  // for; "no" ends the list. The last two answers are for the licence and the outcome box.
  auto result = Vexnorcron(
      {"/install"}, {"ok", "no", "ok 5", "ok http://a.example/cron.php", "yes", "ok http://b.example/cron.php", "close",
                     "ok http://c.example/cron.php", "no", "ok", "ok"});
  ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  auto query =
      TestSupport::Run(BuiltProgram("tools/vexnor-reg/vexnor-reg"), {"query", "HKLM\\Software\\VexnorCron\\Sites"});
  // The sites are named by their position, counted from 0.
  EXPECT_EQ(query.Out,
            "\nHKEY_LOCAL_MACHINE\\Software\\VexnorCron\\Sites\n"
            "    0    REG_SZ    http://a.example/cron.php\n"
            "    1    REG_SZ    http://b.example/cron.php\n"
            "    2    REG_SZ    http://c.example/cron.php\n");
  EXPECT_EQ(MainKey()->first, 0);
}

TEST_F(VexnorcronInstallTest, ReinstallRewritesTheSettingsThenFailsAsRegistered) {
  ASSERT_EQ(Vexnorcron({"/install"}, Plus(Dialogue("ok 10"), {"ok"})).ExitCode, 0);
  // Error 1073 means that the service already exists. The dialogue runs to its end before the
  // registration is tried, so the new answers are stored by then.
  auto result = Vexnorcron({"/install"}, Plus(Dialogue("ok 25"), {"ok"}));
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_NE(result.Out.find("Service \"Vexnor Cron\" failed to install with error: \"System Error.  Code: 1073.\r\n" +
                            SysErrorMessage(1073) + "\""),
            std::string::npos)
      << result.Out;
  EXPECT_EQ(result.Out.find(Installed), std::string::npos);
  // The settings of the failed second run stay: 25 has replaced 10, and nothing is rolled back.
  EXPECT_EQ(MainKey()->second, 25);
}

TEST_F(VexnorcronInstallTest, RemovalCases) {
  // Not registered: the store is deleted all the same, then the failure box.
  WriteSettings(1, 10, {"http://x/"});
  // Error 1060 means that no such service is registered.
  auto result = Vexnorcron({"/uninstall"}, {"ok"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_NE(result.Out.find("Service \"Vexnor Cron\" failed to uninstall with error: \"System Error.  Code: 1060.\r\n" +
                            SysErrorMessage(1060) + "\""),
            std::string::npos)
      << result.Out;
  EXPECT_FALSE(MainKey());

  // Registered, with no store: removal goes on and deletes the registration.
  ASSERT_EQ(Vexnorcron({"/install"}, Plus(Dialogue(), {"ok"})).ExitCode, 0);
  {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // Takes the settings away behind the program's back, leaving a registration without a store.
    registry.DeleteKey("Software\\VexnorCron");
  }
  // Empty input is enough, since /silent leaves out the success box, the one box of a removal that
  // succeeds.
  result = Vexnorcron({"/uninstall", "/silent"}, {});
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_EQ(result.Out.find(Uninstalled), std::string::npos);
  auto qc = Sc({"qc", "Vexnor_Cron"});
  EXPECT_NE(qc.ExitCode, 0) << "still registered after the removal:\n"
                            << result.Out << result.Err << qc.Out << Sc({"query", "Vexnor_Cron"}).Out << Manager->Log();
}

// Ctrl-C at the box that reports the outcome only closes it: the run exits 0
// with its work kept. Ctrl-C in the dialogue abandons it (130).
TEST_F(VexnorcronInstallTest, CtrlCAtTheOutcomeBoxExitsZeroAndInTheDialogue130) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Answers;
    // Output that ends with the box's buttons, and so shows that the program is now waiting at
    // that box.
    std::string WaitingAt;
    int ExitCode;
    bool RegisteredAfter;
  } cases[] = {
      // In this order: the first registers the service, so that the second fails as registered.
      {"success box", {"/install"}, Dialogue(), std::string(Installed) + "\nButtons: OK", 0, true},
      {"failure box", {"/install"}, Dialogue(), SysErrorMessage(1073) + "\"\nButtons: OK", 0, true},
      {"removal's box", {"/uninstall"}, {}, std::string(Uninstalled) + "\nButtons: OK", 0, false},
      {"dialogue", {"/install"}, {"ok", "yes"}, "(in minutes)\nText: 10\nButtons: OK", 130, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The pipe stays open after the answers, so the program waits at the next box instead of
    // meeting the end of its input.
    TestSupport::TChildProcess run(BuiltProgram("vexnorcron"), c.Args, {.Input = TestSupport::TChildInput::Pipe});
    run.Write(Answers(c.Answers));
    // The signal must not come before the box is up: a Ctrl-C still inside the dialogue would give
    // 130 instead of 0.
    ASSERT_TRUE(run.WaitForOutput(c.WaitingAt)) << run.Out() << run.Err();
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitForExit(), c.ExitCode) << run.Out() << run.Err();
    EXPECT_EQ(Registered(), c.RegisteredAfter);
  }
}

TEST_F(VexnorcronInstallTest, NoRightToTheStoreShowsTheApplicationErrorAndTouchesNothing) {
  // Settings that differ from the dialogue's usual answers, so that a change to them would show.
  WriteSettings(1, 7, {"http://kept/"});
  // The platform root belongs to root with owner-only rights; "nobody" may not write it.
  auto result = TestSupport::RunAsNobody(BuiltProgram("vexnorcron"), {"/install"}, Answers({"ok"}));
  EXPECT_EQ(result.ExitCode, 1) << result.Out << result.Err;
  EXPECT_NE(result.Out.find("Application Error"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("System Error.  Code: 5."), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("Access is denied"), std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.find("Welcome"), std::string::npos);
  ASSERT_TRUE(MainKey());
  // The interval written above is still there, so the refused run changed nothing in it.
  EXPECT_EQ(MainKey()->second, 7);
}

}  // namespace
