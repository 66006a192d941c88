// The control side of WinSvc.h: handles to the manager and to services,
// registration and deletion in the service database (the registry alone) and
// start, control and query through the running manager.
//
// Each call is its own error boundary (Platform::ResultOfCall): what fails in
// it sets the last error to its code and the call fails, never throws; a
// failure without a code of its own gives ERROR_CANTWRITE in the calls that
// change the service database and ERROR_READ_FAULT in the others, as the
// registry's calls do.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/registry/MultiString.h"
#include "platform/registry/RegKey.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/ErrorBoundary.h"
#include "platform/runtime/HandleTable.h"
#include "platform/runtime/NeverDestroyed.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/scm/ScmClient.h"
#include "platform/scm/ServiceDatabase.h"
#include "platform/scm/WinSvc.h"

// What an open handle stands for. Access is settled when the handle is opened, and the calls that
// need a right test it here instead of checking the caller again. Name stays empty for a manager
// handle.
struct TScHandle {
  enum class TKind { Manager, Service };
  TKind Kind;
  DWORD Access;
  std::string Name;  // a service's stored name
};

namespace {

constexpr BOOL Succeeded = 1;
constexpr BOOL Failed = 0;

// Rights that both kinds of handle can hold; the two mappings below let them through beside the
// kind's own.
constexpr DWORD StandardRights = SC_DELETE | SC_READ_CONTROL | SC_WRITE_DAC | SC_WRITE_OWNER;
// The rights that change the database: only an administrator gets them.
constexpr DWORD ManagerWriteRights = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG |
                                     SC_DELETE | SC_WRITE_DAC | SC_WRITE_OWNER;
// Starting, stopping and pausing are not among these, so a handle for them alone opens without the
// administrator check.
constexpr DWORD ServiceWriteRights = SERVICE_CHANGE_CONFIG | SC_DELETE | SC_WRITE_DAC | SC_WRITE_OWNER;

constexpr auto StartTimeout = std::chrono::seconds(60);
constexpr auto ControlTimeout = std::chrono::seconds(60);
constexpr auto QueryTimeout = std::chrono::seconds(10);

// The open manager and service handles. Lives until the process ends, so that
// handles closed late in the program's exit still find it.
Platform::THandleTable<SC_HANDLE, TScHandle>& Handles() {
  static Platform::TNeverDestroyed<Platform::THandleTable<SC_HANDLE, TScHandle>> table;
  return table.Get();
}

// Widens the generic bits into specific rights, then masks away the generic bits and whatever else
// is unknown. The result is what the administrator check sees, so GENERIC_EXECUTE needs an
// administrator here: it brings SC_MANAGER_LOCK, one of the write rights.
DWORD MapManagerAccess(DWORD access) {
  if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
  if (access & GENERIC_READ) access |= SC_READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  if (access & GENERIC_WRITE) access |= SC_READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) access |= SC_READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  // Every manager handle may connect.
  return (access & (SC_MANAGER_ALL_ACCESS | StandardRights)) | SC_MANAGER_CONNECT;
}

// Works as MapManagerAccess does but adds no right of its own accord: a request for 0 gives a
// handle that the calls below refuse, save for closing it. GENERIC_WRITE brings
// SERVICE_CHANGE_CONFIG and with it the administrator check.
DWORD MapServiceAccess(DWORD access) {
  if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
  if (access & GENERIC_READ)
    access |= SC_READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
              SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) access |= SC_READ_CONTROL | SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE)
    access |= SC_READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  return access & (SERVICE_ALL_ACCESS | StandardRights);
}

