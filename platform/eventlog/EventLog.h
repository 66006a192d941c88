#pragma once
// The Application event log's Windows-style writing calls, over the store
// `eventlog.db` in the platform root. An entry is stored during ReportEventA;
// nothing is buffered. A store that cannot be written loses the entry without
// failing or blocking the caller for long. Safe from any thread and process.

#include "platform/runtime/WinTypes.h"

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// A handle for writing entries under `sourceName`; nullptr on failure. `server`
// must be null (the local computer).
HANDLE RegisterEventSourceA(const char* server, const char* sourceName);

// Appends one entry: each string is taken up to its first zero byte.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid,
                  WORD numStrings, DWORD dataSize, const char** strings, void* rawData);

BOOL DeregisterEventSource(HANDLE eventLog);
