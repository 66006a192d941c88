/*
 * Runs the control dispatcher on its own thread and ends the main thread's message loop once it
 * returns.
 */
#include "platform/servicehost/ServiceStartThread.h"

#include "platform/messages/MessageQueue.h"
#include "platform/messages/ThreadName.h"

// FThread is declared last, so the table, the queue and the return value are initialised before
// Execute can use them.
TServiceStartThread::TServiceStartThread(std::vector<SERVICE_TABLE_ENTRYA> table,
                                         std::shared_ptr<Messages::TMessageQueue> mainQueue)
    : FTable(std::move(table)), FMainQueue(std::move(mainQueue)), FThread([this] { Execute(); }) {}

TServiceStartThread::~TServiceStartThread() { WaitFor(); }

void TServiceStartThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TServiceStartThread::Execute() {
  Messages::SetCurrentThreadName("vx-dispatcher");
  FReturnValue = StartServiceCtrlDispatcherA(FTable.data()) ? 0 : GetLastError();
  FMainQueue->PostQuit(0);
}
