/*
 * Starts a program with fork and execve and reports whether the exec itself worked. Strings and
 * descriptors are prepared before the fork; afterwards the child sends an errno value through a
 * close-on-exec pipe if a step fails, and the parent blocks on that pipe until it closes or
 * delivers the number. On success the caller owns the pid and one end of the socket pair.
 */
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
Platform::TUniqueFd Raise(int fd) {
  // A descriptor of 0 to 3 would be overwritten when the child installs its input and connection.
  // If the service end were already 3, dup2 would also leave its close-on-exec flag set and the
  // exec would close it. The copy gets number 10 or higher, and the low one closes on return.
  Platform::TUniqueFd owned(fd);
  if (fd < 0 || fd > ServiceConnectionFd) return owned;
  return Platform::TUniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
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
  // Inherited entries for the two variables are left out, so that the child does not find an older
  // value ahead of the one added below.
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
  Platform::TUniqueFd managerEnd = Raise(pair[0]);
  Platform::TUniqueFd serviceEnd = Raise(pair[1]);
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  Platform::TUniqueFd errorRead = Raise(errorPipe[0]);
  Platform::TUniqueFd errorWrite = Raise(errorPipe[1]);
  if (!managerEnd || !serviceEnd || !errorRead || !errorWrite) {
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    // The child: async-signal-safe calls only.
    ::setsid();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across an exec, so SIGPIPE, which the manager ignores, has to
    // be reset here. The calls for SIGKILL and SIGSTOP fail without effect.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    ::sigprocmask(SIG_SETMASK, &FChildMask, nullptr);
    int error = 0;
    if (::dup2(serviceEnd.Get(), ServiceConnectionFd) < 0) error = errno;
    Platform::TUniqueFd null(::open("/dev/null", O_RDONLY));
    if (null && null.Get() != STDIN_FILENO) {
      ::dup2(null.Get(), STDIN_FILENO);
      null.Reset();
    }
    if (error == 0 && ::chdir("/") != 0) error = errno;
    if (error == 0) {
      ::execve(arguments[0], arguments.data(), environment.data());
      error = errno;
    }
    ssize_t written = ::write(errorWrite.Get(), &error, sizeof error);
    (void)written;
    ::_exit(127);
  }

  // The parent must give up its write end before reading, or the read below would not see the pipe
  // close after a successful exec.
  serviceEnd.Reset();
  errorWrite.Reset();
  if (pid < 0) {
    result.Error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  // The pipe closes on a successful exec; an error number arrives otherwise.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(errorRead.Get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  errorRead.Reset();
  if (got == static_cast<ssize_t>(sizeof error)) {
    // The failed child is reaped here because the caller receives no pid for it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    result.Error = ErrorForErrno(error);
    return result;
  }
  ::fcntl(managerEnd.Get(), F_SETFL, ::fcntl(managerEnd.Get(), F_GETFL) | O_NONBLOCK);
  result.Pid = pid;
  result.Connection = std::move(managerEnd);
  return result;
}

}  // namespace ScmTool
