#include "tools/common/JsonText.h"

namespace JsonText {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void AppendHex(std::string& out, const char* prefix, unsigned char byte) {
  out += prefix;
  out += HexDigits[byte >> 4];
  out += HexDigits[byte & 0x0F];
}

}  // namespace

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

}  // namespace JsonText
