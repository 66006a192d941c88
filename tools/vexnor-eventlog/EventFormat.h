#pragma once
// How vexnor-eventlog prints an entry: one JSON object a line, or one
// readable line. Both are safe to put on a terminal: the JSON form carries
// each byte as the code point of the same value (ISO-8859-1) with control
// characters escaped, the readable form escapes every control character and
// every byte from 0x7F up.

#include <string>
#include <string_view>

#include "platform/eventlog/EventLogReader.h"
#include "tools/common/TerminalText.h"

namespace EventFormat {

// "Error", "Warning", "Information", ... or "Type <n>".
std::string TypeWord(WORD eventType);

// The readable form's escaping, shared with the other tools.
using TerminalText::EscapeText;

// A JSON string literal (quotes included) whose code points are the bytes.
std::string JsonString(std::string_view bytes);

// {"record":1,"time":"...","source":"...","type":4,"category":0,
//  "event_id":0,"strings":["..."],"data_size":0}, without a line end.
std::string JsonLine(const EventLog::TEventRecord& record);

// "<record> <time> <type word> <source>: <strings joined by " | ">", escaped,
// without a line end.
std::string TextLine(const EventLog::TEventRecord& record);

}  // namespace EventFormat
