#include "tests/support/ChildProcess.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/Throws.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::TChildInput;
using TestSupport::TChildOutput;
using TestSupport::TChildProcess;

const char* const Shell = "/bin/sh";

TEST(ChildProcess, ExitCodeIsTheStatusOr128PlusTheSignal) {
  struct TCase {
    const char* Script;
    int ExitCode;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    EXPECT_EQ(TChildProcess(Shell, {"-c", c.Script}).WaitForExit(), c.ExitCode);
  }
}

// Whatever this process blocks or ignores, the child starts with nothing
// blocked and nothing ignored: a SIGINT sent to it acts as a Ctrl-C would.
TEST(ChildProcess, ChildStartsWithNoSignalBlockedOrIgnored) {
  struct sigaction ignore {
  }, previousInt{}, previousPipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &previousInt), 0);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

  auto run = TestSupport::Run("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});

  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGPIPE, &previousPipe, nullptr);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  // The masks of signals 1 to 31 (above them, the C library's own).
  unsigned long long blockedMask = ~0ull, ignoredMask = ~0ull;
  ASSERT_EQ(std::sscanf(run.Out.c_str(), "SigBlk: %llx SigIgn: %llx", &blockedMask, &ignoredMask), 2) << run.Out;
  constexpr unsigned long long Standard = (1ull << 31) - 1;
  EXPECT_EQ(blockedMask & Standard, 0u) << run.Out;
  EXPECT_EQ(ignoredMask & Standard, 0u) << run.Out;
}

TEST(ChildProcess, EnvironmentEntriesReplaceVariablesOfTheirName) {
  ASSERT_EQ(::setenv("VEXNOR_CHILD_PROBE", "inherited", 1), 0);
  TChildProcess child("/usr/bin/env", {}, {.Environment = {"VEXNOR_CHILD_PROBE=given", "VEXNOR_CHILD_NEW=new"}});
  EXPECT_EQ(child.WaitForExit(), 0);
  ::unsetenv("VEXNOR_CHILD_PROBE");
  EXPECT_NE(child.Out().find("\nVEXNOR_CHILD_PROBE=given\n"), std::string::npos) << child.Out();
  EXPECT_NE(child.Out().find("\nVEXNOR_CHILD_NEW=new\n"), std::string::npos) << child.Out();
  EXPECT_EQ(child.Out().find("inherited"), std::string::npos) << child.Out();
}

// A megabyte each way: the input goes while the output is read, and a child
// that leaves its input unread ends this process with no SIGPIPE.
TEST(ChildProcess, InputGoesWhileOutputIsReadAndUnreadInputIsDropped) {
  const std::string input(1 << 20, 'x');
  auto echoed = TestSupport::Run("/bin/cat", {}, input);
  EXPECT_EQ(echoed.ExitCode, 0);
  EXPECT_EQ(echoed.Out, input);

  auto unread = TestSupport::Run(Shell, {"-c", "exec 0<&-; echo done"}, input);
  EXPECT_EQ(unread.ExitCode, 0);
  EXPECT_EQ(unread.Out, "done\n");
}

TEST(ChildProcess, OutputModes) {
  const char* script = "echo one; echo two >&2; printf 'three\\n'; test -t 1 && echo terminal";
  TChildProcess pipes(Shell, {"-c", script});
  EXPECT_EQ(pipes.WaitForExit(), 1);
  EXPECT_EQ(pipes.Out(), "one\nthree\n");
  EXPECT_EQ(pipes.Err(), "two\n");

  TChildProcess merged(Shell, {"-c", script}, {.Output = TChildOutput::Merged});
  EXPECT_EQ(merged.WaitForExit(), 1);
  EXPECT_EQ(merged.Out(), "one\ntwo\nthree\n");

  // Raw mode: the line ends stay the program's own.
  auto terminal = TestSupport::RunOnTerminal(Shell, {"-c", script});
  EXPECT_EQ(terminal.ExitCode, 0);
  EXPECT_EQ(terminal.Out, "one\ntwo\nthree\nterminal\n");
}

TEST(ChildProcess, LinesAreHandedOutOnceAndTheRestStaysUnread) {
  TChildProcess child(Shell, {"-c", "read answer; echo \"got $answer\"; echo second; printf tail"},
                      {.Input = TChildInput::Pipe});
  child.Write("yes\n");
  EXPECT_EQ(child.ReadLine(), "got yes");
  EXPECT_EQ(child.ReadLine(), "second");
  EXPECT_EQ(child.ReadLine(), std::nullopt);  // the output ended without a line end
  EXPECT_EQ(child.Unread(), "tail");
  EXPECT_EQ(child.Out(), "got yes\nsecond\ntail");
  EXPECT_EQ(child.WaitForExit(), 0);
}

TEST(ChildProcess, ReportDescriptorMayBeAStandardOne) {
  TChildProcess child(Shell, {"-c", "echo ready; exec sleep 30"}, {.ReportFd = 1});
  EXPECT_TRUE(child.WaitForReport("ready\n"));
  EXPECT_EQ(child.Out(), "");
  EXPECT_EQ(child.Stop(SIGTERM), 128 + SIGTERM);
}

// Past the deadline the child is killed and reaped, and the wait throws with
// the output so far; a wait for output answers false instead.
TEST(ChildProcess, DeadlinePassed) {
  TChildProcess child(Shell, {"-c", "echo started; exec sleep 30"});
  ASSERT_TRUE(child.WaitForOutput("started\n"));
  EXPECT_FALSE(child.WaitForOutput("never", 100ms));
  const pid_t pid = child.Pid();
  TestSupport::ExpectThrowsMessage<std::runtime_error>([&] { child.WaitForExit(100ms); },
                                                       "sh did not end within 100 ms; output so far:\nstarted\n\n");
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(child.WaitForExit(), 128 + SIGKILL);
}

}  // namespace
