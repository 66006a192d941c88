/*
 * Folds and compares text byte by byte through the header's one-character LowerAscii.
 */
#include "platform/runtime/AsciiText.h"

namespace Platform {

std::string LowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = LowerAscii(c);
  return lowered;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes settle it.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace Platform
