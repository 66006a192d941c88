// The program's entry: creates the service host and the service module and
// runs the host, which installs, removes or runs the service by the switches.

#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "platform/servicehost/ServiceApplication.h"
#include "service/MainCron.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  TServiceApplication application;
  try {
    Application->Initialize();
    Application->ShowMainForm = false;
    Vexnor_Cron = Application->CreateForm<TVexnor_Cron>();
    Application->Run();
  } catch (const Exception& e) {
    ShowUnhandledException(e);
    return 1;
  }
  return Application->ExitCode();
}
