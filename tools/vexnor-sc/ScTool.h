#pragma once
// TScTool: the commands of vexnor-sc, with sc.exe's syntax. Run() parses the
// arguments after the program name, makes the service control calls, writes
// what sc.exe writes to `out` and returns the exit code: 0 on success, the
// Windows error code of the failed call otherwise.

#include <ostream>
#include <string>
#include <vector>

#include "platform/scm/WinSvc.h"

class TScTool {
public:
  explicit TScTool(std::ostream& out) : FOut(out) {}
  int Run(const std::vector<std::string>& args);

  static const char* Usage();

private:
  int Create(const std::string& name, const std::vector<std::string>& options);
  int Delete(const std::string& name);
  int Query(const std::string& name, bool withProcess);
  int QueryConfig(const std::string& name);
  int Start(const std::string& name, const std::vector<std::string>& args);
  int Control(const std::string& name, DWORD code);
  int History(const std::string& name);

  // Opens the manager and the service, printing sc.exe's failure on the way.
  SC_HANDLE OpenManager(DWORD access);
  SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name, DWORD access);
  int Failed(const std::string& operation);
  int BadSyntax(const std::string& message);

  std::ostream& FOut;
};
