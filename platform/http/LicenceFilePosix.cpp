/*
 * Answers with a fixed path, without checking that the file exists.
 */
#include "platform/http/LicenceFile.h"

namespace Http {

std::string LicenceFilePath() { return "/usr/share/doc/vexnor-cron/copyright"; }

}  // namespace Http
