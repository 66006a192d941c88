/*
 * Reads the executable's path from its /proc link, which serves all three path calls alike.
 */
#include "platform/runtime/ModulePath.h"

#include <unistd.h>

#include <climits>

namespace Platform {

std::string ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  // readlink adds no terminating NUL, so only its returned length marks the path's end.
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

std::optional<std::string> AnsiExecutablePath() { return ExecutablePath(); }

std::string RegistrationExecutablePath() { return ExecutablePath(); }

}  // namespace Platform
