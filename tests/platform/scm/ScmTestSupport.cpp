#include "tests/platform/scm/ScmTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

extern char** environ;

namespace ScmTest {

namespace {

using TClock = std::chrono::steady_clock;

// Waits for `pid` until the deadline; the exit code, or -1 (then it is killed).
int WaitForExit(pid_t pid, TClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  int status = 0;
  if (!TestSupport::WaitForEnd(pid, std::max(left, std::chrono::milliseconds(0)))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, int extraFd, int extraTarget) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDERR_FILENO);
  }
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, extraTarget);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

TRunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TRunResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  pid_t pid = Spawn(argv, out[1], -1, -1);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return result;
  }
  const auto deadline = TClock::now() + timeout;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) break;
    pollfd pfd{out[0], POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    result.Output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  result.ExitCode = WaitForExit(pid, deadline);
  return result;
}

TRunResult RunSc(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ScPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

TRunResult RunAsNobody(const std::vector<std::string>& argv) {
  std::vector<std::string> full{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return Run(full);
}

std::string ScPath() { return TestSupport::BuiltProgram("tools/vexnor-sc/vexnor-sc").string(); }
std::string ServicePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_test_service").string(); }
std::string ProbePath() { return TestSupport::BuiltProgram("tests/platform/scm/scm_probe").string(); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return TestSupport::WaitFor(condition, timeout);
}

bool Query(const std::string& name, SERVICE_STATUS_PROCESS& status) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
  bool ok = false;
  if (service != nullptr) {
    DWORD needed = 0;
    ok = QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed) != 0;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return ok;
}

DWORD StateOf(const std::string& name) {
  SERVICE_STATUS_PROCESS status;
  return Query(name, status) ? status.dwCurrentState : 0;
}

}  // namespace ScmTest
