#pragma once
// VEXNOR_TIMER_SCALE: a hook for tests, read from the process's environment,
// that makes every platform timer tick that many times faster. It is not a
// setting of the system: an installation never sets it.

namespace Platform {

// The scales accepted: at the smallest, the longest period a timer takes
// (2^32 - 1 ms) still fits the steady clock's nanoseconds; at the largest,
// one millisecond stands for 100 s.
inline constexpr double SmallestTimerScale = 0.001;
inline constexpr double LargestTimerScale = 100000;

// The scale, read at each call: a number from SmallestTimerScale to
// LargestTimerScale, 1 when the variable is unset, empty, not a number or
// outside that range.
double TimerScale();

}  // namespace Platform
