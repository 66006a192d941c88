#include "platform/runtime/TerminalText.h"

#include <gtest/gtest.h>

namespace {

using namespace TerminalText;

// One routine for the tools and the boxes: the same escapes, the set and the
// backslash chosen by the caller.
TEST(TerminalTextTest, EscapesBySetAndBackslash) {
  const std::string bytes = std::string("a\\b\x1b]0;t\a\x7f\x9b\xe9\n\r\t~") + '\0';
  const struct {
    TEscapeSet Set;
    TBackslash Backslash;
    const char* Shown;
  } cases[] = {
      {TEscapeSet::NonPrintable, TBackslash::Doubled, "a\\\\b\\x1b]0;t\\x07\\x7f\\x9b\\xe9\\n\\r\\t~\\x00"},
      {TEscapeSet::NonPrintable, TBackslash::Kept, "a\\b\\x1b]0;t\\x07\\x7f\\x9b\\xe9\\n\\r\\t~\\x00"},
      {TEscapeSet::Controls, TBackslash::Kept, "a\\b\\x1b]0;t\\x07\\x7f\\x9b\xe9\\n\\r\\t~\\x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    EXPECT_EQ(Escape(bytes, c.Set, c.Backslash), c.Shown);
    std::string byByte;
    for (char b : bytes) byByte += EscapeChar(static_cast<unsigned char>(b), c.Set, c.Backslash);
    EXPECT_EQ(byByte, c.Shown);
  }
  EXPECT_EQ(EscapeText(bytes), cases[0].Shown);
}

// A pipe or a file gets the exact bytes; a terminal the escaped form, in
// which a backslash written by the text cannot pass for an escape.
TEST(TerminalTextTest, ShownExactlyOrEscapedByWhereItGoes) {
  const std::string title = "\x1b]0;owned\a\x1b[2J";
  EXPECT_EQ(Shown(title, TTextForm::Exact), title);
  EXPECT_EQ(Shown(title, TTextForm::Terminal), "\\x1b]0;owned\\x07\\x1b[2J");
  EXPECT_NE(Shown("\\x1b", TTextForm::Terminal), Shown("\x1b", TTextForm::Terminal));
}

}  // namespace