bool CanWrite(const std::filesystem::path& path, int mode) {
  // AT_EACCESS tests the effective user and group, which are the ones file writes are judged by; a
  // plain access check would use the real ones.
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Whoever may write the registry store is an administrator: the store itself
// when it exists, else the folder it would be created in.
bool IsAdministrator() {
  const auto root = Platform::RootPath();
  const auto store = root / "registry.db";
  std::error_code ec;
  if (std::filesystem::exists(store, ec)) return CanWrite(store, R_OK | W_OK) && CanWrite(root, W_OK | X_OK);
  auto folder = root;
  // Climbs to the nearest folder that exists, since that is where the missing ones would have to
  // be made. With a root of /a/b/c of which only /a exists, /a is tested.
  while (!std::filesystem::exists(folder, ec)) {
    // The top folder is its own parent and a relative path may run out of parents; without this
    // test the loop would not end in those cases.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return false;
    folder = folder.parent_path();
  }
  return CanWrite(folder, W_OK | X_OK);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return Failed;
}

SC_HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// What an open handle of `kind` stands for; false for a closed or unknown
// handle and for one of the other kind.
bool GetHandle(SC_HANDLE handle, TScHandle::TKind kind, TScHandle& data) {
  auto found = Handles().Find(handle);
  if (!found || found->Kind != kind) return false;
  data = std::move(*found);
  return true;
}

// Asks the manager; maps what cannot be asked to `noManagerError`.
DWORD AskManager(const Scm::TMessageWriter& request, Scm::TReply& reply, std::chrono::milliseconds timeout,
                 DWORD noManagerError) {
  // Ok says only that the manager answered, so its own verdict in reply.Error is passed on.
  // Callers choose the code for a missing manager, because it means different things to a start
  // and to a query.
  switch (Scm::CallManager(request, reply, timeout)) {
    case Scm::TCallResult::Ok: return reply.Error;
    case Scm::TCallResult::NoManager: return noManagerError;
    case Scm::TCallResult::AccessDenied: return ERROR_ACCESS_DENIED;
    case Scm::TCallResult::Timeout:
    case Scm::TCallResult::Broken: return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  // The cases above all return; this serves a value outside the enumeration.
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// The service's status from the manager; a stopped status when no manager runs.
DWORD CurrentState(const std::string& name, DWORD& state) {
  Scm::TReply reply;
  Scm::TMessageWriter request(Scm::TMessageType::QueryRequest);
  request.Add(name);
  switch (Scm::CallManager(request, reply, QueryTimeout)) {
    case Scm::TCallResult::Ok:
      if (reply.Error != 0) return reply.Error;
      state = reply.Status.dwCurrentState;
      return 0;
    case Scm::TCallResult::NoManager: state = SERVICE_STOPPED; return 0;
    case Scm::TCallResult::AccessDenied: return ERROR_ACCESS_DENIED;
    default: return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
}

// The settings CreateServiceA and ChangeServiceConfigA take.
bool ValidSettings(DWORD serviceType, DWORD startType, DWORD errorControl) {
  // The interactive flag is set aside, so it may go with either kind of process. What remains must
  // be exactly one kind: own and shared process together match neither and are refused.
  DWORD baseType = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
  if (baseType != SERVICE_WIN32_OWN_PROCESS && baseType != SERVICE_WIN32_SHARE_PROCESS) return false;
  // The range runs from automatic through demand start to disabled, which leaves out the boot and
  // system starts that belong to drivers.
  if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return false;
  return errorControl <= SERVICE_ERROR_CRITICAL;
}

}  // namespace

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess) {
  return Platform::ResultOfCall(SC_HANDLE{}, ERROR_READ_FAULT, [&]() -> SC_HANDLE {
    // Only the local machine is served: null or an empty name stands for it, and other names are
    // refused without being compared with the host's.
    if (machineName != nullptr && *machineName != '\0') return FailHandle(ERROR_INVALID_PARAMETER);
    if (databaseName != nullptr && *databaseName != '\0' &&
        !Platform::EqualsIgnoringCase(databaseName, "ServicesActive"))
      return FailHandle(ERROR_INVALID_PARAMETER);
    DWORD access = MapManagerAccess(desiredAccess);
    // The mapped rights are tested, not the requested ones, so that generic bits are judged by
    // what they bring.
    if ((access & ManagerWriteRights) != 0 && !IsAdministrator()) return FailHandle(ERROR_ACCESS_DENIED);
    return Handles().Add({TScHandle::TKind::Manager, access, {}});
  });
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, const char* serviceName, const char* displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* /*password: no accounts are switched*/) {
  return Platform::ResultOfCall(SC_HANDLE{}, ERROR_CANTWRITE, [&]() -> SC_HANDLE {
    TScHandle data;
    if (!GetHandle(manager, TScHandle::TKind::Manager, data)) return FailHandle(ERROR_INVALID_HANDLE);
    // A handle with this right was opened by a caller that passed the administrator check, which
    // is why creating does not repeat it here.
    if ((data.Access & SC_MANAGER_CREATE_SERVICE) == 0) return FailHandle(ERROR_ACCESS_DENIED);
    if (serviceName == nullptr || !Scm::TServiceDatabase::ValidName(serviceName))
      return FailHandle(ERROR_INVALID_PARAMETER);
    if (binaryPathName == nullptr || *binaryPathName == '\0') return FailHandle(ERROR_INVALID_PARAMETER);
    if (!ValidSettings(serviceType, startType, errorControl)) return FailHandle(ERROR_INVALID_PARAMETER);
    DWORD access = MapServiceAccess(desiredAccess);
    // Concerns the rights asked for on the new service's handle. It comes before the database is
    // touched, so a refusal leaves no service behind.
    if ((access & ServiceWriteRights) != 0 && !IsAdministrator()) return FailHandle(ERROR_ACCESS_DENIED);

    Scm::TServiceConfig config;
    config.Name = serviceName;
    config.Type = serviceType;
    config.Start = startType;
    config.ErrorControl = errorControl;
    config.ImagePath = binaryPathName;
    // The display name falls back to the service's name and the account to LocalSystem; null and
    // an empty string count alike for both.
    config.DisplayName = displayName != nullptr && *displayName != '\0' ? displayName : serviceName;
    config.ObjectName = serviceStartName != nullptr && *serviceStartName != '\0' ? serviceStartName : "LocalSystem";
    config.Group = loadOrderGroup != nullptr ? loadOrderGroup : "";
    config.Tag = tagId != nullptr ? *tagId : 0;
    config.Dependencies = Registry::SplitMultiString(dependencies);
    DWORD result = Scm::TServiceDatabase::Create(config);
    if (result != ERROR_SUCCESS) return FailHandle(result);
    // The handle is made only after the database has accepted the service, so a failed creation
    // leaves no entry in the table.
    return Handles().Add({TScHandle::TKind::Service, access, config.Name});
  });
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, const char* serviceName, DWORD desiredAccess) {
  return Platform::ResultOfCall(SC_HANDLE{}, ERROR_READ_FAULT, [&]() -> SC_HANDLE {
    TScHandle data;
    if (!GetHandle(manager, TScHandle::TKind::Manager, data)) return FailHandle(ERROR_INVALID_HANDLE);
    if (serviceName == nullptr) return FailHandle(ERROR_INVALID_PARAMETER);
    // Creation refuses such a name, so a lookup answers as it would for a service that is not
    // there.
    if (!Scm::TServiceDatabase::ValidName(serviceName)) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
    DWORD access = MapServiceAccess(desiredAccess);
    // The rights are judged before the lookup: a caller who may not have them gets
    // ERROR_ACCESS_DENIED whether or not the service exists.
    if ((access & ServiceWriteRights) != 0 && !IsAdministrator()) return FailHandle(ERROR_ACCESS_DENIED);
    std::string storedName;
    DWORD result = Scm::TServiceDatabase::Find(serviceName, storedName);
    if (result != ERROR_SUCCESS) return FailHandle(result);
    // The handle keeps the name as the database gave it back, not as the caller spelled it, so
    // later requests to the manager and the database use the stored spelling.
    return Handles().Add({TScHandle::TKind::Service, access, storedName});
  });
}

BOOL ChangeServiceConfigA(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                          const char* dependencies, const char* serviceStartName, const char* /*password*/,
                          const char* displayName) {
  return Platform::ResultOfCall(Failed, ERROR_CANTWRITE, [&]() -> BOOL {
    TScHandle data;
    if (!GetHandle(service, TScHandle::TKind::Service, data)) return Fail(ERROR_INVALID_HANDLE);
    if ((data.Access & SERVICE_CHANGE_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
    Scm::TServiceConfig config;
    // The stored record is the starting point and the arguments are laid over it, so a setting the
    // caller leaves alone is passed back with its old value. All of it happens on a local copy
    // until Change.
    DWORD result = Scm::TServiceDatabase::Read(data.Name, config);
    if (result != ERROR_SUCCESS) return Fail(result);
    // Only what is changed is checked, so that one setting can be mended at a time.
    const bool changeType = serviceType != SERVICE_NO_CHANGE, changeStart = startType != SERVICE_NO_CHANGE,
               changeErrorControl = errorControl != SERVICE_NO_CHANGE;
    // A setting that stays is replaced by a value that passes. Changing only the start type to
    // disabled is checked as own process, disabled, normal, whatever the stored type is.
    if (!ValidSettings(changeType ? serviceType : SERVICE_WIN32_OWN_PROCESS,
                       changeStart ? startType : SERVICE_DEMAND_START,
                       changeErrorControl ? errorControl : SERVICE_ERROR_NORMAL))
      return Fail(ERROR_INVALID_PARAMETER);
    if (changeType) config.Type = serviceType;
    if (changeStart) config.Start = startType;
    if (changeErrorControl) config.ErrorControl = errorControl;
    // For the texts, null means no change. An empty string is refused for the path, clears the
    // group, and brings back the default for the account and the display name.
    if (binaryPathName != nullptr) {
      if (*binaryPathName == '\0') return Fail(ERROR_INVALID_PARAMETER);
      config.ImagePath = binaryPathName;
    }
    if (loadOrderGroup != nullptr) config.Group = loadOrderGroup;
    if (dependencies != nullptr) config.Dependencies = Registry::SplitMultiString(dependencies);
    if (serviceStartName != nullptr) config.ObjectName = *serviceStartName != '\0' ? serviceStartName : "LocalSystem";
    if (displayName != nullptr) config.DisplayName = *displayName != '\0' ? displayName : config.Name;
    result = Scm::TServiceDatabase::Change(config);
    if (result != ERROR_SUCCESS) return Fail(result);
    // The tag only goes out in this call; it is written once the change has been stored, so a
    // failed call leaves the caller's variable alone.
    if (tagId != nullptr) *tagId = config.Tag;
    return Succeeded;
  });
}

BOOL DeleteService(SC_HANDLE service) {
  return Platform::ResultOfCall(Failed, ERROR_CANTWRITE, [&]() -> BOOL {
    TScHandle data;
    if (!GetHandle(service, TScHandle::TKind::Service, data)) return Fail(ERROR_INVALID_HANDLE);
    if ((data.Access & SC_DELETE) == 0) return Fail(ERROR_ACCESS_DENIED);
    Scm::TServiceConfig config;
    DWORD result = Scm::TServiceDatabase::Read(data.Name, config);
    if (result != ERROR_SUCCESS) return Fail(result);
    // An earlier deletion is still waiting for the service to stop, so a second one is refused.
    if (config.MarkedForDeletion) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    DWORD state = SERVICE_STOPPED;
    // When the state cannot be learned the call ends before anything is changed. Without a manager
    // the state is stopped, and the key is removed directly below.
    result = CurrentState(data.Name, state);
    if (result != ERROR_SUCCESS) return Fail(result);
    if (state != SERVICE_STOPPED) {
      // The manager deletes the key once the service has stopped. Should it
      // have stopped between the question and the mark, nobody else would.
      result = Scm::TServiceDatabase::MarkForDeletion(data.Name);
      if (result != ERROR_SUCCESS) return Fail(result);
      // Asks again now that the mark is set. If the service still runs, or its state cannot be
      // learned, the mark stands and the manager is left to finish. If it was running at the first
      // question and has stopped since, control falls through to Remove.
      if (CurrentState(data.Name, state) != ERROR_SUCCESS || state != SERVICE_STOPPED) return Succeeded;
    }
    result = Scm::TServiceDatabase::Remove(data.Name);
    // The manager may have removed it a moment ago.
    if (result != ERROR_SUCCESS && result != ERROR_SERVICE_DOES_NOT_EXIST) return Fail(result);
    return Succeeded;
  });
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    // Closes either kind of handle and needs no right. A handle that is no longer in the table,
    // such as one already closed, gives ERROR_INVALID_HANDLE.
    if (!Handles().Remove(handle)) return Fail(ERROR_INVALID_HANDLE);
    return Succeeded;
  });
}

BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, const char** args) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    TScHandle data;
    if (!GetHandle(service, TScHandle::TKind::Service, data)) return Fail(ERROR_INVALID_HANDLE);
    if ((data.Access & SERVICE_START) == 0) return Fail(ERROR_ACCESS_DENIED);
    // A null array is fine as long as the count is 0.
    if (numArgs > 0 && args == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Scm::TMessageWriter request(Scm::TMessageType::StartRequest);
    // The count goes before the arguments, which is the layout that the reader's list getter takes
    // apart.
    request.Add(data.Name).Add(numArgs);
    for (DWORD i = 0; i < numArgs; ++i) {
      // A null among the arguments refuses the whole call; nothing has been sent at this point.
      if (args[i] == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      request.Add(std::string(args[i]));
    }
    // Size() leaves out the 4-byte frame length, as the receiver's cap does, so 65536 bytes pass
    // and 65537 do not. A service "a" with the one argument "xy" takes 19: type 4, name 4+1, count
    // 4, argument 4+2.
    if (request.Size() > Scm::MaxMessageSize) return Fail(ERROR_INVALID_PARAMETER);
    Scm::TReply reply;
    // A start needs a manager to carry it out, so its absence is reported like a request that went
    // unanswered.
    DWORD result = AskManager(request, reply, StartTimeout, ERROR_SERVICE_REQUEST_TIMEOUT);
    if (result != ERROR_SUCCESS) return Fail(result);
    return Succeeded;
  });
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    TScHandle data;
    if (!GetHandle(service, TScHandle::TKind::Service, data)) return Fail(ERROR_INVALID_HANDLE);
    // Tested before the request is sent, so no control is carried out whose resulting status could
    // not be handed back.
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DWORD needed = 0;
    // Picks the right that the control needs. The codes with a case of their own share rights only
    // for pause and continue; the caller's own codes are 128 to 255, so 127 and 256 are refused.
    switch (control) {
      case SERVICE_CONTROL_STOP: needed = SERVICE_STOP; break;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE: needed = SERVICE_PAUSE_CONTINUE; break;
      case SERVICE_CONTROL_INTERROGATE: needed = SERVICE_INTERROGATE; break;
      default:
        // Shutdown is the manager's own request, never a caller's.
        if (control < 128 || control > 255) return Fail(ERROR_INVALID_PARAMETER);
        needed = SERVICE_USER_DEFINED_CONTROL;
    }
    if ((data.Access & needed) == 0) return Fail(ERROR_ACCESS_DENIED);
    Scm::TMessageWriter request(Scm::TMessageType::ControlRequest);
    request.Add(data.Name).Add(control);
    Scm::TReply reply;
    // Without a manager no service can be running, hence ERROR_SERVICE_NOT_ACTIVE and not a
    // timeout.
    DWORD result = AskManager(request, reply, ControlTimeout, ERROR_SERVICE_NOT_ACTIVE);
    // The caller's status is written only after this test, so a refused control leaves it as it
    // was.
    if (result != ERROR_SUCCESS) return Fail(result);
    *status = reply.Status;
    return Succeeded;
  });
}

