#pragma once
// The time source of the message loops and their timers. Every wait of a
// loop goes through its clock, so that tests can swap the machine's clock for
// a TFakeClock and move time forward by hand instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "platform/runtime/Mutex.h"

namespace Messages {

// A sleeper's lock and condition: what a clock needs to wake a waiting loop.
// Shared, so that a clock may hold on to it while the loop goes away.
struct TWakeup {
  Platform::TMutex Mutex;
  std::condition_variable Condition;
};

class TClock {
public:
  using TTimePoint = std::chrono::steady_clock::time_point;
  using TDuration = std::chrono::steady_clock::duration;

  virtual ~TClock() = default;

  virtual TTimePoint Now() const = 0;

  // The time a timer period of `ms` milliseconds takes on this clock.
  virtual TDuration Period(std::uint32_t ms) const = 0;

  // Called with `lock` held on `wakeup->Mutex`: sleeps until the condition
  // is notified or this clock reaches `deadline` (TTimePoint::max() = no
  // deadline). May return early; callers test their condition again.
  virtual void SleepUntil(const std::shared_ptr<TWakeup>& wakeup, Platform::TMutexLock& lock, TTimePoint deadline)
      REQUIRES(wakeup->Mutex) = 0;
};

// The machine's steady clock. VEXNOR_TIMER_SCALE, read when the clock is
// made, divides every timer period (never below one millisecond).
class TSteadyClock : public TClock {
public:
  TSteadyClock();
  TTimePoint Now() const override;
  TDuration Period(std::uint32_t ms) const override;
  void SleepUntil(const std::shared_ptr<TWakeup>& wakeup, Platform::TMutexLock& lock, TTimePoint deadline)
      REQUIRES(wakeup->Mutex) override;

private:
  double FScale;
};

}  // namespace Messages
