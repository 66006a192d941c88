/*
 * Converts between .reg file text and lists of keys, each with its values, so that registry
 * contents can be written to a file and read back. WriteRegFile builds the version 5 text as 8-bit
 * characters, one ValueLine per value, and widens it to UTF-16LE at the very end. ParseRegFile
 * goes the other way: DecodeLines yields numbered 8-bit lines, the header decides how string data
 * in hex is stored, and each later line adds a key or adds a value to the key last read. Bad input
 * ends in an Exception, so a caller gets a whole result or none.
 */
#include "tools/vexnor-reg/RegFile.h"

#include <cstdio>

#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"
#include "platform/runtime/TerminalText.h"

namespace RegTool {

namespace {

// The parser compares the trimmed header with these two texts exactly, case included. The writer
// emits only this one.
constexpr const char* Version5 = "Windows Registry Editor Version 5.00";
constexpr const char* Version4 = "REGEDIT4";
constexpr const char* RootName = "HKEY_LOCAL_MACHINE";
// Folded lines stay within 80 columns, the continuation backslash included.
constexpr std::size_t FoldColumn = 79;

// The types whose bytes are held as 8-bit text but stand as UTF-16LE in the hex data of a version
// 5 file. ValueLine and ParseData must agree on this set, or a written value would not read back
// the same.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// 8-bit text to UTF-16LE bytes, byte n to U+00nn.
std::string Widen(const std::string& text) {
  std::string wide;
  wide.reserve(text.size() * 2);
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

// Only backslash and quote are escaped, the same two that Unquote undoes: C:\a becomes "C:\\a".
// Line breaks pass through unchanged, so callers have to rule them out first.
std::string Quote(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// "prefix01,02,..." folded as exports fold it: ",\" at the end, two blanks in front.
std::string HexLine(const std::string& prefix, const std::string& bytes) {
  std::string out = prefix;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
    if (i + 1 < bytes.size()) {
      out += ',';
      // The 3 is the room for the next pair and its comma. A continuation line holds two blanks
      // and 25 pairs, 2 + 25 * 3 = 77 columns; 77 + 3 exceeds 79, so it folds there and ends at
      // column 78 with the backslash.
      if (out.size() - lineStart + 3 > FoldColumn) {
        out += "\\\r\n  ";
        // The two blanks just added belong to the new line and count toward its width.
        lineStart = out.size() - 2;
      }
    }
  }
  return out;
}

// A REG_SZ can be a quoted string when its bytes are text plus exactly one final NUL.
bool QuotableString(const std::string& bytes) {
  // Without a final NUL the quoted form would add one on reading, so such bytes, and empty data
  // too, go out as hex(1) and keep their exact length.
  if (bytes.empty() || bytes.back() != '\0') return false;
  std::string_view text(bytes.data(), bytes.size() - 1);
  // The explicit length 3 is needed because the set begins with a NUL, which would otherwise end
  // the literal at once. A NUL inside the text or a line break also forces the hex form.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Picks the most readable form that still gives back the same bytes: a quoted string, then dword,
// then hex. A deletion ignores type and bytes, and an empty name is the default value, written as
// @.
std::string ValueLine(const TRegFileValue& value) {
  std::string line = value.Name.empty() ? "@=" : Quote(value.Name) + "=";
  if (value.Delete) return line + "-";
  if (value.Type == REG_SZ && QuotableString(value.Bytes)) {
    return line + Quote(value.Bytes.substr(0, value.Bytes.size() - 1));
  }
  // A REG_DWORD of any other length falls through to hex(4), since dword: can only express four
  // bytes. The loop starts at the highest byte because the data is little-endian: 10 00 00 00
  // gives dword:00000010.
  if (value.Type == REG_DWORD && value.Bytes.size() == 4) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(value.Bytes[i]);
    char text[16];
    std::snprintf(text, sizeof text, "dword:%08x", n);
    return line + text;
  }
  if (value.Type == REG_BINARY) return HexLine(line + "hex:", value.Bytes);
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", value.Type);
  return HexLine(line + prefix, IsStringType(value.Type) ? Widen(value.Bytes) : value.Bytes);
}

// Being noreturn, it lets the parsing functions end in a Fault call without a return value.
[[noreturn]] void Fault(std::size_t line, const std::string& problem) {
  throw Exception("line " + std::to_string(line) + ": " + problem);
}

struct TLine {
  std::size_t Number;
  std::string Text;
};

// The file as 8-bit lines; the second result says whether it was UTF-16.
std::vector<TLine> DecodeLines(const std::string& bytes, bool& wide) {
  std::string text;
  wide =
      bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
  if (wide) {
    // Checked before the loop, which reads bytes two at a time and relies on an even size.
    if (bytes.size() % 2 != 0) Fault(1, "the UTF-16 text ends in the middle of a character");
    std::size_t lineNumber = 1;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
      unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (unit > 0xFF) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X", unit);
        Fault(lineNumber, std::string("character U+") + code + " cannot be stored as 8-bit text");
      }
      // Counted after the range check, so a refused character is reported on the line that holds
      // it.
      if (unit == '\n') ++lineNumber;
      text.push_back(static_cast<char>(unit));
    }
  } else {
    text = bytes;
  }
  std::vector<TLine> lines;
  std::size_t start = 0, number = 1;
  // The <= lets a text that is empty or ends in a line feed yield one last empty line, so the
  // result has at least one entry.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back({number++, line});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// "HKEY_LOCAL_MACHINE\..." or "HKLM\..." to the path below the root.
std::string KeyPath(const std::string& name, std::size_t line) {
  // A root matches only when the name ends there or a backslash follows, so HKLMX is refused
  // although it starts with HKLM. The root alone gives an empty path, which WriteRegFile turns
  // back into the bare root name.
  for (const char* root : {RootName, "HKLM"}) {
    std::string r = root;
    if (!StartsWithNoCase(name, r)) continue;
    if (name.size() == r.size()) return {};
    if (name[r.size()] == '\\') return name.substr(r.size() + 1);
  }
  Fault(line, "'" + name + "' is not a key below HKEY_LOCAL_MACHINE");
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::string Unquote(const std::string& text, std::size_t& pos, std::size_t line) {
  std::string out;
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    // A backslash before any other character stands for itself, so "C:\temp" and "C:\\temp" read
    // the same. A lone backslash right before the last quote escapes it, and the text then counts
    // as unclosed.
    if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) c = text[++pos];
    out.push_back(c);
  }
  Fault(line, "a quoted text has no closing quote");
}

// Blanks are allowed around each pair and a comma after the last one: "0a, 0b," gives two bytes.
// An empty list gives empty data, while a single digit or a doubled comma is refused.
std::string HexBytes(const std::string& list, std::size_t line) {
  std::string bytes;
  std::size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t')) ++pos;
    if (pos >= list.size()) break;
    if (pos + 1 >= list.size() || Platform::HexDigitValue(list[pos]) < 0 ||
        Platform::HexDigitValue(list[pos + 1]) < 0) {
      Fault(line, "'" + list + "' is not a list of hex byte pairs");
    }
    bytes.push_back(
        static_cast<char>(Platform::HexDigitValue(list[pos]) << 4 | Platform::HexDigitValue(list[pos + 1])));
    pos += 2;
    while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t')) ++pos;
    if (pos < list.size()) {
      if (list[pos] != ',') Fault(line, "'" + list + "' is not a list of hex byte pairs");
      ++pos;
    }
  }
  return bytes;
}

