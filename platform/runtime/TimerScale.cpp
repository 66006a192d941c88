#include "platform/runtime/TimerScale.h"

#include <cstdlib>

namespace Platform {

double TimerScale() {
  const char* text = std::getenv("VEXNOR_TIMER_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double scale = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(scale > 0)) return 1.0;
  return scale;
}

}  // namespace Platform
