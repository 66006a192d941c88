// The service side in this process, with the test playing the manager on
// the other end of the socket pair: the threads the dispatcher runs are seen
// by the sanitizers here.
#include "platform/scm/WinSvc.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/runtime/Mutex.h"
#include "platform/scm/ScmProtocol.h"

namespace {

using namespace std::chrono_literals;

// Guards what the handler, the service's main function and the test share while they run on
// different threads. Changed is signalled under it whenever StopRequested turns true.
Platform::TMutex Lock;
std::condition_variable Changed;
bool StopRequested GUARDED_BY(Lock) = false;
std::vector<DWORD> Controls GUARDED_BY(Lock);
std::vector<std::string> MainArguments GUARDED_BY(Lock);
// Not guarded: Main sets it before its first report, the test sends no control until two reports
// have arrived, and the test itself reads it only after joining the dispatcher thread. Keep that
// order if a new reader is added.
SERVICE_STATUS_HANDLE Handle = nullptr;

void Report(DWORD state, DWORD checkPoint) {
  SERVICE_STATUS status;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Nothing is accepted while starting; every other state passed here, stopped included, reports
  // that it accepts stop.
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = 5000;
  SetServiceStatus(Handle, &status);
}

// Records every control, but only a stop leads to a report and wakes Main. The lock is let go
// before Report, so it is not held across the call that writes to the socket.
void Handler(DWORD control) {
  {
    Platform::TMutexLock lock(Lock);
    Controls.push_back(control);
  }
  if (control == SERVICE_CONTROL_STOP) {
    // Must come before StopRequested is set: once Main sees the flag it reports stopped, and that
    // could otherwise overtake stop pending.
    Report(SERVICE_STOP_PENDING, 1);
    Platform::TMutexLock lock(Lock);
    StopRequested = true;
    Changed.notify_all();
  }
}

// Runs as the service: keeps its arguments, registers the handler, reports start pending then
// running, and blocks until the handler asks it to stop.
void Main(DWORD argc, char** argv) {
  {
    Platform::TMutexLock lock(Lock);
    MainArguments.assign(argv, argv + argc);
  }
  Handle = RegisterServiceCtrlHandlerA("inproc", Handler);
  Report(SERVICE_START_PENDING, 1);
  Report(SERVICE_RUNNING, 0);
  {
    Platform::TMutexLock lock(Lock);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Testing the flag under the lock covers a stop that came before the wait as well as spurious
    // wakeups. After 20 seconds without a stop the loop gives up and the service still reports
    // stopped.
    while (!StopRequested && lock.WaitUntil(Changed, deadline) != std::cv_status::timeout) {}
  }
  Report(SERVICE_STOPPED, 0);
}

// One decoded message from the dispatcher. Type decides which other fields were read; the rest
// keep their zero or empty defaults.
struct TFrame {
  Scm::TMessageType Type{};
  std::string Name;
  SERVICE_STATUS Status{};
  DWORD Sequence = 0;
  DWORD Error = 0;
};

// Waits up to 10 seconds for one frame and reads its fields in the order they were written. A
// failed read marks the test as failed but returns an empty frame, so the caller goes on.
TFrame ReadFrame(int fd) {
  std::string payload;
  TFrame frame;
  if (Scm::ReadFrame(fd, payload, std::chrono::steady_clock::now() + 10s) != Scm::TReadResult::Ok) {
    ADD_FAILURE() << "no frame from the dispatcher";
    return frame;
  }
  Scm::TMessageReader reader(payload);
  reader.Type(frame.Type);
  if (frame.Type == Scm::TMessageType::Status) {
    reader.Get(frame.Name);
    reader.Get(frame.Status);
  } else if (frame.Type == Scm::TMessageType::Started) {
    reader.Get(frame.Name);
    reader.Get(frame.Error);
  } else if (frame.Type == Scm::TMessageType::ControlDone) {
    reader.Get(frame.Sequence);
    reader.Get(frame.Error);
  }
  return frame;
}

TEST(ServiceDispatcherTest, RunsTheServiceAndDeliversControlsOnTheDispatcherThread) {
  int pair[2];
  // The test keeps pair[0] as the manager's end; the dispatcher finds pair[1] by the descriptor
  // number in the environment variable, which must be set before its thread starts.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::setenv(Scm::ConnectionVariable, std::to_string(pair[1]).c_str(), 1), 0);

  SERVICE_TABLE_ENTRYA table[] = {{"InProc", Main}, {nullptr, nullptr}};
  BOOL result = 0;
  // The call blocks until the service has ended, so it needs its own thread. It writes result by
  // reference, which may be read only after the join.
  std::thread dispatcher([&] { result = StartServiceCtrlDispatcherA(table); });

  std::string hello;
  ASSERT_EQ(Scm::ReadFrame(pair[0], hello, std::chrono::steady_clock::now() + 10s), Scm::TReadResult::Ok);
  Scm::TMessageReader helloReader(hello);
  Scm::TMessageType type{};
  std::vector<std::string> names;
  ASSERT_TRUE(helloReader.Type(type) && helloReader.Get(names));
  EXPECT_EQ(type, Scm::TMessageType::Hello);
  EXPECT_EQ(names, std::vector<std::string>{"InProc"});

  // An unknown service first, then the real one (the names ignore case).
  Scm::WriteFrame(pair[0],
                  Scm::TMessageWriter(Scm::TMessageType::StartService).Add(std::string("Other")).Add(DWORD{0}).Frame());
  // A refused start is answered with an error and leaves the dispatcher running, ready for the
  // next request.
  TFrame refused = ReadFrame(pair[0]);
  EXPECT_EQ(refused.Type, Scm::TMessageType::Started);
  EXPECT_EQ(refused.Error, ERROR_SERVICE_NOT_IN_EXE);
  // The number counts the strings after it. With 1 and "arg", Main gets two arguments, the first
  // being the name as spelled in the table, "InProc", not "inproc".
  Scm::WriteFrame(pair[0], Scm::TMessageWriter(Scm::TMessageType::StartService)
                               .Add(std::string("inproc"))
                               .Add(DWORD{1})
                               .Add(std::string("arg"))
                               .Frame());

  std::vector<DWORD> states;
  bool started = false;
  // The start's answer may arrive before, between or after the two reports, so the loop takes any
  // order, but the reports themselves must be in sequence.
  while (states.size() < 2 || !started) {
    TFrame frame = ReadFrame(pair[0]);
    if (frame.Type == Scm::TMessageType::Started) {
      EXPECT_EQ(frame.Error, 0u);
      started = true;
    } else if (frame.Type == Scm::TMessageType::Status) {
      states.push_back(frame.Status.dwCurrentState);
    } else {
      FAIL() << "unexpected frame";
    }
  }
  EXPECT_EQ(states, (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING}));

