// The system's message texts on Windows: its own message table, in the
// system's default language. The thread's last error is Windows' own.
#include "platform/runtime/SysUtils.h"

std::string SystemMessageText(DWORD code) {
  char* buffer = nullptr;
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}
