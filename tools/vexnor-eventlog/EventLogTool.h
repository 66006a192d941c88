#pragma once
// vexnor-eventlog as a function of its arguments and output streams, so that
// main() only wires it to the process. Returns the exit code: 0 on success,
// 1 on bad arguments or a store that cannot be used (message on `err`).
// `colour` is for the readable lines on `out` (main() decides it: a
// terminal, and no NO_COLOR).

#include <ostream>
#include <string>
#include <vector>

#include "tools/vexnor-eventlog/EventFormat.h"

namespace EventLogTool {

int RunEventLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    EventFormat::TColour colour = EventFormat::TColour::None);

}  // namespace EventLogTool
