/*
 * Finds a path's file name by its last separator.
 */
#include "platform/runtime/ModulePath.h"

std::string ExtractFileName(const std::string& path) {
  const auto cut = path.find_last_of("/\\:");
  // "C:a.exe" gives "a.exe"; a path ending in a separator gives an empty name.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ExecutableFileName() { return ExtractFileName(Platform::ExecutablePath()); }
