#pragma once
// vexnor-eventlog as a function of its arguments and output streams, so that
// main() only wires it to the process. Returns the exit code: 0 on success,
// 1 on bad arguments or a store that cannot be used (message on `err`).

#include <ostream>
#include <string>
#include <vector>

int RunEventLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
