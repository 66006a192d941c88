/*
 * Builds the JSON or readable line of one entry as a string and prints nothing itself. Colour is a
 * separate step on the finished line, because EscapeText would turn the colour codes into visible
 * text.
 */
#include "tools/vexnor-eventlog/EventFormat.h"

#include "platform/eventlog/EventLog.h"
#include "tools/vexnor-eventlog/EventTime.h"

namespace EventFormat {

std::string TypeWord(WORD eventType) {
  // The value is compared whole, not as bit flags: 3 gives "Type 3", not an error and a warning.
  switch (eventType) {
    case 0x0000: return "Success";
    case 0x0001: return "Error";
    case 0x0002: return "Warning";
    case 0x0004: return "Information";
    case 0x0008: return "Audit Success";
    case 0x0010: return "Audit Failure";
    default: return "Type " + std::to_string(eventType);
  }
}

std::string JsonLine(const EventLog::TEventRecord& record) {
  std::string out = "{\"record\":" + std::to_string(record.Record);
  out += ",\"time\":" + JsonString(record.TimeWritten);
  out += ",\"source\":" + JsonString(record.Source);
  out += ",\"type\":" + std::to_string(record.EventType);
  out += ",\"category\":" + std::to_string(record.Category);
  out += ",\"event_id\":" + std::to_string(record.EventId);
  out += ",\"strings\":[";
  for (std::size_t i = 0; i < record.Strings.size(); ++i) {
    if (i > 0) out += ',';
    out += JsonString(record.Strings[i]);
  }
  out += "],\"data_size\":" + std::to_string(record.DataSize) + "}";
  return out;
}

std::string TextLine(const EventLog::TEventRecord& record, TShownTime time) {
  const std::string shownTime =
      time == TShownTime::Local ? EventTime::ShowLocal(record.TimeWritten) : record.TimeWritten;
  // The time is escaped too, since in UTC form it is the stored text itself. An entry without
  // strings ends at the colon; strings "a" and "b" give ": a | b".
  std::string out = std::to_string(record.Record) + " " + EscapeText(shownTime) + " " + TypeWord(record.EventType) +
                    " " + EscapeText(record.Source) + ":";
  for (std::size_t i = 0; i < record.Strings.size(); ++i) {
    out += i == 0 ? " " : " | ";
    out += EscapeText(record.Strings[i]);
  }
  return out;
}

// The reset code at the end keeps the colour from running into the next line.
std::string Coloured(const std::string& line, WORD eventType, TColour colour) {
  if (colour == TColour::None) return line;
  if (eventType == EVENTLOG_ERROR_TYPE) return "\x1b[31m" + line + "\x1b[0m";
  if (eventType == EVENTLOG_WARNING_TYPE) return "\x1b[33m" + line + "\x1b[0m";
  return line;
}

// Only the first character is looked at, so NO_COLOR=0 also turns colour off.
TColour ColourFor(bool terminal, const char* noColor) {
  return terminal && (noColor == nullptr || *noColor == '\0') ? TColour::Ansi : TColour::None;
}

}  // namespace EventFormat
