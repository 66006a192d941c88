#include "platform/runtime/TimerScale.h"

#include <cstdlib>

namespace Platform {

double TimerScale() {
  const char* text = std::getenv("VEXNOR_TIMER_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  // The comparisons are false for NaN, so it counts as unset too.
  if (end == text || *end != '\0' || !(scale >= SmallestTimerScale && scale <= LargestTimerScale)) return 1.0;
  return scale;
}

}  // namespace Platform
