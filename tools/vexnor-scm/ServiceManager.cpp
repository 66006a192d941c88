/*
 * Runs services as child processes and answers control clients from one poll loop. Open() takes
 * the lock, binds the socket and prepares signals and the launcher, so it must come before Run().
 * A loop turn handles signals and sockets, then deadlines, parked waits and buffered requests.
 * Clients, processes and services refer to each other by client id, pid and lower-case name, not
 * by pointer, so an entry can go while another still names it. Start and control requests pass to
 * a service record, which replies later through Answer() and reaches its process through
 * SendControl().
 */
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

#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/SysUtils.h"
#include "platform/scm/ServiceDatabase.h"
#include "tools/vexnor-scm/ControlRules.h"
#include "tools/vexnor-scm/ImagePath.h"

namespace ScmTool {

namespace {

// The clients served at once; one more is answered ERROR_BUSY.
constexpr std::size_t MaxClients = 128;
// The refused clients whose end is awaited at once; beyond them a refused
// client is answered and closed at once.
constexpr std::size_t MaxRefusedClients = 16;
// What is read of a client ahead of its requests being taken: one frame of
// the largest size.
constexpr std::size_t MaxClientInput = Scm::MaxMessageSize + 4;
// A client's next request is not taken while this much of its answers is
// still unsent: it does not read them.
constexpr std::size_t MaxClientOutput = Scm::MaxMessageSize + 4;
// What is read of a service process at once before its messages are taken.
constexpr std::size_t ProcessReadChunk = Scm::MaxMessageSize + 4;
constexpr auto RefusedClientLinger = std::chrono::seconds(5);
constexpr auto ReapAfterKill = std::chrono::seconds(5);

// An empty account counts as LocalSystem, and both spellings are compared without regard to case.
// StartService refuses a service with another account before anything is launched.
bool IsAccountOfManager(const std::string& account) {
  return account.empty() || Platform::EqualsIgnoringCase(account, "LocalSystem") ||
         Platform::EqualsIgnoringCase(account, ".\\LocalSystem");
}

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Gives poll a timeout that does not end early: 2.7 ms left truncates to 2 and becomes 3. With
// less than a millisecond left the result is 0, so the loop simply turns again. The cap, about 12
// days in milliseconds, keeps the value within an int.
int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

}  // namespace

TServiceManager::TServiceManager(TManagerOptions options) : FOptions(std::move(options)) {}

void TServiceManager::Log(const std::string& text) const {
  std::string line;
  if (FOptions.LogStamp == TLogStamp::UtcTime) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    line = FormatUtcTime(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + " ";
  }
  line += "vexnor-scm: " + text + "\n";
  // One write a line: the services write into the same file between them.
  std::cerr << line << std::flush;
}

// A manager that failed before its bind has no listener here, so it leaves the socket file of
// another manager alone.
TServiceManager::~TServiceManager() {
  if (FListener) {
    FListener.Reset();
    // Remove the socket only while it is still the one this manager bound.
    struct stat info {};
    if (::lstat(FSocketPath.c_str(), &info) == 0 && info.st_ino == FSocketInode) ::unlink(FSocketPath.c_str());
  }
}

// Takes the root in a fixed order: check the files, lock, probe for a live socket, bind, listen,
// then set up signals. The leftover socket may be removed only because the lock is already held.
// Failures are thrown, and the members acquired so far release what they hold.
void TServiceManager::Open() {
  // The manager runs whatever the service database names, as its own user:
  // it does not start on a root, store, lock or socket that anyone else could
  // have put there or could change.
  // The readiness descriptor is the manager's alone: the services started
  // before it is written must not hold it open, or the reader never sees its end.
  if (FOptions.ReadyFd && ::fcntl(FOptions.ReadyFd.Get(), F_SETFD, FD_CLOEXEC) != 0)
    throw Exception("vexnor-scm: --ready-fd " + std::to_string(FOptions.ReadyFd.Get()) + " is not an open descriptor");
  std::filesystem::path root;
  try {
    root = Platform::EnsureRoot();
    Platform::CheckRootStore(root / "registry.db");
    Platform::CheckRootStore(root / "eventlog.db");
    FLock = Platform::OpenRootFile(root / "scm.lock", O_RDWR | O_CREAT);
    Platform::CheckRootSocket(Scm::SocketPath());
  } catch (const EOSError& refusal) {
    throw Exception("vexnor-scm: " + refusal.Message());
  }
  // The kernel drops this lock when its descriptor closes, also after a crash, so a leftover lock
  // file does not block the next start. FLock must therefore stay open as long as the manager
  // runs.
  if (::flock(FLock.Get(), LOCK_EX | LOCK_NB) != 0)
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
  if (Platform::TUniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); probe) {
    int connected = ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    probe.Reset();
    if (connected == 0) throw Exception("vexnor-scm: another service control manager answers on '" + FSocketPath + "'");
    // ECONNREFUSED means the socket file exists but nobody listens on it. After another error,
    // such as a missing file, nothing is removed; if a file is still there, the bind below fails
    // and reports it.
    if (error == ECONNREFUSED) ::unlinkat(folder->Fd(), socketName.c_str(), 0);
  }