// UTF-16LE bytes of a string value back to 8-bit text.
std::string Narrow(const std::string& bytes, std::size_t line) {
  if (bytes.size() % 2 != 0) Fault(line, "UTF-16 string data has an odd number of bytes");
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (bytes[i + 1] != '\0') Fault(line, "string data holds a character that 8-bit text cannot store");
    text.push_back(bytes[i]);
  }
  return text;
}

// Turns the text after '=' into a value, leaving Name for the caller to fill in. The text must
// already be trimmed and unfolded.
TRegFileValue ParseData(const std::string& data, bool unicode, std::size_t line) {
  TRegFileValue value;
  if (data == "-") {
    value.Delete = true;
    return value;
  }
  if (!data.empty() && data.front() == '"') {
    std::size_t pos = 0;
    std::string text = Unquote(data, pos, line);
    if (!Trim(data.substr(pos)).empty()) Fault(line, "unexpected text after the quoted value");
    value.Type = REG_SZ;
    // Puts back the final NUL that ValueLine leaves out of the quoted form.
    value.Bytes = text + std::string(1, '\0');
    return value;
  }
  if (StartsWithNoCase(data, "dword:")) {
    std::string digits = Trim(data.substr(6));
    // The limit of 8 digits keeps the shifts below within 32 bits. Fewer digits are fine: dword:10
    // is 16, stored as 10 00 00 00.
    if (digits.empty() || digits.size() > 8) Fault(line, "'" + data + "' is not a dword of up to 8 hex digits");
    std::uint32_t n = 0;
    for (char c : digits) {
      if (Platform::HexDigitValue(c) < 0) Fault(line, "'" + data + "' is not a dword of up to 8 hex digits");
      n = n << 4 | static_cast<std::uint32_t>(Platform::HexDigitValue(c));
    }
    value.Type = REG_DWORD;
    value.Bytes = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 24)};
    return value;
  }
  if (StartsWithNoCase(data, "hex")) {
    std::size_t colon = data.find(':');
    if (colon == std::string::npos) Fault(line, "'" + data + "' has no ':' after its type");
    std::string kind = data.substr(3, colon - 3);
    if (kind.empty()) {
      value.Type = REG_BINARY;
    } else {
      // Two parentheses around 1 to 8 hex digits, so the number fits 32 bits. Type numbers without
      // a name are accepted as they are.
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10) {
        Fault(line, "'" + kind + "' is not a value type");
      }
      std::uint32_t type = 0;
      for (std::size_t i = 1; i + 1 < kind.size(); ++i) {
        if (Platform::HexDigitValue(kind[i]) < 0) Fault(line, "'" + kind + "' is not a value type");
        type = type << 4 | static_cast<std::uint32_t>(Platform::HexDigitValue(kind[i]));
      }
      value.Type = type;
    }
    value.Bytes = HexBytes(data.substr(colon + 1), line);
    // Undoes the Widen of ValueLine. Under the REGEDIT4 header the bytes are already 8-bit text
    // and stay as listed.
    if (unicode && IsStringType(value.Type)) value.Bytes = Narrow(value.Bytes, line);
    return value;
  }
  Fault(line, "'" + data + "' is not a value");
}

}  // namespace

