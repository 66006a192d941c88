/*
 * Starts a program with posix_spawn, collects its output through two pipes and reaps it. Pump is
 * the only place that reads: it waits for data on either pipe, appends it to FOut or FErr and
 * closes a pipe that has ended. ReadLine and Wait call it in a loop until their deadline. A
 * descriptor or process id of -1 means closed or already reaped, and the other methods and the
 * destructor rely on that.
 */
#include "tests/platform/eventlog/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace TestSupport {

TChildProcess::TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not inherit the close-on-exec flag, so the child keeps only
  // descriptors 1 and 2 and not the original pipe ends.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argvText, which must not change until the program has been
  // spawned.
  for (auto& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write ends are closed next. A pipe ends only when its last writer is gone, so
  // reading would otherwise never see the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  FOutFd = out[0];
  FErrFd = err[0];
  // The destructor does not run when the constructor throws, so the read ends are closed by hand.
  if (rc != 0) {
    ::close(FOutFd);
    ::close(FErrFd);
    throw std::runtime_error("cannot start " + program.string());
  }
}

TChildProcess::~TChildProcess() {
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FOutFd >= 0) ::close(FOutFd);
  if (FErrFd >= 0) ::close(FErrFd);
}

// Reads whatever arrives before the deadline; false when both pipes ended.
bool TChildProcess::Pump(std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2];
  int count = 0;
  if (FOutFd >= 0) fds[count++] = {FOutFd, POLLIN, 0};
  if (FErrFd >= 0) fds[count++] = {FErrFd, POLLIN, 0};
  if (count == 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A negative timeout would make poll wait without limit.
  if (left.count() < 0) left = std::chrono::milliseconds(0);
  int ready = ::poll(fds, count, static_cast<int>(left.count()));
  if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
  for (int i = 0; i < count && ready > 0; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    bool isOut = fds[i].fd == FOutFd;
    if (got > 0) {
      (isOut ? FOut : FErr).append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(fds[i].fd);
      (isOut ? FOutFd : FErrFd) = -1;
    }
  }
  return FOutFd >= 0 || FErrFd >= 0;
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looks at the buffered text first, so a line that has already arrived is returned even with a
    // timeout of zero. A last line without a line feed is not returned and stays available through
    // Output.
    auto end = FOut.find('\n');
    if (end != std::string::npos) {
      std::string line = FOut.substr(0, end);
      FOut.erase(0, end + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!Pump(deadline) && FOut.find('\n') == std::string::npos) return std::nullopt;
  }
}

void TChildProcess::Signal(int signal) {
  // Once the child is reaped its id may belong to another process, so nothing is sent then.
  if (FPid > 0) ::kill(FPid, signal);
}

int TChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pipes are emptied before the child's end is awaited, because a child blocked on a full
  // pipe would never exit.
  while (std::chrono::steady_clock::now() < deadline && Pump(deadline)) {
  }
  if (FPid <= 0) return -1;
  // The child's end, awaited on a pidfd so that the deadline holds even for
  // a child that closed its pipes and runs on.
  int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  if (pidFd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{pidFd, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(0, left.count())));
    ::close(pidFd);
    if (ready <= 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
      // Marks the child as reaped, so that neither Signal nor the destructor uses the old id.
      FPid = -1;
      return -1;
    }
  }
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FPid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM, signal 15, gives 143.
  return 128 + WTERMSIG(status);
}

}  // namespace TestSupport