  Platform::TUniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) throw Exception(std::string("vexnor-scm: socket: ") + std::strerror(errno));
  // With this mask the socket file is created with mode 0600 at once, rather than being open to
  // others until the chmod. The mask belongs to the whole process, so it is put back directly
  // after the bind.
  mode_t oldMask = ::umask(0177);
  int bound = ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bindError = errno;
  ::umask(oldMask);
  if (bound != 0) {
    throw Exception("vexnor-scm: cannot bind '" + FSocketPath + "': " + std::strerror(bindError));
  }
  // Ownership passes to the member only after a successful bind, because the destructor takes a
  // valid FListener as the sign that the socket file may be its own. The inode read next lets it
  // tell this file from a later one of the same name.
  FListener = std::move(listener);
  struct stat info {};
  if (::fstatat(folder->Fd(), socketName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) FSocketInode = info.st_ino;
  ::fchmodat(folder->Fd(), socketName.c_str(), 0600, 0);
  if (::listen(FListener.Get(), 64) != 0) throw Exception(std::string("vexnor-scm: listen: ") + std::strerror(errno));
  SetUpSignals();
}

// Blocks the handled signals so that they arrive as reads on FSignals within the loop, not as
// interruptions. The mask from before is kept for the launcher; without it the services would
// start with SIGTERM, SIGINT and SIGCHLD blocked.
void TServiceManager::SetUpSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &handled, &FOriginalMask);
  ::signal(SIGPIPE, SIG_IGN);
  FSignals.Reset(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!FSignals) throw Exception(std::string("vexnor-scm: signalfd: ") + std::strerror(errno));
  FLauncher.emplace(FOriginalMask);
}

// Starts the automatic services, reports readiness and loops until FinishShutdown sets FDone or
// poll fails. The poll set is rebuilt on each turn, with owners[i] naming what fds[i] belongs to.
// Owners hold keys, not references, because handling one event may remove the entry of a later
// one.
int TServiceManager::Run() {
  StartAutomaticServices();
  SignalReady();
  std::vector<pollfd> fds;
  std::vector<TOwner> owners;
  while (!FDone) {
    fds.clear();
    owners.clear();
    fds.push_back({FSignals.Get(), POLLIN, 0});
    owners.push_back({TOwnerKind::Signals, 0});
    fds.push_back({FListener.Get(), POLLIN, 0});
    owners.push_back({TOwnerKind::Listener, 0});
    for (const auto& [id, client] : FClients) {
      // A socket with nothing to wait for is left out: a peer's hang-up would
      // wake the loop again and again. A waiting client is watched for its
      // hang-up all the same: it is closed then, so it wakes the loop once.
      if (short events = ClientEvents(client); events != 0 || client.Wait) {
        fds.push_back({client.Link.Fd(), events, 0});
        owners.push_back({TOwnerKind::Client, id});
      }
    }
    for (const auto& [pid, process] : FProcesses) {
      // Once reading has ended there is nothing more to wait for on the connection. The process
      // stays in the map until its exit is reaped through SIGCHLD.
      if (process.Link.ReadEnded()) continue;
      short events = process.Link.Queued() == 0 ? POLLIN : static_cast<short>(POLLIN | POLLOUT);
      fds.push_back({process.Link.Fd(), events, 0});
      owners.push_back({TOwnerKind::Process, static_cast<std::uint64_t>(pid)});
    }
    auto deadline = NextDeadline();
    int timeout = deadline ? MillisecondsUntil(*deadline) : -1;
    int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    // After a timeout or an interrupted poll no descriptor is handled, but the steps after this
    // loop still run.
    for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const TOwner owner = owners[i];
      switch (owner.Kind) {
        case TOwnerKind::Signals: HandleSignals(); break;
        case TOwnerKind::Listener: AcceptClients(); break;
        case TOwnerKind::Client:
          if (auto it = FClients.find(owner.Key);
              it != FClients.end() && it->second.Wait && (fds[i].revents & (POLLHUP | POLLERR))) {
            // Nobody is left to read the answer (a peer that only ended its
            // sending side is no hang-up: it still gets it).
            CloseClient(owner.Key);
            break;
          }
          if (fds[i].revents & (POLLOUT | POLLERR)) WriteClient(owner.Key);
          if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadClient(owner.Key);
          break;
        case TOwnerKind::Process: {
          auto pid = static_cast<pid_t>(owner.Key);
          if (fds[i].revents & (POLLOUT | POLLERR)) {
            auto it = FProcesses.find(pid);
            if (it != FProcesses.end()) it->second.Link.Flush();
          }
          if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadProcess(pid);
          break;
        }
      }
    }
    // Deadlines come after the socket events, so a report that arrived in this turn counts before
    // its service can be timed out. Waits are answered next, on the state those two steps left
    // behind, and new requests are taken last.
    HandleDeadlines();
    AnswerWaits(TClock::now());
    ServeClients();
    if (FShuttingDown && (ShutdownComplete() || TClock::now() >= FShutdownDeadline)) FinishShutdown();
  }
  return 0;
}

