#include "tools/vexnor-scm/ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/scm/ControlRules.h"
#include "platform/scm/ImagePath.h"
#include "platform/scm/ServiceDatabase.h"

namespace ScmTool {

namespace {

constexpr std::size_t MaxClients = 128;
constexpr auto ReapAfterKill = std::chrono::seconds(5);

void Log(const std::string& text) { std::cerr << "vexnor-scm: " << text << std::endl; }

bool IsAccountOfManager(const std::string& account) {
  return account.empty() || Scm::SameName(account, "LocalSystem") || Scm::SameName(account, ".\\LocalSystem");
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

}  // namespace

TServiceManager::TServiceManager(TManagerOptions options) : FOptions(options) {}

TServiceManager::~TServiceManager() {
  for (auto& [id, client] : FClients) ::close(client.Fd);
  for (auto& [pid, process] : FProcesses)
    if (process.Fd >= 0) ::close(process.Fd);
  if (FListenFd >= 0) {
    ::close(FListenFd);
    // Remove the socket only while it is still the one this manager bound.
    struct stat info {};
    if (::lstat(FSocketPath.c_str(), &info) == 0 && info.st_ino == FSocketInode) ::unlink(FSocketPath.c_str());
  }
  if (FSignalFd >= 0) ::close(FSignalFd);
  if (FLockFd >= 0) ::close(FLockFd);
  delete FLauncher;
}

void TServiceManager::Open() {
  // The manager runs whatever the service database names, as its own user:
  // it does not start on a root, store, lock or socket that anyone else could
  // have put there or could change.
  // The readiness descriptor is the manager's alone: the services started
  // before it is written must not hold it open, or the reader never sees its end.
  if (FOptions.ReadyFd >= 0 && ::fcntl(FOptions.ReadyFd, F_SETFD, FD_CLOEXEC) != 0)
    throw Exception("vexnor-scm: --ready-fd " + std::to_string(FOptions.ReadyFd) + " is not an open descriptor");
  std::filesystem::path root;
  try {
    root = Platform::EnsureRoot();
    Platform::CheckRootStore(root / "registry.db");
    Platform::CheckRootStore(root / "eventlog.db");
    FLockFd = Platform::OpenRootFile(root / "scm.lock", O_RDWR | O_CREAT);
    Platform::CheckRootSocket(Scm::SocketPath());
  } catch (const EOSError& refusal) {
    throw Exception("vexnor-scm: " + refusal.Message());
  }
  if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0)
    throw Exception("vexnor-scm: another service control manager is running in '" + root.string() + "'");

  FSocketPath = Scm::SocketPath().string();
  // Bound and probed through the root's folder as checked, never by its path again.
  std::optional<Platform::TRootFolder> folder;
  sockaddr_un address{};
  const std::string socketName = Scm::SocketPath().filename();
  try {
    folder = Platform::TRootFolder::Open(root, Platform::TRootUse::MayCreate);
    address = folder->SocketAddress(socketName);
  } catch (const EOSError& refusal) {
    throw Exception("vexnor-scm: " + refusal.Message());
  }

  // A socket left behind is removed only when nobody answers on it.
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    ::close(probe);
    if (connected == 0)
      throw Exception("vexnor-scm: another service control manager answers on '" + FSocketPath + "'");
    if (error == ECONNREFUSED) ::unlinkat(folder->Fd(), socketName.c_str(), 0);
  }

  FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (FListenFd < 0) throw Exception(std::string("vexnor-scm: socket: ") + std::strerror(errno));
  mode_t oldMask = ::umask(0177);
  int bound = ::bind(FListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindError = errno;
  ::umask(oldMask);
  if (bound != 0) {
    ::close(FListenFd);
    FListenFd = -1;
    throw Exception("vexnor-scm: cannot bind '" + FSocketPath + "': " + std::strerror(bindError));
  }
  struct stat info {};
  if (::fstatat(folder->Fd(), socketName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) FSocketInode = info.st_ino;
  ::fchmodat(folder->Fd(), socketName.c_str(), 0600, 0);
  if (::listen(FListenFd, 64) != 0) throw Exception(std::string("vexnor-scm: listen: ") + std::strerror(errno));
  SetUpSignals();
}

void TServiceManager::SetUpSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &handled, &FOriginalMask);
  ::signal(SIGPIPE, SIG_IGN);
  FSignalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (FSignalFd < 0) throw Exception(std::string("vexnor-scm: signalfd: ") + std::strerror(errno));
  FLauncher = new TServiceLauncher(FOriginalMask);
}

