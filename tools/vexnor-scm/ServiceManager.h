#pragma once
// TServiceManager: the service control manager process. One thread runs an
// event loop over the control socket scm.sock, the connections of its
// clients, the connections of the service processes it started and a
// signalfd for SIGTERM, SIGINT and SIGCHLD; it sleeps in poll() until one of
// them has something or the nearest deadline (a start, a control request, an
// idle client, the shutdown) is due. It owns every descriptor and every
// record; nothing is shared with another thread.
//
// What a caller may rely on: Open() refuses to run beside another manager
// and leaves scm.sock in place only while Run() runs; Run() starts the
// automatic services, serves until SIGTERM or SIGINT, then sends shutdown to
// the running services that accept it, waits for them (bounded), kills what
// is left, reaps every child and returns 0.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"
#include "tools/vexnor-scm/ServiceLauncher.h"

struct TManagerOptions {
  std::chrono::milliseconds StartTimeout{30000};
  std::chrono::milliseconds ControlTimeout{30000};
  std::chrono::milliseconds ShutdownTimeout{20000};
  std::chrono::milliseconds IdleClientTimeout{60000};
  int ReadyFd = -1;  // receives "ready\n" once the automatic services are launched
};

class TServiceManager {
public:
  explicit TServiceManager(TManagerOptions options);
  ~TServiceManager();
  TServiceManager(const TServiceManager&) = delete;
  TServiceManager& operator=(const TServiceManager&) = delete;

  // Checks the root, its stores, scm.lock and scm.sock, takes the manager
  // lock and binds scm.sock; raises Exception when one of them is not safe
  // (the check's message), another manager runs or the socket cannot be made.
  void Open();
  int Run();

private:
  using TClock = std::chrono::steady_clock;
  using TId = std::uint64_t;

  struct TClient {
    int Fd = -1;
    Scm::TFrameBuffer In;
    std::string Out;
    bool Busy = false;             // a request waits for its answer
    bool CloseAfterWrite = false;  // refused: answered, then closed
    bool Draining = false;         // our side is shut; waiting for the peer's close
    TClock::time_point IdleDeadline;
  };

  struct TControlRequest {
    std::optional<TId> Client;  // none: the manager's own shutdown request
    DWORD Code = 0;
    TClock::time_point Deadline;
  };

  struct TReport {
    SERVICE_STATUS Status;
    std::int64_t ReceivedMs;  // wall-clock time, milliseconds since 1970 (UTC)
  };

  struct TService {
    std::string Name;  // stored spelling
    DWORD Type = SERVICE_WIN32_OWN_PROCESS;
    SERVICE_STATUS Status{};
    std::deque<TReport> History;  // the newest Scm::MaxHistory
    pid_t Pid = 0;           // the current process, 0 when none
    bool Launched = false;   // the process's dispatcher started the service main
    std::vector<std::string> StartArgs;
    std::optional<TId> StartWaiter;
    bool StartPending = false;
    TClock::time_point StartDeadline;
    std::deque<TControlRequest> Controls;
    bool ControlInFlight = false;
    DWORD InFlightSequence = 0;
    std::optional<TId> InFlightClient;
    TClock::time_point InFlightDeadline;
  };

  struct TProcess {
    pid_t Pid = 0;
    int Fd = -1;
    Scm::TFrameBuffer In;
    std::string Out;
    std::string ServiceKey;   // lower case, the key of FServices
    std::string ServiceName;  // as registered, for the log
    bool Hello = false;
    bool AwaitedAtShutdown = false;
  };

  // Setup and the loop.
  void SetUpSignals();
  void StartAutomaticServices();
  void SignalReady();
  std::optional<TClock::time_point> NextDeadline() const;
  void HandleSignals();
  void ReapChildren();
  void AcceptClients();
  void HandleDeadlines();
  void BeginShutdown();
  bool ShutdownComplete() const;
  void FinishShutdown();

  // Clients.
  void ReadClient(TId id);
  void WriteClient(TId id);
  void CloseClient(TId id);
  void HandleRequest(TId id, std::string payload);
  void Reply(std::optional<TId> client, DWORD error, const TService* service, bool withHistory = false);
  void ReplyError(std::optional<TId> client, DWORD error) { Reply(client, error, nullptr); }

  // Services.
  TService& ServiceRecord(const std::string& name);
  TService* FindService(const std::string& name);
  std::optional<DWORD> StartService(const std::string& name, const std::vector<std::string>& args,
                                    std::optional<TId> client);
  void QueueControl(TService& service, TControlRequest request);
  void PumpControls(TService& service);
  void RecordStatus(TService& service, const SERVICE_STATUS& status);
  void ServiceEnded(TService& service, DWORD exitCode);
  void DeleteIfMarked(TService& service);
  void FailStart(TService& service, DWORD error);

  // Service processes.
  void ReadProcess(pid_t pid);
  void WriteProcess(pid_t pid);
  void HandleProcessMessage(TProcess& process, std::string payload);
  void DropProcessConnection(TProcess& process, bool kill);
  void SendToProcess(TProcess& process, const Scm::TMessageWriter& message);
  TService* ServiceOf(const TProcess& process);
  static void KillProcessGroup(pid_t pid);

  TManagerOptions FOptions;
  TServiceLauncher* FLauncher = nullptr;
  sigset_t FOriginalMask{};
  int FLockFd = -1;
  int FListenFd = -1;
  int FSignalFd = -1;
  std::string FSocketPath;
  ino_t FSocketInode = 0;
  TId FNextClientId = 1;
  DWORD FNextSequence = 1;
  std::map<TId, TClient> FClients;
  std::map<std::string, TService> FServices;  // by lower-case name
  std::map<pid_t, TProcess> FProcesses;
  bool FShuttingDown = false;
  bool FDone = false;
  TClock::time_point FShutdownDeadline;
};
