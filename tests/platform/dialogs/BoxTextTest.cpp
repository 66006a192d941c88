/*
 * Checks the text helpers of the dialog boxes on fixed strings: splitting into lines, escaping,
 * wrapping to a width, and button labels.
 */
#include "platform/dialogs/BoxText.h"

#include <gtest/gtest.h>

#include "platform/dialogs/BoxSpec.h"

namespace {

using namespace Dialogs;

TEST(BoxTextTest, SplitsAtTheSystemsLineBreaksOnly) {
  // Pairs count as one break in either order, while a lone "\r" stays in its line. The break at
  // the very end still opens a last, empty line.
  const auto lines = SplitTextLines("a\n\rb\r\nc\nd\re\n\r");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].Text, "a");
  EXPECT_EQ(lines[0].Break, "\n\r");
  EXPECT_EQ(lines[1].Text, "b");
  EXPECT_EQ(lines[1].Break, "\r\n");
  EXPECT_EQ(lines[2].Text, "c");
  EXPECT_EQ(lines[2].Break, "\n");
  EXPECT_EQ(lines[3].Text, "d\re");
  EXPECT_EQ(lines[4].Text, "");
  EXPECT_EQ(lines[4].Break, "");
  EXPECT_EQ(DisplayLines("d\re", TEscapeSet::Controls), std::vector<std::string>{"d\\re"});
}

TEST(BoxTextTest, EscapesByTheSet) {
  const std::string text = "\t\x1b\x7f\x9b\xe9~";
  // The sets differ at the high bytes: both escape 0x9b, but only NonPrintable escapes 0xe9.
  EXPECT_EQ(EscapeText(text, TEscapeSet::Controls), "\\t\\x1b\\x7f\\x9b\xe9~");
  EXPECT_EQ(EscapeText(text, TEscapeSet::NonPrintable), "\\t\\x1b\\x7f\\x9b\\xe9~");
  EXPECT_EQ(EscapeText(std::string(1, '\0'), TEscapeSet::Controls), "\\x00");
}

TEST(BoxTextTest, WrapsAtBlanksAndCutsLongWords) {
  // "URL for your" is exactly 12 long and still fits.
  EXPECT_EQ(WrapLines({"What is the URL for your page?"}, 12),
            (std::vector<std::string>{"What is the", "URL for your", "page?"}));
  EXPECT_EQ(WrapLines({"abcdefghij", ""}, 4), (std::vector<std::string>{"abcd", "efgh", "ij", ""}));
}

TEST(BoxTextTest, LabelsAndAccessLetters) {
  EXPECT_EQ(PlainLabel("&Yes"), "Yes");
  EXPECT_EQ(AccessLetter("&No"), 'N');
  EXPECT_EQ(AccessLetter("OK"), 0);
  // A doubled "&" stands for the character itself and marks no access letter.
  EXPECT_EQ(PlainLabel("A&&B"), "A&B");
  EXPECT_EQ(AccessLetter("A&&B"), 0);
}

}  // namespace
