#include "platform/servicehost/ServiceApplication.h"

#include <cstdio>

#include "platform/dialogs/Dialogs.h"
#include "platform/messages/MessageQueue.h"
#include "platform/messages/ThreadName.h"
#include "platform/runtime/ModulePath.h"
#include "platform/runtime/SysUtils.h"
#include "platform/scm/ServiceHandle.h"
#include "platform/scm/WinSvc.h"
#include "platform/servicehost/EventLogger.h"
#include "platform/servicehost/HandStartNotice.h"
#include "platform/servicehost/HangUp.h"
#include "platform/servicehost/ServiceDatabaseCheck.h"
#include "platform/servicehost/ServiceStartThread.h"

TServiceApplication* Application = nullptr;

namespace {

// The exit code of a dialogue the user broke off (as a shell reports Ctrl-C).
constexpr int AbortedExitCode = 130;

// A box that reports how the run went, shown after its work is done: Ctrl-C
// there closes the box as its close button would, and the run still ends as
// it went, with exit code 0.
void ShowOutcomeBox(const std::string& text, TMsgDlgType type) {
  try {
    MessageDlg(text, type, {TMsgDlgBtn::mbOK}, 0);
  } catch (const EAbort&) {}
}

}  // namespace

TServiceApplication::TServiceApplication()
    : FEventLogger(std::make_unique<ServiceHost::TEventLogger>(ExecutableFileName())) {
  Application = this;
}

TServiceApplication::~TServiceApplication() {
  Messages::SetMessageFailureHandler(nullptr);
  // The modules go last made, first destroyed, each with its components.
  FServices.clear();
  while (!FForms.empty()) FForms.pop_back();
  if (Application == this) Application = nullptr;
}

void TServiceApplication::Initialize() {}

void TServiceApplication::ServiceMain(DWORD argc, char** argv) {
  Messages::SetCurrentThreadName("vx-svc-entry");
  if (Application == nullptr || argc == 0 || argv == nullptr || argv[0] == nullptr) return;
  TService* service = Application->FindService(argv[0]);
  if (service != nullptr) service->RunEntry(argc, argv);
}

void TServiceApplication::AddForm(std::unique_ptr<TObject> form, TService* service) {
  FForms.push_back(std::move(form));
  if (service != nullptr) FServices.push_back(service);
}

TService* TServiceApplication::FindService(const std::string& name) const {
  for (TService* service : FServices)
    if (SameText(service->Name, name)) return service;
  return nullptr;
}

void TServiceApplication::LogError(const std::string& text) { FEventLogger->LogMessage(text, EVENTLOG_ERROR_TYPE); }

void TServiceApplication::Run() {
  const bool silent = FindCmdLineSwitch("SILENT");
  if (FindCmdLineSwitch("INSTALL")) RegisterServices(TRegistration::Install, silent);
  else if (FindCmdLineSwitch("UNINSTALL")) RegisterServices(TRegistration::Uninstall, silent);
  else RunServices();
}

void TServiceApplication::RegisterServices(TRegistration what, bool silent) {
  const bool install = what == TRegistration::Install;
  Scm::TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) RaiseLastOSError();
  // A root or service database that is not safe fails like a manager that
  // cannot be opened, with the error naming the path and the fault.
  ServiceHost::CheckServiceDatabase();
  try {
    bool failed = false;
    for (TService* service : FServices) {
      try {
        if (install) service->Install(manager.get());
        else service->Uninstall(manager.get());
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception& failure) {
        const std::string text = "Service \"" + service->DisplayNameOrName() + "\" failed to " +
                                 (install ? "install" : "uninstall") + " with error: \"" + failure.what() + "\"";
        ShowOutcomeBox(text, TMsgDlgType::mtError);
        failed = true;
      }
    }
    if (!failed && !silent)
      ShowOutcomeBox(install ? "Service installed successfully" : "Service uninstalled successfully",
                     TMsgDlgType::mtInformation);
  } catch (const EAbort&) {
    // The user broke the dialogue off: no box, nothing registered.
    FExitCode = AbortedExitCode;
    return;
  }
  FExitCode = 0;
}

void TServiceApplication::RunServices() {
  ServiceHost::KeepRunningAfterHangUp();
  auto mainQueue = Messages::TMessageQueue::Current();
  Messages::SetMessageFailureHandler([this](const Exception& failure) { LogError(failure.Message()); });

  std::vector<SERVICE_TABLE_ENTRYA> table;
  for (TService* service : FServices) table.push_back({service->Name.data(), &TServiceApplication::ServiceMain});
  table.push_back({nullptr, nullptr});

  DWORD dispatcherResult = 0;
  {
    TServiceStartThread startThread(std::move(table), mainQueue);
    mainQueue->Run();
    startThread.WaitFor();
    dispatcherResult = startThread.ReturnValue();
  }
  if (dispatcherResult != 0) LogError(SysErrorMessage(dispatcherResult));
  // Not started by the control manager: someone ran the program by hand.
  if (dispatcherResult == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) ServiceHost::TellStartedByHand(ExecutableFileName());
}

void ShowUnhandledException(const Exception& e) {
  const std::string text =
      std::string("Exception ") + e.ClassName() + " in module " + ExecutableFileName() + ": " + e.Message();
  try {
    MessageBoxWithCaption(text, "Application Error", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK});
  } catch (...) {
    // No box could be shown (no answer possible): the error still gets out.
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
