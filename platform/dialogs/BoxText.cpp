/*
 * Turns raw box text into lines fit for showing. SplitTextLines() cuts at the breaks;
 * DisplayLines() then drops the breaks and LineModeText() puts them back, both escaping the text
 * between. WrapLines() takes separate lines and measures them in bytes.
 */
#include "platform/dialogs/BoxText.h"

namespace Dialogs {

std::string EscapeChar(unsigned char c, TEscapeSet set) {
  return TerminalText::EscapeChar(c, set, TerminalText::TBackslash::Kept);
}

std::string EscapeText(std::string_view text, TEscapeSet set) {
  return TerminalText::Escape(text, set, TerminalText::TBackslash::Kept);
}

std::vector<TTextLine> SplitTextLines(std::string_view text) {
  std::vector<TTextLine> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    std::string lineBreak;
    // Pairs are tested before the lone line feed, so "a\n\rb" has one break, not a break and a
    // stray "\r" in the next line.
    if ((c == '\n' && next == '\r') || (c == '\r' && next == '\n')) lineBreak = {c, next};
    else if (c == '\n') lineBreak = "\n";
    if (lineBreak.empty()) {
      lines.back().Text += c;
      continue;
    }
    lines.back().Break = lineBreak;
    lines.emplace_back();
    i += lineBreak.size() - 1;
  }
  return lines;
}

std::vector<std::string> DisplayLines(std::string_view text, TEscapeSet set) {
  std::vector<std::string> out;
  for (const TTextLine& line : SplitTextLines(text)) out.push_back(EscapeText(line.Text, set));
  return out;
}

std::string LineModeText(std::string_view text) {
  std::string out;
  for (const TTextLine& line : SplitTextLines(text)) out += EscapeText(line.Text, TEscapeSet::Controls) + line.Break;
  return out + "\n";
}

std::vector<std::string> WrapLines(const std::vector<std::string>& lines, std::size_t width) {
  // With a width of 0 the loop below would remove nothing and never end.
  if (width == 0) width = 1;
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    if (rest.empty()) {
      out.emplace_back();
      continue;
    }
    while (rest.size() > width) {
      // The search includes the position at `width`: "hello world" at 5 cuts at that blank, giving
      // "hello" and "world".
      std::size_t cut = rest.rfind(' ', width);
      if (cut == std::string_view::npos || cut == 0) {
        out.emplace_back(rest.substr(0, width));
        rest.remove_prefix(width);
        continue;
      }
      out.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut + 1);
    }
    // A cut at a blank that ends the line leaves nothing, and adds no empty line.
    if (!rest.empty()) out.emplace_back(rest);
  }
  return out;
}

}  // namespace Dialogs
