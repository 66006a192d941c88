/*
 * Shows modal message and input boxes through curses calls that all go by one library table.
 * TerminalBoxesAvailable() must have returned true first, since it sets that table and the screen.
 * Each run function then opens a screen session, lays its box out into a window sized to the
 * terminal, and loops: draw, read a key, act on it, until a key gives a result. A resize goes back
 * through the layout step before the next draw.
 */
#include "platform/dialogs/TerminalBox.h"

#include <ncurses.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialogs/BoxText.h"
#include "platform/dialogs/CursesLibrary.h"
#include "platform/dialogs/InterruptScope.h"
#include "platform/dialogs/LineEdit.h"
#include "platform/dialogs/ModalResult.h"
#include "platform/runtime/AsciiText.h"

namespace Dialogs {

namespace {

SCREEN* Screen = nullptr;
// Set before the attempt, so a failed set-up is not tried again: later calls then answer from
// Screen.
bool SetUpTried = false;
const TCursesLibrary* Curses = nullptr;  // set with Screen

// The library's calls; only reached once TerminalBoxesAvailable() set it up.
const TCursesLibrary& C() { return *Curses; }

constexpr int CtrlC = 3;
constexpr int CtrlW = 23;
constexpr int EscapeKey = 27;
const std::string CloseHint = " Ctrl-W close ";

// One box's time on the screen: program mode on entry, the shell's terminal
// modes back on every way out.
class TScreenSession {
public:
  TScreenSession() {
    C().WClear(C().StdScr());
    C().WRefresh(C().StdScr());  // after endwin this resumes program mode
  }
  ~TScreenSession() {
    C().CursSet(1);
    C().WClear(C().StdScr());
    C().WRefresh(C().StdScr());
    C().EndWin();
  }
  TScreenSession(const TScreenSession&) = delete;
  TScreenSession& operator=(const TScreenSession&) = delete;
};

class TWindow {
public:
  TWindow() = default;
  ~TWindow() { Reset(nullptr); }
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  // Takes ownership of w and deletes the window held before. Keypad and no-delay belong to a
  // window, not to the screen, so each new one needs them: the first turns arrow and function keys
  // into KEY_ codes, the second makes WGetCh return ERR when nothing is typed, which ReadKey
  // counts on.
  void Reset(WINDOW* w) {
    if (FWindow != nullptr) C().DelWin(FWindow);
    FWindow = w;
    if (FWindow != nullptr) {
      C().Keypad(FWindow, TRUE);
      C().NoDelay(FWindow, TRUE);
    }
  }
  WINDOW* Get() const { return FWindow; }

private:
  WINDOW* FWindow = nullptr;
};

// Waits for the next key without polling: ncurses is asked without delay,
// and when it has nothing the wait is on the terminal (and on Ctrl-C).
int ReadKey(WINDOW* w) {
  for (;;) {
    // wgetch also refreshes a changed window, so this is what puts the drawn box on the screen;
    // the draw functions do not refresh.
    const int key = C().WGetCh(w);
    if (key == CtrlC) {  // a terminal in raw mode sends Ctrl-C as a byte
      std::raise(SIGINT);
      ThrowIfInterrupted();
      continue;
    }
    if (key != ERR) return key;
    WaitReadable(STDIN_FILENO);
  }
}

bool IsEnter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

// The size is held to the screen so that the start row and column cannot go negative, which newwin
// refuses: 30 rows on a 24-row screen would start at -3, but become 24 and start at 0.
WINDOW* CentredWindow(int height, int width) {
  height = Clamp(height, 1, std::max(1, C().Lines()));
  width = Clamp(width, 1, std::max(1, C().Cols()));
  return C().NewWin(height, width, (C().Lines() - height) / 2, (C().Cols() - width) / 2);
}

void PutText(WINDOW* w, int y, int x, const std::string& text, int maxWidth, attr_t attr = A_NORMAL) {
  // A negative count could make waddnstr write the whole string.
  if (maxWidth <= 0) return;
  C().WAttrOn(w, attr, nullptr);
  if (C().WMove(w, y, x) != ERR) C().WAddNStr(w, text.c_str(), maxWidth);
  C().WAttrOff(w, attr, nullptr);
}

// The frame: border, caption on the left of the top border, the close key on
// its right.
void DrawFrame(WINDOW* w, const std::string& caption) {
  const int width = C().GetMaxX(w);
  C().WErase(w);
  C().WBorder(w, 0, 0, 0, 0, 0, 0, 0, 0);
  const std::string shown = EscapeText(caption, TEscapeSet::NonPrintable);
  const std::string title = " " + shown + " ";
  // At width 60 the 14-column hint starts at column 44 and the title gets columns 2 to 42. A
  // longer title is cut there and the hint left out, which happens only when the screen is too
  // narrow for TitleWidth().
  const int hintX = width - 2 - static_cast<int>(CloseHint.size());
  PutText(w, 0, 2, title, std::max(0, hintX - 3), A_BOLD);
  if (hintX > 2 + static_cast<int>(title.size())) PutText(w, 0, hintX, CloseHint, width - hintX - 1);
}

int ButtonWidth(const std::string& label) { return static_cast<int>(PlainLabel(label).size()) + 4; }

// Adds two columns between neighbours, the same step DrawButtons takes: "[ Yes ]" and "[ No ]"
// need 7 + 6 + 2 = 15.
int ButtonsWidth(const std::vector<std::string>& labels) {
  int width = 0;
  for (const std::string& l : labels) width += ButtonWidth(l);
  return width + 2 * (static_cast<int>(labels.size()) - 1);
}

// "[ Yes ]" with the access letter underlined; the focused button reversed.
void DrawButtons(WINDOW* w, int y, const std::vector<std::string>& labels, int focused) {
  int x = std::max(1, (C().GetMaxX(w) - ButtonsWidth(labels)) / 2);
  for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
    const attr_t base = i == focused ? A_REVERSE : A_NORMAL;
    C().WAttrOn(w, base, nullptr);
    if (C().WMove(w, y, x) != ERR) C().WAddNStr(w, "[ ", -1);
    bool underlineNext = false;
    for (char c : labels[i]) {
      // The & is not drawn but marks the next character: "&Yes" shows as Yes with the Y
      // underlined.
      if (c == '&' && !underlineNext) {
        underlineNext = true;
        continue;
      }
      if (underlineNext) C().WAttrOn(w, A_UNDERLINE, nullptr);
      C().WAddCh(w, static_cast<unsigned char>(c));
      if (underlineNext) C().WAttrOff(w, A_UNDERLINE, nullptr);
      underlineNext = false;
    }
    C().WAddNStr(w, " ]", -1);
    C().WAttrOff(w, base, nullptr);
    x += ButtonWidth(labels[i]) + 2;
  }
}

// Measured on the escaped caption, as DrawFrame draws it, since an escaped character takes several
// columns.
int TitleWidth(const std::string& caption) {
  return static_cast<int>(EscapeText(caption, TEscapeSet::NonPrintable).size() + CloseHint.size()) + 8;
}

// --- Message box -----------------------------------------------------------

struct TMessageLayout {
  std::vector<std::string> Lines;
  int SignWidth = 0;
};

TMessageLayout LayOutMessage(const TMessageBoxSpec& box, TWindow& window) {
  TMessageLayout layout;
  std::vector<std::string> labels;
  for (const TButtonSpec& b : box.Buttons) labels.push_back(b.Label);
  const int maxInner = std::max(10, C().Cols() - 6);
  layout.SignWidth = box.Sign.empty() ? 0 : 5;
  const int textLimit = std::max(1, std::min(70, maxInner - layout.SignWidth));
  layout.Lines = WrapLines(DisplayLines(box.Text, TEscapeSet::NonPrintable), textLimit);
  int textWidth = 0;
  for (const std::string& l : layout.Lines) textWidth = std::max(textWidth, static_cast<int>(l.size()));
  const int inner =
      std::min(maxInner, std::max({textWidth + layout.SignWidth, ButtonsWidth(labels), TitleWidth(box.Caption), 24}));
  // Five rows besides the text: two borders, the button row, and a blank row above and below the
  // text.
  const int height = static_cast<int>(layout.Lines.size()) + 5;
  window.Reset(CentredWindow(height, inner + 4));
  return layout;
}

void DrawMessage(WINDOW* w, const TMessageBoxSpec& box, const TMessageLayout& layout, int focused) {
  DrawFrame(w, box.Caption);
  const int height = C().GetMaxY(w);
  const int width = C().GetMaxX(w);
  if (!box.Sign.empty()) PutText(w, 2, 2, "(" + box.Sign + ")", width - 3, A_BOLD);
  // If the screen cut the window's height, the last lines are dropped so that the buttons keep
  // their row: 30 lines want 35 rows, but a 24-row window shows 19.
  const int visible = std::max(0, height - 5);
  for (int i = 0; i < static_cast<int>(layout.Lines.size()) && i < visible; ++i)
    PutText(w, 2 + i, 2 + layout.SignWidth, layout.Lines[i], width - 3 - layout.SignWidth);
  std::vector<std::string> labels;
  for (const TButtonSpec& b : box.Buttons) labels.push_back(b.Label);
  DrawButtons(w, height - 2, labels, focused);
}

// --- Input box -------------------------------------------------------------

// The field's keys as the editor knows them; false for a key that is not one.
bool EditKey(TLineEdit& edit, int key) {
  // KEY_ codes lie above 0xFF and skip Type; a byte that Type turns down still gets its chance in
  // the switch.
  if (key >= 0 && key <= 0xFF && edit.Type(static_cast<unsigned char>(key))) return true;
  switch (key) {
    case KEY_BACKSPACE:
    case 0x7F:
    case 8: edit.Press(TLineEdit::TKey::Backspace); return true;
    case KEY_DC: edit.Press(TLineEdit::TKey::Delete); return true;
    case KEY_LEFT: edit.Press(TLineEdit::TKey::Left); return true;
    case KEY_RIGHT: edit.Press(TLineEdit::TKey::Right); return true;
    case KEY_HOME: edit.Press(TLineEdit::TKey::Home); return true;
    case KEY_END: edit.Press(TLineEdit::TKey::End); return true;
    default: return false;
  }
}

// Draws the field at (y, x), `width` cells, scrolled so the caret shows;
// leaves the window's cursor on the caret.
void DrawField(WINDOW* w, int y, int x, int width, TLineEdit& edit) {
  if (width <= 0) return;
  const std::size_t first = edit.FirstVisible(width);
  C().WAttrOn(w, A_UNDERLINE, nullptr);
  if (C().WMove(w, y, x) != ERR) C().WHLine(w, ' ', width);
  C().WAttrOff(w, A_UNDERLINE, nullptr);
  const std::string& text = edit.Text();
  int column = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const std::string cell = EscapeChar(static_cast<unsigned char>(text[i]), TEscapeSet::NonPrintable);
    // An escape is drawn whole or not at all: with one cell left, a tab's two-cell \t ends the
    // text.
    if (column + static_cast<int>(cell.size()) > width) break;
    PutText(w, y, x + column, cell, width - column, edit.Selected() ? A_REVERSE : A_UNDERLINE);
    column += static_cast<int>(cell.size());
  }
  // Comes last because drawing the text moved the cursor.
  C().WMove(w, y, x + edit.Columns(first, edit.Caret()));
}

