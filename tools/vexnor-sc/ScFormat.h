#pragma once
// The texts vexnor-sc prints, laid out as sc.exe lays them out.

#include <string>
#include <vector>

#include "platform/scm/WinSvc.h"

namespace ScFormat {

// "\nSERVICE_NAME: X\n        TYPE ..." up to WAIT_HINT; with `process`, the
// PID and FLAGS lines of a start follow.
std::string Status(const std::string& name, const SERVICE_STATUS& status);
std::string StatusWithProcess(const std::string& name, const SERVICE_STATUS_PROCESS& status);
// "[SC] QueryServiceConfig SUCCESS" and the configuration block.
std::string Config(const std::string& name, const QUERY_SERVICE_CONFIGA& config);
// One line per report: "STATE=2 CONTROLS=0 WIN32_EXIT=0 ...".
std::string History(const std::vector<SERVICE_STATUS>& history);
// "[SC] StartService FAILED 1056:\n\n<system text>\n\n".
std::string Failure(const std::string& operation, DWORD error);
// The same with a message of its own in place of the code's text.
std::string Failure(const std::string& operation, DWORD error, const std::string& message);
std::string Success(const std::string& operation);

std::string StateName(DWORD state);

}  // namespace ScFormat
