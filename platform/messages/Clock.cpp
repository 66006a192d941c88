/*
 * Runs the loops' waits on the steady clock and shortens timer periods by the scale read at
 * construction.
 */
#include "platform/messages/Clock.h"

#include "platform/runtime/TimerScale.h"

namespace Messages {

TSteadyClock::TSteadyClock() : FScale(Platform::TimerScale()) {}

TClock::TTimePoint TSteadyClock::Now() const { return std::chrono::steady_clock::now(); }

TClock::TDuration TSteadyClock::Period(std::uint32_t ms) const {
  // A huge scale must not turn a period into a busy loop.
  const double scaledMs = static_cast<double>(ms) / FScale;
  // Counting in double keeps fractions: 25 ms at a scale of 10 is 2.5 ms.
  const auto period = std::chrono::duration_cast<TDuration>(std::chrono::duration<double, std::milli>(scaledMs));
  return std::max<TDuration>(period, std::chrono::milliseconds(1));
}

void TSteadyClock::SleepUntil(const std::shared_ptr<TWakeup>& wakeup, Platform::TMutexLock& lock, TTimePoint deadline) {
  // Without a deadline the plain wait is used, as a timed wait may overflow when it converts the
  // largest time point.
  if (deadline == TTimePoint::max()) lock.Wait(wakeup->Condition);
  else lock.WaitUntil(wakeup->Condition, deadline);
}

}  // namespace Messages
