#pragma once
// TServiceThread: the thread that runs a service module's work.
//
// Made by the service entry thread for one run of the service, with its
// request queue ready from the start; Start() runs it: start pending, OnStart,
// running, OnExecute (or, when that is unbound, the request loop), then every
// request still queued, then the end. Control requests are queued by the
// control callback on the dispatcher thread (PostRequest) and handled here,
// one at a time, in arrival order. A failed request brings back the state
// reported before it (not after a shutdown) and is written through the
// service logger; the thread goes on with the next one. After a pause the
// thread holds itself until the next request arrives.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/runtime/Mutex.h"
#include "platform/runtime/WinTypes.h"

class TService;

class TServiceThread {
public:
  explicit TServiceThread(TService* service);
  ~TServiceThread();  // waits for the thread's end
  TServiceThread(const TServiceThread&) = delete;
  TServiceThread& operator=(const TServiceThread&) = delete;

  // Starts the thread; throws std::system_error when it cannot be made.
  void Start();
  // Waits until the thread has ended.
  void WaitFor();

  // How ProcessRequests takes the requests.
  enum TWaitMode {
    WaitForRequest,  // waits for the next request and handles it
    QueuedOnly,      // handles the requests queued now, waiting for none
  };

  // Service thread. WaitForRequest: waits for the next request and handles
  // it (returns at once when the thread has been told to end). QueuedOnly:
  // handles every request queued now and returns; a pause does not hold then.
  void ProcessRequests(TWaitMode mode);

  // Whether the thread has been told to end (by a stop or a shutdown).
  bool Terminated() const { return FTerminated.load(); }
  void Terminate() { FTerminated.store(true); }

  // Any thread: queues a control request and wakes the thread.
  void PostRequest(DWORD code);

private:
  void Execute();
  // A pause holds the thread only under WaitForRequest.
  void HandleRequest(DWORD code, TWaitMode mode);
  bool TakeRequest(DWORD& code, TWaitMode mode);
  void HoldUntilNextRequest();

  TService* FService;
  Platform::TMutex FMutex;
  std::condition_variable FArrived;
  std::deque<DWORD> FRequests GUARDED_BY(FMutex);
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};
