// The system's message texts and the thread's last error, for the Linux
// stand-ins, which raise Windows error codes.
#include "platform/runtime/SysUtils.h"

#include <map>

namespace {

// One slot per thread, 0 until that thread first sets it, so a failure on one thread cannot
// overwrite the code another is about to read.
thread_local DWORD LastError = 0;

// Our own wording for the Windows error codes the platform raises.
const std::map<DWORD, const char*>& MessageTable() {
  // Built once, on the first lookup, and only read afterwards, so threads may share it. The map
  // sorts by code, so the order of the entries here does not matter, but a second entry for the
  // same code would be dropped without notice. A text ends in its full stop and carries no line
  // break, as SystemMessageText adds that.
  static const std::map<DWORD, const char*> table = {
      {0, "The operation succeeded."},
      {2, "The file could not be found."},
      {3, "The path could not be found."},
      {5, "Access is denied."},
      {6, "The handle is not valid."},
      {8, "There is not enough memory to complete the operation."},
      {29, "The device could not be written to."},
      {30, "The device could not be read from."},
      {87, "A parameter is not valid."},
      {112, "The disk is full."},
      {122, "The buffer handed to the call is too small."},
      {170, "The service control manager has no free connection; try again later."},
      {234, "More data is available than the buffer holds."},
      {193, "The file is not a program that can be run."},
      {259, "There are no more items."},
      {1010, "The registry key is not valid: keys nest at most 512 levels deep."},
      {1013, "The registry key could not be written."},
      {1018, "The registry key has been marked for deletion and cannot be changed."},
      {1051, "Other running services depend on this service, so it cannot be stopped."},
      {1052, "This control request is not valid for the service."},
      {1053, "The service did not answer the start or control request in time."},
      {1054, "No thread could be created for the service."},
      {1056, "The service is running already."},
      {1057, "The account name is not valid or does not exist."},
      {1058, "The service is disabled, or no device is enabled for it."},
      {1060, "The service does not exist as an installed service."},
      {1061, "The service cannot take control requests at this time."},
      {1062, "The service has not been started."},
      {1063, "The service process could not reach the service control manager."},
      {1064, "The service failed while it handled the control request."},
      {1067, "The process ended unexpectedly."},
      {1072, "The service has been marked for deletion."},
      {1073, "The service exists already."},
      {1083, "The program of the service does not provide the service."},
      {1115, "The system is shutting down."},
      {1306, "The store was made by a newer version of the program and cannot be used."},
      {1392, "The file is damaged or is not a database."},
      {1816, "There is not enough quota to complete the operation."},
      {1920,
       "The file or folder may not be used: another user owns it or may change it, or it is a link or a special file."},
  };
  return table;
}

}  // namespace

// Reading does not clear the slot: the code stays until the next SetLastError on this thread, so
// it tells something only right after a call that reported failure.
DWORD GetLastError() { return LastError; }
void SetLastError(DWORD code) { LastError = code; }

// Gives the raw form, still to be trimmed: code 5 yields "Access is denied." and a line break,
// which SysErrorMessage reduces to "Access is denied".
std::string SystemMessageText(DWORD code) {
  const auto& table = MessageTable();
  auto it = table.find(code);
  // A code without an entry is no failure here: for 4, RaiseLastOSError still throws, its message
  // ending after "Code: 4." and the line break.
  if (it == table.end()) return {};
  return std::string(it->second) + "\r\n";
}
