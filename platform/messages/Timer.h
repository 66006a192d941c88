#pragma once
// TTimer: a periodic timer whose ticks run in its owner thread's message loop.
//
// The timer belongs to the thread that makes it, which must run its message
// loop (Messages::TMessageQueue) for ticks to arrive; it is made and destroyed on that
// thread, and OnTimer is set there. Interval and Enabled may be changed from
// any thread. Arming (Enabled true with a nonzero Interval) starts periodic
// ticks, the first a full period after arming; changing the Interval of an
// armed timer starts a fresh period. Ticks never stack: ticks that fall due
// while the loop is busy arrive as one. OnTimer runs only while the timer is
// enabled when its tick is dispatched; a tick that was on its way when the
// timer was disarmed runs nothing. Disarming does not wait for a handler that
// is already running on the owner thread. Destroying the timer disarms it.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/Classes.h"

namespace Messages {
class TMessageQueue;
}  // namespace Messages

class TTimer : public TObject {
public:
  TTimer();
  ~TTimer() override;
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  // The period in milliseconds (default 1000).
  std::uint32_t Interval() const;
  void SetInterval(std::uint32_t ms);

  bool Enabled() const;
  // Throws Exception("Not enough timers available") when the timer cannot
  // be armed (too many timers, or the owner thread has ended).
  void SetEnabled(bool on);

  // Runs in the owner thread's message loop at each tick.
  std::function<void(TObject* sender)> OnTimer;

private:
  std::shared_ptr<Messages::TMessageQueue> FQueue;
  std::uint64_t FId;
};