// Called once the automatic starts have been tried, not once those services are running. Closing
// the descriptor gives the reader its end of file; the terminating null is not sent.
void TServiceManager::SignalReady() {
  if (!FOptions.ReadyFd) return;
  const char text[] = "ready\n";
  ssize_t written = ::write(FOptions.ReadyFd.Get(), text, sizeof text - 1);
  (void)written;
  FOptions.ReadyFd.Reset();
}

// Removes services left marked for deletion, then launches those with automatic start. A failed
// start is logged and the next name is tried; a database that cannot be listed starts nothing but
// does not stop the manager.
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
    // There is no client to answer, so a failure after the launch does not reach anyone as a
    // reply.
    if (auto error = StartService(name, {}, std::nullopt))
      Log("automatic start of '" + name + "' failed: error " + std::to_string(*error));
  }
}

// Finds the earliest moment at which the loop must act without an event. Busy clients have no idle
// deadline, since they are waiting for the manager. With no deadline at all the result is empty
// and poll waits without limit.
std::optional<std::chrono::steady_clock::time_point> TServiceManager::NextDeadline() const {
  std::optional<TClock::time_point> next;
  auto consider = [&next](TClock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (const auto& [key, service] : FServices)
    if (auto when = service.NextDeadline()) consider(*when);
  for (const auto& [id, client] : FClients) {
    if (!client.Busy) consider(client.IdleDeadline);
    if (client.Wait) consider(client.Wait->Deadline);
  }
  if (FShuttingDown) consider(FShutdownDeadline);
  return next;
}

void TServiceManager::HandleSignals() {
  signalfd_siginfo info{};
  while (::read(FSignals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      ReapChildren();
    } else {
      Log(std::string("shutting down (") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM") + ")");
      BeginShutdown();
    }
  }
}

// Signals of one kind merge while pending, so one SIGCHLD may stand for several ended children;
// the loop therefore reaps until waitpid has none left. A pid not in FProcesses is reaped and
// otherwise passed over.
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
    ReadProcess(pid);
    it = FProcesses.find(pid);
    if (it == FProcesses.end()) continue;
    // ServiceOf returns null for a process whose service has since been started again, so the late
    // exit of an old process does not end the new run.
    if (TServiceState* service = ServiceOf(it->second)) ServiceEnded(*service, ERROR_PROCESS_ABORTED);
    FProcesses.erase(it);
  }
}

