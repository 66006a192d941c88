#include "tools/vexnor-scm/Daemon.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/runtime/Exception.h"

namespace ScmTool {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw Exception("vexnor-scm: " + what + ": " + std::strerror(errno));
}

void Redirect(const char* path, int flags, int target) {
  Platform::TUniqueFd file(::open(path, flags | O_CLOEXEC, 0600));
  if (!file) Fail(std::string("cannot open '") + path + "'");
  if (::dup2(file.Get(), target) < 0) Fail("dup2");
}

// The caller's side: waits for "ready" or for the detached process to end.
[[noreturn]] void WaitForReady(const Platform::TUniqueFd& readEnd, pid_t child) {
  char buffer[16];
  std::string got;
  for (;;) {
    ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      if (got.find('\n') != std::string::npos) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (got == "ready\n") std::_Exit(0);
  // It ended before serving (its own message went to our standard error):
  // end with its status.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  std::_Exit(WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1);
}

}  // namespace

TDaemon::TDaemon(std::filesystem::path pidFile, std::filesystem::path logFile)
    : FPidFile(std::move(pidFile)), FLogFile(std::move(logFile)) {}

TDaemon::~TDaemon() {
  if (FPid == 0 || FPidFile.empty()) return;
  // Remove the pid file only while it still names this process.
  std::ifstream in(FPidFile);
  pid_t recorded = 0;
  if (in >> recorded && recorded == FPid) ::unlink(FPidFile.c_str());
}

void TDaemon::Detach() {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe");
  Platform::TUniqueFd readEnd(pipeFds[0]);
  Platform::TUniqueFd writeEnd(pipeFds[1]);
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child > 0) {
    writeEnd.Reset();
    WaitForReady(readEnd, child);
  }
  readEnd.Reset();
  if (::setsid() < 0) Fail("setsid");
  if (::chdir("/") != 0) Fail("chdir '/'");
  Redirect("/dev/null", O_RDONLY, STDIN_FILENO);
  FReadyFd = std::move(writeEnd);
}

void TDaemon::Serve() {
  FPid = ::getpid();
  if (!FPidFile.empty()) {
    // Written whole under a temporary name, then renamed: a reader never
    // sees a half-written pid.
    const auto temporary = FPidFile.string() + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << FPid << "\n";
      out.close();
      if (!out) Fail("cannot write '" + temporary + "'");
    }
    if (::rename(temporary.c_str(), FPidFile.c_str()) != 0) Fail("cannot write '" + FPidFile.string() + "'");
  }
  const std::string log = FLogFile.empty() ? std::string("/dev/null") : FLogFile.string();
  Redirect(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, STDOUT_FILENO);
  if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) Fail("dup2");
}

}  // namespace ScmTool
