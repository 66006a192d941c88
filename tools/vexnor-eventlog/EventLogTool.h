#pragma once
// vexnor-eventlog as a function of its arguments and output streams, so that
// main() only wires it to the process. Returns the exit code: 0 on success,
// 1 on bad arguments or a store that cannot be used (message on `err`).
// `colour` is for the readable lines on `out` (main() decides it: a
// terminal, and no NO_COLOR); `form` for the names `sources` prints (escaped
// on a terminal, exact to a pipe).

#include <ostream>
#include <string>
#include <vector>

#include "platform/runtime/TerminalText.h"
#include "tools/vexnor-eventlog/EventFormat.h"

namespace EventLogTool {

int RunEventLogTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    EventFormat::TColour colour = EventFormat::TColour::None,
                    TerminalText::TTextForm form = TerminalText::TTextForm::Exact);

}  // namespace EventLogTool
