#include "tools/vexnor-eventlog/EventFormat.h"

#include "platform/eventlog/EventLog.h"
#include "tools/vexnor-eventlog/EventTime.h"

namespace EventFormat {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, const char* prefix, unsigned char byte) {
  out += prefix;
  out += HexDigits[byte >> 4];
  out += HexDigits[byte & 0x0F];
}

}  // namespace

std::string TypeWord(WORD eventType) {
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

std::string JsonString(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // C0 controls, DEL and the C1 controls as \u00XX, so that no control
        // character reaches a terminal raw; the rest of 0x80..0xFF as UTF-8.
        if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
          AppendHex(out, "\\u00", byte);
        } else if (byte < 0x80) {
          out += c;
        } else {
          out += static_cast<char>(0xC0 | (byte >> 6));
          out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
  }
  out += '"';
  return out;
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
  const std::string shownTime = time == TShownTime::Local ? EventTime::ShowLocal(record.TimeWritten) : record.TimeWritten;
  std::string out = std::to_string(record.Record) + " " + EscapeText(shownTime) + " " +
                    TypeWord(record.EventType) + " " + EscapeText(record.Source) + ":";
  for (std::size_t i = 0; i < record.Strings.size(); ++i) {
    out += i == 0 ? " " : " | ";
    out += EscapeText(record.Strings[i]);
  }
  return out;
}

std::string Coloured(const std::string& line, WORD eventType, TColour colour) {
  if (colour == TColour::None) return line;
  if (eventType == EVENTLOG_ERROR_TYPE) return "\x1b[31m" + line + "\x1b[0m";
  if (eventType == EVENTLOG_WARNING_TYPE) return "\x1b[33m" + line + "\x1b[0m";
  return line;
}

TColour ColourFor(bool terminal, const char* noColor) {
  return terminal && (noColor == nullptr || *noColor == '\0') ? TColour::Ansi : TColour::None;
}

}  // namespace EventFormat
