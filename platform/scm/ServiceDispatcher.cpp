// The service side of WinSvc.h: StartServiceCtrlDispatcherA,
// RegisterServiceCtrlHandlerA and SetServiceStatus.
//
// A process started by the manager inherits one end of a socket pair whose
// number VEXNOR_SCM_FD names. The dispatcher, on the thread that calls it,
// announces the start table, then waits on that connection: a start runs the
// service's main function on a thread of its own, a control request runs the
// registered handler right there on the dispatcher's thread and is answered
// once the handler has returned. Status reports are written to the same
// connection from whichever thread reports, one frame at a time under a lock,
// so the manager sees them in the order they were made.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Mutex.h"
#include "platform/runtime/NeverDestroyed.h"
#include "platform/runtime/NumberParse.h"
#include "platform/runtime/UniqueFd.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"

namespace {

constexpr BOOL Succeeded = 1;
constexpr BOOL Failed = 0;

// One service of the start table. Entries are never freed, so a status
// handle (the entry's address) stays a valid key for the process's life.
struct TServiceEntry {
  std::string Name;
  LPSERVICE_MAIN_FUNCTIONA Main = nullptr;
  std::atomic<LPHANDLER_FUNCTION> Handler{nullptr};
  std::atomic<bool> Started{false};
  std::atomic<bool> Stopped{false};
  // The arguments handed to the main function; they live as long as the entry.
  std::vector<std::string> Arguments;
  std::vector<char*> Argv;
  std::thread Thread;
};

class TDispatcherState {
public:
  static TDispatcherState& Instance() {
    static Platform::TNeverDestroyed<TDispatcherState> state;  // outlives every thread
    return state.Get();
  }

  TServiceEntry* Lookup(SERVICE_STATUS_HANDLE handle) {
    Platform::TMutexLock lock(FEntriesLock);
    for (auto& entry : FEntries)
      if (reinterpret_cast<SERVICE_STATUS_HANDLE>(entry.get()) == handle) return entry.get();
    return nullptr;
  }

  TServiceEntry* LookupStarted(const std::string& name) {
    Platform::TMutexLock lock(FEntriesLock);
    for (auto& entry : FEntries)
      if (entry->Started && Platform::EqualsIgnoringCase(entry->Name, name)) return entry.get();
    return nullptr;
  }

  TServiceEntry* LookupAny(const std::string& name) {
    Platform::TMutexLock lock(FEntriesLock);
    for (auto& entry : FEntries)
      if (Platform::EqualsIgnoringCase(entry->Name, name)) return entry.get();
    return nullptr;
  }

  void AddEntry(std::unique_ptr<TServiceEntry> entry) {
    Platform::TMutexLock lock(FEntriesLock);
    FEntries.push_back(std::move(entry));
  }

  std::vector<TServiceEntry*> Entries() {
    Platform::TMutexLock lock(FEntriesLock);
    std::vector<TServiceEntry*> all;
    for (auto& entry : FEntries) all.push_back(entry.get());
    return all;
  }

  // Sends one frame; false when there is no connection (any more).
  bool Send(const Scm::TMessageWriter& message) {
    Platform::TMutexLock lock(FSendLock);
    if (!FConnection) return false;
    return Scm::WriteFrame(FConnection.Get(), message.Frame());
  }

  // Takes the connection over; the dispatcher loop reads it by its number,
  // which stays valid until Disconnect().
  void Connect(Platform::TUniqueFd connection) {
    Platform::TMutexLock lock(FSendLock);
    FConnection = std::move(connection);
  }

  void Disconnect() {
    Platform::TMutexLock lock(FSendLock);
    FConnection.Reset();
  }

  // Wakes the dispatcher so that it looks at the services' states again.
  void Wake() {
    if (FWakeFd < 0) return;
    std::uint64_t one = 1;
    ssize_t written = ::write(FWakeFd, &one, sizeof one);
    (void)written;  // a full counter wakes the dispatcher all the same
  }

  int WakeFd() const { return FWakeFd; }
  // Owned for the rest of the process: a service's thread may still wake it
  // at any time.
  void SetWake(Platform::TUniqueFd wake) {
    FWakeFd = wake.Get();
    FWakeOwner = std::move(wake);
  }

