/*
 * Carries one service through its run and its registration with the control manager. A run enters
 * at RunEntry, which stores the status handle, reports start pending, blocks in Main while the
 * service thread works, and reports stopped at the end. Control codes come in on another thread
 * through Controller, which only queues them for the service thread. Thread pointer, status and
 * logger each have their own mutex, while the check-point memory is shared by all services of the
 * process. Install and Uninstall use the caller's manager handle and raise on failure.
 */
#include "platform/servicehost/Service.h"

#include <utility>

#include "platform/registry/MultiString.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/ModulePath.h"
#include "platform/runtime/ScopeGuard.h"
#include "platform/runtime/SysUtils.h"
#include "platform/scm/ServiceHandle.h"
#include "platform/servicehost/EventLogger.h"
#include "platform/servicehost/ServiceStatus.h"
#include "platform/servicehost/ServiceThread.h"

namespace {

// The previous status report of the process, for the check points. Reports
// come from one thread at a time; the mutex makes that hand-over explicit.
Platform::TMutex CheckPointMutex;
ServiceHost::TCheckPointMemory CheckPoints GUARDED_BY(CheckPointMutex);

}  // namespace

std::string ServiceFailedText(const std::string& action, const std::string& message) {
  return "Service failed on " + action + ": " + message;
}

TService::TService(std::string name) : Name(std::move(name)) {}

TService::~TService() = default;

void TService::Controller(DWORD code) {
  Platform::TMutexLock lock(FThreadMutex);
  // Posting happens under the lock, so Main cannot clear the record and release the thread in the
  // middle of the call.
  if (FServiceThread != nullptr) FServiceThread->PostRequest(code);
}

TServiceThread* TService::ServiceThread() const {
  Platform::TMutexLock lock(FThreadMutex);
  return FServiceThread;
}

void TService::LogMessage(const std::string& text) {
  Platform::TMutexLock lock(FLoggerMutex);
  // The source name is taken from Name here, at the first entry; changing Name later does not
  // rename the source.
  if (!FEventLogger) FEventLogger = std::make_unique<ServiceHost::TEventLogger>(Name);
  FEventLogger->LogMessage(text, EVENTLOG_ERROR_TYPE);
}

DWORD TService::Status() const {
  Platform::TMutexLock lock(FStatusMutex);
  return FStatus;
}

void TService::ReportStatus(DWORD state) {
  SERVICE_STATUS status;
  status.dwServiceType = ServiceTypeCode();
  status.dwCurrentState = state;
  status.dwControlsAccepted = ServiceHost::ControlsAccepted(state, AllowStop, AllowPause);
  status.dwWin32ExitCode = 0;
  status.dwServiceSpecificExitCode = 0;
  status.dwWaitHint = WaitHint;
  {
    Platform::TMutexLock lock(CheckPointMutex);
    status.dwCheckPoint = CheckPoints.Next(state);
  }
  SERVICE_STATUS_HANDLE handle;
  {
    Platform::TMutexLock lock(FStatusMutex);
    FStatus = state;
    // The state is stored before it is sent, so Status() gives it even when the report fails. The
    // handle is copied out so that the lock is not held during the call to the manager or the
    // logging.
    handle = FStatusHandle;
  }
  if (!SetServiceStatus(handle, &status)) LogMessage(SysErrorMessage(GetLastError()));
}

std::string TService::DisplayNameOrName() const { return DisplayName.empty() ? Name : DisplayName; }

