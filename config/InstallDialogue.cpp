#include "config/InstallDialogue.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/ServiceSettings.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialogs/InterruptScope.h"
#include "platform/registry/KeyCopy.h"
#include "platform/registry/Registry.h"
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

[[noreturn]] void RaiseSnapshotError(const std::string& path, LONG code) {
  throw ERegistryException("Failed to save the settings in '" + path + "' before the installation (error " +
                           std::to_string(code) + ")");
}

// The whole key below HKEY_LOCAL_MACHINE, or nothing when it does not exist.
// A store that cannot be read raises before anything is deleted.
std::optional<Registry::TKeyCopy> SaveSettings(const std::string& path) {
  std::optional<Registry::TKeyCopy> saved;
  std::string failedPath;
  const LONG code = Registry::SaveKey(HKEY_LOCAL_MACHINE, path, saved, failedPath);
  if (code != ERROR_SUCCESS) RaiseSnapshotError(failedPath, code);
  return saved;
}

// Deletes whatever the dialogue wrote and puts the saved key back.
void RestoreSettings(const std::string& path, const std::optional<Registry::TKeyCopy>& saved) {
  if (!Registry::RestoreKey(HKEY_LOCAL_MACHINE, path, saved)) {
    const std::string message = "The installation was interrupted, but the previous settings in 'HKEY_LOCAL_MACHINE\\" +
                                path + "' could not be fully restored.\n";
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
  const std::optional<Registry::TKeyCopy> saved = SaveSettings(MainKey);
  try {
    AskAndWrite(licenceNotice);
    Dialogs::ThrowIfInterrupted();
  } catch (...) {
    if (!Dialogs::InterruptRequested()) throw;
    RestoreSettings(MainKey, saved);
    throw EAbort("Installation interrupted by Ctrl-C; the previous settings were kept");
  }
}

}  // namespace Config
