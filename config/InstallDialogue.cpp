#include "config/InstallDialogue.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/ServiceSettings.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialogs/InterruptScope.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/WinReg.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/SysUtils.h"

namespace Config {

namespace {

// --- The store as it was before the dialogue --------------------------------
//
// The dialogue deletes the store before its first box. A user who breaks the
// dialogue off with Ctrl-C gets the old store back exactly: every value with
// its type and bytes in its enumeration place, every subkey, or no key at all
// when there was none.

struct TValueCopy {
  std::string Name;
  DWORD Type = REG_NONE;
  std::vector<BYTE> Data;
};

struct TKeyCopy {
  std::string Name;  // relative to the parent key
  std::vector<TValueCopy> Values;
  std::vector<TKeyCopy> SubKeys;
};

[[noreturn]] void RaiseSnapshotError(const std::string& path, LONG code) {
  throw ERegistryException("Failed to save the settings in '" + path + "' before the installation (error " +
                           std::to_string(code) + ")");
}

void CopyKey(HKEY key, const std::string& path, TKeyCopy& copy) {
  std::vector<char> name(256);
  std::vector<BYTE> data(1024);
  for (DWORD index = 0;; ++index) {
    TValueCopy value;
    LONG code;
    for (;;) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>(data.size());
      code = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &value.Type, data.data(), &dataSize);
      if (code == ERROR_MORE_DATA && name.size() < (1u << 24)) {
        name.resize(std::max<std::size_t>(name.size() * 2, nameLength + 1u));
        data.resize(std::max<std::size_t>(data.size(), dataSize));
        continue;
      }
      if (code == ERROR_SUCCESS) {
        value.Name.assign(name.data(), nameLength);
        value.Data.assign(data.begin(), data.begin() + dataSize);
      }
      break;
    }
    if (code == ERROR_NO_MORE_ITEMS) break;
    if (code != ERROR_SUCCESS) RaiseSnapshotError(path, code);
    copy.Values.push_back(std::move(value));
  }
  for (DWORD index = 0;; ++index) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    LONG code = RegEnumKeyExA(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    while (code == ERROR_MORE_DATA && name.size() < (1u << 24)) {
      name.resize(std::max<std::size_t>(name.size() * 2, nameLength + 1u));
      nameLength = static_cast<DWORD>(name.size());
      code = RegEnumKeyExA(key, index, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    }
    if (code == ERROR_NO_MORE_ITEMS) break;
    if (code != ERROR_SUCCESS) RaiseSnapshotError(path, code);
    TKeyCopy sub;
    sub.Name.assign(name.data(), nameLength);
    TRegKey subKey;
    code = RegOpenKeyExA(key, sub.Name.c_str(), 0, KEY_READ, subKey.Out());
    if (code != ERROR_SUCCESS) RaiseSnapshotError(path + "\\" + sub.Name, code);
    CopyKey(subKey.Get(), path + "\\" + sub.Name, sub);
    copy.SubKeys.push_back(std::move(sub));
  }
}

// The whole key below HKEY_LOCAL_MACHINE, or nothing when it does not exist.
// A store that cannot be read raises before anything is deleted.
std::optional<TKeyCopy> SaveKey(const std::string& path) {
  TRegKey key;
  const LONG code = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Out());
  if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (code != ERROR_SUCCESS) RaiseSnapshotError(path, code);
  TKeyCopy copy;
  CopyKey(key.Get(), path, copy);
  return copy;
}

// Writes `copy` at `path` below `parent`; false when any part was refused.
bool WriteKey(HKEY parent, const std::string& path, const TKeyCopy& copy) {
  TRegKey key;
  if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool complete = true;
  for (const TValueCopy& value : copy.Values)
    complete &= RegSetValueExA(key.Get(), value.Name.c_str(), 0, value.Type, value.Data.data(),
                               static_cast<DWORD>(value.Data.size())) == ERROR_SUCCESS;
  for (const TKeyCopy& sub : copy.SubKeys) complete &= WriteKey(key.Get(), sub.Name, sub);
  return complete;
}

// Deletes whatever the dialogue wrote and puts the saved key back.
void RestoreKey(const std::string& path, const std::optional<TKeyCopy>& saved) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.DeleteKey(path);
  HKEY probe = nullptr;
  bool restored = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &probe) == ERROR_FILE_NOT_FOUND;
  if (probe != nullptr) RegCloseKey(probe);
  if (saved) restored = restored && WriteKey(HKEY_LOCAL_MACHINE, path, *saved);
  if (!restored) {
    const std::string message =
        "The installation was interrupted, but the previous settings in 'HKEY_LOCAL_MACHINE\\" + path +
        "' could not be fully restored.\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
  }
}

// --- The dialogue -------------------------------------------------------------

void AskAndWrite(const std::string& licenceNotice) {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.DeleteKey(MainKey);
  registry.OpenKey(MainKey, true);

  MessageDlg("Welcome to the VexnorCron Install.\n\rPress OK to continue.", TMsgDlgType::mtConfirmation,
             {TMsgDlgBtn::mbOK}, 0);

  const bool logging = MessageDlg("Do you want to enable logging in the Windows Application log?",
                                  TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, 0) == mrYes;
  registry.WriteInteger("Logging", logging ? 1 : 0);

  const std::string interval =
      InputBox("Time Interval", "How often do you want the sites visited?\n\r(in minutes)", "10");
  registry.WriteInteger("Interval", StrToInt(interval));

  registry.CloseKey();
  registry.OpenKey(SitesKey, true);
  std::int32_t counter = 0;
  for (;;) {
    std::string site = DefaultSiteText();
    if (InputQuery("Site Address", "What is the URL for your \"cron.php\" page?", site)) {
      registry.WriteString(IntToStr(counter), site);
      ++counter;
    }
    if (MessageDlg("Add another site address?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                   0) == mrNo)
      break;
  }

  MessageDlg(licenceNotice, TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, 0);
}

}  // namespace

std::string DefaultSiteText() { return "http://localhost/vexnor/admin/cron.php"; }

void RunInstallDialogue(const std::string& licenceNotice) {
  // Ctrl-C from here on breaks the dialogue off rather than ending the process.
  Dialogs::TInterruptScope interruptScope;
  const std::optional<TKeyCopy> saved = SaveKey(MainKey);
  try {
    AskAndWrite(licenceNotice);
    Dialogs::ThrowIfInterrupted();
  } catch (...) {
    if (!Dialogs::InterruptRequested()) throw;
    RestoreKey(MainKey, saved);
    throw EAbort("Installation interrupted by Ctrl-C; the previous settings were kept");
  }
}

}  // namespace Config
