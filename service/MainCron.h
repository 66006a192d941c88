#pragma once
// TVexnor_Cron: the service module, the one class of the system's own logic.
//
// One instance per process, created by the program on the main thread and
// owned by the service application; `Vexnor_Cron` refers to it so that the
// control callback can reach it. The main thread owns `TimeInterval` and
// `IdHTTP` and runs every visit pass; the service thread runs the start,
// execute and stop handlers and fills `SiteList` and `LoggingEnabled` before it
// arms the timer. The one lock of the system, `FPassLock`, keeps `SiteList`
// alive while a pass is running (see TimeIntervalTimer and ReleaseSiteList);
// it guards `SiteList` and `LoggingEnabled`, and the clang thread-safety
// build checks that neither is touched without it. `IdHTTP` is touched only
// after the check that the caller is on the main thread (`FMainThread`).

#include <memory>
#include <string>
#include <vector>

#include "platform/http/IdHTTP.h"
#include "platform/messages/Timer.h"
#include "platform/runtime/Mutex.h"
#include "platform/runtime/ThreadChecker.h"
#include "platform/scm/WinSvc.h"
#include "platform/servicehost/Service.h"

class TVexnor_Cron : public TService {
public:
  TVexnor_Cron();

  LPHANDLER_FUNCTION GetServiceController() override;

  // Owned components, alive as long as the module.
  TTimer TimeInterval;
  TIdHTTP IdHTTP GUARDED_BY(FMainThread);

  // Event handlers, bound in the constructor.
  void ServiceStart(TService* sender, bool& started);
  void ServiceExecute(TService* sender);
  void ServiceStop(TService* sender, bool& stopped);
  // A visit pass; main thread only.
  void TimeIntervalTimer(TObject* sender);
  void ServiceBeforeInstall(TService* sender);
  void ServiceBeforeUninstall(TService* sender);

  // Writes one information entry under "Vexnor Cron"; never fails.
  void Log_Event(const std::string& text);

  // The settings read of ServiceExecute: LoggingEnabled, the timer's period
  // and a fresh SiteList from the store. Service thread, timer disarmed.
  void LoadSettings();

  // Releases SiteList once no pass is running; a pass that starts later
  // finds no list and does nothing. Call only after disarming the timer.
  void ReleaseSiteList();

private:
  // The thread that made the module: the main thread.
  Platform::TThreadChecker FMainThread;
  // Held by a visit pass for its whole run, by LoadSettings and by ReleaseSiteList.
  Platform::TMutex FPassLock;
  bool LoggingEnabled GUARDED_BY(FPassLock) = false;
  std::unique_ptr<std::vector<std::string>> SiteList GUARDED_BY(FPassLock);
};

// The module, for the control callback.
extern TVexnor_Cron* Vexnor_Cron;

// The control callback registered with the control manager.
void ServiceController(DWORD CtrlCode);
