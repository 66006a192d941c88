#pragma once
// TServiceStartThread: the dispatcher thread of the service run.
//
// Made by the main thread, it starts at once and calls
// StartServiceCtrlDispatcherA with the start table, which blocks until every
// service of the table has stopped (the control callbacks run on this thread
// meanwhile). When the call returns it records 0 or the error code and, as
// it ends, posts the quit message to the main thread's queue.

#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/WinTypes.h"
#include "platform/scm/WinSvc.h"

namespace Messages {
class TMessageQueue;
}  // namespace Messages

class TServiceStartThread {
public:
  // `table` ends with an empty entry; its names must outlive the thread.
  TServiceStartThread(std::vector<SERVICE_TABLE_ENTRYA> table, std::shared_ptr<Messages::TMessageQueue> mainQueue);
  ~TServiceStartThread();  // waits for the end
  TServiceStartThread(const TServiceStartThread&) = delete;
  TServiceStartThread& operator=(const TServiceStartThread&) = delete;

  void WaitFor();
  // 0, or the dispatcher's error code; valid after WaitFor.
  DWORD ReturnValue() const { return FReturnValue; }

private:
  void Execute();

  std::vector<SERVICE_TABLE_ENTRYA> FTable;
  std::shared_ptr<Messages::TMessageQueue> FMainQueue;
  DWORD FReturnValue = 0;
  std::thread FThread;
};
