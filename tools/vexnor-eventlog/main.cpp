// vexnor-eventlog: reads, follows, clears and sizes the Application event log.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/vexnor-eventlog/EventLogTool.h"

// The one isatty answer for standard output feeds both choices, colour (together with NO_COLOR)
// and the escaping of names, so piped output keeps exact names; the tool's return value becomes
// the exit status.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  const auto colour = EventFormat::ColourFor(terminal, std::getenv("NO_COLOR"));
  const auto form = terminal ? TerminalText::TTextForm::Terminal : TerminalText::TTextForm::Exact;
  return EventLogTool::RunEventLogTool(args, std::cout, std::cerr, colour, form);
}