struct TInputLayout {
  std::vector<std::string> PromptLines;
};

TInputLayout LayOutInput(const TInputBoxSpec& box, TWindow& window) {
  TInputLayout layout;
  const int maxInner = std::max(10, C().Cols() - 6);
  const int inner = std::min(maxInner, std::max(50, TitleWidth(box.Caption)));
  layout.PromptLines = WrapLines(DisplayLines(box.Prompt, TEscapeSet::NonPrintable), inner);
  // Seven rows besides the prompt: two borders, the field, the buttons, and a blank row above each
  // of prompt, field and buttons.
  window.Reset(CentredWindow(static_cast<int>(layout.PromptLines.size()) + 7, inner + 4));
  return layout;
}

// The order matters: Tab steps through the values modulo 3, and DrawInput takes focus - 1 as the
// button's index.
enum TInputFocus { FocusField = 0, FocusOk = 1, FocusCancel = 2 };

void DrawInput(WINDOW* w, const TInputBoxSpec& box, const TInputLayout& layout, TLineEdit& edit, int focus) {
  DrawFrame(w, box.Caption);
  const int height = C().GetMaxY(w);
  const int width = C().GetMaxX(w);
  const int visible = std::max(0, height - 7);
  for (int i = 0; i < static_cast<int>(layout.PromptLines.size()) && i < visible; ++i)
    PutText(w, 2 + i, 2, layout.PromptLines[i], width - 4);
  DrawButtons(w, height - 2, {"OK", "Cancel"}, focus == FocusField ? -1 : focus - 1);
  const int fieldRow = height - 4;
  DrawField(w, fieldRow, 2, width - 4, edit);
  C().CursSet(focus == FocusField ? 1 : 0);
  if (focus != FocusField) C().WMove(w, height - 2, 1);
}

}  // namespace

