#pragma once
// The service database: one registry key per service below
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services, holding Type, Start,
// ErrorControl (REG_DWORD), ImagePath, DisplayName, ObjectName (REG_SZ) and,
// where given, Group (REG_SZ), Tag (REG_DWORD), DependOnService
// (REG_MULTI_SZ); DeleteFlag = 1 marks a service for deletion. Every call
// opens and closes its own keys, so any thread and any process may use it.
// Calls return a Windows error code (ERROR_SUCCESS on success).

#include <string>
#include <vector>

#include "platform/runtime/WinTypes.h"

namespace Scm {

inline constexpr const char* ServicesKeyPath = "SYSTEM\\CurrentControlSet\\Services";

struct TServiceConfig {
  std::string Name;  // as stored
  DWORD Type = 0;
  DWORD Start = 0;
  DWORD ErrorControl = 0;
  std::string ImagePath;
  std::string DisplayName;
  std::string ObjectName;
  std::string Group;
  DWORD Tag = 0;  // 0: no tag
  std::vector<std::string> Dependencies;
  bool MarkedForDeletion = false;
};

class TServiceDatabase {
public:
  // A service name the database takes: 1 to 256 characters, no slash or
  // backslash (a name must never reach another key), no control character.
  static bool ValidName(const std::string& name);

  // The stored spelling of `name` (names compare ignoring case);
  // ERROR_SERVICE_DOES_NOT_EXIST when there is no such service.
  static DWORD Find(const std::string& name, std::string& storedName);
  static DWORD Read(const std::string& name, TServiceConfig& config);
  // The stored names of all services, in the registry's order.
  static DWORD List(std::vector<std::string>& names);

  // Creates the service's key with its values: ERROR_SERVICE_EXISTS when it
  // is there already, ERROR_SERVICE_MARKED_FOR_DELETE when that one is marked
  // for deletion. A failed write leaves no key behind.
  static DWORD Create(const TServiceConfig& config);
  // Rewrites the values of the service `config.Name` names (found ignoring
  // case; the stored name stays): ERROR_SERVICE_DOES_NOT_EXIST when there is
  // none, ERROR_SERVICE_MARKED_FOR_DELETE when it is marked. A failed write
  // puts the values that were there back.
  static DWORD Change(const TServiceConfig& config);
  static DWORD MarkForDeletion(const std::string& name);
  // Deletes the service's key with everything below it.
  static DWORD Remove(const std::string& name);
};

}  // namespace Scm
