#pragma once
// TVexnor_Cron: the service module, the one class of the system's own logic.
//
// One instance per process, created by the program on the main thread and
// owned by the service application; `Vexnor_Cron` refers to it so that the
// control callback can reach it. The main thread owns `TimeInterval` and
// `IdHTTP` and runs every visit pass; the service thread runs the start,
// execute and stop handlers and fills `SiteList` and `LoggingEnabled` before it
// arms the timer. The one lock of the system, `FPassLock`, keeps `SiteList`
// alive while a pass is running (see TimeIntervalTimer and ReleaseSiteList).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/IdHTTP.h"
#include "platform/messages/Timer.h"
#include "platform/scm/WinSvc.h"
#include "platform/servicehost/Service.h"

class TVexnor_Cron : public TService {
public:
  TVexnor_Cron();

  LPHANDLER_FUNCTION GetServiceController() override;

  // Owned components, alive as long as the module.
  TTimer TimeInterval;
  TIdHTTP IdHTTP;

  // Event handlers, bound in the constructor.
  void ServiceStart(TService* sender, bool& started);
  void ServiceExecute(TService* sender);
  void ServiceStop(TService* sender, bool& stopped);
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
  bool LoggingEnabled = false;
  std::unique_ptr<std::vector<std::string>> SiteList;
  // Held by a visit pass for its whole run and by ReleaseSiteList.
  std::mutex FPassLock;
};

// The module, for the control callback.
extern TVexnor_Cron* Vexnor_Cron;

// The control callback registered with the control manager.
void ServiceController(DWORD CtrlCode);
