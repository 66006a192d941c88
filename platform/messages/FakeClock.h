#pragma once
// A clock that stands still until a test moves it. Loops sleeping on it wake
// when Advance passes their deadline; periods are exact milliseconds (no
// VEXNOR_TIMER_SCALE). Safe from any thread.

#include <vector>

#include "platform/messages/Clock.h"

namespace Messages {

class TFakeClock : public TClock {
public:
  TFakeClock();

  TTimePoint Now() const override;
  TDuration Period(std::uint32_t ms) const override;
  void SleepUntil(const std::shared_ptr<TWakeup>& wakeup, Platform::TMutexLock& lock, TTimePoint deadline)
      REQUIRES(wakeup->Mutex) override;

  // Moves the clock forward and wakes every loop sleeping on it.
  void Advance(TDuration by);

private:
  mutable Platform::TMutex FMutex;
  TTimePoint FNow GUARDED_BY(FMutex);
  std::vector<std::weak_ptr<TWakeup>> FSleepers GUARDED_BY(FMutex);
};

}  // namespace Messages
