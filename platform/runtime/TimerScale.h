#pragma once
// VEXNOR_TIMER_SCALE: a hook for tests, read from the process's environment,
// that makes every platform timer tick that many times faster. It is not a
// setting of the system: an installation never sets it.

namespace Platform {

// The scale, read at each call: a positive number, 1 when the variable is
// unset, empty or not a positive number.
double TimerScale();

}  // namespace Platform
