// A small service for the manager's tests, built from WinSvc.h calls alone.
// It logs what happens to it, one line at a time, to the file named by
// --log, so that a test can see which requests reached its handler.
//
//   scm_test_service --log FILE [--name NAME] [--accept MASK] [--hang-on-shutdown]
//                    [--delay-dispatch MS] [--hold-stop FIFO] [ANY OTHER ARGUMENTS, logged]
//
// With --hold-stop, a stop leaves the service stop pending until a byte can
// be read from FIFO, so that a test decides how long the stop takes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime/Mutex.h"
#include "platform/runtime/NumberParse.h"
#include "platform/scm/WinSvc.h"

namespace {

std::string LogPath;
std::string ServiceName = "ScmTestSvc";
DWORD Accepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
bool HangOnShutdown = false;
std::string HoldStopPath;

Platform::TMutex LogLock;
void Log(const std::string& line) {
  Platform::TMutexLock lock(LogLock);
  if (LogPath.empty()) return;
  std::ofstream file(LogPath, std::ios::app);
  file << line << '\n';
}

SERVICE_STATUS_HANDLE StatusHandle = nullptr;
Platform::TMutex StateLock;
std::condition_variable StopSignal;
bool StopRequested GUARDED_BY(StateLock) = false;
std::thread StopWaiter GUARDED_BY(StateLock);  // --hold-stop's wait for the release
DWORD CurrentState GUARDED_BY(StateLock) = SERVICE_START_PENDING;
DWORD LastState GUARDED_BY(StateLock) = SERVICE_START_PENDING;
DWORD CheckPoint GUARDED_BY(StateLock) = 0;

void Report(DWORD state) {
  SERVICE_STATUS status;
  {
    Platform::TMutexLock lock(StateLock);
    bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_PAUSE_PENDING ||
                   state == SERVICE_CONTINUE_PENDING;
    CheckPoint = pending && state == LastState ? CheckPoint + 1 : (pending ? 1 : 0);
    LastState = CurrentState = state;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : Accepted;
    status.dwCheckPoint = CheckPoint;
    status.dwWaitHint = 5000;
  }
  if (!SetServiceStatus(StatusHandle, &status)) Log("report-failed " + std::to_string(GetLastError()));
}

void RequestStop() {
  Platform::TMutexLock lock(StateLock);
  StopRequested = true;
  StopSignal.notify_all();
}

// Ends the stop once the test writes to the FIFO (the open waits for a writer).
void WaitForRelease() {
  int fd = ::open(HoldStopPath.c_str(), O_RDONLY | O_CLOEXEC);
  char byte = 0;
  if (fd >= 0) {
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {}
    ::close(fd);
  }
  Log("released");
  RequestStop();
}

void Handler(DWORD control) {
  Log("control " + std::to_string(control));
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING);
      if (HoldStopPath.empty()) {
        RequestStop();
      } else {
        Platform::TMutexLock lock(StateLock);
        if (!StopWaiter.joinable()) StopWaiter = std::thread(WaitForRelease);
      }
      break;
    case SERVICE_CONTROL_PAUSE:
      Report(SERVICE_PAUSE_PENDING);
      Report(SERVICE_PAUSED);
      break;
    case SERVICE_CONTROL_CONTINUE:
      Report(SERVICE_CONTINUE_PENDING);
      Report(SERVICE_RUNNING);
      break;
    case SERVICE_CONTROL_INTERROGATE: {
      DWORD state;
      {
        Platform::TMutexLock lock(StateLock);
        state = CurrentState;
      }
      Report(state);
      break;
    }
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      if (!HangOnShutdown) RequestStop();
      break;
    default: break;
  }
}

void ServiceMain(DWORD argc, char** argv) {
  std::string line = "main";
  for (DWORD i = 0; i < argc; ++i) line += std::string(" [") + argv[i] + "]";
  Log(line);
  if (RegisterServiceCtrlHandlerA("NoSuchService", Handler) == nullptr)
    Log("register-unknown " + std::to_string(GetLastError()));
  SERVICE_STATUS bogus;
  if (!SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(&bogus), &bogus))
    Log("bad-handle " + std::to_string(GetLastError()));
  StatusHandle = RegisterServiceCtrlHandlerA(argv[0], Handler);
  if (StatusHandle == nullptr) {
    Log("register-failed " + std::to_string(GetLastError()));
    return;
  }
  Report(SERVICE_START_PENDING);
  Report(SERVICE_START_PENDING);
  Report(SERVICE_RUNNING);
  std::thread waiter;
  {
    Platform::TMutexLock lock(StateLock);
    while (!StopRequested) lock.Wait(StopSignal);
    waiter = std::move(StopWaiter);
  }
  if (waiter.joinable()) waiter.join();
  Report(SERVICE_STOPPED);
  Log("main-returned");
}

// The number an option gives; a test's typo ends the service rather than
// passing for 0.
std::uint64_t OptionNumber(const std::string& option, const char* text, std::uint64_t max) {
  const std::optional<std::uint64_t> value = Platform::ParseDecimal(text, max);
  if (!value) {
    std::fprintf(stderr, "scm_test_service: bad value '%s' for %s\n", text, option.c_str());
    std::exit(2);
  }
  return *value;
}

}  // namespace

int main(int argc, char** argv) {
  int delayMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--log" && i + 1 < argc) LogPath = argv[++i];
    else if (arg == "--name" && i + 1 < argc) ServiceName = argv[++i];
    else if (arg == "--accept" && i + 1 < argc)
      Accepted = static_cast<DWORD>(OptionNumber(arg, argv[++i], 0xFFFFFFFFu));
    else if (arg == "--delay-dispatch" && i + 1 < argc)
      delayMs = static_cast<int>(OptionNumber(arg, argv[++i], 600000));
    else if (arg == "--hang-on-shutdown") HangOnShutdown = true;
    else if (arg == "--hold-stop" && i + 1 < argc) HoldStopPath = argv[++i];
  }
  Log("pid " + std::to_string(::getpid()));
  for (int i = 0; i < argc; ++i) Log("argv[" + std::to_string(i) + "]=" + argv[i]);
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

  SERVICE_TABLE_ENTRYA table[] = {{ServiceName.c_str(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    DWORD error = GetLastError();
    Log("dispatcher-failed " + std::to_string(error));
    std::printf("dispatcher failed %u\n", error);
    return 1;
  }
  Log("dispatcher-returned");
  return 0;
}
