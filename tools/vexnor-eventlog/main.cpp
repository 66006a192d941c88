// vexnor-eventlog: reads, follows, clears and sizes the Application event log.

#include <iostream>
#include <string>
#include <vector>

#include "tools/vexnor-eventlog/EventLogTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunEventLogTool(args, std::cout, std::cerr);
}
