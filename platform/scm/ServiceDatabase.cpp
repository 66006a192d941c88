/*
 * Stores service configurations as registry values and reads them back, turning a caller's
 * spelling of a name into the stored one first. Reading, changing, marking and removing go through
 * Find, which opens the service's key to prove it exists and then takes the spelling from a
 * process-wide table filled by List. Create and Remove empty that table, so the next Find lists
 * again. The table is the only state kept between calls, and its own mutex guards it.
 */
#include "platform/scm/ServiceDatabase.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/registry/KeyContents.h"
#include "platform/registry/MultiString.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/WinReg.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Mutex.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/WinSvc.h"

namespace Scm {

namespace {

// The stored spellings of the names the last listing of this process found,
// by their lower-case form. A service's key is found by its name directly
// (the registry ignores case); its stored spelling, which the registry calls
// do not give for an open key, comes from here, so that reading each service
// of a list does not list them all again. A name missing here lists afresh;
// this process's own creations and removals forget what was listed. (Another
// process deleting a service and creating it again in other letter case
// between a listing and a read is seen in the case listed.)
struct TListedNames {
  // Held only while the map is used, never across a registry call, so a slow listing does not
  // block other threads' lookups.
  Platform::TMutex Mutex;
  std::unordered_map<std::string, std::string> ByLowerName GUARDED_BY(Mutex);
};

TListedNames& ListedNames() {
  static TListedNames listed;
  return listed;
}

// Replaces the whole table, so names gone since the last listing drop out. The new map is built
// before the lock is taken to keep the locked part short.
void RememberListed(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::string> byLowerName;
  for (const auto& name : names) byLowerName.emplace(Platform::LowerAscii(name), name);
  TListedNames& listed = ListedNames();
  Platform::TMutexLock lock(listed.Mutex);
  listed.ByLowerName = std::move(byLowerName);
}

void ForgetListed() {
  TListedNames& listed = ListedNames();
  Platform::TMutexLock lock(listed.Mutex);
  listed.ByLowerName.clear();
}

// Returns a copy made under the lock, since another thread may replace or clear the map right
// after.
std::optional<std::string> ListedSpelling(const std::string& name) {
  TListedNames& listed = ListedNames();
  Platform::TMutexLock lock(listed.Mutex);
  auto found = listed.ByLowerName.find(Platform::LowerAscii(name));
  if (found == listed.ByLowerName.end()) return std::nullopt;
  return found->second;
}

std::string ServiceKeyPath(const std::string& name) { return std::string(ServicesKeyPath) + "\\" + name; }

// Turns the three codes that mean the key is absent or already deleted into the service error;
// other codes, success included, pass through unchanged.
DWORD MissingAsNoService(LONG result) {
  if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND || result == ERROR_KEY_DELETED)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  return static_cast<DWORD>(result);
}

bool ReadRaw(HKEY key, const char* name, DWORD& type, std::string& data) {
  Registry::TRegValue value;
  if (Registry::ReadValue(key, name, value) != ERROR_SUCCESS) return false;
  type = value.Type;
  data = std::move(value.Bytes);
  return true;
}

// Accepts only a REG_DWORD of exactly four bytes and otherwise leaves `value` alone, so a caller's
// default survives a missing entry. Bytes are joined lowest first whatever the host's byte order:
// 10 01 00 00 (hex) gives 0x10 + 0x100 = 272.
bool ReadDword(HKEY key, const char* name, DWORD& value) {
  DWORD type = 0;
  std::string data;
  if (!ReadRaw(key, name, type, data) || type != REG_DWORD || data.size() != 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<DWORD>(static_cast<unsigned char>(data[i])) << (8 * i);
  return true;
}

// Stored strings normally carry their terminating zero, which is stripped here: the four bytes of
// "abc" plus zero become a string of size 3. REG_EXPAND_SZ text is returned with its variables
// unexpanded.
bool ReadString(HKEY key, const char* name, std::string& value) {
  DWORD type = 0;
  if (!ReadRaw(key, name, type, value) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  while (!value.empty() && value.back() == '\0') value.pop_back();
  return true;
}

std::vector<std::string> ReadMultiString(HKEY key, const char* name) {
  DWORD type = 0;
  std::string data;
  if (!ReadRaw(key, name, type, data) || type != REG_MULTI_SZ) return {};
  return Registry::SplitMultiString(std::string_view{data});
}

LONG WriteDword(HKEY key, const char* name, DWORD value) {
  BYTE data[4];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>((value >> (8 * i)) & 0xFF);
  return RegSetValueExA(key, name, 0, REG_DWORD, data, 4);
}

LONG WriteString(HKEY key, const char* name, const std::string& value) {
  // The size handed over counts the terminating zero, so "abc" is stored as 4 bytes and an empty
  // string as 1.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

LONG WriteMultiString(HKEY key, const char* name, const std::vector<std::string>& items) {
  const std::string data = Registry::JoinMultiString(items);
  return RegSetValueExA(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

// Writes a service's values into its open key; Group, Tag and
// DependOnService are left out (or removed) when they are empty.
LONG WriteValues(HKEY key, const TServiceConfig& config) {
  // Each step runs only while the earlier ones succeeded, so `result` ends as the first error and
  // nothing is written after it.
  LONG result = WriteDword(key, "Type", config.Type);
  if (result == ERROR_SUCCESS) result = WriteDword(key, "Start", config.Start);
  if (result == ERROR_SUCCESS) result = WriteDword(key, "ErrorControl", config.ErrorControl);
  if (result == ERROR_SUCCESS) result = WriteString(key, "ImagePath", config.ImagePath);
  if (result == ERROR_SUCCESS) result = WriteString(key, "DisplayName", config.DisplayName);
  if (result == ERROR_SUCCESS) result = WriteString(key, "ObjectName", config.ObjectName);
  // Removing an absent value counts as success, because a newly created key has none of the
  // optional ones. On a change, the removal is what clears an old group, tag or dependency list.
  auto optional = [&](const char* name, bool present, auto write) {
    if (result != ERROR_SUCCESS) return;
    if (present) {
      result = write();
    } else {
      LONG removed = RegDeleteValueA(key, name);
      if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) result = removed;
    }
  };
  optional("Group", !config.Group.empty(), [&] { return WriteString(key, "Group", config.Group); });
  optional("Tag", config.Tag > 0, [&] { return WriteDword(key, "Tag", config.Tag); });
  optional("DependOnService", !config.Dependencies.empty(),
           [&] { return WriteMultiString(key, "DependOnService", config.Dependencies); });
  return result;
}

}  // namespace

bool TServiceDatabase::ValidName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  // Taking the characters as unsigned keeps bytes from 128 up, as in UTF-8 names, from turning
  // negative and failing the `c < 32` test.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 32 || c == 127) return false;
  return true;
}

DWORD TServiceDatabase::List(std::vector<std::string>& names) {
  names.clear();
  Registry::TRegKey services;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServicesKeyPath, 0, KEY_READ, services.Out());
  // With no Services key there are simply no services: the caller gets success and an empty list.
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  result = Registry::ReadSubKeyNames(services.Get(), names);
  // Only a listing that succeeded replaces the table.
  if (result == ERROR_SUCCESS) RememberListed(names);
  return static_cast<DWORD>(result);
}

DWORD TServiceDatabase::Find(const std::string& name, std::string& storedName) {
  // Checked before a path is built, so a name with a backslash cannot open a key deeper in the
  // tree.
  if (!ValidName(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
  {
    // The registry is asked first because the table may still hold a service that another process
    // has deleted. The block closes the key before any listing starts.
    Registry::TRegKey key;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, KEY_READ, key.Out());
    if (opened != ERROR_SUCCESS) return MissingAsNoService(opened);
  }
  if (auto listed = ListedSpelling(name)) {
    storedName = std::move(*listed);
    return ERROR_SUCCESS;
  }
  std::vector<std::string> names;
  DWORD result = List(names);
  if (result != ERROR_SUCCESS) return result;
  for (const auto& candidate : names) {
    if (Platform::EqualsIgnoringCase(candidate, name)) {
      storedName = candidate;
      return ERROR_SUCCESS;
    }
  }
  // Reached when the key could be opened but the listing no longer shows it, for example because
  // it was deleted in between.
  return ERROR_SERVICE_DOES_NOT_EXIST;
}

DWORD TServiceDatabase::Read(const std::string& name, TServiceConfig& config) {
  std::string storedName;
  DWORD found = Find(name, storedName);
  if (found != ERROR_SUCCESS) return found;
  Registry::TRegKey key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(storedName).c_str(), 0, KEY_READ, key.Out());
  if (result != ERROR_SUCCESS) return MissingAsNoService(result);
  // Clears whatever the caller passed in, so values missing from the key come out as defaults. On
  // the error returns above, `config` is untouched.
  config = TServiceConfig{};
  config.Name = storedName;
  ReadDword(key.Get(), "Type", config.Type);
  ReadDword(key.Get(), "Start", config.Start);
  ReadDword(key.Get(), "ErrorControl", config.ErrorControl);
  ReadString(key.Get(), "ImagePath", config.ImagePath);
  ReadString(key.Get(), "DisplayName", config.DisplayName);
  ReadString(key.Get(), "ObjectName", config.ObjectName);
  ReadString(key.Get(), "Group", config.Group);
  ReadDword(key.Get(), "Tag", config.Tag);
  config.Dependencies = ReadMultiString(key.Get(), "DependOnService");
  DWORD flag = 0;
  // A missing flag, one of another type and a flag of 0 all mean not marked.
  config.MarkedForDeletion = ReadDword(key.Get(), "DeleteFlag", flag) && flag != 0;
  return ERROR_SUCCESS;
}

DWORD TServiceDatabase::Create(const TServiceConfig& config) {
  if (!ValidName(config.Name)) return ERROR_INVALID_PARAMETER;
  ForgetListed();
  const std::string path = ServiceKeyPath(config.Name);
  Registry::TRegKey key;
  // RegCreateKeyExA also succeeds on a key that exists, merely opening it; only the disposition
  // tells the two apart. An existing service must be left unwritten.
  DWORD disposition = 0;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(),
                                &disposition);
  if (result != ERROR_SUCCESS) return static_cast<DWORD>(result);
  if (disposition == REG_OPENED_EXISTING_KEY) {
    DWORD flag = 0;
    return ReadDword(key.Get(), "DeleteFlag", flag) && flag != 0 ? ERROR_SERVICE_MARKED_FOR_DELETE
                                                                 : ERROR_SERVICE_EXISTS;
  }
  result = WriteValues(key.Get(), config);
  if (result != ERROR_SUCCESS) {
    // A half-written service would be started with missing settings.
    Registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
    // The caller gets the error of the failed write, not the outcome of the clean-up.
    return static_cast<DWORD>(result);
  }
  return ERROR_SUCCESS;
}

DWORD TServiceDatabase::Change(const TServiceConfig& config) {
  // One read serves three ends: it shows that the service exists, tells whether it is marked, and
  // keeps the old values for putting back if a write fails.
  TServiceConfig before;
  DWORD found = Read(config.Name, before);
  if (found != ERROR_SUCCESS) return found;
  if (before.MarkedForDeletion) return ERROR_SERVICE_MARKED_FOR_DELETE;
  Registry::TRegKey key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(before.Name).c_str(), 0, KEY_ALL_ACCESS, key.Out());
  if (result != ERROR_SUCCESS) return MissingAsNoService(result);
  result = WriteValues(key.Get(), config);
  if (result != ERROR_SUCCESS) {
    // Half a change would start the service with settings nobody chose.
    WriteValues(key.Get(), before);
    return static_cast<DWORD>(result);
  }
  return ERROR_SUCCESS;
}

