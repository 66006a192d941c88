/*
 * Keeps one current key open below a chosen root and reads, writes and lists that key's values.
 * OpenKey has to succeed before values can be reached; SetRootKey to another root or CloseKey
 * drops the current key again. Integer reads and both writes report failure by throwing
 * ERegistryException, while opening and deleting answer with a bool. DeleteKey takes its path from
 * the root, whatever key is current.
 */
#include "platform/registry/Registry.h"

#include <utility>

#include "platform/registry/KeyContents.h"
#include "platform/runtime/Exception.h"

namespace {

// Only the first "%s" is replaced, so a value name that itself contains "%s" appears unchanged. A
// format without one would make replace throw std::out_of_range instead.
[[noreturn]] void Raise(const char* format, const std::string& name) {
  // The three texts all have the shape "<words> '%s'".
  std::string text(format);
  auto at = text.find("%s");
  text.replace(at, 2, name);
  throw ERegistryException(text);
}

constexpr const char* GetDataFailed = "Failed to get data for '%s'";
constexpr const char* InvalidDataType = "Invalid data type for '%s'";
constexpr const char* SetDataFailed = "Failed to set data for '%s'";

// Paths are taken from the root; a leading backslash says the same thing.
std::string FromRoot(const std::string& key) { return !key.empty() && key.front() == '\\' ? key.substr(1) : key; }

}  // namespace

TRegistry::TRegistry() : TRegistry(KEY_ALL_ACCESS) {}

TRegistry::TRegistry(REGSAM access) : FAccess(access) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY root) {
  CHECK_OWNER_THREAD(FOwner);
  // Setting the same root again keeps the current key open; a different root closes it, since it
  // was opened below the old one.
  if (root == FRootKey) return;
  CloseKey();
  FRootKey = root;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  CHECK_OWNER_THREAD(FOwner);
  std::string path = FromRoot(key);
  HKEY opened = nullptr;
  LONG result;
  if (canCreate) {
    DWORD disposition = 0;
    result = RegCreateKeyExA(FRootKey, path.c_str(), 0, nullptr, 0, FAccess, nullptr, &opened, &disposition);
  } else {
    result = RegOpenKeyExA(FRootKey, path.c_str(), 0, FAccess, &opened);
  }
  if (result != ERROR_SUCCESS) return false;
  // The old key is closed only once the new one is open, so a failed OpenKey leaves the current
  // key usable.
  CloseKey();
  FCurrentKey = opened;
  return true;
}

void TRegistry::CloseKey() {
  CHECK_OWNER_THREAD(FOwner);
  // Makes a second close harmless, such as the destructor's after an explicit CloseKey.
  if (FCurrentKey == nullptr) return;
  RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
  CHECK_OWNER_THREAD(FOwner);
  BYTE buffer[4] = {0, 0, 0, 0};
  DWORD size = sizeof buffer;
  DWORD type = REG_NONE;
  if (FCurrentKey == nullptr ||
      RegQueryValueExA(FCurrentKey, name.c_str(), nullptr, &type, buffer, &size) != ERROR_SUCCESS) {
    Raise(GetDataFailed, name);
  }
  // Reached only when the data fits four bytes; a longer value of another type already failed
  // above with the "get data" text.
  if (type != REG_DWORD) Raise(InvalidDataType, name);
  // Lowest byte first: 78 56 34 12 gives 0x12345678. The zeroed buffer makes bytes missing from a
  // shorter value count as 0.
  std::uint32_t value = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
                        static_cast<std::uint32_t>(buffer[2]) << 16 | static_cast<std::uint32_t>(buffer[3]) << 24;
  return static_cast<std::int32_t>(value);
}

// Unlike ReadInteger, this returns an empty string when no key is open, the first query fails or
// the value has no bytes, whatever its type. It throws only for failures after that.
std::string TRegistry::ReadString(const std::string& name) {
  CHECK_OWNER_THREAD(FOwner);
  if (FCurrentKey == nullptr) return std::string();
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExA(FCurrentKey, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return std::string();
  }
  std::string data;
  LONG result = ERROR_MORE_DATA;
  // Another writer may grow the value between the two queries: ask again with
  // the size it now reports, a few times at most.
  for (int attempt = 0; attempt < 4 && result == ERROR_MORE_DATA; ++attempt) {
    data.assign(size, '\0');
    result = RegQueryValueExA(FCurrentKey, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  }
  if (result != ERROR_SUCCESS) Raise(GetDataFailed, name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) Raise(InvalidDataType, name);
  data.resize(size);
  // Cuts at the first NUL: the four bytes of "abc" and its terminator give "abc". Data stored
  // without a terminator is kept whole.
  auto nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  return data;
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  CHECK_OWNER_THREAD(FOwner);
  // Unsigned bits make the shifts independent of the sign: -2 is stored as FE FF FF FF, which
  // ReadInteger turns back into -2.
  auto bits = static_cast<std::uint32_t>(value);
  const BYTE data[4] = {static_cast<BYTE>(bits), static_cast<BYTE>(bits >> 8), static_cast<BYTE>(bits >> 16),
                        static_cast<BYTE>(bits >> 24)};
  if (FCurrentKey == nullptr ||
      RegSetValueExA(FCurrentKey, name.c_str(), 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS) {
    Raise(SetDataFailed, name);
  }
}

// The length limit keeps size + 1 from wrapping to 0 in a DWORD. Text after an embedded NUL is
// stored, but ReadString stops at that NUL.
void TRegistry::WriteString(const std::string& name, const std::string& value) {
  CHECK_OWNER_THREAD(FOwner);
  // The stored size counts the terminating NUL, which c_str() provides.
  if (FCurrentKey == nullptr || value.size() >= 0xFFFFFFFFu ||
      RegSetValueExA(FCurrentKey, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1)) != ERROR_SUCCESS) {
    Raise(SetDataFailed, name);
  }
}

void TRegistry::GetValueNames(std::vector<std::string>& names) {
  CHECK_OWNER_THREAD(FOwner);
  // Cleared before the key check, so a caller never sees names left from an earlier call.
  names.clear();
  if (FCurrentKey == nullptr) return;
  // A failing read leaves the names read before it.
  Registry::ReadValueNames(FCurrentKey, names);
}

bool TRegistry::DeleteKey(const std::string& key) {
  CHECK_OWNER_THREAD(FOwner);
  // An empty path names the root itself; wiping the whole machine is never meant.
  std::string path = FromRoot(key);
  // Both "" and a lone backslash arrive here as an empty path.
  if (path.empty()) return false;
  return Registry::DeleteKeyTree(FRootKey, path, FAccess) == ERROR_SUCCESS;
}