bool TerminalBoxesAvailable() {
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) return false;
  if (!SetUpTried) {
    SetUpTried = true;
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return false;
    const TCursesLibrary* curses = TCursesLibrary::Get();
    if (curses == nullptr) return false;  // line mode, as on a terminal curses cannot drive
    // newterm returns null on failure, where initscr would end the program.
    Screen = curses->NewTerm(nullptr, stdout, stdin);
    if (Screen == nullptr) return false;
    // C() dereferences this, so it must be set before the calls below.
    Curses = curses;
    C().SetTerm(Screen);
    C().CBreak();  // Ctrl-C stays a signal
    C().NoEcho();
    C().NoNl();
    C().Keypad(C().StdScr(), TRUE);
    // Milliseconds to wait after an Escape byte for the rest of a key sequence, before it counts
    // as the Escape key itself.
    C().SetEscDelay(25);
    C().EndWin();  // back to the shell until the first box is drawn
  }
  return Screen != nullptr;
}

int RunTerminalMessageBox(const TMessageBoxSpec& box) {
  // Declared before the window so that it is destroyed after it: the window is deleted while the
  // screen is still up, also when ReadKey throws.
  TScreenSession session;
  TWindow window;
  TMessageLayout layout = LayOutMessage(box, window);
  const int count = static_cast<int>(box.Buttons.size());
  int focused = 0;
  // With no match the first button has the focus; with several, the last match.
  for (int i = 0; i < count; ++i)
    if (box.Buttons[i].Result == box.DefaultResult) focused = i;
  C().CursSet(0);
  for (;;) {
    DrawMessage(window.Get(), box, layout, focused);
    const int key = ReadKey(window.Get());
    if (key == KEY_RESIZE) {
      layout = LayOutMessage(box, window);
      C().WClear(C().StdScr());
      // Queues the blanked background, so the next WGetCh paints the new box over it in one
      // update.
      C().WNoutRefresh(C().StdScr());
      continue;
    }
    if (IsEnter(key) || key == ' ') return box.Buttons[focused].Result;
    if (key == EscapeKey) return box.EscapeResult;
    if (key == CtrlW || key == KEY_F(10)) return mrCancel;
    // Adding count - 1 steps back without going negative: of 3 buttons, 0 goes to 2.
    if (key == '\t' || key == KEY_RIGHT || key == KEY_DOWN) focused = (focused + 1) % count;
    else if (key == KEY_BTAB || key == KEY_LEFT || key == KEY_UP) focused = (focused + count - 1) % count;
    else if (key > 0 && key < 0x80) {
      const char typed = Platform::LowerAscii(static_cast<char>(key));
      // An access letter presses its button at once, without Enter; letter case does not matter,
      // and the first match wins.
      for (const TButtonSpec& b : box.Buttons) {
        const char letter = AccessLetter(b.Label);
        if (letter != 0 && Platform::LowerAscii(letter) == typed) return b.Result;
      }
    }
  }
}