namespace {

// Shared by the status and history calls, which differ only in the type sent; it fits requests
// whose payload is a name and nothing more. It returns the error without setting it, so its
// callers pass it to Fail. A missing manager is an error here, whereas CurrentState reports a
// stopped service.
DWORD QueryManager(SC_HANDLE service, Scm::TMessageType type, Scm::TReply& reply) {
  TScHandle data;
  if (!GetHandle(service, TScHandle::TKind::Service, data)) return ERROR_INVALID_HANDLE;
  if ((data.Access & SERVICE_QUERY_STATUS) == 0) return ERROR_ACCESS_DENIED;
  Scm::TMessageWriter request(type);
  request.Add(data.Name);
  return AskManager(request, reply, QueryTimeout, ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Scm::TReply reply;
    DWORD result = QueryManager(service, Scm::TMessageType::QueryRequest, reply);
    if (result != ERROR_SUCCESS) return Fail(result);
    *status = reply.Status;
    return Succeeded;
  });
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufferSize,
                          DWORD* bytesNeeded) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    if (infoLevel != SC_STATUS_PROCESS_INFO || bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size has been stored by now, so a first call with a null buffer learns it, at the
    // price of this error and without a request to the manager.
    if (buffer == nullptr || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    Scm::TReply reply;
    DWORD result = QueryManager(service, Scm::TMessageType::QueryRequest, reply);
    if (result != ERROR_SUCCESS) return Fail(result);
    SERVICE_STATUS_PROCESS record;
    record.dwServiceType = reply.Status.dwServiceType;
    record.dwCurrentState = reply.Status.dwCurrentState;
    record.dwControlsAccepted = reply.Status.dwControlsAccepted;
    record.dwWin32ExitCode = reply.Status.dwWin32ExitCode;
    record.dwServiceSpecificExitCode = reply.Status.dwServiceSpecificExitCode;
    record.dwCheckPoint = reply.Status.dwCheckPoint;
    record.dwWaitHint = reply.Status.dwWaitHint;
    record.dwProcessId = reply.ProcessId;
    // The record is built apart and copied as bytes, because a BYTE buffer need not be aligned for
    // a structure of DWORDs.
    std::memcpy(buffer, &record, sizeof record);
    return Succeeded;
  });
}

