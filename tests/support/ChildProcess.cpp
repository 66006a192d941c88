#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace TestSupport {

namespace {

using TClock = std::chrono::steady_clock;

// A descriptor closed when the scope ends, unless released. Not copied.
struct TFd {
  int Fd = -1;

  ~TFd() { Reset(-1); }
  int Get() const { return Fd; }
  int Release() { return std::exchange(Fd, -1); }
  void Reset(int fd) {
    if (Fd >= 0) ::close(Fd);
    Fd = fd;
  }
};

// Both ends of a new pipe, closed on exec in this process's other children.
void OpenPipe(TFd& readEnd, TFd& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
}

// The pseudo-terminal's master side in `master`, its slave side in raw mode in `slave`.
void OpenTerminal(TFd& master, TFd& slave) {
  master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char slaveName[128];
  if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0 ||
      ::ptsname_r(master.Get(), slaveName, sizeof slaveName) != 0)
    throw std::runtime_error("no pseudo-terminal");
  slave.Reset(::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (slave.Get() < 0 || ::tcgetattr(slave.Get(), &mode) != 0)
    throw std::runtime_error(std::string("cannot open ") + slaveName);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave.Get(), TCSANOW, &mode);
}

// This process's environment with `additions`, each replacing a variable of its name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& additions) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const std::string& addition : additions) {
      const auto nameEnd = addition.find('=');
      if (text.compare(0, nameEnd + 1, addition, 0, nameEnd + 1) == 0) replaced = true;
    }
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), additions.begin(), additions.end());
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions and attributes of one spawn, released at the end of the scope.
class TSpawnSetup {
public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attributes);
    // Nothing blocked, nothing ignored: the test process's own signal
    // handling (a blocked SIGINT, an ignored SIGPIPE) is none of the child's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&Attributes, &none);
    posix_spawnattr_setsigdefault(&Attributes, &all);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attributes);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
};

int PollTimeout(TClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string Milliseconds(std::chrono::milliseconds span) {
  std::string text = std::to_string(span.count());
  text += " ms";
  return text;
}

}  // namespace

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

TChildProcess::TChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                             TChildOptions options)
    : FName(program.filename().string()) {
  std::vector<std::string> argvText;
  if (options.User == TChildUser::Nobody)
    argvText = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = EnvironmentWith(options.Environment);

  TSpawnSetup setup;
  TFd inRead, inWrite, outRead, outWrite, errRead, errWrite, reportRead, reportWrite;
  if (options.Input == TChildInput::Pipe) {
    OpenPipe(inRead, inWrite);
    posix_spawn_file_actions_adddup2(&setup.Actions, inRead.Get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  switch (options.Output) {
    case TChildOutput::Pipes:
      OpenPipe(outRead, outWrite);
      OpenPipe(errRead, errWrite);
      posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&setup.Actions, errWrite.Get(), STDERR_FILENO);
      break;
    case TChildOutput::Merged:
      OpenPipe(outRead, outWrite);
      posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDERR_FILENO);
      break;
    case TChildOutput::Terminal:
      OpenTerminal(outRead, outWrite);
      posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDERR_FILENO);
      break;
    case TChildOutput::Files:
      posix_spawn_file_actions_addopen(&setup.Actions, STDOUT_FILENO, options.OutFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      posix_spawn_file_actions_addopen(&setup.Actions, STDERR_FILENO, options.ErrFile.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      break;
  }
  if (options.ReportFd >= 0) {
    OpenPipe(reportRead, reportWrite);
    // Above the target, so that the child's copy is a real duplicate, without close-on-exec.
    reportWrite.Reset(::fcntl(reportWrite.Get(), F_DUPFD_CLOEXEC, options.ReportFd + 1));
    if (reportWrite.Get() < 0) throw std::runtime_error(std::string("fcntl failed: ") + std::strerror(errno));
    posix_spawn_file_actions_adddup2(&setup.Actions, reportWrite.Get(), options.ReportFd);
  }

  auto argv = Pointers(argvText);
  auto envp = Pointers(envText);
  const int rc = ::posix_spawn(&FPid, argv[0], &setup.Actions, &setup.Attributes, argv.data(), envp.data());
  if (rc != 0) {
    FPid = -1;
    std::string message = "cannot start ";
    message += program.string();
    message += ": ";
    message += std::strerror(rc);
    throw std::runtime_error(message);
  }
  // Through syscall(): Debian 12's <sys/pidfd.h> does not declare pidfd_open for C++.
  FPidFd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
  if (FPidFd < 0) {
    const int error = errno;
    ::kill(FPid, SIGKILL);
    int status;
    ::waitpid(FPid, &status, 0);
    throw std::runtime_error(std::string("cannot watch the child: ") + std::strerror(error));
  }
  if (inWrite.Get() >= 0) ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
  FIn = inWrite.Release();
  FOutFd = outRead.Release();
  FErrFd = errRead.Release();
  FReportFd = reportRead.Release();
}

TChildProcess::~TChildProcess() {
  if (!FExitCode) {
    ::kill(FPid, SIGKILL);
    Reap();
  }
  for (int fd : {FIn, FOutFd, FErrFd, FReportFd})
    if (fd >= 0) ::close(fd);
}

void TChildProcess::Write(const std::string& text) {
  if (FInputGone) return;
  if (FIn < 0) throw std::logic_error(FName + " has no standard input to write to");
  FPending += text;
  WriteSome();
}

void TChildProcess::CloseInput() {
  FCloseInput = true;
  if (FPending.empty()) CloseInputNow();
}

void TChildProcess::CloseInputNow() {
  if (FIn >= 0) ::close(FIn);
  FIn = -1;
  FPending.clear();
}

void TChildProcess::WriteSome() {
  if (FIn >= 0 && !FPending.empty()) {
    // A child that closed its input makes the write fail with EPIPE; the
    // SIGPIPE that comes with it is held back here and taken off again.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = ::write(FIn, FPending.data(), FPending.size());
    const int error = errno;
    if (written < 0 && error == EPIPE) {
      const timespec now{0, 0};
      ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written > 0) {
      FPending.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && error != EAGAIN && error != EINTR) {
      FInputGone = true;
      CloseInputNow();
    }
  }
  if (FPending.empty() && FCloseInput) CloseInputNow();
}

TChildProcess::TPump TChildProcess::Pump(TClock::time_point deadline) {
  pollfd fds[4];
  nfds_t count = 0;
  if (FIn >= 0 && !FPending.empty()) fds[count++] = {FIn, POLLOUT, 0};
  for (int fd : {FOutFd, FErrFd, FReportFd})
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  if (count == 0) return TPump::Closed;
  const int ready = ::poll(fds, count, PollTimeout(deadline));
  if (ready < 0) {
    if (errno == EINTR) return TPump::Progress;
    throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
  }
  if (ready == 0) return TPump::DeadlinePassed;
  char buffer[65536];
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == FIn) {
      WriteSome();
      continue;
    }
    int& fd = fds[i].fd == FOutFd ? FOutFd : fds[i].fd == FErrFd ? FErrFd : FReportFd;
    std::string& text = &fd == &FOutFd ? FOut : &fd == &FErrFd ? FErr : FReported;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The end; on a pseudo-terminal, EIO once no one holds the slave side.
      ::close(fd);
      fd = -1;
    }
  }
  return TPump::Progress;
}