// Only sets the flag; the key and its other values stay until Remove. From then on Change refuses
// the service and Create reports it as marked. Marking twice is harmless, as the same 1 is written
// again.
DWORD TServiceDatabase::MarkForDeletion(const std::string& name) {
  std::string storedName;
  DWORD found = Find(name, storedName);
  if (found != ERROR_SUCCESS) return found;
  Registry::TRegKey key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServiceKeyPath(storedName).c_str(), 0, KEY_ALL_ACCESS, key.Out());
  if (result != ERROR_SUCCESS) return MissingAsNoService(result);
  return static_cast<DWORD>(WriteDword(key.Get(), "DeleteFlag", 1));
}

// Does not look at DeleteFlag, so a service need not be marked first.
DWORD TServiceDatabase::Remove(const std::string& name) {
  std::string storedName;
  DWORD found = Find(name, storedName);
  if (found != ERROR_SUCCESS) return found;
  Registry::TRegKey services;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ServicesKeyPath, 0, KEY_ALL_ACCESS, services.Out());
  if (result != ERROR_SUCCESS) return MissingAsNoService(result);
  // Otherwise the old spelling could be given out if the service were created again in other
  // letter case by another process.
  ForgetListed();
  // If the key vanished after Find saw it, the caller is told that the service does not exist.
  return MissingAsNoService(Registry::DeleteKeyTree(services.Get(), storedName, KEY_ALL_ACCESS));
}

}  // namespace Scm
