// A small service built on the service host, for the host's end-to-end
// tests. What its handlers do is read from the file "behaviour" next to the
// platform root (one "key" or "key=value" a line), because the control
// manager, not the test, starts it. Each handler that runs writes a marker
// entry under the source "Vexnor Test".

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/eventlog/EventLog.h"
#include "platform/messages/Timer.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/SysUtils.h"
#include "platform/servicehost/ServiceApplication.h"

namespace {

// Splits at the first '=', so a value may hold another one. The line "fail_start=Cannot start now"
// gives the key fail_start with that text; a line without '=' gives a key with an empty value,
// which Has still finds. A key given twice keeps the last value, and a file that cannot be opened
// gives an empty map.
std::map<std::string, std::string> ReadBehaviour() {
  std::map<std::string, std::string> behaviour;
  std::ifstream in(Platform::RootPath().parent_path() / "behaviour");
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) behaviour[line] = "";
    else behaviour[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return behaviour;
}

// The text is the entry's only string, which is where the fixture's Markers reads it back.
void Marker(const std::string& text) {
  HANDLE log = RegisterEventSourceA(nullptr, "Vexnor Test");
  const char* strings[1] = {text.c_str()};
  ReportEventA(log, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

class TTestService : public TService {
public:
  // The file is read once, as the object is made, so a later change to it reaches the next process
  // but not this one.
  TTestService() : TService("Vexnor_Test"), FBehaviour(ReadBehaviour()) {
    DisplayName = "Vexnor Test";
    // Only "auto" gives automatic start, any other value gives manual; without the key the
    // inherited default stays.
    if (Has("start_type")) StartType = Value("start_type") == "auto" ? stAuto : stManual;
    // The marker is written before the failure, so a handler that throws still shows that it ran.
    OnStart = [this](TService*, bool& started) {
      Marker("start");
      FailIf("fail_start");
      if (Has("refuse_start")) started = false;
    };
    if (!Has("no_execute")) OnExecute = [this](TService*) { Execute(); };
    OnStop = [this](TService*, bool&) {
      Marker("stop");
      FailIf("fail_stop");
    };
    // Pause and continue are bound only in order to fail; otherwise the host carries them out
    // without a handler.
    if (Has("fail_pause")) OnPause = [this](TService*, bool&) { FailIf("fail_pause"); };
    if (Has("fail_continue")) OnContinue = [this](TService*, bool&) { FailIf("fail_continue"); };
    OnShutdown = [this](TService*) {
      Marker("shutdown");
      FailIf("fail_shutdown");
    };
    BeforeInstall = [this](TService*) {
      // EAbort breaks the run off with no failure box, unlike the exception from FailIf, whose
      // text the box shows.
      if (Has("abort_install")) throw EAbort("broken off");
      FailIf("fail_install");
    };
    BeforeUninstall = [this](TService*) { FailIf("fail_uninstall"); };
    Ticker.OnTimer = [this](TObject*) {
      Marker("tick");
      FailIf("fail_tick");
    };
  }

  LPHANDLER_FUNCTION GetServiceController() override;

  TTimer Ticker;

private:
  bool Has(const std::string& key) const { return FBehaviour.count(key) != 0; }
  std::string Value(const std::string& key) const { return Has(key) ? FBehaviour.at(key) : std::string(); }
  void FailIf(const std::string& key) const {
    if (Has(key)) throw Exception(Value(key));
  }

  void Execute() {
    // The destructor turns the timer off on each way out of Execute, an exception included, so the
    // timer does not stay enabled once the handler has ended.
    struct TDisarm {
      TTimer& Timer;
      ~TDisarm() { Timer.SetEnabled(false); }
    } disarm{Ticker};
    Marker("execute");
    if (Has("execute_fifo")) {
      // Holds the service thread until the test writes a line, so that
      // requests pile up before the request loop begins.
      int fd = ::open(Value("execute_fifo").c_str(), O_RDONLY);
      char byte;
      if (fd >= 0) {
        // Neither the byte nor the result matters; the read only waits for the writer to act.
        [[maybe_unused]] ssize_t ignored = ::read(fd, &byte, 1);
        ::close(fd);
      }
    }
    FailIf("fail_execute");
    if (Has("tick_ms")) {
      Ticker.SetInterval(static_cast<std::uint32_t>(StrToInt(Value("tick_ms"))));
      Ticker.SetEnabled(true);
    }
    while (!ServiceThread()->Terminated()) ServiceThread()->ProcessRequests(TServiceThread::WaitForRequest);
    // Written only once the loop has seen Terminated; fail_execute leaves the handler before this
    // point.
    Marker("loop ended");
  }

  std::map<std::string, std::string> FBehaviour;
};

// The control function is given a code and no object, so it finds the service through this
// pointer.
TTestService* TestService = nullptr;

void TestServiceController(DWORD code) { TestService->Controller(code); }

LPHANDLER_FUNCTION TTestService::GetServiceController() { return &TestServiceController; }

}  // namespace

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  TServiceApplication application;
  try {
    Application->Initialize();
    // The pointer must be set before Run, because TestServiceController uses it without a check
    // when a control arrives.
    TestService = Application->CreateForm<TTestService>();
    Application->Run();
  } catch (const Exception& e) {
    // An exception that Initialize, CreateForm or Run lets through is shown here and gives exit
    // code 1 in place of the application's own.
    ShowUnhandledException(e);
    return 1;
  }
  return Application->ExitCode();
}
