#include "platform/http/LicenceFile.h"

std::string LicenceFilePath() { return "/usr/share/doc/vexnor-cron/copyright"; }