// Accepts until the non-blocking listener has no more connections. A peer must be root or the
// manager's own effective user. Refused peers are still sent an error instead of just being cut
// off.
void TServiceManager::AcceptClients() {
  for (;;) {
    Platform::TUniqueFd socket(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool allowed = ::getsockopt(socket.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                         (peer.uid == 0 || peer.uid == ::geteuid());
    // Refused clients share the map but do not use up served places: with 130 entries, 3 of them
    // refused, 127 are being served and one more is admitted.
    const auto refused = static_cast<std::size_t>(
        std::count_if(FClients.begin(), FClients.end(), [](const auto& entry) { return entry.second.Refused; }));
    DWORD refusal = ERROR_SUCCESS;
    if (!allowed) {
      Log("refused a client of user " + std::to_string(peer.uid));
      refusal = ERROR_ACCESS_DENIED;
    } else if (FClients.size() - refused >= MaxClients) {
      refusal = ERROR_BUSY;
    }
    if (refusal != ERROR_SUCCESS && refused >= MaxRefusedClients) {
      // No room to wait for this one's end: the answer goes out, then the socket closes.
      TConnection link(std::move(socket));
      link.Send(ReplyFrame(refusal, nullptr, TReplyContent::Status));
      continue;
    }
    // Ids count upward and are not handed back, so an answer that comes after its client has gone
    // finds no entry instead of reaching a newer client.
    TId id = FNextClientId++;
    TClient& client = FClients.try_emplace(id, std::move(socket)).first->second;
    client.IdleDeadline = TClock::now() + FOptions.IdleClientTimeout;
    if (refusal != ERROR_SUCCESS) {
      // Set before the answer is sent, because WriteClient looks at this flag to decide whether to
      // end the sending side once the answer is out.
      client.Refused = true;
      ReplyError(id, refusal);
    }
  }
}

// Returns the poll events worth waking for, or 0 when the socket can be left out. Reading pauses
// at either cap and resumes when requests are taken from the buffer or answers leave the queue.
short TServiceManager::ClientEvents(const TClient& client) const {
  short events = 0;
  // What a client sends ahead is read only as far as one request, and not
  // while its answers pile up unread.
  if (!client.Link.ReadEnded() && client.Link.Buffered() < MaxClientInput && client.Link.Queued() < MaxClientOutput)
    events = POLLIN;
  if (client.Link.Queued() > 0 && !client.Link.WriteEnded()) events = static_cast<short>(events | POLLOUT);
  return events;
}

// Only fills the buffer; requests are carried out later in the turn by ServeClients, so no request
// runs in the middle of the event loop.
void TServiceManager::ReadClient(TId id) {
  auto it = FClients.find(id);
  if (it == FClients.end()) return;
  TClient& client = it->second;
  client.Link.Receive(MaxClientInput);
  // A refused client is not listened to; only its end is awaited.
  if (client.Refused) client.Link.DiscardInput();
}

void TServiceManager::WriteClient(TId id) {
  auto it = FClients.find(id);
  if (it == FClients.end()) return;
  TClient& client = it->second;
  client.Link.Flush();
  if (client.Refused && client.Link.Queued() == 0 && !client.Link.WriteEnded()) {
    // Closing with the peer's request unread would reset the connection and
    // lose the answer: end our side and wait for the peer to close its own.
    client.Link.ShutdownWrite();
    // Replaces the normal idle time, so HandleDeadlines closes a refused peer that keeps its end
    // open for 5 seconds.
    client.IdleDeadline = TClock::now() + RefusedClientLinger;
  }
}

// Works from a copy of the ids, because serving a client may erase it from FClients.
void TServiceManager::ServeClients() {
  std::vector<TId> ids;
  ids.reserve(FClients.size());
  for (const auto& [id, client] : FClients) ids.push_back(id);
  for (TId id : ids) ServeClient(id);
}

// Carries out buffered requests until one stays unanswered, too much output is queued, or no whole
// frame is left. The client is looked up again on each pass, since HandleRequest may have closed
// it.
void TServiceManager::ServeClient(TId id) {
  for (;;) {
    auto it = FClients.find(id);
    if (it == FClients.end()) return;
    TClient& client = it->second;
    if (client.Refused) {
      if (client.Link.ReadEnded()) CloseClient(id);
      return;
    }
    // One request at a time keeps the answers in the order of the requests: a query sent behind a
    // start waits until the start has been answered.
    if (client.Busy || client.Link.Queued() >= MaxClientOutput) return;
    std::string payload;
    auto result = client.Link.Next(payload);
    if (result == Scm::TFrameBuffer::TResult::Bad) {
      Log("dropped a client that sent an oversized message");
      CloseClient(id);
      return;
    }
    if (result == Scm::TFrameBuffer::TResult::Incomplete) {
      // A client that hung up is closed once all it sent is carried out and
      // answered (or can no longer be).
      if (client.Link.ReadEnded() && (client.Link.Queued() == 0 || client.Link.WriteEnded())) CloseClient(id);
      return;
    }
    HandleRequest(id, std::move(payload));
  }
}

void TServiceManager::CloseClient(TId id) { FClients.erase(id); }

// Decodes one request and either answers it, hands it on or drops the client. A case that breaks
// out of the switch has found a malformed message and ends at the log line below; a case that
// returns has dealt with the request.
void TServiceManager::HandleRequest(TId id, std::string payload) {
  Scm::TMessageReader reader(std::move(payload));
  Scm::TMessageType type{};
  std::string name;
  if (!reader.Type(type) || !reader.Get(name) || !Scm::TServiceDatabase::ValidName(name)) {
    Log("dropped a client that sent a malformed request");
    CloseClient(id);
    return;
  }
  // Must be set before the switch, because Reply clears it. A start, control or wait that cannot
  // be answered yet leaves it set, which holds back the client's next request and its idle
  // timeout.
  FClients.at(id).Busy = true;
  switch (type) {
    case Scm::TMessageType::StartRequest: {
      std::vector<std::string> args;
      if (!reader.Get(args) || !reader.AtEnd()) break;
      // No error here means the program was launched, not that the service runs. The client id
      // went along to the service record, and the answer follows later.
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
    case Scm::TMessageType::WaitRequest: {
      Scm::TStatusCondition condition;
      DWORD waitMs = 0;
      if (!reader.Get(condition.Reports) || !reader.Get(condition.State) || !reader.Get(waitMs) || !reader.AtEnd())
        break;
      // State 0 is let through and means that any state will do; the real states end at
      // SERVICE_PAUSED, which is 7.
      if (condition.State > SERVICE_PAUSED) {
        ReplyError(id, ERROR_INVALID_PARAMETER);
        return;
      }
      BeginWait(id, name, condition, waitMs);
      return;
    }
    case Scm::TMessageType::QueryRequest:
    case Scm::TMessageType::HistoryRequest: {
      if (!reader.AtEnd()) break;
      TServiceState* service = FindService(name);
      // A service without a record is no error here: the null pointer is reported as stopped with
      // pid 0.
      Reply(id, 0, service,
            type == Scm::TMessageType::HistoryRequest ? TReplyContent::StatusAndHistory : TReplyContent::Status);
      return;
    }
    default: break;
  }
  Log("dropped a client that sent a malformed request");
  CloseClient(id);
}

// Answers at once when the condition already holds or the time allowed is zero, which makes a zero
// wait a plain check. Otherwise the wait is parked in the client, which stays busy, and
// AnswerWaits looks at it again on later turns.
void TServiceManager::BeginWait(TId id, const std::string& name, Scm::TStatusCondition condition, DWORD waitMs) {
  // However long the client asks for, the wait ends within the manager's bound.
  const auto wait = std::min(std::chrono::milliseconds(waitMs), FOptions.StatusWaitLimit);
  TStatusWait parked{name, condition, TClock::now() + wait};
  const bool met = WaitMet(parked);
  if (met || wait.count() == 0) {
    Reply(id, met ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT, FindService(name), TReplyContent::StatusAndHistory);
    return;
  }
  FClients.at(id).Wait = std::move(parked);
}

// Both parts must hold: with Reports 2 and State SERVICE_RUNNING, a running service with one
// report does not satisfy the wait. A service without a record counts as stopped with no reports,
// so waiting for it to stop succeeds at once.
bool TServiceManager::WaitMet(const TStatusWait& wait) {
  const TServiceState* service = FindService(wait.ServiceName);
  const std::size_t reports = service == nullptr ? 0 : service->History().size();
  const DWORD state = service == nullptr ? DWORD{SERVICE_STOPPED} : service->Status().dwCurrentState;
  return reports >= wait.Condition.Reports && (wait.Condition.State == 0 || state == wait.Condition.State);
}

void TServiceManager::EndWait(TId id, TClient& client, DWORD error) {
  // The name is moved out first, because the reset on the next line destroys the wait that holds
  // it.
  const std::string name = std::move(client.Wait->ServiceName);
  client.Wait.reset();
  // Reply only queues the answer: no client comes or goes under the caller's loop.
  Reply(id, error, FindService(name), TReplyContent::StatusAndHistory);
}

void TServiceManager::AnswerWaits(TClock::time_point now) {
  for (auto& [id, client] : FClients) {
    if (!client.Wait) continue;
    // The condition is tested before the deadline, so a wait that is met just as its time runs out
    // still succeeds.
    if (WaitMet(*client.Wait)) EndWait(id, client, ERROR_SUCCESS);
    else if (now >= client.Wait->Deadline) EndWait(id, client, ERROR_SERVICE_REQUEST_TIMEOUT);
  }
}

void TServiceManager::AnswerWaitsAtShutdown() {
  for (auto& [id, client] : FClients)
    if (client.Wait) EndWait(id, client, ERROR_SHUTDOWN_IN_PROGRESS);
}

// Builds a reply in a fixed order: error, status, pid, report count, then the statuses, then their
// times. Two reports thus give the count 2, two statuses and two times; without history the count
// is 0. The count is present in both cases, so the reader can take the same steps.
std::string TServiceManager::ReplyFrame(DWORD error, const TServiceState* service, TReplyContent content) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = SERVICE_STOPPED;
  DWORD pid = 0;
  if (service != nullptr) {
    status = service->Status();
    // A process can outlive its stopped report, so the pid is given only while the service is not
    // stopped.
    if (status.dwCurrentState != SERVICE_STOPPED) pid = static_cast<DWORD>(service->Pid);
  }
  Scm::TMessageWriter reply(Scm::TMessageType::Reply);
  reply.Add(error).Add(status).Add(pid);
  if (content == TReplyContent::StatusAndHistory && service != nullptr) {
    reply.Add(static_cast<DWORD>(service->History().size()));
    for (const auto& report : service->History()) reply.Add(report.Status);
    for (const auto& report : service->History()) reply.AddInt64(report.ReceivedMs);
  } else {
    reply.Add(DWORD{0});
  }
  return reply.Frame();
}

// Sends the answer to a request and frees the client for the next one. An empty id, as for an
// automatic start, and a client that has closed meanwhile are both passed over, so callers need
// not check. The idle time starts afresh from the answer.
void TServiceManager::Reply(std::optional<TId> clientId, DWORD error, const TServiceState* service,
                            TReplyContent content) {
  if (!clientId) return;
  auto it = FClients.find(*clientId);
  if (it == FClients.end()) return;
  TClient& client = it->second;
  client.Busy = false;
  client.IdleDeadline = TClock::now() + FOptions.IdleClientTimeout;
  client.Link.Send(ReplyFrame(error, service, content));
  // The client's next request, if it sent one ahead, waits for the loop.
  WriteClient(*clientId);
}

// Keys are lower-case, so names match without regard to ASCII case. Null means no record exists,
// which is also so for an installed service that this manager has not tried to start.
TServiceState* TServiceManager::FindService(const std::string& name) {
  auto it = FServices.find(Platform::LowerAscii(name));
  return it == FServices.end() ? nullptr : &it->second;
}

// Returns the existing record or makes one; an existing record is left as it is, history included.
// The manager passes itself as the outlet through which the record answers clients and sends
// controls.
TServiceState& TServiceManager::ServiceRecord(const std::string& name) {
  TServiceOutlet& outlet = *this;
  return FServices.try_emplace(Platform::LowerAscii(name), outlet, name, FOptions.ControlTimeout).first->second;
}

// Returns an error when the service could not be launched, which the caller must pass on to its
// client. An empty result means the process exists and BeginStart has taken over the client, so
// the caller must not answer as well.
std::optional<DWORD> TServiceManager::StartService(const std::string& name, const std::vector<std::string>& args,
                                                   std::optional<TId> client) {
  if (FShuttingDown) return ERROR_SHUTDOWN_IN_PROGRESS;
  Scm::TServiceConfig config;
  DWORD result = Scm::TServiceDatabase::Read(name, config);
  if (result != ERROR_SUCCESS) return result;
  if (config.MarkedForDeletion) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (config.Start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  // The record is made after the database checks, so a request for an unknown name does not add
  // one. Its name is taken from the stored configuration, not from the spelling in the request.
  TServiceState& service = ServiceRecord(config.Name);
  service.Name = config.Name;
  if (service.Active()) return ERROR_SERVICE_ALREADY_RUNNING;
  // Services run as the manager's own user; no other account can be taken.
  if (!IsAccountOfManager(config.ObjectName)) return ERROR_INVALID_SERVICE_ACCOUNT;
  auto argv = SplitImagePath(config.ImagePath);
  if (argv.empty()) return ERROR_FILE_NOT_FOUND;

  // A process that outlived its stopped report is no longer listened to.
  if (service.Pid != 0) {
    auto old = FProcesses.find(service.Pid);
    // The old process keeps running and keeps its map entry until it is reaped. With the record's
    // pid cleared, ServiceOf no longer connects the two.
    if (old != FProcesses.end()) DropProcessConnection(old->second, TProcessEnd::LeaveRunning);
    service.Pid = 0;
  }
  TLaunchResult launched = FLauncher->Launch(argv);
  if (launched.Error != 0) {
    Log("cannot run '" + argv[0] + "' for service '" + service.Name + "': error " + std::to_string(launched.Error));
    return launched.Error;
  }
  Log("started process " + std::to_string(launched.Pid) + " for service '" + service.Name + "'");
  TProcess& process = FProcesses.try_emplace(launched.Pid, std::move(launched.Connection)).first->second;
  process.Pid = launched.Pid;

  // The key and the pid together form the link back to the service that ServiceOf checks.
  process.ServiceKey = Platform::LowerAscii(service.Name);
  process.ServiceName = service.Name;

  service.BeginStart(launched.Pid, config.Type, args, client, TClock::now() + FOptions.StartTimeout,
                     static_cast<DWORD>(FOptions.StartTimeout.count()));
  return std::nullopt;
}

void TServiceManager::Answer(std::optional<TId> client, DWORD error, const TServiceState* service) {
  Reply(client, error, service);
}

// Returns the sequence number that the process repeats in its ControlDone message, which lets the
// record match the result to the request. The result is empty when there is no open connection to
// send on.
std::optional<DWORD> TServiceManager::SendControl(const TServiceState& service, DWORD code) {
  auto it = FProcesses.find(service.Pid);
  if (it == FProcesses.end() || !it->second.Link.Open()) return std::nullopt;
  const DWORD sequence = FNextSequence++;
  it->second.Link.Send(
      Scm::TMessageWriter(Scm::TMessageType::Control).Add(service.Name).Add(sequence).Add(code).Frame());
  return sequence;
}

// Closes a run for the record after the process exited, lost its connection or failed to start. It
// may also be called after a proper stopped report, and then logs nothing.
void TServiceManager::ServiceEnded(TServiceState& service, DWORD exitCode) {
  if (service.Status().dwCurrentState != SERVICE_STOPPED)
    Log("service '" + service.Name + "' ended without reporting stopped");
  service.Ended(exitCode);
  DeleteIfMarked(service);
}

// Carries out a deletion that had to wait for the service to stop. It can run twice for one stop,
// at the stopped report and at the process's end; a service already removed is no longer read, so
// the second call returns.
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

// Comparing the pid as well as the name keeps a leftover process from acting for a service that
// now runs as another process.
TServiceState* TServiceManager::ServiceOf(const TProcess& process) {
  auto it = FServices.find(process.ServiceKey);
  if (it == FServices.end() || it->second.Pid != process.Pid) return nullptr;
  return &it->second;
}

// The launcher gives each service a session of its own, so its pid is also its group id, and the
// negative pid reaches its children too. The single process is the fallback when the group cannot
// be signalled.
void TServiceManager::KillProcessGroup(pid_t pid) {
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// Does not erase the process: its entry must stay until waitpid has collected the exit.
void TServiceManager::DropProcessConnection(TProcess& process, TProcessEnd end) {
  process.Link.Close();
  if (end == TProcessEnd::Kill) KillProcessGroup(process.Pid);
}

// Alternates between reading a chunk and taking the frames in it until the socket is drained, the
// peer ends or a frame is bad. In the last two cases the connection is closed and the service is
// treated as ended.
void TServiceManager::ReadProcess(pid_t pid) {
  for (;;) {
    auto it = FProcesses.find(pid);
    if (it == FProcesses.end() || it->second.Link.ReadEnded()) return;
    const auto received = it->second.Link.Receive(ProcessReadChunk);
    bool bad = false;
    // Frames are taken as they complete, so a busy service cannot make the
    // buffer grow beyond one frame and a read's worth.
    for (;;) {
      std::string payload;
      auto result = it->second.Link.Next(payload);
      if (result == Scm::TFrameBuffer::TResult::Incomplete) break;
      if (result == Scm::TFrameBuffer::TResult::Bad) {
        Log("service process " + std::to_string(pid) + " sent an oversized message");
        bad = true;
        break;
      }
      HandleProcessMessage(it->second, std::move(payload));
      it = FProcesses.find(pid);
      // The handler may have closed the connection and ended the service already; going on would
      // end it a second time.
      if (it == FProcesses.end() || !it->second.Link.Open()) return;
    }
    if (received == TConnection::TReceived::Full && !bad) continue;
    if (received == TConnection::TReceived::Drained && !bad) return;
    TProcess& process = it->second;
    TServiceState* service = ServiceOf(process);
    // Worked out before the connection is dropped, as it decides whether the process is killed.
    // One that reported stopped may finish its own exit.
    const bool stopped = service == nullptr || service->Status().dwCurrentState == SERVICE_STOPPED;
    // A process that lost its connection before it stopped cannot be
    // controlled any more: it is ended, and the service counts as crashed.
    DropProcessConnection(process, stopped ? TProcessEnd::LeaveRunning : TProcessEnd::Kill);
    if (service != nullptr) ServiceEnded(*service, ERROR_PROCESS_ABORTED);
    return;
  }
}

// Passes a message on and treats one that is not accepted as the end of the service: the
// connection closes, and a process that had not reported stopped is killed.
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

// Checks that the program offers the service, then sends it the name, the argument count and the
// arguments. A program that does not offer it is killed, yet the result is true: the message was
// well formed, and the caller must not handle the failure again.
bool TServiceManager::TakeHello(TProcess& process, TServiceState& service, Scm::TMessageReader& reader) {
  std::vector<std::string> names;
  if (!reader.Get(names) || !reader.AtEnd()) return false;
  process.Hello = true;
  const bool present = std::any_of(names.begin(), names.end(), [&service](const std::string& n) {
    return Platform::EqualsIgnoringCase(n, service.Name);
  });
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
  process.Link.Send(start.Frame());
  return true;
}

bool TServiceManager::TakeStarted(TProcess& process, TServiceState& service, Scm::TMessageReader& reader) {
  std::string name;
  DWORD error = 0;
  if (!reader.Get(name) || !reader.Get(error) || !reader.AtEnd() || !Platform::EqualsIgnoringCase(name, service.Name))
    return false;
  // The start is failed with the program's own error before the connection is dropped and the run
  // is closed, the same order as for a missing service and a start timeout.
  if (error != 0) {
    service.FailStart(error);
    DropProcessConnection(process, TProcessEnd::Kill);
    ServiceEnded(service, error);
    return true;
  }
  service.Started();
  return true;
}

// Accepts states from SERVICE_STOPPED (1) to SERVICE_PAUSED (7) and the service's own name.
// Anything else returns false, which costs the process its connection.
bool TServiceManager::TakeStatus(TServiceState& service, Scm::TMessageReader& reader) {
  std::string name;
  SERVICE_STATUS status{};
  if (!reader.Get(name) || !reader.Get(status) || !reader.AtEnd() ||
      !Platform::EqualsIgnoringCase(name, service.Name) || status.dwCurrentState < SERVICE_STOPPED ||
      status.dwCurrentState > SERVICE_PAUSED) {
    return false;
  }
  // Report times are wall-clock times because clients receive them; deadlines use the steady
  // clock, which clock changes do not move.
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

// Fails starts that took too long, expires controls that were not answered and closes idle
// clients. One time is read at the top, so all entries are judged against the same moment.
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
  // Collected first and closed afterwards, because erasing from the map during the loop would
  // invalidate its iterator.
  std::vector<TId> idle;
  for (const auto& [id, client] : FClients)
    if (!client.Busy && now >= client.IdleDeadline) idle.push_back(id);
  for (TId id : idle) CloseClient(id);
}

// Tells the services that can take it to shut down and marks whose exit is awaited; Run then
// checks for the end on every turn. From here on StartService refuses new starts.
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
    // A service that does not accept the shutdown control is not waited for; its process is killed
    // in FinishShutdown.
    if (ControlAcceptError(service.Status(), SERVICE_CONTROL_SHUTDOWN) != 0) continue;
    it->second.AwaitedAtShutdown = true;
    Log("sending shutdown to '" + service.Name + "'");
    service.QueueControl({std::nullopt, SERVICE_CONTROL_SHUTDOWN, FShutdownDeadline}, TClock::now());
  }
}

// Looks at processes rather than service states, so a service that reported stopped still counts
// until its process is reaped. If none was marked, this holds at once and the shutdown ends in the
// same turn.
bool TServiceManager::ShutdownComplete() const {
  return std::none_of(FProcesses.begin(), FProcesses.end(),
                      [](const auto& entry) { return entry.second.AwaitedAtShutdown; });
}

// Kills the processes that remain, reaps them for up to 5 seconds, sends out the last answers and
// ends the loop. The wait is bounded because even a killed process may take time to go.
void TServiceManager::FinishShutdown() {
  for (auto& [pid, process] : FProcesses) {
    Log("killing process " + std::to_string(pid) + " of service '" + process.ServiceName + "'");
    DropProcessConnection(process, TProcessEnd::Kill);
  }
  // Every child is reaped before the manager ends, each within a bound.
  const auto deadline = TClock::now() + ReapAfterKill;
  while (!FProcesses.empty() && TClock::now() < deadline) {
    pollfd pfd{FSignals.Get(), POLLIN, 0};
    ::poll(&pfd, 1, MillisecondsUntil(deadline));
    signalfd_siginfo info{};
    // The signals are read only to empty the descriptor; otherwise the next poll would return at
    // once. The children are collected by waitpid below, which does not depend on how many signals
    // arrived.
    while (::read(FSignals.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {}
    for (;;) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0) break;
      FProcesses.erase(pid);
    }
  }
  // Answers already queued for clients go out if they can, the waits' too.
  AnswerWaitsAtShutdown();
  std::vector<TId> ids;
  for (const auto& [id, client] : FClients) ids.push_back(id);
  for (TId id : ids) WriteClient(id);
  FDone = true;
}

}  // namespace ScmTool
