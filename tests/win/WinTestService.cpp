// A small service on the service host for the host's run under Wine's own
// control manager. Its start arguments say what it does: "refuse_start"
// clears OnStart's flag, "fail_start" raises in OnStart. Each handler that
// runs writes a marker entry under the source "Vexnor Test".

#include <algorithm>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "platform/servicehost/ServiceApplication.h"

namespace {

void Marker(const std::string& text) {
  HANDLE log = RegisterEventSourceA(nullptr, "Vexnor Test");
  const char* strings[1] = {text.c_str()};
  ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

class TWinTestService : public TService {
public:
  TWinTestService() : TService("Vexnor_Test") {
    DisplayName = "Vexnor Test";
    StartType = stManual;
    OnStart = [this](TService*, bool& started) {
      Marker("start");
      if (Asked("fail_start")) throw Exception("start failed on purpose");
      if (Asked("refuse_start")) started = false;
    };
    OnStop = [](TService*, bool&) { Marker("stop"); };
    OnPause = [](TService*, bool&) { Marker("pause"); };
    OnContinue = [](TService*, bool&) { Marker("continue"); };
  }

  LPHANDLER_FUNCTION GetServiceController() override;

private:
  bool Asked(const std::string& word) const {
    return std::find(Params().begin(), Params().end(), word) != Params().end();
  }
};

TWinTestService* TestService = nullptr;

void WINAPI TestServiceController(DWORD code) { TestService->Controller(code); }

LPHANDLER_FUNCTION TWinTestService::GetServiceController() { return &TestServiceController; }

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  TServiceApplication application;
  try {
    Application->Initialize();
    TestService = Application->CreateForm<TWinTestService>();
    Application->Run();
  } catch (const Exception& e) {
    ShowUnhandledException(e);
    return 1;
  }
  return Application->ExitCode();
}
