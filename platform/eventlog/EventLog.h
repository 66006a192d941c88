#pragma once
// The Application event log's Windows-style writing calls, over the store
// `eventlog.db` in the platform root. An entry is stored during ReportEventA;
// nothing is buffered. A store that cannot be written (no root, not a
// database, disk full, locked by others for more than a second and a half) loses
// the entry without failing or blocking the caller for long: ReportEventA
// then returns FALSE with the last error set, which callers may ignore.
// Safe from any thread and process; the process keeps its connections to the
// store open, so a handle is cheap and one entry costs about one insert.

// On Windows these are advapi32's own calls.
#ifdef _WIN32
#include "platform/win/WinHeaders.h"
#else

#include "platform/runtime/WinTypes.h"

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// A handle for writing entries under `sourceName`; nullptr on failure. `server`
// must be null (the local computer), `sourceName` not null; otherwise
// ERROR_INVALID_PARAMETER. Does not touch the store.
HANDLE RegisterEventSourceA(const char* server, const char* sourceName);

// Appends one entry: each string is taken up to its first zero byte, with no
// length limit. ERROR_INVALID_HANDLE for a null, closed or unknown handle
// (handles are never reused). An entry the store did not take is lost, with
// the code of why as the last error: the failure's own (1920 for an unsafe
// root, 112 for a full disk, 1392 for a damaged store, ...) or
// ERROR_WRITE_FAULT when it carries none. The user SID is not kept; of the raw
// data only its size.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, const char** strings, void* rawData);

// Closes the handle; FALSE (ERROR_INVALID_HANDLE) for a null or closed one.
BOOL DeregisterEventSource(HANDLE eventLog);

#endif  // _WIN32
