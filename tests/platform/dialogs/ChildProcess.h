#pragma once
// A program run by a test: started without a shell, its standard input,
// output and error on pipes; every wait has a deadline and fails loudly.
// The process is killed and reaped when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

class TChildProcess {
public:
  using TClock = std::chrono::steady_clock;

  // `env` entries ("NAME=value") are added to this process's environment.
  explicit TChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&FPid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    FIn = in[1];
    FOut = out[0];
    FErr = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  ~TChildProcess() {
    CloseStdin();
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      int status;
      ::waitpid(FPid, &status, 0);
    }
    ::close(FOut);
    ::close(FErr);
  }

  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  const std::string& Out() const { return FOutText; }
  const std::string& Err() const { return FErrText; }

  void Write(const std::string& text) {
    if (::write(FIn, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write to the child failed");
  }
  void CloseStdin() {
    if (FIn >= 0) ::close(FIn);
    FIn = -1;
  }

  // Reads the child's output until it holds `text`; false at the deadline or
  // when the output ends without it.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = TClock::now() + limit;
    while (FOutText.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // Reads all output to its end and reaps the child: its exit code, or 128 +
  // the signal that ended it; -1 at the deadline.
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = TClock::now() + limit;
    while (FOutOpen || FErrOpen)
      if (!ReadSome(deadline) && (FOutOpen || FErrOpen)) return -1;
    int status = 0;
    if (::waitpid(FPid, &status, 0) != FPid) return -1;
    FReaped = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }

private:
  bool ReadSome(TClock::time_point deadline) {
    if (!FOutOpen && !FErrOpen) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return false;
    struct pollfd fds[2] = {{FOutOpen ? FOut : -1, POLLIN, 0}, {FErrOpen ? FErr : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(FOut, buffer, sizeof buffer);
      if (n > 0) FOutText.append(buffer, static_cast<std::size_t>(n));
      else FOutOpen = false;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(FErr, buffer, sizeof buffer);
      if (n > 0) FErrText.append(buffer, static_cast<std::size_t>(n));
      else FErrOpen = false;
    }
    return true;
  }

  pid_t FPid = -1;
  int FIn = -1, FOut = -1, FErr = -1;
  bool FOutOpen = true, FErrOpen = true, FReaped = false;
  std::string FOutText, FErrText;
};

// Runs a program to its end; its exit code and output.
struct TProgramResult {
  int ExitCode;
  std::string Out;
  std::string Err;
};
inline TProgramResult RunProgram(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  TChildProcess child(argv);
  child.CloseStdin();
  const int code = child.WaitForExit(limit);
  return {code, child.Out(), child.Err()};
}

}  // namespace TestSupport
