#pragma once
// The texts vexnor-sc prints, laid out as sc.exe lays them out.

#include <string>
#include <vector>

#include "platform/runtime/TerminalText.h"
#include "platform/scm/WinSvc.h"

namespace ScFormat {

// "\nSERVICE_NAME: X\n        TYPE ..." up to WAIT_HINT; with `process`, the
// PID and FLAGS lines of a start follow.
std::string Status(const std::string& name, const SERVICE_STATUS& status);
std::string StatusWithProcess(const std::string& name, const SERVICE_STATUS_PROCESS& status);
// A listed service: its DISPLAY_NAME line follows SERVICE_NAME.
std::string ListedStatus(const std::string& name, const std::string& displayName, const SERVICE_STATUS& status);
// "[SC] QueryServiceConfig SUCCESS" and the configuration block, the name and
// the configuration's texts in `form`.
std::string Config(const std::string& name, const QUERY_SERVICE_CONFIGA& config,
                   TerminalText::TTextForm form = TerminalText::TTextForm::Exact);
// One line per report: "STATE=2 CONTROLS=0 WIN32_EXIT=0 ...".
std::string History(const std::vector<SERVICE_STATUS_REPORT>& history);
// The same lines, each ending in " TIME=2026-12-18T08:00:00.123Z" (UTC), when the manager received it.
std::string HistoryWithTimes(const std::vector<SERVICE_STATUS_REPORT>& history);
// "[SC] StartService FAILED 1056:\n\n<system text>\n\n".
std::string Failure(const std::string& operation, DWORD error);
// The same with a message of its own in place of the code's text.
std::string Failure(const std::string& operation, DWORD error, const std::string& message);
std::string Success(const std::string& operation);
// "[SC] StartService FAILED:\n\nNo service control manager is running at '<root>'.\n\n".
std::string NoManager(const std::string& operation, const std::string& root);

std::string StateName(DWORD state);

}  // namespace ScFormat