// Returns the complete file as bytes, byte order mark included, with CR LF line ends. Keys and
// values keep the order they have in the list.
std::string WriteRegFile(const TRegFile& file) {
  std::string text = std::string(Version5) + "\r\n\r\n";
  // A .reg file has no way to write a line break in a name: such a name is
  // refused, named in the tools' escaped form so that the message cannot
  // carry the break or any other control to a terminal.
  auto hasBreak = [](const std::string& name) { return name.find_first_of("\r\n") != std::string::npos; };
  for (const auto& key : file.Keys) {
    std::string name = key.Path.empty() ? std::string(RootName) : std::string(RootName) + "\\" + key.Path;
    if (hasBreak(key.Path))
      throw Exception("the key name '" + TerminalText::EscapePath(name, '\\') +
                      "' holds a line break and cannot be written to a .reg file");
    for (const auto& value : key.Values)
      if (hasBreak(value.Name))
        throw Exception("the value name '" + TerminalText::EscapeText(value.Name) + "' of the key '" +
                        TerminalText::EscapePath(name, '\\') +
                        "' holds a line break and cannot be written to a .reg file");
    text += (key.Delete ? "[-" : "[") + name + "]\r\n";
    for (const auto& value : key.Values) text += ValueLine(value) + "\r\n";
    text += "\r\n";
  }
  return std::string("\xFF\xFE", 2) + Widen(text);
}

// Keys and values come back in file order, with duplicates kept as separate entries. Blank lines
// may precede the header, but a comment may not.
TRegFile ParseRegFile(const std::string& bytes) {
  bool wide = false;
  std::vector<TLine> lines = DecodeLines(bytes, wide);
  TRegFile file;
  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i].Text).empty()) ++i;
  if (i == lines.size()) Fault(1, "the file is empty");
  std::string header = Trim(lines[i].Text);
  bool unicode;
  // The header alone sets how string data in hex is read, whatever the file's own encoding: an
  // 8-bit file with the version 5 header still has UTF-16 string data.
  if (header == Version5) {
    unicode = true;
  } else if (header == Version4) {
    unicode = false;
  } else {
    Fault(lines[i].Number, "the file does not begin with \"" + std::string(Version5) + "\" or \"" + Version4 + "\"");
  }
  for (++i; i < lines.size(); ++i) {
    std::size_t number = lines[i].Number;
    std::string line = Trim(lines[i].Text);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Since only the last character is tested, a ']' inside a key name is kept. A line of just
      // "[" fails here, so the length taken below cannot go under zero.
      if (line.back() != ']') Fault(number, "a key line must end with ']'");
      std::string name = line.substr(1, line.size() - 2);
      TRegFileKey key;
      if (!name.empty() && name.front() == '-') {
        key.Delete = true;
        name.erase(0, 1);
      }
      key.Path = KeyPath(name, number);
      // The registry calls take names up to their first NUL: one inside a
      // name would store another key than the file names.
      if (key.Path.find('\0') != std::string::npos) Fault(number, "the key name holds a NUL character");
      file.Keys.push_back(std::move(key));
      continue;
    }
    // Values go to the last key in the list, so one must exist, and a key marked for deletion
    // takes none.
    if (file.Keys.empty() || file.Keys.back().Delete) Fault(number, "a value line must follow a key line");
    std::string valueName;
    std::size_t pos = 0;
    if (line.front() == '@') {
      // The name stays empty, which marks the default value; a quoted empty name ends up the same.
      pos = 1;
    } else if (line.front() == '"') {
      valueName = Unquote(line, pos, number);
      if (valueName.find('\0') != std::string::npos) Fault(number, "the value name holds a NUL character");
    } else {
      Fault(number, "a value line must begin with @ or a quoted name");
    }
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size() || line[pos] != '=') Fault(number, "'=' expected after the value name");
    std::string data = Trim(line.substr(pos + 1));
    // Folded hex data continues on the next lines after a trailing backslash.
    if (StartsWithNoCase(data, "hex")) {
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        // Moves the outer loop's index, so the joined lines are not read again as values. Errors
        // still name the line where the value began.
        if (++i >= lines.size()) Fault(number, "the folded value ends with the file");
        // Trimming drops the indent of the continuation: "hex:01,\" followed by "  02" becomes
        // "hex:01,02". The loop goes on while the joined text again ends in a backslash.
        data += Trim(lines[i].Text);
      }
    }
    TRegFileValue value = ParseData(data, unicode, number);
    value.Name = valueName;
    file.Keys.back().Values.push_back(std::move(value));
  }
  return file;
}

}  // namespace RegTool
