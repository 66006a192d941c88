#pragma once
// TServiceApplication: the service host of the process.
//
// One per process, made on the main thread at program start (it sets the
// global Application), before the service modules, which it owns and
// destroys with itself. Run() looks at the command line: with "/INSTALL" or
// "/UNINSTALL" (and "/SILENT") it registers or removes every module with the
// control manager, reporting through message boxes; otherwise it runs the
// services: the dispatcher thread hands the start table to the control
// manager while the main thread runs its message loop until the dispatcher
// has returned. In the service run a failure that escapes a message of the
// main loop is written by the application logger, a ServiceHost::TEventLogger under the
// executable's file name; the install and uninstall runs write nothing to
// the event log.

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Classes.h"
#include "platform/runtime/Exception.h"
#include "platform/servicehost/Service.h"

namespace ServiceHost {
class TEventLogger;
}  // namespace ServiceHost

class TServiceApplication : public TObject {
public:
  TServiceApplication();
  ~TServiceApplication() override;
  TServiceApplication(const TServiceApplication&) = delete;
  TServiceApplication& operator=(const TServiceApplication&) = delete;

  void Initialize();

  // No window is ever shown on this platform; kept for the program's wiring.
  bool ShowMainForm = false;

  // Makes a module owned by the application.
  template <class T>
  T* CreateForm() {
    auto form = std::make_unique<T>();
    T* result = form.get();
    AddForm(std::move(form), dynamic_cast<TService*>(result));
    return result;
  }

  // The switch dispatch. Failures the run does not handle itself (such as
  // OpenSCManagerA failing) leave it as exceptions.
  void Run();

  // 0, or 130 when the user broke an install or uninstall run off.
  int ExitCode() const { return FExitCode; }

  // The application failure report: one error entry through the
  // application logger.
  void LogError(const std::string& text);

  // The service modules, in the order they were made.
  const std::vector<TService*>& Services() const { return FServices; }
  // The module named `name`, case ignored; null if there is none.
  TService* FindService(const std::string& name) const;

private:
  enum class TRegistration { Install, Uninstall };

  // The host's entry routine, run by the control manager on the service
  // entry thread; the first argument is the service's name.
  static void ServiceMain(DWORD argc, char** argv);

  void AddForm(std::unique_ptr<TObject> form, TService* service);
  void RegisterServices(TRegistration what, bool silent);
  void RunServices();

  std::unique_ptr<ServiceHost::TEventLogger> FEventLogger;
  std::vector<std::unique_ptr<TObject>> FForms;
  std::vector<TService*> FServices;
  int FExitCode = 0;
};

extern TServiceApplication* Application;

// Reports an error that nothing caught, as the process does before it ends:
// an error box captioned "Application Error" (OK only) reading
// "Exception <class> in module <file name>: <message>". Never throws.
void ShowUnhandledException(const Exception& e);
