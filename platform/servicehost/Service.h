#pragma once
// TService: the base class of a service module.
//
// A module carries the service's identity and registration properties, its
// event handlers and, while the service runs, its service thread. It is made
// and destroyed on the main thread, owned by the service application. When
// the control manager starts the service, the host's entry routine runs on
// the service entry thread: it registers the module's control callback
// (GetServiceController), reports start pending, runs the service thread
// (TServiceThread) to its end and reports stopped. The handlers OnStart,
// OnExecute, OnStop, OnPause, OnContinue and OnShutdown run on the service
// thread; BeforeInstall and the other registration handlers on the main
// thread during an install or uninstall run.
//
// Status reports come from the entry thread before the service thread starts
// and after it has ended, and from the service thread in between. Their
// check points follow ServiceHost::TCheckPointMemory, one memory for the whole process.
// Failures of the steps are written through the service logger, a
// ServiceHost::TEventLogger under Name made at the module's first failure entry.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Classes.h"
#include "platform/runtime/Mutex.h"
#include "platform/runtime/WinTypes.h"
#include "platform/scm/WinSvc.h"
#include "platform/servicehost/ServiceThread.h"

namespace ServiceHost {
class TEventLogger;
}  // namespace ServiceHost

enum TServiceType { stWin32, stDevice, stFileSystem };
enum TStartType { stBoot, stSystem, stAuto, stManual, stDisabled };
enum TErrorSeverity { esIgnore, esNormal, esSevere, esCritical };

using TStartEvent = std::function<void(class TService* sender, bool& started)>;
using TServiceEvent = std::function<void(class TService* sender)>;
using TStopEvent = std::function<void(class TService* sender, bool& stopped)>;

class TService : public TObject {
public:
  explicit TService(std::string name);
  ~TService() override;
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Identity and registration.
  std::string Name;
  std::string DisplayName;  // empty: Name is shown
  TServiceType ServiceType = stWin32;
  bool Interactive = false;
  TStartType StartType = stAuto;
  TErrorSeverity ErrorSeverity = esNormal;
  bool AllowStop = true;
  bool AllowPause = true;
  DWORD WaitHint = 5000;  // milliseconds, sent in every status report
  std::vector<std::string> Dependencies;
  std::string LoadGroup;
  std::string ServiceStartName;  // empty: the local system account
  std::string Password;
  DWORD TagID = 0;  // above 0: a tag is requested

  // Lifecycle handlers (service thread). `started` and `stopped` arrive
  // true; a handler that clears them keeps the service from going on.
  TStartEvent OnStart;
  TServiceEvent OnExecute;  // unbound: the host runs the request loop itself
  TStopEvent OnStop, OnPause, OnContinue;
  TServiceEvent OnShutdown;

  // Registration handlers (main thread, install and uninstall runs).
  TServiceEvent BeforeInstall, AfterInstall, BeforeUninstall, AfterUninstall;

  // The module's control callback, which is to call Controller.
  virtual LPHANDLER_FUNCTION GetServiceController() = 0;

  // The control callback's work (dispatcher thread): queues `code` for the
  // service thread, which releases a thread held by a pause. A request that
  // arrives while no service thread exists (before it is made or after it
  // has ended) is dropped.
  void Controller(DWORD code);

  // The running service thread; null outside a run.
  TServiceThread* ServiceThread() const;

  // The service failure report: one error entry through the service logger.
  void LogMessage(const std::string& text);

  // The state reported last (SERVICE_STOPPED before the first report).
  DWORD Status() const;

  // Reports `state` to the control manager with the check-point rule; a
  // failed report is written through the service logger.
  void ReportStatus(DWORD state);

  // DisplayName, or Name when DisplayName is empty.
  std::string DisplayNameOrName() const;

  // The start arguments of the current run (the first is the service name).
  const std::vector<std::string>& Params() const { return FParams; }

  // The codes CreateServiceA takes for the registration properties.
  DWORD ServiceTypeCode() const;
  DWORD StartTypeCode() const;
  DWORD ErrorControlCode() const;

protected:
  // The virtual operations, in slot order. Start runs the service thread to
  // its end (service entry thread); the others run on the service thread and
  // call the bound handlers. Stop, Pause and Continue return whether the
  // request goes on.
  virtual void Main();
  virtual bool DoStop();
  virtual bool DoPause();
  virtual bool DoContinue();
  virtual void DoInterrogate();
  virtual void DoShutdown();
  virtual bool DoCustomControl(DWORD code);

private:
  friend class TServiceThread;
  friend class TServiceApplication;

  // The entry routine's work for this module (service entry thread).
  void RunEntry(DWORD argc, char** argv);
  // The registration run's work (main thread); failures raise.
  void Install(SC_HANDLE manager);
  void Uninstall(SC_HANDLE manager);

  // Keeps the control callback from reaching a thread that is going away.
  mutable Platform::TMutex FThreadMutex;
  TServiceThread* FServiceThread GUARDED_BY(FThreadMutex) = nullptr;

  mutable Platform::TMutex FStatusMutex;
  SERVICE_STATUS_HANDLE FStatusHandle GUARDED_BY(FStatusMutex) = nullptr;
  DWORD FStatus GUARDED_BY(FStatusMutex) = SERVICE_STOPPED;

  Platform::TMutex FLoggerMutex;
  std::unique_ptr<ServiceHost::TEventLogger> FEventLogger GUARDED_BY(FLoggerMutex);

  std::vector<std::string> FParams;
};

// The text of a failed step: "Service failed on <action>: <message>".
std::string ServiceFailedText(const std::string& action, const std::string& message);
