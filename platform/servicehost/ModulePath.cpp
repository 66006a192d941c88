/*
 * Reads the running program's path from the /proc/self/exe link, empty on failure, and cuts file
 * names out of paths.
 */
#include "platform/servicehost/ModulePath.h"

#include <unistd.h>

#include <climits>

std::string ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) return {};
  // readlink writes no terminating NUL; its result alone gives the length.
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

std::string ExtractFileName(const std::string& path) {
  const auto cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ExecutableFileName() { return ExtractFileName(ExecutablePath()); }
