#include "platform/runtime/ModulePath.h"

#include "platform/win/WinHeaders.h"

std::string ExecutablePath() {
  // A path longer than the buffer comes back cut (and the call says so):
  // grow until it fits.
  std::string buffer(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}
