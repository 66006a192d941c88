/*
 * Turns the environment's text into a factor, falling back to 1.0 instead of failing: 0.0005,
 * below the smallest scale, gives 1.0.
 */
#include "platform/runtime/TimerScale.h"

#include <cstdlib>
#include <optional>

#include "platform/runtime/NumberParse.h"

namespace Platform {

double TimerScale() {
  const char* text = std::getenv("VEXNOR_TIMER_SCALE");
  if (text == nullptr) return 1.0;
  const std::optional<double> scale = ParseReal(text);
  if (!scale || *scale < SmallestTimerScale || *scale > LargestTimerScale) return 1.0;
  return *scale;
}

}  // namespace Platform