int TServiceManager::Run() {
  StartAutomaticServices();
  SignalReady();
  while (!FDone) {
    std::vector<pollfd> fds;
    std::vector<std::pair<int, std::uint64_t>> owners;  // 0 signal, 1 listen, 2 client, 3 process
    fds.push_back({FSignalFd, POLLIN, 0});
    owners.emplace_back(0, 0);
    fds.push_back({FListenFd, POLLIN, 0});
    owners.emplace_back(1, 0);
    for (auto& [id, client] : FClients) {
      // A client waiting for its answer is not read from (a hang-up is still seen).
      short events = client.Busy ? 0 : POLLIN;
      if (!client.Out.empty()) events = static_cast<short>(events | POLLOUT);
      fds.push_back({client.Fd, events, 0});
      owners.emplace_back(2, id);
    }
    for (auto& [pid, process] : FProcesses) {
      if (process.Fd < 0) continue;
      short events = process.Out.empty() ? POLLIN : static_cast<short>(POLLIN | POLLOUT);
      fds.push_back({process.Fd, events, 0});
      owners.emplace_back(3, static_cast<std::uint64_t>(pid));
    }
    auto deadline = NextDeadline();
    int timeout = deadline ? MillisecondsUntil(*deadline) : -1;
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto [kind, key] = owners[i];
      if (kind == 0) {
        HandleSignals();
      } else if (kind == 1) {
        AcceptClients();
      } else if (kind == 2) {
        if (fds[i].revents & POLLOUT) WriteClient(key);
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(key);
      } else {
        auto pid = static_cast<pid_t>(key);
        if (fds[i].revents & POLLOUT) WriteProcess(pid);
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadProcess(pid);
      }
    }
    HandleDeadlines();
    if (FShuttingDown && (ShutdownComplete() || TClock::now() >= FShutdownDeadline)) FinishShutdown();
  }
  return 0;
}

void TServiceManager::SignalReady() {
  if (FOptions.ReadyFd < 0) return;
  const char text[] = "ready\n";
  ssize_t written = ::write(FOptions.ReadyFd, text, sizeof text - 1);
  (void)written;
  ::close(FOptions.ReadyFd);
  FOptions.ReadyFd = -1;
}

void TServiceManager::StartAutomaticServices() {
  std::vector<std::string> names;
  DWORD result = Scm::TServiceDatabase::List(names);
  if (result != ERROR_SUCCESS) {
    Log("cannot read the service database: error " + std::to_string(result));
    return;
  }
  for (const auto& name : names) {
    Scm::TServiceConfig config;
    if (Scm::TServiceDatabase::Read(name, config) != ERROR_SUCCESS) continue;
    if (config.MarkedForDeletion) {
      // Marked while running under an earlier manager: nothing runs now.
      Scm::TServiceDatabase::Remove(name);
      Log("deleted service '" + name + "', which was marked for deletion");
      continue;
    }
    if (config.Start != SERVICE_AUTO_START) continue;
    if (auto error = StartService(name, {}, std::nullopt))
      Log("automatic start of '" + name + "' failed: error " + std::to_string(*error));
  }
}

