#pragma once
// The installation dialogue: asks for the settings in message and input boxes
// and writes them to the configuration store as it goes.

#include <string>

namespace Config {

// Runs the whole dialogue. `licenceNotice` is the HTTP library's three-line
// notice for the last box. Throws on a failed interval conversion or a
// refused registry write (what was written before stays).
//
// Ctrl-C at any point of the dialogue breaks it off: no further box is shown,
// the store is put back exactly as it was before the dialogue deleted it
// (every value with its type and bytes, every subkey, or no key when there
// was none), and EAbort is raised, which ends the run quietly. A store that
// cannot be read for that copy raises ERegistryException before anything is
// deleted.
void RunInstallDialogue(const std::string& licenceNotice);

// "http://localhost/vexnor/admin/cron.php": the site text each turn offers.
std::string DefaultSiteText();

}  // namespace Config
