#pragma once
// TMessageQueue: the message queue and loop of one thread.
//
// Every thread has at most one queue, made at its first use through
// Current(); it belongs to that thread, which alone takes and dispatches its
// messages. Any thread may post to it: a task, run in the owner's loop, or
// the quit message that ends the loop. The queue also holds the timers
// (TTimer) of its thread and turns each timer that has fallen due into a tick
// message when the loop finds no posted message waiting. A timer has at most
// one tick waiting at a time, so ticks that fall due while the loop is busy
// arrive as one. The loop sleeps until a message is posted or the next timer
// falls due; nothing polls. When the owner thread ends, the queue is closed:
// posts are dropped and its timers can no longer be armed.
//
// A failure (an exception) that escapes the handling of a message is handed
// to the process-wide failure handler (SetMessageFailureHandler) and the loop
// goes on.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform/messages/Clock.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/ThreadChecker.h"
#include "platform/runtime/WinTypes.h"

class TTimer;

// Message kinds, with their Windows values where Windows has one (on Windows
// they are <windows.h>'s own).
#ifndef _WIN32
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_APP = 0x8000;  // a posted task
#endif

struct TMsg {
  UINT Message = WM_NULL;
  std::function<void()> Task;     // WM_APP
  std::uint64_t TimerId = 0;      // WM_TIMER
  std::uint64_t TimerArming = 0;  // WM_TIMER: which arming of the timer fell due
  int ExitCode = 0;               // WM_QUIT
};

namespace Messages {

// The handler of failures that escape a message's handling; the default
// ignores them. Settable from any thread.
using TMessageFailureHandler = std::function<void(const Exception& failure)>;
void SetMessageFailureHandler(TMessageFailureHandler handler);

class TMessageQueue {
public:
  // The calling thread's queue, made at its first use with DefaultClock().
  static std::shared_ptr<TMessageQueue> Current();

  // Gives the calling thread a fresh queue on `clock`, closing the one it
  // had (for tests, which make many loops on one thread).
  static std::shared_ptr<TMessageQueue> MakeCurrent(std::shared_ptr<TClock> clock);

  // The clock of queues made from now on (initially a TSteadyClock).
  static std::shared_ptr<TClock> DefaultClock();
  static void SetDefaultClock(std::shared_ptr<TClock> clock);

  explicit TMessageQueue(std::shared_ptr<TClock> clock);
  ~TMessageQueue();
  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  // Any thread. False when the queue is closed (the message is dropped).
  bool Post(std::function<void()> task);
  bool PostQuit(int exitCode = 0);

  // Owner thread. Takes the next message, sleeping until there is one.
  // Returns false for WM_QUIT.
  bool NextMessage(TMsg& msg);
  // Owner thread. Takes the next message if one is waiting.
  bool TakeWaitingMessage(TMsg& msg);
  // Owner thread. Runs the message's task or timer handler; failures go to
  // the failure handler. A tick of a timer that was disarmed, re-armed or
  // destroyed after the tick fell due runs nothing.
  void HandleMessage(const TMsg& msg);

  // Owner thread. The loop: takes and dispatches messages until the quit
  // message; returns its exit code.
  int Run();
  // Owner thread. Dispatches every message waiting now, without sleeping.
  // Returns false when it took the quit message (and stops there).
  bool ProcessMessages();

  // Marks the queue closed and drops what is queued (done when the owner
  // thread ends).
  void Close();
  bool Closed() const;

  const std::shared_ptr<TClock>& Clock() const { return FClock; }
  std::thread::id OwnerThread() const { return FOwner.Owner(); }

private:
  friend class ::TTimer;

  struct TTimerEntry {
    TTimer* Timer = nullptr;
    std::uint32_t IntervalMs = 0;
    bool Enabled = false;
    std::uint64_t Arming = 0;  // grows with each arming
    TClock::TTimePoint Due{};
  };

  // TTimer's side, from any thread (except Add/Remove: owner thread).
  std::uint64_t AddTimer(TTimer* timer);
  void RemoveTimer(std::uint64_t id);
  void SetTimerEnabled(std::uint64_t id, bool enabled);
  void SetTimerInterval(std::uint64_t id, std::uint32_t intervalMs);
  // Sets what is given (Enabled, Interval) and keeps the rest.
  void UpdateTimer(std::uint64_t id, std::optional<bool> enabled, std::optional<std::uint32_t> intervalMs);
  bool TimerEnabled(std::uint64_t id) const;
  std::uint32_t TimerInterval(std::uint64_t id) const;

  // Whether Take sleeps until a message comes or returns when none is waiting.
  enum TWaitMode { WaitForMessage, WaitingOnly };
  bool Take(TMsg& msg, TWaitMode mode);
  bool Armed(const TTimerEntry& entry) const { return entry.Enabled && entry.IntervalMs > 0; }

  std::shared_ptr<TClock> FClock;
  Platform::TThreadChecker FOwner;
  std::shared_ptr<TWakeup> FWakeup;  // FWakeup->Mutex guards everything below
  std::deque<TMsg> FPosted GUARDED_BY(FWakeup->Mutex);
  std::map<std::uint64_t, TTimerEntry> FTimers GUARDED_BY(FWakeup->Mutex);
  std::uint64_t FNextTimerId GUARDED_BY(FWakeup->Mutex) = 1;
  bool FClosed GUARDED_BY(FWakeup->Mutex) = false;
};

}  // namespace Messages
