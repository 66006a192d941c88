#include "tests/platform/scm/ScmTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/ChildProcess.h"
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

namespace {

TRunResult RunMerged(const std::vector<std::string>& argv, TestSupport::TChildUser user,
                     std::chrono::milliseconds timeout) {
  TestSupport::TChildProcess child(argv.at(0), {argv.begin() + 1, argv.end()},
                                   {.Output = TestSupport::TChildOutput::Merged, .User = user});
  TRunResult result;
  result.ExitCode = child.WaitForExit(timeout);
  result.Output = child.Out();
  return result;
}

}  // namespace

TRunResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  return RunMerged(argv, TestSupport::TChildUser::Same, timeout);
}

TRunResult RunSc(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ScPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

TRunResult RunAsNobody(const std::vector<std::string>& argv) {
  return RunMerged(argv, TestSupport::TChildUser::Nobody, std::chrono::seconds(60));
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

TManager::TManager(std::filesystem::path logPath, std::vector<std::string> options) : FLogPath(std::move(logPath)) {
  int log = ::open(FLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int ready[2];
  if (log < 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv{TestSupport::BuiltProgram("tools/vexnor-scm/vexnor-scm").string(), "--ready-fd", "5"};
  argv.insert(argv.end(), options.begin(), options.end());
  struct stat pipeStat {};
  if (::fstat(ready[1], &pipeStat) == 0) FReadyPipe = pipeStat.st_ino;
  FPid = Spawn(argv, log, ready[1], 5);
  ::close(log);
  ::close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  char text[16] = {};
  if (FPid > 0 && ::poll(&pfd, 1, 20000) > 0 && ::read(ready[0], text, sizeof text - 1) > 0)
    FReady = std::string(text) == "ready\n";
  ::close(ready[0]);
}

TManager::~TManager() {
  // A manager that is still running is shut down the regular way, so that
  // no service process outlives the test.
  if (FPid > 0) Terminate(std::chrono::seconds(30));
}

int TManager::Terminate(std::chrono::milliseconds timeout) {
  if (FPid <= 0) return -1;
  ::kill(FPid, SIGTERM);
  int code = WaitForExit(FPid, TClock::now() + timeout);
  FPid = -1;
  return code;
}

}  // namespace ScmTest
