/*
 * Drives a thread's message loop from its own thread and from others: posted tasks, quits, timer
 * wake-ups and failing tasks. The queue is made with MakeCurrent on the thread that will run it.
 * Single-threaded tests queue the quit before calling Run, so that Run can return. Tests with a
 * second thread receive the queue through a promise, post to it, then post a quit and join. The
 * fake clock stands still until a test advances it, so timers fall due at exact moments.
 */
#include "platform/messages/MessageQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "platform/messages/FakeClock.h"
#include "platform/messages/ThreadName.h"
#include "platform/messages/Timer.h"
#include "platform/runtime/Mutex.h"

using namespace std::chrono_literals;

namespace {

// A counter another thread can wait on, with a deadline that fails loudly.
class TCounter {
public:
  void Add() {
    Platform::TMutexLock lock(FMutex);
    ++FCount;
    FChanged.notify_all();
  }
  int Count() {
    Platform::TMutexLock lock(FMutex);
    return FCount;
  }
  // The deadline is fixed once, before the loop, so spurious or early wake-ups do not lengthen the
  // wait. On timeout the count is compared again, because an Add may have landed just as the wait
  // gave up.
  bool WaitFor(int count, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Platform::TMutexLock lock(FMutex);
    while (FCount < count) {
      if (lock.WaitUntil(FChanged, deadline) == std::cv_status::timeout) return FCount >= count;
    }
    return true;
  }

private:
  Platform::TMutex FMutex;
  std::condition_variable FChanged;
  int FCount GUARDED_BY(FMutex) = 0;
};

TEST(MessageQueueTest, PostedTasksRunInOrderAndQuitEndsTheLoopWithItsCode) {
  auto queue = Messages::TMessageQueue::MakeCurrent(std::make_shared<Messages::TFakeClock>());
  std::vector<int> order;
  queue->Post([&] { order.push_back(1); });
  queue->Post([&] { order.push_back(2); });
  // The quit takes its turn behind the two tasks, so both run before Run returns 7.
  queue->PostQuit(7);
  queue->Post([&] { order.push_back(3); });  // after the quit: left in the queue
  EXPECT_EQ(queue->Run(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MessageQueueTest, LoopSleepsUntilAnotherThreadPosts) {
  // The loop thread has to make the queue itself, so the promise carries it out. Waiting on the
  // future also keeps this thread from posting before the queue exists.
  std::promise<std::shared_ptr<Messages::TMessageQueue>> made;
  std::promise<std::string> ranOn;
  std::thread loop([&] {
    Messages::SetCurrentThreadName("test-loop");
    auto queue = Messages::TMessageQueue::MakeCurrent(std::make_shared<Messages::TSteadyClock>());
    made.set_value(queue);
    EXPECT_EQ(queue->Run(), 3);
  });
  auto queue = made.get_future().get();
  // Read before the join, since a joined std::thread no longer reports the id of its thread.
  const auto loopId = loop.get_id();
  ASSERT_TRUE(queue->Post([&] {
    // Linux limits a thread name to 16 bytes including the NUL, so any name fits.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    EXPECT_EQ(std::this_thread::get_id(), loopId);
    ranOn.set_value(name);
  }));
  // The task may have run already; the promise's shared state keeps the name until it is read.
  auto result = ranOn.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "test-loop");
  queue->PostQuit(3);
  loop.join();
  EXPECT_TRUE(queue->Closed()) << "the queue closes when its thread ends";
  // Posting to a closed queue is reported by the return value, for tasks and quits alike.
  EXPECT_FALSE(queue->Post([] {}));
  EXPECT_FALSE(queue->PostQuit());
}

TEST(MessageQueueTest, SleepingLoopWakesForTimerWhenFakeClockAdvances) {
  auto clock = std::make_shared<Messages::TFakeClock>();
  TCounter ticks;
  // The timer is a local of the loop thread, so the pointer is good only until Run returns there.
  // It is last used before the quit is posted.
  std::promise<std::pair<std::shared_ptr<Messages::TMessageQueue>, TTimer*>> made;
  std::thread loop([&] {
    auto queue = Messages::TMessageQueue::MakeCurrent(clock);
    TTimer timer;
    timer.SetInterval(60'000);
    timer.OnTimer = [&](TObject*) { ticks.Add(); };
    made.set_value({queue, &timer});
    queue->Run();
  });
  auto [queue, timer] = made.get_future().get();
  timer->SetEnabled(true);  // armed from this thread, as the service thread arms its timer
  for (int i = 1; i <= 3; ++i) {
    // One advance for each awaited tick: periods that pass unhandled merge into a single tick, so
    // advancing 180 s at once would not give three.
    clock->Advance(60s);
    ASSERT_TRUE(ticks.WaitFor(i)) << "tick " << i << " never came";
  }
  timer->SetEnabled(false);
  clock->Advance(10min);
  // A posted task is ordered after anything the advance made due.
  std::promise<void> flushed;
  queue->Post([&] { flushed.set_value(); });
  flushed.get_future().wait();
  EXPECT_EQ(ticks.Count(), 3);
  queue->PostQuit();
  loop.join();
}

TEST(MessageQueueTest, FailureInAPostedTaskGoesToTheHandlerAndTheLoopGoesOn) {
  auto queue = Messages::TMessageQueue::MakeCurrent(std::make_shared<Messages::TFakeClock>());
  std::vector<std::string> failures;
  Messages::SetMessageFailureHandler([&](const Exception& e) { failures.push_back(e.Message()); });
  bool after = false;
  queue->Post([] { throw ERegistryException("Failed to get data for 'Interval'"); });
  queue->Post([&] { after = true; });
  queue->PostQuit();
  queue->Run();
  EXPECT_TRUE(after);
  EXPECT_EQ(failures, std::vector<std::string>{"Failed to get data for 'Interval'"});

  Messages::SetMessageFailureHandler(nullptr);  // the default ignores failures
  queue->Post([] { throw Exception("ignored"); });
  // The same queue runs a second time: a quit ends one Run, not the queue.
  queue->PostQuit();
  EXPECT_NO_THROW(queue->Run());
}

TEST(MessageQueueTest, PostedMessagesGoBeforeDueTicks) {
  auto clock = std::make_shared<Messages::TFakeClock>();
  auto queue = Messages::TMessageQueue::MakeCurrent(clock);
  std::vector<std::string> order;
  TTimer timer;
  timer.SetInterval(10);
  timer.OnTimer = [&](TObject*) { order.push_back("tick"); };
  timer.SetEnabled(true);
  clock->Advance(10ms);
  // The tick is already due here, yet the task and the quit posted after it are taken first.
  queue->Post([&] { order.push_back("task"); });
  queue->PostQuit();
  queue->Run();
  EXPECT_EQ(order, std::vector<std::string>{"task"}) << "the quit came before the tick was taken";
  EXPECT_TRUE(queue->ProcessMessages());
  EXPECT_EQ(order, (std::vector<std::string>{"task", "tick"}));
}

}  // namespace
