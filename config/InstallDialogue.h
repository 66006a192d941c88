#pragma once
// The installation dialogue: asks for the settings in message and input boxes
// and writes them to the configuration store as it goes.

#include <string>

namespace Config {

// Runs the whole dialogue. `licenceNotice` is the HTTP library's three-line
// notice for the last box. Throws on a failed interval conversion or a
// refused registry write (what was written before stays).
void RunInstallDialogue(const std::string& licenceNotice);

// "http://localhost/vexnor/admin/cron.php": the site text each turn offers.
std::string DefaultSiteText();

}  // namespace Config
