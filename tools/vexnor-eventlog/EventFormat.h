#pragma once
// How vexnor-eventlog prints an entry: one JSON object a line, or one
// readable line. Both are safe to put on a terminal: the JSON form carries
// each byte as the code point of the same value (ISO-8859-1) with control
// characters escaped, the readable form escapes every control character and
// every byte from 0x7F up. On a terminal the readable line of an error or a
// warning may be coloured; the colour codes are the only control bytes then.

#include <string>
#include <string_view>

#include "platform/eventlog/EventLogReader.h"
#include "platform/runtime/TerminalText.h"
#include "tools/common/JsonText.h"

namespace EventFormat {

enum class TColour { None, Ansi };

// "Error", "Warning", "Information", ... or "Type <n>".
std::string TypeWord(WORD eventType);

// The readable form's escaping, shared with the other tools.
using TerminalText::EscapeText;

// The JSON form's string literals, shared with the other tools.
using JsonText::JsonString;

// {"record":1,"time":"...","source":"...","type":4,"category":0,
//  "event_id":0,"strings":["..."],"data_size":0}, without a line end.
std::string JsonLine(const EventLog::TEventRecord& record);

// How the readable line shows an entry's time: in local time with its offset
// ("2026-12-18T09:00:00.123+01:00"), or as stored, in UTC ("...08:00:00.123Z").
enum class TShownTime { Local, Utc };

// "<record> <time> <type word> <source>: <strings joined by " | ">", escaped,
// without a line end.
std::string TextLine(const EventLog::TEventRecord& record, TShownTime time);

// `line` in red for an error and in yellow for a warning with TColour::Ansi;
// every other line, and every line with TColour::None, as it is.
std::string Coloured(const std::string& line, WORD eventType, TColour colour);

// The colour for output that goes to a terminal or not, with the value of
// NO_COLOR (null when unset): Ansi only on a terminal with NO_COLOR unset or
// empty.
TColour ColourFor(bool terminal, const char* noColor);

}  // namespace EventFormat
