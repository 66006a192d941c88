/*
 * Every message reaches the loop through Take, which empties the posted messages in order before
 * it looks at the timers, and is then run by HandleMessage with the queue's lock released. Changes
 * to a timer's state meet in UpdateTimer, which wakes the loop so that it works out its sleep
 * anew. Each tick carries the arming number its timer had, and HandleMessage compares the two to
 * drop outdated ticks. The failure handler, the default clock and the count of enabled timers are
 * shared by all queues of the process.
 */
#include "platform/messages/MessageQueue.h"

#include <atomic>
#include <utility>

#include "platform/messages/Timer.h"

namespace Messages {

namespace {

Platform::TMutex GlobalsMutex;
TMessageFailureHandler FailureHandler GUARDED_BY(GlobalsMutex);
std::shared_ptr<TClock> DefaultClockInstance GUARDED_BY(GlobalsMutex);

// How many timers the process may have enabled at once, as a window system
// limits its timers; arming beyond it fails.
constexpr long MaxEnabledTimers = 10000;
// Counts timer entries whose Enabled is true, even those with a zero interval. Code that sets or
// clears Enabled, or erases an enabled entry, must keep it in step.
std::atomic<long> EnabledTimers{0};

// The calling thread's queue; closed when the thread ends.
struct TCurrentQueue {
  std::shared_ptr<TMessageQueue> Queue;
  // Timers and other holders may keep the queue alive after its thread; once it is closed, posts
  // return false and do not pile up with nobody to run them.
  ~TCurrentQueue() {
    if (Queue) Queue->Close();
  }
};
thread_local TCurrentQueue CurrentQueue;

void ReportFailure(const Exception& failure) {
  TMessageFailureHandler handler;
  {
    Platform::TMutexLock lock(GlobalsMutex);
    // Copied so that the handler runs without the mutex and may itself call
    // SetMessageFailureHandler.
    handler = FailureHandler;
  }
  if (handler) handler(failure);
}

}  // namespace

void SetMessageFailureHandler(TMessageFailureHandler handler) {
  Platform::TMutexLock lock(GlobalsMutex);
  FailureHandler = std::move(handler);
}

std::shared_ptr<TClock> TMessageQueue::DefaultClock() {
  Platform::TMutexLock lock(GlobalsMutex);
  if (!DefaultClockInstance) DefaultClockInstance = std::make_shared<TSteadyClock>();
  return DefaultClockInstance;
}

void TMessageQueue::SetDefaultClock(std::shared_ptr<TClock> clock) {
  Platform::TMutexLock lock(GlobalsMutex);
  // A null clock makes the next DefaultClock call create a new TSteadyClock.
  DefaultClockInstance = std::move(clock);
}

std::shared_ptr<TMessageQueue> TMessageQueue::Current() {
  if (!CurrentQueue.Queue) CurrentQueue.Queue = std::make_shared<TMessageQueue>(DefaultClock());
  return CurrentQueue.Queue;
}

std::shared_ptr<TMessageQueue> TMessageQueue::MakeCurrent(std::shared_ptr<TClock> clock) {
  if (CurrentQueue.Queue) CurrentQueue.Queue->Close();
  CurrentQueue.Queue = std::make_shared<TMessageQueue>(std::move(clock));
  return CurrentQueue.Queue;
}

TMessageQueue::TMessageQueue(std::shared_ptr<TClock> clock)
    : FClock(std::move(clock)), FWakeup(std::make_shared<TWakeup>()) {}

TMessageQueue::~TMessageQueue() {
  for (auto& [id, entry] : FTimers)
    if (entry.Enabled) --EnabledTimers;
}

bool TMessageQueue::Post(std::function<void()> task) {
  TMsg msg;
  msg.Message = WM_APP;
  msg.Task = std::move(task);
  Platform::TMutexLock lock(FWakeup->Mutex);
  if (FClosed) return false;
  FPosted.push_back(std::move(msg));
  FWakeup->Condition.notify_all();
  return true;
}

bool TMessageQueue::PostQuit(int exitCode) {
  TMsg msg;
  msg.Message = WM_QUIT;
  msg.ExitCode = exitCode;
  Platform::TMutexLock lock(FWakeup->Mutex);
  if (FClosed) return false;
  // The quit message waits its turn, so tasks posted before it still run.
  FPosted.push_back(std::move(msg));
  FWakeup->Condition.notify_all();
  return true;
}

bool TMessageQueue::Take(TMsg& msg, TWaitMode mode) {
  CHECK_OWNER_THREAD(FOwner);
  Platform::TMutexLock lock(FWakeup->Mutex);
  for (;;) {
    // Ticks are made only once this list is empty, so a steady stream of posts holds timers back.
    if (!FPosted.empty()) {
      msg = std::move(FPosted.front());
      FPosted.pop_front();
      return true;
    }
    // No posted message: the timer that fell due first gives a tick. The
    // tick is made here, when it is taken, so a timer never has two waiting.
    const auto now = FClock->Now();
    TTimerEntry* due = nullptr;
    std::uint64_t dueId = 0;
    // Stays at the maximum when no armed timer lies ahead, which makes the sleep below one without
    // a deadline.
    auto next = TClock::TTimePoint::max();
    for (auto& [id, entry] : FTimers) {
      if (!Armed(entry)) continue;
      if (entry.Due <= now) {
        // Of two timers due at the same moment the lower id wins, since the map is walked in id
        // order and the comparison is strict.
        if (due == nullptr || entry.Due < due->Due) {
          due = &entry;
          dueId = id;
        }
      } else if (entry.Due < next) {
        next = entry.Due;
      }
    }
    if (due != nullptr) {
      // The next tick keeps to the period's grid; ticks missed while the loop
      // was busy are dropped, not delivered late.
      const auto period = FClock->Period(due->IntervalMs);
      due->Due += period;
      // With a period of 100 ms, a tick due at 1000 and taken at 1030 sets the next to 1100. Taken
      // at 1250, 1100 has already passed, so the next is 1350 and a new grid starts there.
      if (due->Due <= now) due->Due = now + period;
      msg = TMsg{};
      msg.Message = WM_TIMER;
      msg.TimerId = dueId;
      msg.TimerArming = due->Arming;
      return true;
    }
    if (mode == WaitingOnly) return false;
    // The wait lets go of the lock, so messages and timers may change meanwhile; the loop
    // therefore starts over and keeps no entry pointer across the sleep.
    FClock->SleepUntil(FWakeup, lock, next);
  }
}

bool TMessageQueue::NextMessage(TMsg& msg) {
  Take(msg, WaitForMessage);
  return msg.Message != WM_QUIT;
}

bool TMessageQueue::TakeWaitingMessage(TMsg& msg) { return Take(msg, WaitingOnly); }

void TMessageQueue::HandleMessage(const TMsg& msg) {
  CHECK_OWNER_THREAD(FOwner);
  try {
    if (msg.Message == WM_APP) {
      if (msg.Task) msg.Task();
    } else if (msg.Message == WM_TIMER) {
      TTimer* timer = nullptr;
      {
        // Held for the lookup only: a handler may post, or change its own timer, and both take
        // this mutex.
        Platform::TMutexLock lock(FWakeup->Mutex);
        auto it = FTimers.find(msg.TimerId);
        if (it != FTimers.end() && Armed(it->second) && it->second.Arming == msg.TimerArming) timer = it->second.Timer;
      }
      // Timers are destroyed on this thread only, so `timer` stays valid.
      if (timer != nullptr && timer->OnTimer) timer->OnTimer(timer);
    }
  } catch (const Exception& failure) {
    ReportFailure(failure);
  } catch (const std::exception& failure) {
    ReportFailure(Exception(failure.what()));
  }
}

int TMessageQueue::Run() {
  TMsg msg;
  while (NextMessage(msg)) HandleMessage(msg);
  return msg.ExitCode;
}

bool TMessageQueue::ProcessMessages() {
  TMsg msg;
  while (TakeWaitingMessage(msg)) {
    // Messages behind the quit message stay queued.
    if (msg.Message == WM_QUIT) return false;
    HandleMessage(msg);
  }
  return true;
}

void TMessageQueue::Close() {
  // Declared before the lock so that it is destroyed after the unlock: destroying a task may run
  // destructors that call back into this queue.
  std::deque<TMsg> dropped;
  Platform::TMutexLock lock(FWakeup->Mutex);
  FClosed = true;
  dropped.swap(FPosted);
}

bool TMessageQueue::Closed() const {
  Platform::TMutexLock lock(FWakeup->Mutex);
  return FClosed;
}

std::uint64_t TMessageQueue::AddTimer(TTimer* timer) {
  Platform::TMutexLock lock(FWakeup->Mutex);
  // Ids are not reused, so a late tick of a removed timer cannot reach a newer one.
  const std::uint64_t id = FNextTimerId++;
  FTimers[id].Timer = timer;
  return id;
}

void TMessageQueue::RemoveTimer(std::uint64_t id) {
  Platform::TMutexLock lock(FWakeup->Mutex);
  auto it = FTimers.find(id);
  if (it == FTimers.end()) return;
  if (it->second.Enabled) --EnabledTimers;
  FTimers.erase(it);
}

void TMessageQueue::SetTimerEnabled(std::uint64_t id, bool enabled) { UpdateTimer(id, enabled, std::nullopt); }

void TMessageQueue::SetTimerInterval(std::uint64_t id, std::uint32_t intervalMs) {
  UpdateTimer(id, std::nullopt, intervalMs);
}

void TMessageQueue::UpdateTimer(std::uint64_t id, std::optional<bool> enabled,
                                std::optional<std::uint32_t> intervalMs) {
  Platform::TMutexLock lock(FWakeup->Mutex);
  auto it = FTimers.find(id);
  if (it == FTimers.end()) return;
  TTimerEntry& entry = it->second;
  // Setting the interval a timer already has does not restart its period.
  const bool changeInterval = intervalMs.has_value() && *intervalMs != entry.IntervalMs;
  const bool wasEnabled = entry.Enabled;
  const bool nowEnabled = enabled.value_or(wasEnabled);
  if (nowEnabled && !wasEnabled) {
    if (FClosed) throw Exception("Not enough timers available");
    // fetch_add returns the count before the addition: 9999 passes and makes 10000, while 10000 is
    // refused and the addition undone. Both throws come before the entry is touched, so a refused
    // timer keeps its state.
    if (EnabledTimers.fetch_add(1) >= MaxEnabledTimers) {
      --EnabledTimers;
      throw Exception("Not enough timers available");
    }
  } else if (!nowEnabled && wasEnabled) {
    --EnabledTimers;
  }
  if (changeInterval) entry.IntervalMs = *intervalMs;
  entry.Enabled = nowEnabled;
  // Arming, or changing the period of an armed timer, starts a fresh period
  // now; a tick of the earlier arming that is still on its way runs nothing.
  if (nowEnabled && (!wasEnabled || changeInterval)) {
    ++entry.Arming;
    // Needs the new interval, stored above. With a zero interval the due time is set too, but
    // Armed keeps the timer from ticking.
    entry.Due = FClock->Now() + FClock->Period(entry.IntervalMs);
  } else if (!nowEnabled) {
    ++entry.Arming;
  }
  // The loop may be asleep until a later deadline, or without one, and must see the new due time.
  FWakeup->Condition.notify_all();
}

bool TMessageQueue::TimerEnabled(std::uint64_t id) const {
  Platform::TMutexLock lock(FWakeup->Mutex);
  auto it = FTimers.find(id);
  return it != FTimers.end() && it->second.Enabled;
}

std::uint32_t TMessageQueue::TimerInterval(std::uint64_t id) const {
  Platform::TMutexLock lock(FWakeup->Mutex);
  auto it = FTimers.find(id);
  return it == FTimers.end() ? 0 : it->second.IntervalMs;
}

}  // namespace Messages