TInputResult RunTerminalInputBox(const TInputBoxSpec& box) {
  TScreenSession session;
  TWindow window;
  TInputLayout layout = LayOutInput(box, window);
  // Made once, outside the loop, so a resize keeps what was typed.
  TLineEdit edit(box.Text, [] { C().Beep(); });
  int focus = FocusField;
  for (;;) {
    DrawInput(window.Get(), box, layout, edit, focus);
    const int key = ReadKey(window.Get());
    if (key == KEY_RESIZE) {
      layout = LayOutInput(box, window);
      C().WClear(C().StdScr());
      C().WNoutRefresh(C().StdScr());
      continue;
    }
    if (key == EscapeKey || key == CtrlW || key == KEY_F(10)) return {false, {}};
    if (IsEnter(key) || (key == ' ' && focus != FocusField)) {
      if (focus == FocusCancel) return {false, {}};
      return {true, edit.Text()};
    }
    // Tab and Shift-Tab are the only way back to the field; on the buttons, the arrows just swap
    // OK and Cancel.
    if (key == '\t') focus = (focus + 1) % 3;
    else if (key == KEY_BTAB) focus = (focus + 2) % 3;
    else if (focus == FocusField) EditKey(edit, key);
    else if (key == KEY_LEFT || key == KEY_RIGHT || key == KEY_UP || key == KEY_DOWN)
      focus = focus == FocusOk ? FocusCancel : FocusOk;
  }
}

}  // namespace Dialogs
