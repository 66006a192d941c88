/*
 * Works byte by byte without decoding, so malformed UTF-8 passes through like any other text and
 * the result does not depend on the locale.
 */
#include "tools/common/TerminalText.h"

namespace TerminalText {

std::string EscapeText(std::string_view bytes) {
  static constexpr char HexDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, 0xE9 would be negative; as unsigned its halves index HexDigits at 14
    // and 9.
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          out += "\\x";
          out += HexDigits[byte >> 4];
          out += HexDigits[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace TerminalText
