/*
 * Rewrites bytes so that a terminal shows them instead of obeying them. The escaping functions
 * differ in the set and the backslash rule they pass on, while Append settles each byte without
 * regard to its neighbours. EscapePath lets separators past it, and Shown skips it altogether for
 * the exact form.
 */
#include "platform/runtime/TerminalText.h"

namespace TerminalText {

namespace {

bool IsPrintable(unsigned char c, TEscapeSet set) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80) return set == TEscapeSet::Controls && c >= 0xA0;
  return true;
}

void Append(std::string& out, unsigned char c, TEscapeSet set, TBackslash backslash) {
  static constexpr char HexDigits[] = "0123456789abcdef";
  // Comes before IsPrintable, which would let a backslash through undoubled.
  if (c == '\\') {
    out += backslash == TBackslash::Doubled ? "\\\\" : "\\";
    return;
  }
  if (IsPrintable(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      // Two digits for each byte, high half first: 0x1B becomes \x1b.
      out += "\\x";
      out += HexDigits[c >> 4];
      out += HexDigits[c & 0x0F];
  }
}

}  // namespace

std::string EscapeChar(unsigned char c, TEscapeSet set, TBackslash backslash) {
  std::string out;
  Append(out, c, set, backslash);
  return out;
}

std::string Escape(std::string_view bytes, TEscapeSet set, TBackslash backslash) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) Append(out, static_cast<unsigned char>(c), set, backslash);
  return out;
}

std::string EscapeText(std::string_view bytes) { return Escape(bytes, TEscapeSet::NonPrintable, TBackslash::Doubled); }

std::string EscapePath(std::string_view path, char separator) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    // Tested first, so a backslash serving as separator stays single.
    if (c == separator) out += c;
    else Append(out, static_cast<unsigned char>(c), TEscapeSet::NonPrintable, TBackslash::Doubled);
  }
  return out;
}

std::string Shown(std::string_view text, TTextForm form) {
  return form == TTextForm::Terminal ? EscapeText(text) : std::string(text);
}

}  // namespace TerminalText
