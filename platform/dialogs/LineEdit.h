#pragma once
// TLineEdit: the one-line text field of an input box, without any drawing:
// the text, the caret, the select-all state a box opens with, and the column
// window that keeps the caret in view. The terminal box maps its keys onto
// these calls and draws what they leave; a key that the field refuses (a
// character past the longest text) rings the bell through `beep`.
//
// Owned by the box that runs it, on that box's thread. Characters are bytes;
// each one takes the columns of its escaped form (BoxText.h), so a tab or a
// byte from 0x80 up is shown as \t or \xHH.

#include <cstddef>
#include <functional>
#include <string>

namespace Dialogs {

class TLineEdit {
public:
  enum class TKey { Backspace, Delete, Left, Right, Home, End };

  TLineEdit(std::string text, std::function<void()> beep);

  const std::string& Text() const { return FText; }
  std::size_t Caret() const { return FCaret; }
  // True until the first key: typing then replaces the whole text.
  bool Selected() const { return FSelected; }

  // A typed byte; false when it is not one the field takes (a control
  // character, DEL or a C1 control), which is then left to the box.
  bool Type(unsigned char c);
  void Press(TKey key);

  // The first byte to show in a field `width` columns wide so that the caret
  // stays in view, moving the window no more than it must.
  std::size_t FirstVisible(int width);
  // Columns taken by the bytes from `from` up to (not including) `to`.
  int Columns(std::size_t from, std::size_t to) const;

private:
  void DeleteAll();
  void Drop(std::size_t caret);

  std::string FText;
  std::function<void()> FBeep;
  std::size_t FCaret;
  std::size_t FFirst = 0;
  bool FSelected = true;
};

}  // namespace Dialogs