std::optional<std::chrono::steady_clock::time_point> TServiceManager::NextDeadline() const {
  std::optional<TClock::time_point> next;
  auto consider = [&next](TClock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (const auto& [key, service] : FServices)
    if (auto when = service.NextDeadline()) consider(*when);
  for (const auto& [id, client] : FClients)
    if (!client.Busy) consider(client.IdleDeadline);
  if (FShuttingDown) consider(FShutdownDeadline);
  return next;
}

void TServiceManager::HandleSignals() {
  signalfd_siginfo info{};
  while (::read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      ReapChildren();
    } else {
      Log(std::string("shutting down (") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ")");
      BeginShutdown();
    }
  }
}

void TServiceManager::ReapChildren() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    auto it = FProcesses.find(pid);
    if (it == FProcesses.end()) continue;
    TProcess& process = it->second;
    Log("process " + std::to_string(pid) + " of service '" + process.ServiceName + "' " + DescribeExit(status));
    // Reports still buffered on the connection are taken before the end.
    if (process.Fd >= 0) ReadProcess(pid);
    it = FProcesses.find(pid);
    if (it == FProcesses.end()) continue;
    if (TServiceState* service = ServiceOf(it->second)) ServiceEnded(*service, ERROR_PROCESS_ABORTED);
    if (it->second.Fd >= 0) ::close(it->second.Fd);
    FProcesses.erase(it);
  }
}

void TServiceManager::AcceptClients() {
  for (;;) {
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    bool allowed = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                   (peer.uid == 0 || peer.uid == ::geteuid());
    if (FClients.size() >= MaxClients) {
      ::close(fd);
      continue;
    }
    TId id = FNextClientId++;
    TClient& client = FClients[id];
    client.Fd = fd;
    client.IdleDeadline = TClock::now() + FOptions.IdleClientTimeout;
    if (!allowed) {
      Log("refused a client of user " + std::to_string(peer.uid));
      client.CloseAfterWrite = true;
      Reply(id, ERROR_ACCESS_DENIED, nullptr);
    }
  }
}

void TServiceManager::ReadClient(TId id) {
  auto it = FClients.find(id);
  if (it == FClients.end()) return;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(it->second.Fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      if (it->second.CloseAfterWrite) continue;  // a refused client is not listened to
      it->second.In.Append(buffer, static_cast<std::size_t>(got));
      if (it->second.In.Buffered() > Scm::MaxMessageSize + 4) break;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      CloseClient(id);
      return;
    }
    if (errno != EINTR) break;
  }
  while (true) {
    it = FClients.find(id);
    if (it == FClients.end() || it->second.Busy || it->second.CloseAfterWrite) return;
    std::string payload;
    auto result = it->second.In.Next(payload);
    if (result == Scm::TFrameBuffer::TResult::Incomplete) return;
    if (result == Scm::TFrameBuffer::TResult::Bad) {
      Log("dropped a client that sent an oversized message");
      CloseClient(id);
      return;
    }
    HandleRequest(id, std::move(payload));
  }
}

