/*
 * Tests the editing logic of the input field without a terminal. Typed bytes go in through Type
 * and editing keys through Press, and the resulting text, caret, selection and visible window are
 * read back. A new field starts with its whole text selected and the caret at the end, so the
 * first key decides whether the text is replaced or kept.
 */
#include "platform/dialogs/LineEdit.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dialogs/BoxSpec.h"

namespace {

using Dialogs::TLineEdit;
using TKey = TLineEdit::TKey;
// One key of a case: a typed byte or an editing key.
using TInput = std::variant<char, TKey>;

// Caret counts the bytes before the caret, so it equals the length of Text when the caret is at
// the end.
struct TEditCase {
  const char* Case;
  std::string Start;
  std::vector<TInput> Keys;
  std::string Text;
  std::size_t Caret;
};

TEST(LineEdit, KeysEditTheTextAsTheFieldShowsIt) {
  // While the text is selected, Left and Right jump to its start or end; afterwards they move by
  // one. With "abc", End puts the caret at 3, two Lefts at 1, and typing X gives "aXbc" with the
  // caret at 2.
  const TEditCase cases[] = {
      {"typing replaces the selected text", "10", {'1', '5'}, "15", 2},
      {"no key keeps the text, caret at its end", "10", {}, "10", 2},
      {"End drops the selection and appends", "10", {TKey::End, '5'}, "105", 3},
      {"Home drops the selection and inserts at the start", "10", {TKey::Home, 'x'}, "x10", 1},
      {"Left goes to the start, then Delete takes the first", "10", {TKey::Left, TKey::Delete}, "0", 0},
      {"Backspace clears the selected text", "10", {TKey::Backspace}, "", 0},
      {"Delete clears the selected text", "10", {TKey::Delete}, "", 0},
      {"Right goes to the end, then Backspace takes the last", "10", {TKey::Right, TKey::Backspace}, "1", 1},
      {"Left inside the text moves one back", "abc", {TKey::End, TKey::Left, TKey::Left, 'X'}, "aXbc", 2},
      {"Backspace at the start does nothing", "ab", {TKey::Home, TKey::Backspace}, "ab", 0},
      {"Delete at the end does nothing", "ab", {TKey::End, TKey::Delete}, "ab", 2},
      {"Right at the end stays", "ab", {TKey::End, TKey::Right}, "ab", 2},
      {"bytes from 0xA0 up are text", "", {'\xe9'}, "\xe9", 1},
  };
  for (const TEditCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TLineEdit edit(c.Start, nullptr);
    for (const TInput& key : c.Keys) {
      if (const char* typed = std::get_if<char>(&key)) {
        // Where char is signed, '\xe9' is negative; the cast gives the byte its value 233.
        EXPECT_TRUE(edit.Type(static_cast<unsigned char>(*typed)));
      } else {
        edit.Press(std::get<TKey>(key));
      }
    }
    EXPECT_EQ(edit.Text(), c.Text);
    EXPECT_EQ(edit.Caret(), c.Caret);
  }
}

TEST(LineEdit, ControlBytesAreLeftToTheBoxAndAFullFieldBeeps) {
  TLineEdit edit("a", nullptr);
  for (unsigned char c : {0x00, 0x09, 0x1b, 0x7f, 0x80, 0x9f}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_FALSE(edit.Type(c));
  }
  EXPECT_EQ(edit.Text(), "a");
  // A byte that is not taken must leave the selection alone too, or the next typed character would
  // no longer replace the text.
  EXPECT_TRUE(edit.Selected());

  int beeps = 0;
  TLineEdit full(std::string(Dialogs::MaxInputLength, 'x'), [&beeps] { ++beeps; });
  // End drops the selection. Otherwise the typed character would replace the whole text and the
  // field would not be full.
  full.Press(TKey::End);
  // Type returns true although nothing is inserted: the byte counts as handled, and the beep
  // reports the full field.
  EXPECT_TRUE(full.Type('y'));
  EXPECT_EQ(full.Text(), std::string(Dialogs::MaxInputLength, 'x'));
  EXPECT_EQ(beeps, 1);
  full.Press(TKey::Backspace);
  EXPECT_TRUE(full.Type('y'));
  EXPECT_EQ(full.Text().back(), 'y');
  EXPECT_EQ(beeps, 1);
}

TEST(LineEdit, TheWindowFollowsTheCaretAndCountsEscapedColumns) {
  TLineEdit edit("0123456789", nullptr);
  EXPECT_EQ(edit.FirstVisible(5), 6u);  // caret at 10: the last four bytes and the caret cell
  edit.Press(TKey::Home);
  EXPECT_EQ(edit.FirstVisible(5), 0u);
  edit.Press(TKey::Right);
  // The caret at 1 already lies in the window from 0 to 4, so the window stays where the call
  // after Home left it.
  EXPECT_EQ(edit.FirstVisible(5), 0u);  // moves no more than it must
  EXPECT_EQ(edit.FirstVisible(20), 0u);

  TLineEdit escaped("a\tb\x01", nullptr);
  // A tab is shown as \t in two columns and the byte 0x01 as \x01 in four, so 4 bytes take 8
  // columns.
  EXPECT_EQ(escaped.Columns(0, 4), 1 + 2 + 1 + 4);  // a, \t, b, \x01
}

}  // namespace
