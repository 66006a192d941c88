/*
 * Runs a service module on its own thread, from the start event through its work to a last drain
 * of the queue. Other threads reach it through one request queue under FMutex; a request is taken
 * out under the lock but handled outside it, so new ones can arrive meanwhile. Stop and shutdown
 * only set a flag, which the request loop tests between requests.
 */
#include "platform/servicehost/ServiceThread.h"

#include "platform/messages/ThreadName.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"
#include "platform/servicehost/Service.h"

namespace {

// The word of a failed request's entry.
const char* ActionWord(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP: return "stop";
    case SERVICE_CONTROL_PAUSE: return "pause";
    case SERVICE_CONTROL_CONTINUE: return "continue";
    case SERVICE_CONTROL_INTERROGATE: return "interrogate";
    case SERVICE_CONTROL_SHUTDOWN: return "shutdown";
    // Custom codes have no word, so a failure in code 200 is logged as "Service failed in custom
    // message(200): " and its text.
    default: return nullptr;
  }
}

}  // namespace

TServiceThread::TServiceThread(TService* service) : FService(service) {}

// Destroying a std::thread that is still joinable ends the process, so it is joined first; one
// never started is not waited for.
TServiceThread::~TServiceThread() { WaitFor(); }

void TServiceThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

void TServiceThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TServiceThread::PostRequest(DWORD code) {
  Platform::TMutexLock lock(FMutex);
  FRequests.push_back(code);
  FArrived.notify_all();
}

bool TServiceThread::TakeRequest(DWORD& code, TWaitMode mode) {
  Platform::TMutexLock lock(FMutex);
  // The queue is tested again after each wake, as a condition variable can wake with nothing
  // queued.
  if (mode == WaitForRequest)
    while (FRequests.empty()) lock.Wait(FArrived);
  if (FRequests.empty()) return false;
  code = FRequests.front();
  FRequests.pop_front();
  return true;
}

void TServiceThread::HoldUntilNextRequest() {
  // Leaves the request in the queue, so that the next ProcessRequests call takes and handles it
  // like any other.
  Platform::TMutexLock lock(FMutex);
  while (FRequests.empty()) lock.Wait(FArrived);
}

void TServiceThread::ProcessRequests(TWaitMode mode) {
  DWORD code = 0;
  if (mode == WaitForRequest) {
    // Without this test a thread already told to end could wait for a request that never comes.
    if (Terminated()) return;
    if (TakeRequest(code, mode)) HandleRequest(code, mode);
    return;
  }
  // Draining: the thread is about to end or is polled by its own loop, so a
  // pause must not hold it.
  while (TakeRequest(code, mode)) HandleRequest(code, mode);
}

void TServiceThread::HandleRequest(DWORD code, TWaitMode mode) {
  // Read before a pending state is reported: a running service that refuses a pause reports pause
  // pending, then running again.
  const DWORD before = FService->Status();
  try {
    switch (code) {
      case SERVICE_CONTROL_STOP:
        FService->ReportStatus(SERVICE_STOP_PENDING);
        if (FService->DoStop()) Terminate();
        else FService->ReportStatus(before);
        break;
      case SERVICE_CONTROL_PAUSE:
        FService->ReportStatus(SERVICE_PAUSE_PENDING);
        if (FService->DoPause()) {
          FService->ReportStatus(SERVICE_PAUSED);
          if (mode == WaitForRequest) HoldUntilNextRequest();
        } else {
          FService->ReportStatus(before);
        }
        break;
      case SERVICE_CONTROL_CONTINUE:
        FService->ReportStatus(SERVICE_CONTINUE_PENDING);
        if (FService->DoContinue()) FService->ReportStatus(SERVICE_RUNNING);
        else FService->ReportStatus(before);
        break;
      case SERVICE_CONTROL_INTERROGATE: FService->DoInterrogate(); break;
      // Unlike a stop, a shutdown cannot be refused: the thread is told to end whatever DoShutdown
      // does.
      case SERVICE_CONTROL_SHUTDOWN:
        FService->ReportStatus(SERVICE_STOP_PENDING);
        FService->DoShutdown();
        Terminate();
        break;
      default: FService->DoCustomControl(code); break;
    }
  } catch (const std::exception& failure) {
    const char* word = ActionWord(code);
    if (code == SERVICE_CONTROL_SHUTDOWN) Terminate();  // a shutdown goes on all the same
    else FService->ReportStatus(before);
    if (word != nullptr) FService->LogMessage(ServiceFailedText(word, failure.what()));
    else FService->LogMessage("Service failed in custom message(" + std::to_string(code) + "): " + failure.what());
  }
}

void TServiceThread::Execute() {
  Messages::SetCurrentThreadName("vx-service");
  try {
    FService->ReportStatus(SERVICE_START_PENDING);
    bool started = true;
    if (FService->OnStart) FService->OnStart(FService, started);
    // A refused start ends the thread before running is reported and without draining the queue.
    if (!started) return;
  } catch (const std::exception& failure) {
    FService->LogMessage(ServiceFailedText("start", failure.what()));
    return;
  }
  try {
    FService->ReportStatus(SERVICE_RUNNING);
    if (FService->OnExecute) {
      FService->OnExecute(FService);
    } else {
      while (!Terminated()) ProcessRequests(WaitForRequest);
    }
    // Handles what is still queued when the work ends, such as an interrogate that arrived behind
    // a stop. An exception from OnExecute skips this.
    ProcessRequests(QueuedOnly);
  } catch (const std::exception& failure) {
    FService->LogMessage(ServiceFailedText("execute", failure.what()));
  }
}
