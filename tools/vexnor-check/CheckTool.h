#pragma once
// TCheckTool: the commands of vexnor-check. Run() parses the arguments after
// the program name, takes the sites from the command line or from the
// service's settings (read as the service reads them, but creating nothing),
// checks them (SiteCheck.h), writes one row per site to `out` and returns the
// exit code: 0 when every site passes (also when there is none), 1 when one
// fails, 2 for bad usage or settings that cannot be read. It never talks to
// the service, the manager or the event log.

#include <ostream>
#include <string>
#include <vector>

#include "tools/vexnor-check/SiteCheck.h"

namespace CheckTool {

class TCheckTool {
public:
  TCheckTool(std::ostream& out, std::ostream& err) : FOut(out), FErr(err) {}
  int Run(const std::vector<std::string>& args);

  static const char* Usage();

  static constexpr int AllPassed = 0;
  static constexpr int SomeFailed = 1;
  static constexpr int BadUsageOrSettings = 2;

private:
  enum class TOutputForm { Text, Json };
  void PrintText(const std::vector<TSiteOutcome>& outcomes, TCheckMode mode);
  void PrintJson(const std::vector<TSiteOutcome>& outcomes, TCheckMode mode);
  int BadUsage(const std::string& message);

  std::ostream& FOut;
  std::ostream& FErr;
};

}  // namespace CheckTool