  std::atomic<bool> DispatcherRan{false};

private:
  Platform::TMutex FEntriesLock;
  std::vector<std::unique_ptr<TServiceEntry>> FEntries GUARDED_BY(FEntriesLock);
  Platform::TMutex FSendLock;
  Platform::TUniqueFd FConnection GUARDED_BY(FSendLock);
  std::atomic<int> FWakeFd{-1};
  Platform::TUniqueFd FWakeOwner;  // set once, before any service's thread runs
};

// The inherited connection named in the environment, or -1.
int InheritedConnection() {
  const char* text = std::getenv(Scm::ConnectionVariable);
  if (text == nullptr) return -1;
  const std::optional<std::uint64_t> value = Platform::ParseDecimal(text, 1 << 20);
  if (!value) return -1;
  const int fd = static_cast<int>(*value);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return -1;
  return fd;
}

bool AllStartedHaveStopped(TDispatcherState& state) {
  bool anyStarted = false;
  for (TServiceEntry* entry : state.Entries()) {
    if (!entry->Started) continue;
    anyStarted = true;
    if (!entry->Stopped) return false;
  }
  return anyStarted;
}

void StartService(TDispatcherState& state, Scm::TMessageReader& reader) {
  std::string name;
  std::vector<std::string> arguments;
  if (!reader.Get(name) || !reader.Get(arguments)) return;
  TServiceEntry* entry = state.LookupAny(name);
  DWORD error = 0;
  if (entry == nullptr) {
    error = ERROR_SERVICE_NOT_IN_EXE;
  } else if (entry->Started) {
    error = ERROR_SERVICE_ALREADY_RUNNING;
  } else {
    entry->Arguments.clear();
    entry->Arguments.push_back(entry->Name);
    for (auto& argument : arguments) entry->Arguments.push_back(std::move(argument));
    entry->Argv.clear();
    for (auto& argument : entry->Arguments) entry->Argv.push_back(argument.data());
    entry->Argv.push_back(nullptr);
    entry->Started = true;
    try {
      entry->Thread =
          std::thread([entry] { entry->Main(static_cast<DWORD>(entry->Arguments.size()), entry->Argv.data()); });
    } catch (const std::system_error&) {
      entry->Started = false;
      error = ERROR_SERVICE_NO_THREAD;
    }
  }
  state.Send(Scm::TMessageWriter(Scm::TMessageType::Started).Add(name).Add(error));
}

void DeliverControl(TDispatcherState& state, Scm::TMessageReader& reader) {
  std::string name;
  DWORD sequence = 0;
  DWORD code = 0;
  if (!reader.Get(name) || !reader.Get(sequence) || !reader.Get(code)) return;
  TServiceEntry* entry = state.LookupStarted(name);
  LPHANDLER_FUNCTION handler = entry != nullptr ? entry->Handler.load() : nullptr;
  DWORD error = 0;
  if (handler != nullptr) {
    handler(code);
  } else {
    error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  state.Send(Scm::TMessageWriter(Scm::TMessageType::ControlDone).Add(sequence).Add(error));
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
  TDispatcherState& state = TDispatcherState::Instance();
  if (serviceTable == nullptr || serviceTable[0].lpServiceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Failed;
  }
  const int fd = InheritedConnection();
  if (fd < 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return Failed;
  }
  if (state.DispatcherRan.exchange(true)) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return Failed;
  }
  Platform::TUniqueFd connection(fd);
  // Programs the service starts must not inherit the manager's connection.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  Platform::TUniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Failed;
  }
  const int wakeFd = wake.Get();
  state.SetWake(std::move(wake));

  Scm::TMessageWriter hello(Scm::TMessageType::Hello);
  std::vector<std::string> names;
  for (const SERVICE_TABLE_ENTRYA* row = serviceTable; row->lpServiceName != nullptr; ++row) {
    if (row->lpServiceProc == nullptr) continue;
    auto entry = std::make_unique<TServiceEntry>();
    entry->Name = row->lpServiceName;
    entry->Main = row->lpServiceProc;
    names.push_back(entry->Name);
    state.AddEntry(std::move(entry));
  }
  hello.Add(static_cast<DWORD>(names.size()));
  for (const auto& name : names) hello.Add(name);
  state.Connect(std::move(connection));
  bool connected = state.Send(hello);

  while (connected && !AllStartedHaveStopped(state)) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      connected = false;
      break;
    }
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      ssize_t got = ::read(wakeFd, &count, sizeof count);
      (void)got;
    }
    if (fds[0].revents == 0) continue;
    std::string payload;
    if (Scm::ReadFrame(fd, payload, std::nullopt) != Scm::TReadResult::Ok) {
      connected = false;
      break;
    }
    Scm::TMessageReader reader(std::move(payload));
    Scm::TMessageType type{};
    if (!reader.Type(type)) continue;
    if (type == Scm::TMessageType::StartService) {
      StartService(state, reader);
    } else if (type == Scm::TMessageType::Control) {
      DeliverControl(state, reader);
    }
  }

  if (connected) {
    // Every started service has reported stopped: wait for its main function.
    for (TServiceEntry* entry : state.Entries())
      if (entry->Thread.joinable()) entry->Thread.join();
    state.Disconnect();
    return Succeeded;
  }
  // The manager is gone: the services' threads go on, but their reports fail.
  state.Disconnect();
  for (TServiceEntry* entry : state.Entries())
    if (entry->Thread.joinable()) entry->Thread.detach();
  SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  return Failed;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler) {
  if (serviceName == nullptr || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TServiceEntry* entry = TDispatcherState::Instance().LookupStarted(serviceName);
  if (entry == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  entry->Handler = handler;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(entry);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status) {
  TDispatcherState& state = TDispatcherState::Instance();
  TServiceEntry* entry = state.Lookup(statusHandle);
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Failed;
  }
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return Failed;
  }
  if (!state.Send(Scm::TMessageWriter(Scm::TMessageType::Status).Add(entry->Name).Add(*status))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Failed;
  }
  entry->Stopped = status->dwCurrentState == SERVICE_STOPPED;
  if (entry->Stopped) state.Wake();
  return Succeeded;
}
