#pragma once
// TScTool: the commands of vexnor-sc, with sc.exe's syntax. Run() parses the
// arguments after the program name, makes the service control calls, writes
// what sc.exe writes to `out` and returns the exit code: 0 on success, 1 on
// any failure (the text names the failure's full Windows code; a shell would
// keep only 8 bits of it). A verb that needs the running manager says so when
// none runs at the platform root. On a terminal (TTextForm::Terminal) every
// text that comes from the store or the command line is shown escaped; a pipe
// or a file gets its exact bytes.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/runtime/TerminalText.h"
#include "platform/scm/WinSvc.h"

namespace ScTool {

class TScTool {
public:
  explicit TScTool(std::ostream& out, TerminalText::TTextForm form = TerminalText::TTextForm::Exact)
      : FOut(out), FForm(form) {}
  int Run(const std::vector<std::string>& args);

  static const char* Usage();

private:
  // Each command prints its result or its failure and returns whether it succeeded.
  bool Execute(const std::vector<std::string>& args);
  // The options of create and config, each as given (nothing when absent).
  struct TServiceOptions {
    std::optional<DWORD> Type, Start, ErrorControl, Tag;
    std::optional<std::string> BinPath, DisplayName, Account, Password, Group;
    std::optional<std::string> Dependencies;  // double-NUL list
  };
  bool ParseServiceOptions(const std::vector<std::string>& options, TServiceOptions& parsed);
  bool Create(const std::string& name, const std::vector<std::string>& options);
  bool Config(const std::string& name, const std::vector<std::string>& options);
  bool Delete(const std::string& name);
  // query prints the status; queryex adds the process id and flags.
  enum class TQueryDetail { Status, WithProcess };
  bool Query(const std::string& name, TQueryDetail detail);
  bool QueryConfig(const std::string& name);
  // query without a name: the services in the state= asked for (active by default).
  bool QueryList(const std::vector<std::string>& options);
  bool Start(const std::string& name, const std::vector<std::string>& args);
  bool Control(const std::string& name, DWORD code);
  enum class THistoryTimes { Left, Shown };
  bool History(const std::string& name, THistoryTimes times);
  // Waits at the manager until the service is in `state`, at most `wait`.
  bool Wait(const std::string& name, DWORD state, std::chrono::seconds wait);

  // Opens the manager and the service, printing sc.exe's failure on the way.
  SC_HANDLE OpenManager(DWORD access);
  SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name, DWORD access);
  // Whether a manager runs at the root; prints that none does for `operation`.
  bool ManagerRunning(const std::string& operation);
  bool Failed(const std::string& operation);
  bool BadSyntax(const std::string& message);

  // A text of the store's or the caller's as this output shows it.
  std::string Shown(const std::string& text) const { return TerminalText::Shown(text, FForm); }

  std::ostream& FOut;
  const TerminalText::TTextForm FForm;
};

}  // namespace ScTool
