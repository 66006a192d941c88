#pragma once
// The running executable's own path and file name.

#include <optional>
#include <string>

namespace Platform {

// The full path of the running executable (/proc/self/exe on Linux,
// GetModuleFileNameA on Windows); empty when the system cannot tell.
std::string ExecutablePath();

// The full path in the system's 8-bit text, when that names the running
// file: on Windows the ANSI code page may have no form for some of its
// characters (GetModuleFileNameA writes "?" there); nothing then. On Linux
// ExecutablePath().
std::optional<std::string> AnsiExecutablePath();

// The path under which the executable is registered as a service, stored as
// 8-bit text: AnsiExecutablePath(), or else (Windows) the file's short 8.3
// path where the volume has one the ANSI code page can write. Raises EOSError
// ERROR_NO_UNICODE_TRANSLATION (1113) when neither names the file, so that
// nothing is registered under a path that names no file.
std::string RegistrationExecutablePath();

}  // namespace Platform

// The part of `path` after its last "/", "\" or ":" (all of it when it has
// none).
std::string ExtractFileName(const std::string& path);

// ExtractFileName(ExecutablePath()): the application logger's source name.
std::string ExecutableFileName();
