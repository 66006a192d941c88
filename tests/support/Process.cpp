#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace TestSupport {

namespace {

std::vector<char*> Argv(const std::filesystem::path& program, const std::vector<std::string>& args,
                        std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program.string());
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool WaitPid(pid_t pid, int& exitCode, std::chrono::milliseconds deadline) {
  auto code = WaitForChild(pid, deadline);
  if (code) exitCode = *code;
  return code.has_value();
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

TRunResult Run(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::string& input, std::chrono::milliseconds deadline) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> storage;
  auto argv = Argv(program, args, storage);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  }

  TRunResult result;
  std::size_t written = 0;
  int inFd = inPipe[1];
  ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  auto end = std::chrono::steady_clock::now() + deadline;
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      int ignored;
      WaitPid(pid, ignored, std::chrono::seconds(5));
      throw std::runtime_error(program.filename().string() + " did not end within the deadline; output so far:\n" +
                               result.Out + "\n" + result.Err);
    }
    struct pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r <= 0) {
        (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
      } else {
        (fds[i].fd == outPipe[0] ? result.Out : result.Err).append(buffer, static_cast<std::size_t>(r));
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (!WaitPid(pid, result.ExitCode, std::max(left, std::chrono::milliseconds(1000)))) {
    ::kill(pid, SIGKILL);
    throw std::runtime_error(program.filename().string() + " did not end within the deadline");
  }
  return result;
}

TRunResult RunOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds deadline) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slaveName[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
    if (master >= 0) ::close(master);
    throw std::runtime_error("no pseudo-terminal");
  }
  int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (slave < 0 || ::tcgetattr(slave, &mode) != 0) {
    ::close(master);
    if (slave >= 0) ::close(slave);
    throw std::runtime_error(std::string("cannot open ") + slaveName);
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  std::vector<std::string> storage;
  auto argv = Argv(program, args, storage);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  if (rc != 0) {
    ::close(master);
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  // Once the program and its children have closed the terminal, reading the
  // master side fails with EIO: that is the end of the output.
  TRunResult result;
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd pfd {master, POLLIN, 0};
    if (left.count() <= 0 || (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
      ::kill(pid, SIGKILL);
      int ignored;
      WaitPid(pid, ignored, std::chrono::seconds(5));
      ::close(master);
      throw std::runtime_error(program.filename().string() + " did not end within the deadline; output so far:\n" +
                               result.Out);
    }
    if (pfd.revents == 0) continue;
    ssize_t r = ::read(master, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    result.Out.append(buffer, static_cast<std::size_t>(r));
  }
  ::close(master);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  if (!WaitPid(pid, result.ExitCode, std::max(left, std::chrono::milliseconds(1000)))) {
    ::kill(pid, SIGKILL);
    throw std::runtime_error(program.filename().string() + " did not end within the deadline");
  }
  return result;
}

TRunResult RunAsNobody(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, std::chrono::milliseconds deadline) {
  std::vector<std::string> full{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program.string()};
  full.insert(full.end(), args.begin(), args.end());
  return Run("/usr/bin/setpriv", full, input, deadline);
}

std::optional<TRunResult> RunOnSmallDisk(const std::string& script) {
  constexpr int kCannotMount = 97;
  const char* root = std::getenv("VEXNOR_ROOT");
  if (root == nullptr) throw std::runtime_error("RunOnSmallDisk needs a platform root");
  const std::string disk = std::filesystem::path(root).parent_path().string();
  const std::string body = "disk=\"$1\"\n"
                           "mount -t tmpfs -o size=256k,mode=0700 tmpfs \"$disk\" && mountpoint -q \"$disk\" || exit " +
                           std::to_string(kCannotMount) +
                           "\nfill() { cat /dev/zero >\"$disk/filler\" 2>/dev/null; true; }\n" + script;
  TRunResult result = Run("/usr/bin/unshare", {"--mount", "--propagation", "private", "/bin/sh", "-c", body, "sh", disk});
  if (result.ExitCode == kCannotMount || (result.ExitCode != 0 && result.Err.rfind("unshare:", 0) == 0))
    return std::nullopt;
  return result;
}

TBackground::TBackground(const std::filesystem::path& program, const std::vector<std::string>& args)
    : TBackground(program, args, -1) {}

TBackground::TBackground(const std::filesystem::path& program, const std::vector<std::string>& args, int reportFd) {
  static int counter = 0;
  auto base = std::filesystem::temp_directory_path() /
              ("vexnor-bg-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  FOut = base.string() + ".out";
  FErr = base.string() + ".err";
  int reportEnd = -1;
  if (reportFd >= 0) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Above `reportFd`, so that the child's copy is a real duplicate, without close-on-exec.
    reportEnd = ::fcntl(report[1], F_DUPFD_CLOEXEC, reportFd + 1);
    ::close(report[1]);
    FReport = report[0];
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (reportEnd >= 0) posix_spawn_file_actions_adddup2(&actions, reportEnd, reportFd);
  std::vector<std::string> storage;
  auto argv = Argv(program, args, storage);
  int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (reportEnd >= 0) ::close(reportEnd);
  if (rc != 0) {
    if (FReport >= 0) ::close(FReport);
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  }
}

bool TBackground::WaitForReport(const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (FReported.find(text) == std::string::npos) {
    if (FReport < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd fd {FReport, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[256];
    ssize_t got = ::read(FReport, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(FReport);
      FReport = -1;
      return false;
    }
    FReported.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

TBackground::~TBackground() {
  if (FPid > 0) Stop(SIGTERM);
  if (FReport >= 0) ::close(FReport);
  std::error_code ec;
  std::filesystem::remove(FOut, ec);
  std::filesystem::remove(FErr, ec);
}

int TBackground::Stop(int signal, std::chrono::milliseconds deadline) {
  if (FPid <= 0) return FExitCode;
  ::kill(FPid, signal);
  if (!WaitPid(FPid, FExitCode, deadline)) {
    ::kill(FPid, SIGKILL);
    WaitPid(FPid, FExitCode, std::chrono::seconds(5));
  }
  FPid = -1;
  return FExitCode;
}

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
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd ended {fd, POLLIN, 0};
    int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    ::close(fd);
    return ready > 0;
  }
}

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds deadline) {
  if (!WaitForEnd(pid, deadline)) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  return ExitCodeOf(status);
}

}  // namespace TestSupport
