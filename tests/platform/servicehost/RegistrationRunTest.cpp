/*
 * Runs the built test service program with install and uninstall switches and checks what it
 * prints, its exit code and whether the service is registered afterwards. The behaviour file is
 * written before a run, since the program reads it as it starts, and vexnor-sc is asked afterwards
 * for the registration. Two kinds of failure are kept apart: one that belongs to the service gives
 * a box and exit code 0, while one that keeps the manager or the root from being used is an
 * unhandled error with exit code 1. A dialogue that is broken off ends with 130.
 */
#include "platform/servicehost/ServiceApplication.h"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "platform/runtime/SysUtils.h"
#include "tests/platform/servicehost/ServiceHostFixture.h"
#include "tests/support/ChildProcess.h"

namespace {

class RegistrationRunTest : public HostTest::THostFixture {
protected:
  // The double space and the \r\n count here, because the tests search the output for this text
  // character by character.
  std::string SystemError(DWORD code) {
    return "System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code);
  }
  // Joined with SystemError(1073) for the verb install, this is the whole sentence the box shows,
  // so a match proves both the action and its cause.
  std::string FailedBox(const std::string& verb, const std::string& message) {
    return "Service \"Vexnor Test\" failed to " + verb + " with error: \"" + message + "\"";
  }
  // Asks the manager's tool and not the program under test, so a run that only claims success is
  // caught.
  bool Registered() { return Sc({"qc", HostTest::ServiceName}).ExitCode == 0; }
};

TEST_F(RegistrationRunTest, BoxesSilentRuleAndExitCodes) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Behaviour;
    std::vector<std::string> Args;
    bool RegisteredBefore;
    // Answers for the boxes, on standard input. Silent cases that fail still carry "ok", because
    // /silent drops the success box but not the failure box.
    std::string Input;
    std::vector<std::string> Shown;     // texts the run's output holds
    std::vector<std::string> NotShown;  // texts it must not hold
    // Stays 0 even when a handler or the manager refuses the work; in this table only the
    // broken-off dialogue gives another value, 130.
    int ExitCode;
    bool RegisteredAfter;
  };
  const std::string installed = "Service installed successfully", uninstalled = "Service uninstalled successfully";
  // Where both switches are given, as in the second case, install wins: the text shown is
  // install's and the service ends up registered.
  const TCase cases[] = {
      {"install", {}, {"/install"}, false, "ok\n", {installed}, {}, 0, true},
      {"install, case and switch character ignored",
       {},
       {"-INSTALL", "/Uninstall"},
       false,
       "ok\n",
       {installed},
       {},
       0,
       true},
      {"silent install shows no box", {}, {"/install", "/silent"}, false, "", {}, {installed, "[Error]"}, 0, true},
      {"install over a registered service",
       {},
       {"/install", "/silent"},
       true,
       "ok\n",
       {FailedBox("install", SystemError(1073))},
       {installed},
       0,
       true},
      {"failing install handler",
       {"fail_install=nope"},
       {"/install"},
       false,
       "ok\n",
       {FailedBox("install", "nope")},
       {installed},
       0,
       false},
      {"dialogue broken off", {"abort_install"}, {"/install"}, false, "", {}, {installed, "failed"}, 130, false},
      {"uninstall", {}, {"/uninstall"}, true, "ok\n", {uninstalled}, {}, 0, false},
      {"silent uninstall", {}, {"/uninstall", "/silent"}, true, "", {}, {uninstalled}, 0, false},
      {"uninstall of what is not registered",
       {},
       {"/uninstall", "/silent"},
       false,
       "ok\n",
       {FailedBox("uninstall", SystemError(1060))},
       {uninstalled},
       0,
       false},
      {"failing uninstall handler",
       {"fail_uninstall=kept"},
       {"/uninstall"},
       true,
       "ok\n",
       {FailedBox("uninstall", "kept")},
       {uninstalled},
       0,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot root;
    // The earlier registration is made with an empty behaviour file, so that a key such as
    // fail_uninstall cannot disturb the preparation.
    if (c.RegisteredBefore) {
      Behave({});
      ASSERT_EQ(RunProgram({"/install", "/silent"}).ExitCode, 0);
    }
    // Opening the file for writing empties it, so only this case's keys are in force for the run
    // under test.
    Behave(c.Behaviour);
    auto run = RunProgram(c.Args, c.Input);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out << run.Err;
    for (const auto& text : c.Shown) EXPECT_NE(run.Out.find(text), std::string::npos) << text << "\n---\n" << run.Out;
    for (const auto& text : c.NotShown)
      EXPECT_EQ(run.Out.find(text), std::string::npos) << text << "\n---\n" << run.Out;
    EXPECT_EQ(Registered(), c.RegisteredAfter);
    EXPECT_TRUE(EventLog::Query().empty()) << "registration runs write nothing to the event log";
  }
}

