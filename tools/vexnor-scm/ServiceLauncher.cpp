#include "tools/vexnor-scm/ServiceLauncher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/PlatformRoot.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"

extern char** environ;

namespace ScmTool {

namespace {

constexpr int ServiceConnectionFd = 3;

DWORD ErrorForErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case E2BIG:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_FILE_NOT_FOUND;
  }
}

// Moves `fd` above the descriptors the child sets up, keeping close-on-exec.
int Raise(int fd) {
  if (fd < 0 || fd > ServiceConnectionFd) return fd;
  int raised = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return raised;
}

}  // namespace

TLaunchResult TServiceLauncher::Launch(const std::vector<std::string>& argv) const {
  TLaunchResult result;
  if (argv.empty() || argv[0].empty()) {
    result.Error = ERROR_FILE_NOT_FOUND;
    return result;
  }

  // Everything the child needs is prepared before the fork.
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const std::string prefix = std::string(Scm::ConnectionVariable) + "=";
  const std::string connectionEntry = prefix + std::to_string(ServiceConnectionFd);
  // The service uses the manager's root, named absolutely: it starts in /,
  // where a relative name would be another folder.
  const std::string rootPrefix = "VEXNOR_ROOT=";
  const std::string rootEntry = rootPrefix + Platform::RootPath().string();
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0 &&
        std::strncmp(*entry, rootPrefix.c_str(), rootPrefix.size()) != 0)
      environment.push_back(*entry);
  environment.push_back(const_cast<char*>(connectionEntry.c_str()));
  environment.push_back(const_cast<char*>(rootEntry.c_str()));
  environment.push_back(nullptr);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  const int managerEnd = Raise(pair[0]);
  const int serviceEnd = Raise(pair[1]);
  const int errorRead = Raise(errorPipe[0]);
  const int errorWrite = Raise(errorPipe[1]);

  pid_t pid = ::fork();
  if (pid == 0) {
    // The child: async-signal-safe calls only.
    ::setsid();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    ::sigprocmask(SIG_SETMASK, &FChildMask, nullptr);
    int error = 0;
    if (::dup2(serviceEnd, ServiceConnectionFd) < 0) error = errno;
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    }
    if (error == 0 && ::chdir("/") != 0) error = errno;
    if (error == 0) {
      ::execve(arguments[0], arguments.data(), environment.data());
      error = errno;
    }
    ssize_t written = ::write(errorWrite, &error, sizeof error);
    (void)written;
    ::_exit(127);
  }

  ::close(serviceEnd);
  ::close(errorWrite);
  if (pid < 0) {
    ::close(managerEnd);
    ::close(errorRead);
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  // The pipe closes on a successful exec; an error number arrives otherwise.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(errorRead, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(errorRead);
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::close(managerEnd);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    result.Error = ErrorForErrno(error);
    return result;
  }
  ::fcntl(managerEnd, F_SETFL, ::fcntl(managerEnd, F_GETFL) | O_NONBLOCK);
  result.Pid = pid;
  result.Connection = managerEnd;
  return result;
}

}  // namespace ScmTool