bool TChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = TClock::now() + deadline;
  while (FOut.find(text) == std::string::npos)
    if (Pump(end) != TPump::Progress) return false;
  return true;
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds deadline) {
  const auto end = TClock::now() + deadline;
  for (;;) {
    const auto lineEnd = FOut.find('\n', FLinesRead);
    if (lineEnd != std::string::npos) {
      std::string line = FOut.substr(FLinesRead, lineEnd - FLinesRead);
      FLinesRead = lineEnd + 1;
      return line;
    }
    if (Pump(end) != TPump::Progress) return std::nullopt;
  }
}

bool TChildProcess::WaitForReport(const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = TClock::now() + deadline;
  while (FReported.find(text) == std::string::npos) {
    if (FReportFd < 0 || Pump(end) != TPump::Progress) return false;
  }
  return true;
}

void TChildProcess::Signal(int signal) {
  if (!FExitCode) ::kill(FPid, signal);
}

bool TChildProcess::AwaitEnd(TClock::time_point deadline) {
  // The pidfd is readable once the child has ended, pipes or not.
  for (;;) {
    pollfd ended{FPidFd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, PollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

int TChildProcess::Reap() {
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(FPid, &status, 0);
  while (reaped < 0 && errno == EINTR);
  FExitCode = reaped == FPid ? ExitCodeOf(status) : -1;
  ::close(FPidFd);
  FPidFd = -1;
  return *FExitCode;
}

void TChildProcess::KillAndThrow(std::chrono::milliseconds deadline) {
  ::kill(FPid, SIGKILL);
  Reap();
  std::string message = FName;
  message += " did not end within ";
  message += Milliseconds(deadline);
  message += "; output so far:\n";
  message += FOut;
  message += "\n";
  message += FErr;
  throw std::runtime_error(message);
}

int TChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
  if (FExitCode) return *FExitCode;
  const auto end = TClock::now() + deadline;
  while (FOutFd >= 0 || FErrFd >= 0)
    if (Pump(end) == TPump::DeadlinePassed) KillAndThrow(deadline);
  if (!AwaitEnd(end)) KillAndThrow(deadline);
  return Reap();
}

int TChildProcess::Stop(int signal, std::chrono::milliseconds deadline) {
  if (FExitCode) return *FExitCode;
  ::kill(FPid, signal);
  const auto end = TClock::now() + deadline;
  bool inTime = true;
  while (inTime && (FOutFd >= 0 || FErrFd >= 0)) inTime = Pump(end) != TPump::DeadlinePassed;
  if (!inTime || !AwaitEnd(end)) ::kill(FPid, SIGKILL);
  return Reap();
}

}  // namespace TestSupport