BOOL QueryServiceStatusHistory(SC_HANDLE service, std::vector<SERVICE_STATUS>& history) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    Scm::TReply reply;
    DWORD result = QueryManager(service, Scm::TMessageType::HistoryRequest, reply);
    if (result != ERROR_SUCCESS) return Fail(result);
    // The caller's list is replaced only on success; after a failure it still holds what it held
    // before.
    history = std::move(reply.History);
    return Succeeded;
  });
}

BOOL QueryServiceStatusHistory(SC_HANDLE service, std::vector<SERVICE_STATUS_REPORT>& history) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    Scm::TReply reply;
    DWORD result = QueryManager(service, Scm::TMessageType::HistoryRequest, reply);
    if (result != ERROR_SUCCESS) return Fail(result);
    history.clear();
    // Reports and times are paired by index. A manager that sends no times leaves HistoryTimesMs
    // empty, and each report then gets the time 0.
    for (std::size_t i = 0; i < reply.History.size(); ++i)
      history.push_back({reply.History[i], i < reply.HistoryTimesMs.size() ? reply.HistoryTimesMs[i] : 0});
    return Succeeded;
  });
}

BOOL EnumServicesStatusA(SC_HANDLE manager, DWORD serviceType, DWORD serviceState, ENUM_SERVICE_STATUSA* services,
                         DWORD bufferSize, DWORD* bytesNeeded, DWORD* servicesReturned, DWORD* resumeHandle) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    TScHandle data;
    if (!GetHandle(manager, TScHandle::TKind::Manager, data)) return Fail(ERROR_INVALID_HANDLE);
    if ((data.Access & SC_MANAGER_ENUMERATE_SERVICE) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (bytesNeeded == nullptr || servicesReturned == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The type must name at least one kind of Win32 service and, apart from the interactive flag,
    // nothing else; the state must be active, inactive or both. An empty selection is an error,
    // not an empty listing.
    if ((serviceType & SERVICE_WIN32) == 0 || (serviceType & ~(SERVICE_WIN32 | SERVICE_INTERACTIVE_PROCESS)) != 0 ||
        serviceState == 0 || (serviceState & ~SERVICE_STATE_ALL) != 0)
      return Fail(ERROR_INVALID_PARAMETER);
    *bytesNeeded = 0;
    *servicesReturned = 0;

    // The services' key, held open for the whole listing, keeps the
    // registry's store open from one service's read to the next (it closes
    // once no key is open), rather than opened afresh every few services.
    Registry::TRegKey held;
    // The result is not tested, because the open key only saves time: List below reports its own
    // failure.
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, Scm::ServicesKeyPath, 0, KEY_READ, held.Out());
    std::vector<std::string> names;
    DWORD result = Scm::TServiceDatabase::List(names);
    if (result != ERROR_SUCCESS) return Fail(result);
    // The resume index counts into this order, so a listing continued by a later call depends on
    // the names being sorted the same way again.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return Platform::LowerAscii(a) < Platform::LowerAscii(b);
    });
    struct TListed {
      std::string Name;
      std::string DisplayName;
      SERVICE_STATUS Status;
    };
    // The services of the wanted type, then their states, asked over one
    // connection with a few requests ahead of the replies.
    std::vector<Scm::TServiceConfig> configs;
    // An index into the sorted names, not into the filtered results. One at or past the end gives
    // an empty listing, which succeeds.
    const DWORD first = resumeHandle != nullptr ? *resumeHandle : 0;
    for (std::size_t i = first; i < names.size(); ++i) {
      Scm::TServiceConfig config;
      // A service deleted since the list was taken is left out.
      if (Scm::TServiceDatabase::Read(names[i], config) != ERROR_SUCCESS) continue;
      // SERVICE_WIN32 in the mask keeps the interactive flag from making a match by itself, so one
      // kind of process must be both wanted and stored.
      if ((config.Type & serviceType & SERVICE_WIN32) == 0) continue;
      configs.push_back(std::move(config));
    }
    std::vector<Scm::TMessageWriter> requests;
    requests.reserve(configs.size());
    // One request for each entry of `configs`, in the same order, so that replies can be matched
    // to services by index further down.
    for (const auto& config : configs) {
      requests.emplace_back(Scm::TMessageType::QueryRequest);
      requests.back().Add(config.Name);
    }
    std::vector<Scm::TReply> replies;
    Scm::TManagerSession session;
    const Scm::TCallResult asked = session.CallEach(requests, replies, QueryTimeout);
    // The replies are looked at before the outcome of the session, since those read before a
    // failure may hold the manager's own refusal, which says more than a timeout. One refused
    // service fails the whole listing.
    for (const auto& reply : replies)
      if (reply.Error != 0) return Fail(reply.Error);
    switch (asked) {
      case Scm::TCallResult::Ok:
      case Scm::TCallResult::NoManager: break;  // without a manager, every service is stopped
      case Scm::TCallResult::AccessDenied: return Fail(ERROR_ACCESS_DENIED);
      default: return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    std::vector<TListed> listed;
    for (std::size_t i = 0; i < configs.size(); ++i) {
      SERVICE_STATUS status;
      // Ok means one reply for each config, so the index holds. Otherwise only NoManager gets this
      // far, and the replies are left unread: a stopped status is made up from the stored type.
      if (asked == Scm::TCallResult::Ok) {
        status = replies[i].Status;
      } else {
        status = SERVICE_STATUS{};
        status.dwServiceType = configs[i].Type;
        status.dwCurrentState = SERVICE_STOPPED;
      }
      // Whatever is not stopped counts as active, services still starting or stopping included.
      const DWORD wanted = status.dwCurrentState == SERVICE_STOPPED ? SERVICE_INACTIVE : SERVICE_ACTIVE;
      if ((serviceState & wanted) == 0) continue;
      listed.push_back({configs[i].Name, configs[i].DisplayName, status});
    }

    // Records first, then the names of the records that fit.
    std::size_t fit = 0, used = 0;
    // Stops at the first service that does not fit, even if a later and shorter one would, so that
    // what is returned is an unbroken run and one index can say where to go on. The 2 is for the
    // NULs of both names: "a" shown as "Abc" takes a record and 6 bytes.
    for (; fit < listed.size(); ++fit) {
      std::size_t size = sizeof(ENUM_SERVICE_STATUSA) + listed[fit].Name.size() + listed[fit].DisplayName.size() + 2;
      if (services == nullptr || used + size > bufferSize) break;
      used += size;
    }
    if (fit > 0) {
      // The texts begin right after the last record that fits. The loop above has counted records
      // and texts together, so the copies end within bufferSize.
      char* next = reinterpret_cast<char*>(services) + fit * sizeof(ENUM_SERVICE_STATUSA);
      auto place = [&next](const std::string& text) {
        char* at = next;
        // The extra byte copies the terminating NUL, as counted above.
        std::memcpy(at, text.c_str(), text.size() + 1);
        next += text.size() + 1;
        return at;
      };
      for (std::size_t i = 0; i < fit; ++i) {
        services[i].lpServiceName = place(listed[i].Name);
        services[i].lpDisplayName = place(listed[i].DisplayName);
        services[i].ServiceStatus = listed[i].Status;
      }
    }
    *servicesReturned = static_cast<DWORD>(fit);
    // Also reached when nothing matched: the call then succeeds with no records. Setting the
    // resume index to 0 makes a further call start from the beginning.
    if (fit == listed.size()) {
      if (resumeHandle != nullptr) *resumeHandle = 0;
      return Succeeded;
    }
    // Counts only the services left out, which is what a call resumed from here needs, not the
    // size of the whole listing.
    std::size_t rest = 0;
    for (std::size_t i = fit; i < listed.size(); ++i)
      rest += sizeof(ENUM_SERVICE_STATUSA) + listed[i].Name.size() + listed[i].DisplayName.size() + 2;
    *bytesNeeded = static_cast<DWORD>(rest);
    // Where the listing goes on: the index, in the sorted names, of the first service left out.
    if (resumeHandle != nullptr) {
      // The index has to be searched for, because filtering shifts positions. With names A, B, C,
      // D, where B was filtered out and only A fits, the first one left out is C: index 1 in
      // `listed` but 2 in `names`. As `listed` is not empty here, `first` lies within the names.
      const auto at = std::find(names.begin() + first, names.end(), listed[fit].Name);
      *resumeHandle = static_cast<DWORD>(at - names.begin());
    }
    // The call fails although the records counted in *servicesReturned are filled in and usable.
    return Fail(ERROR_MORE_DATA);
  });
}

BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufferSize, DWORD* bytesNeeded) {
  return Platform::ResultOfCall(Failed, ERROR_READ_FAULT, [&]() -> BOOL {
    TScHandle data;
    if (!GetHandle(service, TScHandle::TKind::Service, data)) return Fail(ERROR_INVALID_HANDLE);
    if ((data.Access & SERVICE_QUERY_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    Scm::TServiceConfig stored;
    // The settings come from the database alone, so this works without a running manager.
    DWORD result = Scm::TServiceDatabase::Read(data.Name, stored);
    if (result != ERROR_SUCCESS) return Fail(result);

    // An empty list is an empty item and the NUL that ends the list.
    std::string dependencies = Registry::JoinMultiString(stored.Dependencies);
    if (stored.Dependencies.empty()) dependencies += '\0';
    const std::string* texts[] = {&stored.ImagePath, &stored.Group, &stored.ObjectName, &stored.DisplayName};
    // The joined dependencies already contain their NULs, so only the four texts get one added
    // each. The order of `texts` does not matter, since it serves only for the sum.
    std::size_t needed = sizeof(QUERY_SERVICE_CONFIGA) + dependencies.size();
    for (const std::string* text : texts) needed += text->size() + 1;
    *bytesNeeded = static_cast<DWORD>(needed);
    // The size has been reported by now, and nothing is written to a buffer that cannot hold all
    // of it.
    if (config == nullptr || bufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);

    // The texts are packed behind the record in the caller's buffer, and the record's pointers
    // lead there, so they are good only as long as that buffer is.
    char* next = reinterpret_cast<char*>(config) + sizeof(QUERY_SERVICE_CONFIGA);
    auto place = [&next](const std::string& text) {
      char* at = next;
      std::memcpy(at, text.data(), text.size());
      at[text.size()] = '\0';
      next += text.size() + 1;
      return at;
    };
    config->dwServiceType = stored.Type;
    config->dwStartType = stored.Start;
    config->dwErrorControl = stored.ErrorControl;
    config->dwTagId = stored.Tag;
    config->lpBinaryPathName = place(stored.ImagePath);
    config->lpLoadOrderGroup = place(stored.Group);
    config->lpServiceStartName = place(stored.ObjectName);
    config->lpDisplayName = place(stored.DisplayName);
    config->lpDependencies = next;
    // Copied by length and without `place`, because the list has NULs inside it and brings its own
    // ending; it takes up the last of the bytes counted in `needed`.
    std::memcpy(next, dependencies.data(), dependencies.size());
    return Succeeded;
  });
}
