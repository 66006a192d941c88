#include "service/MainCron.h"

#include "config/InstallDialogue.h"
#include "config/ServiceSettings.h"
#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/EventSourceHandle.h"
#include "platform/http/Url.h"
#include "platform/runtime/ScopeGuard.h"
#include "platform/servicehost/ServiceThread.h"

TVexnor_Cron* Vexnor_Cron = nullptr;

void ServiceController(DWORD CtrlCode) { Vexnor_Cron->Controller(CtrlCode); }

TVexnor_Cron::TVexnor_Cron() : TService("Vexnor_Cron") {
  DisplayName = "Vexnor Cron";
  OnStart = [this](TService* sender, bool& started) { ServiceStart(sender, started); };
  OnExecute = [this](TService* sender) { ServiceExecute(sender); };
  OnStop = [this](TService* sender, bool& stopped) { ServiceStop(sender, stopped); };
  BeforeInstall = [this](TService* sender) { ServiceBeforeInstall(sender); };
  BeforeUninstall = [this](TService* sender) { ServiceBeforeUninstall(sender); };

  TimeInterval.SetEnabled(false);
  TimeInterval.OnTimer = [this](TObject* sender) { TimeIntervalTimer(sender); };

  // The client's settings that the module fixes; the rest keep the client's defaults.
  IdHTTP.ReadTimeout = 0;
  IdHTTP.AllowCookies = true;
  IdHTTP.Request.ContentType = "text/html";
  IdHTTP.Request.Accept = "text/html, */*";
  IdHTTP.Request.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  IdHTTP.Request.BasicAuthentication = false;
  IdHTTP.ProxyParams.ProxyPort = 0;
  IdHTTP.ProxyParams.BasicAuthentication = false;
}

LPHANDLER_FUNCTION TVexnor_Cron::GetServiceController() { return &ServiceController; }

void TVexnor_Cron::ServiceStart(TService*, bool& started) {
  Log_Event("Service started");
  started = true;
}

void TVexnor_Cron::ServiceStop(TService*, bool& stopped) {
  Log_Event("Service stopped");
  stopped = true;
}

void TVexnor_Cron::LoadSettings() {
  Config::TServiceSettings settings = Config::ReadServiceSettings();
  TimeInterval.SetInterval(settings.PeriodMs);
  // The timer is disarmed, so no pass holds the lock: taking it costs no
  // wait, and it keeps the writes checked rather than safe by their order.
  Platform::TMutexLock pass(FPassLock);
  LoggingEnabled = settings.LoggingEnabled;
  SiteList = std::make_unique<std::vector<std::string>>(std::move(settings.Sites));
}

void TVexnor_Cron::ReleaseSiteList() {
  Platform::TMutexLock pass(FPassLock);
  SiteList.reset();
}

void TVexnor_Cron::ServiceExecute(TService*) {
  // The clean-up runs however the handler is left: disarm first, so that no
  // new pass can start, then release the list once a running pass is done.
  Platform::TScopeGuard cleanUp([this] {
    TimeInterval.SetEnabled(false);
    ReleaseSiteList();
  });

  LoadSettings();
  TimeInterval.SetEnabled(true);
  while (!ServiceThread()->Terminated()) ServiceThread()->ProcessRequests(TServiceThread::WaitForRequest);
}

void TVexnor_Cron::TimeIntervalTimer(TObject*) {
  CHECK_OWNER_THREAD(FMainThread);
  Platform::TMutexLock pass(FPassLock);
  if (!SiteList) return;  // a tick that arrived after the clean-up
  const std::vector<std::string>& sites = *SiteList;
  const std::size_t count = sites.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::string body = IdHTTP.Get(sites[i]);
    if (!LoggingEnabled) continue;
    // A password in a site's URL is a secret: the entry shows it masked. The
    // entry is made in the body's own buffer, which the client leaves room
    // in, so that a large answer is not held twice.
    body.insert(0, Http::MaskUrlPassword(sites[i]));
    Log_Event(body);
  }
}

void TVexnor_Cron::ServiceBeforeInstall(TService*) { Config::RunInstallDialogue(TIdHTTP::LicenceNotice()); }

void TVexnor_Cron::ServiceBeforeUninstall(TService*) { Config::DeleteSettings(); }

void TVexnor_Cron::Log_Event(const std::string& text) {
  EventLog::TEventSourceHandle eventLog(RegisterEventSourceA(nullptr, "Vexnor Cron"));
  const char* strings[1] = {text.c_str()};
  ReportEventA(eventLog.get(), EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
}
