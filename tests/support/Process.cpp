/*
 * Starts programs through TChildProcess and hands their outcome to the tests, either after a run
 * to the end or while they stay in the background with their output in two files. RunOnSmallDisk
 * wraps its script in unshare and a shell, then goes through Run like an ordinary program.
 * TBackground passes through delegating constructors so that both file names are settled before
 * the child starts. WaitForEnd watches a process without reaping it, and WaitForChild builds on
 * that to collect the exit code.
 */
#include "tests/support/Process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/Files.h"

namespace TestSupport {

namespace {

TRunResult RunToEnd(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::string& input, std::chrono::milliseconds deadline, TChildOptions options) {
  options.Input = TChildInput::Pipe;
  TChildProcess child(program, args, options);
  child.Write(input);
  // A program that reads its input to the end would otherwise wait for more until the deadline.
  child.CloseInput();
  TRunResult result;
  result.ExitCode = child.WaitForExit(deadline);
  result.Out = child.Out();
  result.Err = child.Err();
  return result;
}

}  // namespace

TRunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args, const std::string& input,
               std::chrono::milliseconds deadline) {
  return RunToEnd(program, args, input, deadline, {});
}

TRunResult RunOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds deadline) {
  TChildProcess child(program, args, {.Output = TChildOutput::Terminal});
  TRunResult result;
  result.ExitCode = child.WaitForExit(deadline);
  result.Out = child.Out();
  return result;
}

TRunResult RunAsNobody(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, std::chrono::milliseconds deadline) {
  return RunToEnd(program, args, input, deadline, {.User = TChildUser::Nobody});
}

std::optional<TRunResult> RunOnSmallDisk(const std::string& script) {
  // Reserved for the wrapper: a script that exits with 97 itself is taken for a machine that
  // cannot mount.
  constexpr int CannotMount = 97;
  const char* root = std::getenv("VEXNOR_ROOT");
  if (root == nullptr) throw std::runtime_error("RunOnSmallDisk needs a platform root");
  // For a root of /tmp/case/root this is /tmp/case. The mount hides what the folder held, the root
  // included, so the script starts with an empty folder.
  const std::string disk = std::filesystem::path(root).parent_path().string();
  // The path comes in as $1 rather than pasted into the text, so its characters need no quoting.
  // Either a failed mount or a failed mountpoint check leads to the exit. `fill` ends in `true`
  // because cat fails once the disk is full, which is what is wanted.
  const std::string body =
      "disk=\"$1\"\n"
      "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$disk\" && mountpoint -q \"$disk\" || exit " +
      std::to_string(CannotMount) + "\nfill() { cat /dev/zero >\"$disk/filler\" 2>/dev/null; true; }\n" + script;
  // The "sh" after the script becomes $0 and `disk` becomes $1. Private propagation keeps the
  // mount from showing outside the namespace.
  TRunResult result =
      Run("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", body, "sh", disk});
  // The shell reports a failed mount by its code; unshare's own failure is told by the start of
  // its message. Other failures are the script's result and go back to the caller.
  if (result.ExitCode == CannotMount || (result.ExitCode != 0 && result.Err.rfind("unshare:", 0) == 0))
    return std::nullopt;
  return result;
}

namespace {

// A name of its own for a background program's output files, without the ending.
std::string BackgroundFiles() {
  // The process id keeps test programs running side by side apart, the counter the programs of one
  // test: process 1234 gets vexnor-bg-1234-1, then vexnor-bg-1234-2.
  static int counter = 0;
  std::string name = "vexnor-bg-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(++counter);
  return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

TBackground::TBackground(const std::filesystem::path& program, const std::vector<std::string>& args)
    : TBackground(program, args, -1) {}

TBackground::TBackground(const std::filesystem::path& program, const std::vector<std::string>& args, int reportFd)
    : TBackground(program, args, reportFd, BackgroundFiles()) {}

// Members are initialized in the order of their declaration, so FOut and FErr must stay declared
// before FChild, whose options read them.
TBackground::TBackground(const std::filesystem::path& program, const std::vector<std::string>& args, int reportFd,
                         const std::string& files)
    : FOut(files + ".out"),
      FErr(files + ".err"),
      FChild(program, args, {.Output = TChildOutput::Files, .OutFile = FOut, .ErrFile = FErr, .ReportFd = reportFd}) {}

bool TBackground::WaitForReport(const std::string& text, std::chrono::milliseconds deadline) {
  return FChild.WaitForReport(text, deadline);
}

TBackground::~TBackground() {
  FChild.Stop(SIGTERM);
  // The overloads with an error code do not throw on a file that cannot be removed; an exception
  // leaving the destructor would end the test program.
  std::error_code ec;
  std::filesystem::remove(FOut, ec);
  std::filesystem::remove(FErr, ec);
}

int TBackground::Stop(int signal, std::chrono::milliseconds deadline) { return FChild.Stop(signal, deadline); }

std::string TBackground::Err() const { return ReadFile(FErr); }
std::string TBackground::Out() const { return ReadFile(FOut); }

bool WaitForEnd(pid_t pid, std::chrono::milliseconds deadline) {
  // Through syscall(): Debian 12's <sys/pidfd.h> does not declare pidfd_open for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) return true;
    throw std::runtime_error(std::string("cannot watch process ") + std::to_string(pid) + ": " + std::strerror(errno));
  }
  // A pidfd is readable once its process has ended.
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Recomputed on each turn, so that signals do not stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd ended {
      fd, POLLIN, 0
    };
    // A negative timeout would make poll wait without limit; with 0 it still looks once, so a
    // process that has already ended is noticed even past the deadline.
    int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    ::close(fd);
    return ready > 0;
  }
}

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds deadline) {
  // waitpid has no timeout, so the deadline is spent here; the child stays a zombie until the call
  // below reaps it.
  if (!WaitForEnd(pid, deadline)) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  // Not a child of this process, or reaped elsewhere: the caller gets nothing, just as after a
  // timeout.
  if (r != pid) return std::nullopt;
  return ExitCodeOf(status);
}

}  // namespace TestSupport
