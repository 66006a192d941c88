#include "platform/messages/FakeClock.h"

#include <algorithm>

namespace Messages {

// Starts well away from the epoch, so that "now minus a period" stays valid.
TFakeClock::TFakeClock() : FNow(TTimePoint() + std::chrono::hours(24)) {}

TClock::TTimePoint TFakeClock::Now() const {
  Platform::TMutexLock lock(FMutex);
  return FNow;
}

TClock::TDuration TFakeClock::Period(std::uint32_t ms) const { return std::chrono::milliseconds(ms); }

void TFakeClock::SleepUntil(const std::shared_ptr<TWakeup>& wakeup, Platform::TMutexLock& lock, TTimePoint deadline) {
  {
    // Testing the time and joining the sleepers in one step, so that an
    // Advance cannot slip in between and go unnoticed.
    Platform::TMutexLock clock(FMutex);
    if (FNow >= deadline) return;
    FSleepers.push_back(wakeup);
  }
  lock.Wait(wakeup->Condition);
  Platform::TMutexLock clock(FMutex);
  auto it = std::find_if(FSleepers.begin(), FSleepers.end(),
                         [&](const std::weak_ptr<TWakeup>& w) { return w.lock() == wakeup; });
  if (it != FSleepers.end()) FSleepers.erase(it);
}

void TFakeClock::Advance(TDuration by) {
  std::vector<std::weak_ptr<TWakeup>> sleepers;
  {
    Platform::TMutexLock clock(FMutex);
    FNow += by;
    sleepers = FSleepers;
  }
  // The sleeper's mutex is taken after the clock's is let go: a sleeper holds
  // its own while it joins the list.
  for (auto& weak : sleepers) {
    if (auto wakeup = weak.lock()) {
      Platform::TMutexLock lock(wakeup->Mutex);
      wakeup->Condition.notify_all();
    }
  }
}

}  // namespace Messages