  // Sequence 7 carries control 200, from the user-defined range. The handler only records it, so
  // the next frame is the answer, with no report before it.
  Scm::WriteFrame(
      pair[0],
      Scm::TMessageWriter(Scm::TMessageType::Control).Add(std::string("InProc")).Add(DWORD{7}).Add(DWORD{200}).Frame());
  TFrame done = ReadFrame(pair[0]);
  EXPECT_EQ(done.Type, Scm::TMessageType::ControlDone);
  EXPECT_EQ(done.Sequence, 7u);
  Scm::WriteFrame(
      pair[0],
      Scm::TMessageWriter(Scm::TMessageType::Control).Add(std::string("InProc")).Add(DWORD{8}).Add(DWORD{1}).Frame());
  // The handler's report comes before its answer.
  TFrame stopPending = ReadFrame(pair[0]);
  EXPECT_EQ(stopPending.Type, Scm::TMessageType::Status);
  EXPECT_EQ(stopPending.Status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
  // The service's main thread reports stopped as soon as the handler has let
  // it go, so that report and the control's answer may come in either order.
  TFrame next[2] = {ReadFrame(pair[0]), ReadFrame(pair[0])};
  // Puts the answer first whichever way the two arrived; two frames of the same type still fail
  // the checks below.
  if (next[0].Type != Scm::TMessageType::ControlDone) std::swap(next[0], next[1]);
  EXPECT_EQ(next[0].Type, Scm::TMessageType::ControlDone);
  EXPECT_EQ(next[0].Sequence, 8u);
  EXPECT_EQ(next[1].Type, Scm::TMessageType::Status);
  EXPECT_EQ(next[1].Status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

  dispatcher.join();
  EXPECT_TRUE(result);
  {
    Platform::TMutexLock lock(Lock);
    EXPECT_EQ(Controls, (std::vector<DWORD>{200, SERVICE_CONTROL_STOP}));
    EXPECT_EQ(MainArguments, (std::vector<std::string>{"InProc", "arg"}));
  }
  // The dispatcher is done: the handle is known, but reports fail now.
  SERVICE_STATUS late{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(Handle, &late));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ::close(pair[0]);
  ::unsetenv(Scm::ConnectionVariable);
}

// Tries the variable unset, empty, not a number, and as two numbers that are no usable connection;
// Main is never started.
TEST(ServiceDispatcherTest, WithoutTheInheritedConnectionItFailsWith1063) {
  const char* values[] = {nullptr, "", "abc", "99999", "0"};
  SERVICE_TABLE_ENTRYA table[] = {{"InProc", Main}, {nullptr, nullptr}};
  for (const char* value : values) {
    if (value == nullptr) {
      ::unsetenv(Scm::ConnectionVariable);
    } else {
      ::setenv(Scm::ConnectionVariable, value, 1);
    }
    // Clears the error so that a value left by the previous round cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table)) << (value ? value : "(unset)");
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  ::unsetenv(Scm::ConnectionVariable);
  EXPECT_EQ(RegisterServiceCtrlHandlerA("InProc", Handler), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

}  // namespace
