#pragma once
// The service control manager's Windows-style calls (advapi32). The service
// side (the dispatcher, the control-handler registration and status reports)
// talks to the running manager `vexnor-scm` over its socket in the platform
// root; the control side (open, create, delete) works on the service database
// in the registry and needs the manager only for start, control and query.
// Failing calls return FALSE / nullptr and set the thread's last error
// (GetLastError) to the Windows error code.

// On Windows these are advapi32's own calls.
#ifdef _WIN32
#include "platform/win/WinHeaders.h"
#else

#include <cstdint>
#include <vector>

#include "platform/runtime/WinTypes.h"

struct TScHandle;
using SC_HANDLE = TScHandle*;
struct TServiceStatusHandle;
using SERVICE_STATUS_HANDLE = TServiceStatusHandle*;

// Service types (the driver types for the module types that are no Win32
// service).
inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x00000002;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
inline constexpr DWORD SERVICE_WIN32 = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x00000100;

// Start types.
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;

// ChangeServiceConfigA: this setting stays as it is.
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

// Error control.
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// States.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// The states EnumServicesStatusA lists: not stopped, stopped, or both.
inline constexpr DWORD SERVICE_ACTIVE = 0x1;
inline constexpr DWORD SERVICE_INACTIVE = 0x2;
inline constexpr DWORD SERVICE_STATE_ALL = 0x3;

// Control codes.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Controls accepted.
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SC_DELETE = 0x00010000;        // Windows' DELETE
inline constexpr DWORD SC_READ_CONTROL = 0x00020000;  // Windows' READ_CONTROL
inline constexpr DWORD SC_WRITE_DAC = 0x00040000;     // Windows' WRITE_DAC
inline constexpr DWORD SC_WRITE_OWNER = 0x00080000;   // Windows' WRITE_OWNER
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_READ = 0x80000000;

// The manager's answer when the started program's start table does not hold
// the service.
inline constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;
// The image path names a file that is not a program.
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// The service's fixed configuration, as QueryServiceConfigA hands it back: the
// record is followed in the caller's buffer by the strings it points to.
struct QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType = 0;
  DWORD dwStartType = 0;
  DWORD dwErrorControl = 0;
  char* lpBinaryPathName = nullptr;
  char* lpLoadOrderGroup = nullptr;
  DWORD dwTagId = 0;
  char* lpDependencies = nullptr;  // NUL-separated, ending in two NULs
  char* lpServiceStartName = nullptr;
  char* lpDisplayName = nullptr;
};

// SERVICE_STATUS with the service's process (0 while it is stopped).
struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
  DWORD dwProcessId = 0;
  DWORD dwServiceFlags = 0;
};

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

// One service of EnumServicesStatusA; the names follow the records in the
// caller's buffer.
struct ENUM_SERVICE_STATUSA {
  char* lpServiceName = nullptr;
  char* lpDisplayName = nullptr;
  SERVICE_STATUS ServiceStatus;
};

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  const char* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// Service side. The dispatcher blocks until every service of the table has
// reported stopped; it fails at once with 1063 when the process was not
// started by the manager. Control requests reach the registered handler on
// the dispatcher's thread; the service's main function runs on a thread of
// its own.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status);

// Control side. Handles are checked: an unknown or closed handle, or one of
// the wrong kind, gives ERROR_INVALID_HANDLE; a right the handle was not
// opened with gives ERROR_ACCESS_DENIED. Rights that change the database
// (SC_MANAGER_CREATE_SERVICE, SC_DELETE, SERVICE_CHANGE_CONFIG, ...) are only
// granted to whoever may write registry.db (ERROR_ACCESS_DENIED otherwise).
// Create, open, delete and QueryServiceConfigA work on the registry alone;
// DeleteService deletes a stopped service's key at once and marks a running
// one (DeleteFlag = 1) for the manager to delete when it stops. Start,
// control and the status queries need the running manager: without it
// StartServiceA fails with ERROR_SERVICE_REQUEST_TIMEOUT, the others with
// ERROR_SERVICE_NOT_ACTIVE. ControlService takes stop, pause, continue,
// interrogate and the custom codes 128-255 (shutdown is the manager's own
// request) and hands back the status after the service's handler returned.
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess);
SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);
SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess);
// Changes a registration with CreateServiceA's checks: SERVICE_NO_CHANGE or a
// null text keeps a setting; an empty display name becomes the service's
// name and an empty account LocalSystem; *tagId (when given) receives the
// service's tag. Needs SERVICE_CHANGE_CONFIG; a service marked for deletion
// gives ERROR_SERVICE_MARKED_FOR_DELETE. A running service keeps what it
// was started with until its next start.
BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                          const char* dependencies, const char* serviceStartName, const char* password,
                          const char* displayName);
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);
BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, const char** args);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// As on Windows: *bytesNeeded receives the size needed; a buffer that is too
// small gives ERROR_INSUFFICIENT_BUFFER.
BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufferSize, DWORD* bytesNeeded);
// SC_STATUS_PROCESS_INFO into a SERVICE_STATUS_PROCESS record.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufferSize,
                          DWORD* bytesNeeded);

// The registered services whose type is in `serviceType` (SERVICE_WIN32 or
// one of its kinds) and whose state is in `serviceState` (SERVICE_ACTIVE,
// SERVICE_INACTIVE or SERVICE_STATE_ALL), by name (case ignored), each with
// its status from the manager; without a running manager every service is
// stopped. Needs SC_MANAGER_ENUMERATE_SERVICE. As on Windows, the listing
// goes on from *resumeHandle (0 for the start); when the buffer holds only
// part of it, the call fills what fits, sets *resumeHandle to what follows
// and *bytesNeeded to the size the rest needs, and fails with ERROR_MORE_DATA.
BOOL EnumServicesStatusA(SC_HANDLE manager, DWORD serviceType, DWORD serviceState, ENUM_SERVICE_STATUSA* services,
                         DWORD bufferSize, DWORD* bytesNeeded, DWORD* servicesReturned, DWORD* resumeHandle);

// Every status report the manager has received from the service since the
// manager started, oldest first (the newest Scm::MaxHistory of them). Needs
// SERVICE_QUERY_STATUS; without a running manager it fails with
// ERROR_SERVICE_NOT_ACTIVE.
BOOL QueryServiceStatusHistory(SC_HANDLE service, std::vector<SERVICE_STATUS>& history);

// A status report with the time the manager received it.
struct SERVICE_STATUS_REPORT {
  SERVICE_STATUS Status;
  std::int64_t ReceivedMs = 0;  // milliseconds since 1970, UTC
};
// The same history with the time of each report.
BOOL QueryServiceStatusHistory(SC_HANDLE service, std::vector<SERVICE_STATUS_REPORT>& history);

#endif  // _WIN32
