// vexnor-eventlog: reads, follows, clears and sizes the Application event log.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/vexnor-eventlog/EventLogTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto colour = EventFormat::ColourFor(::isatty(STDOUT_FILENO) != 0, std::getenv("NO_COLOR"));
  return EventLogTool::RunEventLogTool(args, std::cout, std::cerr, colour);
}