// Ctrl-C at a box that reports the outcome, once the run's work is done,
// closes that box: the run ends normally, with exit code 0 and what it did
// kept. (Ctrl-C in the dialogue itself breaks the run off, with 130: the
// table above.)
TEST_F(RegistrationRunTest, CtrlCAtAnOutcomeBoxEndsTheRunWithZero) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool RegisteredBefore;
    std::string WaitingAt;
    bool RegisteredAfter;
  } cases[] = {
      {"success box", {"/install"}, false, "Service installed successfully\nButtons: OK", true},
      {"failure box", {"/install"}, true, FailedBox("install", SystemError(1073)), true},
      {"removal's success box", {"/uninstall"}, true, "Service uninstalled successfully\nButtons: OK", false},
      {"removal's failure box", {"/uninstall"}, false, FailedBox("uninstall", SystemError(1060)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TestSupport::TTempRoot root;
    Behave({});
    if (c.RegisteredBefore) {
      ASSERT_EQ(RunProgram({"/install", "/silent"}).ExitCode, 0);
    }
    // The pipe stays open without an answer, so the box is still waiting when the signal comes.
    TestSupport::TChildProcess run(Program, c.Args, {.Input = TestSupport::TChildInput::Pipe});
    ASSERT_TRUE(run.WaitForOutput(c.WaitingAt)) << run.Out() << run.Err();
    // The failure texts in the table stop short of the button line, so it is awaited separately: a
    // signal sent before the box is fully shown could hit the run at another stage.
    ASSERT_TRUE(run.WaitForOutput("Buttons: OK")) << run.Out() << run.Err();
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitForExit(), 0) << run.Out() << run.Err();
    // For the failure cases this is the state before the run: a refused install leaves the old
    // registration, and a refused removal had nothing to remove.
    EXPECT_EQ(Registered(), c.RegisteredAfter);
  }
}

TEST_F(RegistrationRunTest, RegistersTheModuleIdentityWithTheQuotedImagePath) {
  Behave({});
  ASSERT_EQ(RunProgram({"/install", "/silent"}).ExitCode, 0);
  auto qc = Sc({"qc", HostTest::ServiceName});
  ASSERT_EQ(qc.ExitCode, 0) << qc.Out << qc.Err;
  // The path is resolved first because the registered one is expected without symbolic links; the
  // quotes are part of the search.
  const std::string program = std::filesystem::canonical(Program).string();
  EXPECT_NE(qc.Out.find("\"" + program + "\""), std::string::npos) << qc.Out;
  // The behaviour file names no start type, so the service's default is what gets registered.
  EXPECT_NE(qc.Out.find("AUTO_START"), std::string::npos) << qc.Out;
  EXPECT_NE(qc.Out.find("Vexnor Test"), std::string::npos) << qc.Out;
  EXPECT_NE(qc.Out.find("LocalSystem"), std::string::npos) << qc.Out;
}

TEST_F(RegistrationRunTest, ManagerThatCannotBeOpenedIsAnUnhandledError) {
  // A root below a plain file: whoever runs this cannot administer it.
  const auto blocker = Root.Path().parent_path() / "file";
  { std::ofstream(blocker) << "x"; }
  ::setenv("VEXNOR_ROOT", (blocker / "root").c_str(), 1);
  // The variable is put back right after the run and before the checks, so the fixture's own root
  // is in force again whatever they find.
  auto run = RunProgram({"/install"}, "ok\n");
  ::setenv("VEXNOR_ROOT", Root.Path().c_str(), 1);
  EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("Application Error"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("Exception EOSError in module vexnor_test_service: " + SystemError(5)), std::string::npos)
      << run.Out;
  // There is no manager to install into, so the error must not be reported as a failure of this
  // service.
  EXPECT_EQ(run.Out.find("failed to install"), std::string::npos) << run.Out;
}

TEST_F(RegistrationRunTest, ARootThatIsNotSafeIsAnUnhandledErrorNamingIt) {
  ASSERT_EQ(::mkdir(Root.Path().c_str(), 0700), 0);
  // The umask can take bits away from mkdir's mode, so chmod sets the exact 0777 that the message
  // must quote.
  ASSERT_EQ(::chmod(Root.Path().c_str(), 0777), 0);
  for (const char* verb : {"/install", "/uninstall"}) {
    SCOPED_TRACE(verb);
    auto run = RunProgram({verb}, "ok\n");
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("Application Error"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Exception EOSError in module vexnor_test_service: The platform root '" +
                           Root.Path().string() + "' is writable by group or others (mode 0777)"),
              std::string::npos)
        << run.Out;
    EXPECT_EQ(run.Out.find("failed to"), std::string::npos) << run.Out;
  }
  // The root is refused before a store is created in it, for both switches.
  EXPECT_FALSE(std::filesystem::exists(Root.Path() / "registry.db"));
}

}  // namespace
