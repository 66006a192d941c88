/*
 * Keeps one line of bytes as a caret index, a selection flag and the first visible byte. Type and
 * Press change the text and caret; FirstVisible afterwards moves the window to follow. An accepted
 * byte or any key ends the initial selection.
 */
#include "platform/dialogs/LineEdit.h"

#include <utility>

#include "platform/dialogs/BoxSpec.h"
#include "platform/dialogs/BoxText.h"

namespace Dialogs {

// The caret is sized from FText, which is declared earlier and so already holds the moved text.
TLineEdit::TLineEdit(std::string text, std::function<void()> beep)
    : FText(std::move(text)), FBeep(std::move(beep)), FCaret(FText.size()) {}

bool TLineEdit::Type(unsigned char c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
  if (FSelected) DeleteAll();
  // Checked after the selection is cleared, so typing over a selected full-length text succeeds.
  if (FText.size() >= MaxInputLength) {
    if (FBeep) FBeep();
    return true;
  }
  FText.insert(FCaret++, 1, static_cast<char>(c));
  return true;
}

void TLineEdit::Press(TKey key) {
  switch (key) {
    case TKey::Backspace:
      if (FSelected) {
        DeleteAll();
      } else if (FCaret > 0) {
        FText.erase(--FCaret, 1);
      }
      break;
    case TKey::Delete:
      if (FSelected) {
        DeleteAll();
      } else if (FCaret < FText.size()) {
        FText.erase(FCaret, 1);
      }
      break;
    case TKey::Left:
      if (FSelected) {
        Drop(0);
      } else if (FCaret > 0) {
        --FCaret;
      }
      break;
    case TKey::Right:
      if (FSelected) {
        Drop(FText.size());
      } else if (FCaret < FText.size()) {
        ++FCaret;
      }
      break;
    case TKey::Home: Drop(0); break;
    case TKey::End: Drop(FText.size()); break;
  }
}

std::size_t TLineEdit::FirstVisible(int width) {
  // With width 10 and the caret after 12 one-column characters, the window starts at 3: nine
  // columns show, and one stays for the caret.
  if (FCaret < FFirst) FFirst = FCaret;
  while (FFirst < FCaret && Columns(FFirst, FCaret) > width - 1) ++FFirst;
  return FFirst;
}

int TLineEdit::Columns(std::size_t from, std::size_t to) const {
  int columns = 0;
  for (std::size_t i = from; i < to && i < FText.size(); ++i) {
    columns += static_cast<int>(EscapeChar(static_cast<unsigned char>(FText[i]), TEscapeSet::NonPrintable).size());
  }
  return columns;
}

void TLineEdit::DeleteAll() {
  FText.clear();
  FCaret = 0;
  FFirst = 0;
  FSelected = false;
}

void TLineEdit::Drop(std::size_t caret) {
  FSelected = false;
  FCaret = caret;
}

}  // namespace Dialogs