DWORD TService::ServiceTypeCode() const {
  switch (ServiceType) {
    case stDevice: return SERVICE_KERNEL_DRIVER;
    case stFileSystem: return SERVICE_FILE_SYSTEM_DRIVER;
    case stWin32: break;
  }
  // An interactive service gives 0x10 | 0x100 = 0x110. The driver types return above, so the
  // interactive flag never reaches them.
  return SERVICE_WIN32_OWN_PROCESS | (Interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
}

DWORD TService::StartTypeCode() const {
  switch (StartType) {
    case stBoot: return SERVICE_BOOT_START;
    case stSystem: return SERVICE_SYSTEM_START;
    case stAuto: return SERVICE_AUTO_START;
    case stManual: return SERVICE_DEMAND_START;
    case stDisabled: return SERVICE_DISABLED;
  }
  // Reached only with a value outside the enumeration, which then counts as automatic start.
  return SERVICE_AUTO_START;
}

DWORD TService::ErrorControlCode() const {
  switch (ErrorSeverity) {
    case esIgnore: return SERVICE_ERROR_IGNORE;
    case esNormal: return SERVICE_ERROR_NORMAL;
    case esSevere: return SERVICE_ERROR_SEVERE;
    case esCritical: return SERVICE_ERROR_CRITICAL;
  }
  return SERVICE_ERROR_NORMAL;
}

void TService::Main() {
  auto thread = std::make_unique<TServiceThread>(this);
  {
    Platform::TMutexLock lock(FThreadMutex);
    FServiceThread = thread.get();
  }
  // The record is cleared before the thread object goes, on every path, so
  // that the control callback never reaches a released thread.
  Platform::TScopeGuard clearRecord([this] {
    Platform::TMutexLock lock(FThreadMutex);
    FServiceThread = nullptr;
  });
  thread->Start();
  // Holds the entry thread until the service thread has ended; RunEntry's stopped report relies on
  // this.
  thread->WaitFor();
}

bool TService::DoStop() {
  // Without a bound handler the stop goes ahead; a handler refuses it by clearing the flag. Pause
  // and continue work the same way.
  bool stopped = true;
  if (OnStop) OnStop(this, stopped);
  return stopped;
}

bool TService::DoPause() {
  bool paused = true;
  if (OnPause) OnPause(this, paused);
  return paused;
}

bool TService::DoContinue() {
  bool continued = true;
  if (OnContinue) OnContinue(this, continued);
  return continued;
}

// Sends the last state again as a full report, so it also passes through the check-point memory.
void TService::DoInterrogate() { ReportStatus(Status()); }

void TService::DoShutdown() {
  if (OnShutdown) OnShutdown(this);
}

bool TService::DoCustomControl(DWORD) { return true; }

void TService::RunEntry(DWORD argc, char** argv) {
  FParams.assign(argv, argv + argc);
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(Name.c_str(), GetServiceController());
  // Without a status handle no state can be reported, so the run ends with a log entry and Main is
  // never called.
  if (handle == nullptr) {
    LogMessage(SysErrorMessage(GetLastError()));
    return;
  }
  {
    Platform::TMutexLock lock(FStatusMutex);
    // Must be stored before the first ReportStatus, which reads the handle from this field.
    FStatusHandle = handle;
  }
  ReportStatus(SERVICE_START_PENDING);
  try {
    Main();
  } catch (const std::exception& failure) {
    // A failure that leaves Main is logged and goes no further, so the stopped report below is
    // still sent.
    LogMessage(ServiceFailedText("execute", failure.what()));
  }
  ReportStatus(SERVICE_STOPPED);
}

void TService::Install(SC_HANDLE manager) {
  if (BeforeInstall) BeforeInstall(this);
  // The manager stores the path as 8-bit text: one that names the file.
  const std::string program = Platform::RegistrationExecutablePath();
  // The quotes keep a path with spaces in one piece, so that "C:\My Apps\x.exe" is not cut at the
  // first space.
  const std::string imagePath = "\"" + program + "\"";
  const std::string displayName = DisplayNameOrName();
  const std::string dependencies = Registry::JoinMultiString(Dependencies);
  // The call gets a copy to write to; TagID takes the assigned tag only after the service was
  // created, and stays as it is on failure.
  DWORD tag = TagID;
  Scm::TServiceHandle service(CreateServiceA(
      manager, Name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS, ServiceTypeCode(), StartTypeCode(),
      ErrorControlCode(), imagePath.c_str(), LoadGroup.empty() ? nullptr : LoadGroup.c_str(),
      TagID > 0 ? &tag : nullptr, Dependencies.empty() ? nullptr : dependencies.c_str(),
      ServiceStartName.empty() ? nullptr : ServiceStartName.c_str(), Password.empty() ? nullptr : Password.c_str()));
  if (!service) RaiseLastOSError();
  if (TagID > 0) TagID = tag;
  service.reset();  // closed before the handler after the install runs
  if (AfterInstall) AfterInstall(this);
}

void TService::Uninstall(SC_HANDLE manager) {
  if (BeforeUninstall) BeforeUninstall(this);
  Scm::TServiceHandle service(OpenServiceA(manager, Name.c_str(), SERVICE_ALL_ACCESS));
  // A failed open or delete raises here, so AfterUninstall runs only after DeleteService has
  // succeeded.
  if (!service) RaiseLastOSError();
  if (!DeleteService(service.get())) RaiseLastOSError();
  // A running service is left running; it goes once it has stopped.
  if (AfterUninstall) AfterUninstall(this);
}