void TServiceManager::WriteClient(TId id) {
  auto it = FClients.find(id);
  if (it == FClients.end()) return;
  TClient& client = it->second;
  while (!client.Out.empty()) {
    ssize_t sent = ::send(client.Fd, client.Out.data(), client.Out.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      client.Out.erase(0, static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (sent < 0 && errno == EINTR) continue;
    CloseClient(id);
    return;
  }
  if (client.CloseAfterWrite && !client.Draining) {
    // Closing with the peer's request unread would reset the connection and
    // lose the answer: end our side and wait for the peer to close its own.
    ::shutdown(client.Fd, SHUT_WR);
    client.Draining = true;
    client.IdleDeadline = TClock::now() + std::chrono::seconds(5);
  }
}

void TServiceManager::CloseClient(TId id) {
  auto it = FClients.find(id);
  if (it == FClients.end()) return;
  ::close(it->second.Fd);
  FClients.erase(it);
}

void TServiceManager::HandleRequest(TId id, std::string payload) {
  Scm::TMessageReader reader(std::move(payload));
  Scm::TMessageType type{};
  std::string name;
  if (!reader.Type(type) || !reader.Get(name) || !Scm::TServiceDatabase::ValidName(name)) {
    Log("dropped a client that sent a malformed request");
    CloseClient(id);
    return;
  }
  TClient& client = FClients[id];
  client.Busy = true;
  switch (type) {
    case Scm::TMessageType::StartRequest: {
      std::vector<std::string> args;
      if (!reader.Get(args) || !reader.AtEnd()) break;
      if (auto error = StartService(name, args, id)) ReplyError(id, *error);
      return;
    }
    case Scm::TMessageType::ControlRequest: {
      DWORD code = 0;
      if (!reader.Get(code) || !reader.AtEnd()) break;
      TServiceState* service = FindService(name);
      if (service == nullptr || !service->Active()) {
        ReplyError(id, ERROR_SERVICE_NOT_ACTIVE);
        return;
      }
      const auto now = TClock::now();
      service->QueueControl({id, code, now + FOptions.ControlTimeout}, now);
      return;
    }
    case Scm::TMessageType::QueryRequest:
    case Scm::TMessageType::HistoryRequest: {
      if (!reader.AtEnd()) break;
      TServiceState* service = FindService(name);
      Reply(id, 0, service, type == Scm::TMessageType::HistoryRequest);
      return;
    }
    default: break;
  }
  Log("dropped a client that sent a malformed request");
  CloseClient(id);
}

void TServiceManager::Reply(std::optional<TId> clientId, DWORD error, const TServiceState* service, bool withHistory) {
  if (!clientId) return;
  auto it = FClients.find(*clientId);
  if (it == FClients.end()) return;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_STOPPED;
  DWORD pid = 0;
  if (service != nullptr) {
    status = service->Status();
    if (status.dwCurrentState != SERVICE_STOPPED) pid = static_cast<DWORD>(service->Pid);
  }
  Scm::TMessageWriter reply(Scm::TMessageType::Reply);
  reply.Add(error).Add(status).Add(pid);
  if (withHistory && service != nullptr) {
    reply.Add(static_cast<DWORD>(service->History().size()));
    for (const auto& report : service->History()) reply.Add(report.Status);
    for (const auto& report : service->History()) reply.AddInt64(report.ReceivedMs);
  } else {
    reply.Add(DWORD{0});
  }
  it->second.Out += reply.Frame();
  it->second.Busy = false;
  it->second.IdleDeadline = TClock::now() + FOptions.IdleClientTimeout;
  WriteClient(*clientId);
  // A request that came in while this one was served is taken now.
  if (FClients.count(*clientId) != 0 && FClients[*clientId].In.Buffered() > 0) ReadClient(*clientId);
}

TServiceState* TServiceManager::FindService(const std::string& name) {
  auto it = FServices.find(Scm::LowerName(name));
  return it == FServices.end() ? nullptr : &it->second;
}

TServiceState& TServiceManager::ServiceRecord(const std::string& name) {
  TServiceOutlet& outlet = *this;
  return FServices.try_emplace(Scm::LowerName(name), outlet, name, FOptions.ControlTimeout).first->second;
}

std::optional<DWORD> TServiceManager::StartService(const std::string& name, const std::vector<std::string>& args,
                                                   std::optional<TId> client) {
  if (FShuttingDown) return ERROR_SHUTDOWN_IN_PROGRESS;
  Scm::TServiceConfig config;
  DWORD result = Scm::TServiceDatabase::Read(name, config);
  if (result != ERROR_SUCCESS) return result;
  if (config.MarkedForDeletion) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (config.Start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  TServiceState& service = ServiceRecord(config.Name);
  service.Name = config.Name;
  if (service.Active()) return ERROR_SERVICE_ALREADY_RUNNING;
  // Services run as the manager's own user; no other account can be taken.
  if (!IsAccountOfManager(config.ObjectName)) return ERROR_INVALID_SERVICE_ACCOUNT;
  auto argv = Scm::SplitImagePath(config.ImagePath);
  if (argv.empty()) return ERROR_FILE_NOT_FOUND;

  // A process that outlived its stopped report is no longer listened to.
  if (service.Pid != 0) {
    auto old = FProcesses.find(service.Pid);
    if (old != FProcesses.end()) DropProcessConnection(old->second, TProcessEnd::LeaveRunning);
    service.Pid = 0;
  }
  TLaunchResult launched = FLauncher->Launch(argv);
  if (launched.Error != 0) {
    Log("cannot run '" + argv[0] + "' for service '" + service.Name + "': error " + std::to_string(launched.Error));
    return launched.Error;
  }
  Log("started process " + std::to_string(launched.Pid) + " for service '" + service.Name + "'");
  TProcess& process = FProcesses[launched.Pid];
  process.Pid = launched.Pid;
  process.Fd = launched.Connection;
  process.ServiceKey = Scm::LowerName(service.Name);
  process.ServiceName = service.Name;

  service.BeginStart(launched.Pid, config.Type, args, client, TClock::now() + FOptions.StartTimeout,
                     static_cast<DWORD>(FOptions.StartTimeout.count()));
  return std::nullopt;
}

void TServiceManager::Answer(std::optional<TId> client, DWORD error, const TServiceState* service) {
  Reply(client, error, service);
}

std::optional<DWORD> TServiceManager::SendControl(const TServiceState& service, DWORD code) {
  auto it = FProcesses.find(service.Pid);
  if (it == FProcesses.end() || it->second.Fd < 0) return std::nullopt;
  const DWORD sequence = FNextSequence++;
  SendToProcess(it->second,
                Scm::TMessageWriter(Scm::TMessageType::Control).Add(service.Name).Add(sequence).Add(code));
  return sequence;
}

void TServiceManager::ServiceEnded(TServiceState& service, DWORD exitCode) {
  if (service.Status().dwCurrentState != SERVICE_STOPPED)
    Log("service '" + service.Name + "' ended without reporting stopped");
  service.Ended(exitCode);
  DeleteIfMarked(service);
}

void TServiceManager::DeleteIfMarked(TServiceState& service) {
  Scm::TServiceConfig config;
  if (Scm::TServiceDatabase::Read(service.Name, config) != ERROR_SUCCESS || !config.MarkedForDeletion) return;
  DWORD result = Scm::TServiceDatabase::Remove(service.Name);
  if (result == ERROR_SUCCESS) {
    Log("deleted service '" + service.Name + "', which was marked for deletion");
  } else {
    Log("cannot delete service '" + service.Name + "': error " + std::to_string(result));
  }
}

TServiceState* TServiceManager::ServiceOf(const TProcess& process) {
  auto it = FServices.find(process.ServiceKey);
  if (it == FServices.end() || it->second.Pid != process.Pid) return nullptr;
  return &it->second;
}

void TServiceManager::KillProcessGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

void TServiceManager::DropProcessConnection(TProcess& process, TProcessEnd end) {
  if (process.Fd >= 0) {
    ::close(process.Fd);
    process.Fd = -1;
  }
  process.Out.clear();
  if (end == TProcessEnd::Kill) KillProcessGroup(process.Pid);
}

void TServiceManager::SendToProcess(TProcess& process, const Scm::TMessageWriter& message) {
  if (process.Fd < 0) return;
  process.Out += message.Frame();
  WriteProcess(process.Pid);
}

void TServiceManager::WriteProcess(pid_t pid) {
  auto it = FProcesses.find(pid);
  if (it == FProcesses.end() || it->second.Fd < 0) return;
  TProcess& process = it->second;
  while (!process.Out.empty()) {
    ssize_t sent = ::send(process.Fd, process.Out.data(), process.Out.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      process.Out.erase(0, static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The process closed its end; the read side notices the end.
    process.Out.clear();
    return;
  }
}

void TServiceManager::ReadProcess(pid_t pid) {
  auto it = FProcesses.find(pid);
  if (it == FProcesses.end() || it->second.Fd < 0) return;
  bool closed = false;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(it->second.Fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      it->second.In.Append(buffer, static_cast<std::size_t>(got));
      // Frames are taken as they complete, so a busy service cannot make
      // the buffer grow beyond one frame and a read's worth.
      while (true) {
        std::string payload;
        auto result = it->second.In.Next(payload);
        if (result == Scm::TFrameBuffer::TResult::Incomplete) break;
        if (result == Scm::TFrameBuffer::TResult::Bad) {
          Log("service process " + std::to_string(pid) + " sent an oversized message");
          closed = true;
          break;
        }
        HandleProcessMessage(it->second, std::move(payload));
        it = FProcesses.find(pid);
        if (it == FProcesses.end() || it->second.Fd < 0) return;
      }
      if (closed) break;
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed = true;
      break;
    }
    if (errno != EINTR) break;
  }
  if (!closed) return;
  TProcess& process = it->second;
  TServiceState* service = ServiceOf(process);
  const bool stopped = service == nullptr || service->Status().dwCurrentState == SERVICE_STOPPED;
  // A process that lost its connection before it stopped cannot be
  // controlled any more: it is ended, and the service counts as crashed.
  DropProcessConnection(process, stopped ? TProcessEnd::LeaveRunning : TProcessEnd::Kill);
  if (service != nullptr) ServiceEnded(*service, ERROR_PROCESS_ABORTED);
}

void TServiceManager::HandleProcessMessage(TProcess& process, std::string payload) {
  TServiceState* service = ServiceOf(process);
  if (service == nullptr) return;  // a leftover process: not listened to
  Scm::TMessageReader reader(std::move(payload));
  Scm::TMessageType type{};
  if (reader.Type(type) && TakeProcessMessage(process, *service, type, reader)) return;
  Log("service process " + std::to_string(process.Pid) + " sent a malformed message");
  const bool stopped = service->Status().dwCurrentState == SERVICE_STOPPED;
  DropProcessConnection(process, stopped ? TProcessEnd::LeaveRunning : TProcessEnd::Kill);
  ServiceEnded(*service, ERROR_PROCESS_ABORTED);
}

bool TServiceManager::TakeProcessMessage(TProcess& process, TServiceState& service, Scm::TMessageType type,
                                         Scm::TMessageReader& reader) {
  // The hello comes first and once; every other message after it.
  if (type == Scm::TMessageType::Hello && !process.Hello) return TakeHello(process, service, reader);
  if (!process.Hello) return false;
  switch (type) {
    case Scm::TMessageType::Started: return TakeStarted(process, service, reader);
    case Scm::TMessageType::Status: return TakeStatus(service, reader);
    case Scm::TMessageType::ControlDone: return TakeControlDone(service, reader);
    default: return false;
  }
}

bool TServiceManager::TakeHello(TProcess& process, TServiceState& service, Scm::TMessageReader& reader) {
  std::vector<std::string> names;
  if (!reader.Get(names) || !reader.AtEnd()) return false;
  process.Hello = true;
  const bool present = std::any_of(names.begin(), names.end(),
                                   [&service](const std::string& n) { return Scm::SameName(n, service.Name); });
  if (!present) {
    Log("the program of service '" + service.Name + "' does not offer it");
    service.FailStart(ERROR_SERVICE_NOT_IN_EXE);
    DropProcessConnection(process, TProcessEnd::Kill);
    ServiceEnded(service, ERROR_SERVICE_NOT_IN_EXE);
    return true;
  }
  Scm::TMessageWriter start(Scm::TMessageType::StartService);
  start.Add(service.Name).Add(static_cast<DWORD>(service.StartArgs.size()));
  for (const auto& argument : service.StartArgs) start.Add(argument);
  SendToProcess(process, start);
  return true;
}

bool TServiceManager::TakeStarted(TProcess& process, TServiceState& service, Scm::TMessageReader& reader) {
  std::string name;
  DWORD error = 0;
  if (!reader.Get(name) || !reader.Get(error) || !reader.AtEnd() || !Scm::SameName(name, service.Name)) return false;
  if (error != 0) {
    service.FailStart(error);
    DropProcessConnection(process, TProcessEnd::Kill);
    ServiceEnded(service, error);
    return true;
  }
  service.Started();
  return true;
}

bool TServiceManager::TakeStatus(TServiceState& service, Scm::TMessageReader& reader) {
  std::string name;
  SERVICE_STATUS status{};
  if (!reader.Get(name) || !reader.Get(status) || !reader.AtEnd() || !Scm::SameName(name, service.Name) ||
      status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED) {
    return false;
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  service.RecordStatus(status, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  if (status.dwCurrentState == SERVICE_STOPPED) DeleteIfMarked(service);
  return true;
}

bool TServiceManager::TakeControlDone(TServiceState& service, Scm::TMessageReader& reader) {
  DWORD sequence = 0;
  DWORD error = 0;
  if (!reader.Get(sequence) || !reader.Get(error) || !reader.AtEnd()) return false;
  service.ControlDone(sequence, error, TClock::now());
  return true;
}

void TServiceManager::HandleDeadlines() {
  const auto now = TClock::now();
  for (auto& [key, service] : FServices) {
    if (service.StartTimedOut(now)) {
      Log("service '" + service.Name + "' did not start in time");
      service.FailStart(ERROR_SERVICE_REQUEST_TIMEOUT);
      auto it = FProcesses.find(service.Pid);
      if (it != FProcesses.end()) DropProcessConnection(it->second, TProcessEnd::Kill);
      ServiceEnded(service, ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    service.ExpireControls(now);
  }
  std::vector<TId> idle;
  for (const auto& [id, client] : FClients)
    if (!client.Busy && now >= client.IdleDeadline) idle.push_back(id);
  for (TId id : idle) CloseClient(id);
}

void TServiceManager::BeginShutdown() {
  if (FShuttingDown) {
    // A second signal: no more waiting.
    FShutdownDeadline = TClock::now();
    return;
  }
  FShuttingDown = true;
  FShutdownDeadline = TClock::now() + FOptions.ShutdownTimeout;
  for (auto& [key, service] : FServices) {
    if (!service.Active() || !service.Launched()) continue;
    auto it = FProcesses.find(service.Pid);
    if (it == FProcesses.end()) continue;
    // A service that is stopping already takes no request; it gets the same
    // time to end as the ones told now.
    if (service.Status().dwCurrentState == SERVICE_STOP_PENDING) {
      it->second.AwaitedAtShutdown = true;
      Log("waiting for '" + service.Name + "', which is stopping");
      continue;
    }
    if (Scm::ControlAcceptError(service.Status(), SERVICE_CONTROL_SHUTDOWN) != 0) continue;
    it->second.AwaitedAtShutdown = true;
    Log("sending shutdown to '" + service.Name + "'");
    service.QueueControl({std::nullopt, SERVICE_CONTROL_SHUTDOWN, FShutdownDeadline}, TClock::now());
  }
}

bool TServiceManager::ShutdownComplete() const {
  return std::none_of(FProcesses.begin(), FProcesses.end(),
                      [](const auto& entry) { return entry.second.AwaitedAtShutdown; });
}

void TServiceManager::FinishShutdown() {
  for (auto& [pid, process] : FProcesses) {
    Log("killing process " + std::to_string(pid) + " of service '" + process.ServiceName + "'");
    DropProcessConnection(process, TProcessEnd::Kill);
  }
  // Every child is reaped before the manager ends, each within a bound.
  const auto deadline = TClock::now() + ReapAfterKill;
  while (!FProcesses.empty() && TClock::now() < deadline) {
    pollfd pfd{FSignalFd, POLLIN, 0};
    ::poll(&pfd, 1, MillisecondsUntil(deadline));
    signalfd_siginfo info{};
    while (::read(FSignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    for (;;) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      FProcesses.erase(pid);
    }
  }
  // Answers already queued for clients go out if they can.
  std::vector<TId> ids;
  for (const auto& [id, client] : FClients) ids.push_back(id);
  for (TId id : ids) WriteClient(id);
  FDone = true;
}

}  // namespace ScmTool
