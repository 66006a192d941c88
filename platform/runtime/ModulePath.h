#pragma once
// The running executable's own path and file name.

#include <string>

// The full path of the running executable (/proc/self/exe on Linux,
// GetModuleFileNameA on Windows); empty when the system cannot tell.
std::string ExecutablePath();

// The part of `path` after its last "/", "\" or ":" (all of it when it has
// none).
std::string ExtractFileName(const std::string& path);

// ExtractFileName(ExecutablePath()): the application logger's source name.
std::string ExecutableFileName();
