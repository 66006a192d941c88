// How the boxes are shown on Windows: both kinds are dialogs of ours, built
// from a template in memory. A system message box (MessageBoxA) would not do:
// with Yes and No its close button is disabled and Escape does nothing, where
// our boxes answer Escape with No and the close button with a cancel result.
// The message box: the caption, the kind's icon, the text, the buttons with
// the default one marked; Escape gives the box's Escape result, the close
// button (WM_CLOSE, from SC_CLOSE) mrCancel. The input box: the caption, the
// prompt (wrapped), a one-line field of at most 255 characters with its text
// all selected, OK (the default) and Cancel (which also answers Escape and
// the close button). Ctrl-C or closing the console breaks a box off
// (InterruptScopeWin.cpp).
#include "platform/dialogs/BoxSpec.h"

#include <cstdint>
#include <vector>

#include "platform/dialogs/InterruptScope.h"
#include "platform/dialogs/ModalResult.h"
#include "platform/runtime/ModulePath.h"
#include "platform/win/WinHeaders.h"

namespace Dialogs {

namespace {

// Box texts join their lines with "\n\r"; a Windows control breaks lines at
// "\r\n". Every other break becomes "\r\n" as well.
std::string WindowsLines(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if ((next == '\n' || next == '\r') && next != c) ++i;
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The system's icon and sound for the kind's sign; none for a custom box.
struct TSignOf {
  LPCSTR Icon = nullptr;
  UINT Sound = MB_OK;
};

TSignOf SignOf(const std::string& sign) {
  if (sign == "?") return {IDI_QUESTION, MB_ICONQUESTION};
  if (sign == "i") return {IDI_INFORMATION, MB_ICONINFORMATION};
  if (sign == "X") return {IDI_ERROR, MB_ICONERROR};
  if (sign == "!") return {IDI_WARNING, MB_ICONWARNING};
  return {};
}

// --- The boxes' templates -----------------------------------------------------

constexpr int FieldId = 100;
constexpr int PromptId = 101;
constexpr int IconId = 102;
// A message box's text, with the id a system message box gives it.
constexpr int TextId = 0xFFFF;

class TTemplate {
public:
  void Word(WORD w) { FWords.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Text(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    for (wchar_t c : wide) Word(static_cast<WORD>(c));
  }
  void AlignDword() {
    if (FWords.size() % 2 != 0) Word(0);
  }
  // One control: its class by atom (0x0080 button, 0x0081 edit, 0x0082 static).
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const std::string& text) {
    AlignDword();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);  // extended style
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    Word(0xFFFF);
    Word(classAtom);
    Text(text);
    Word(0);  // no creation data
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(FWords.data()); }

private:
  std::vector<WORD> FWords;
};

struct TInputState {
  std::string Text;
  bool Accepted = false;
};

INT_PTR CALLBACK InputProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      auto* state = reinterpret_cast<TInputState*>(lParam);
      HWND field = ::GetDlgItem(dialog, FieldId);
      ::SendMessageA(field, EM_LIMITTEXT, MaxInputLength, 0);
      ::SetWindowTextA(field, state->Text.c_str());
      ::SendMessageA(field, EM_SETSEL, 0, -1);
      ::SetFocus(field);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      auto* state = reinterpret_cast<TInputState*>(::GetWindowLongPtrA(dialog, DWLP_USER));
      const WORD id = LOWORD(wParam);
      if (id == IDOK) {
        HWND field = ::GetDlgItem(dialog, FieldId);
        std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(field)) + 1, '\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextA(field, text.data(), static_cast<int>(text.size()))));
        state->Text = std::move(text);
        state->Accepted = true;
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {  // Cancel, Escape and the close button
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// The template's header: a modal frame centred on the screen, with a title
// bar, its close button and the dialog font.
void Header(TTemplate& t, const std::string& caption, WORD controls, short width, short height) {
  t.Dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.Dword(0);  // extended style
  t.Word(controls);
  t.Word(0);
  t.Word(0);
  t.Word(static_cast<WORD>(width));
  t.Word(static_cast<WORD>(height));
  t.Word(0);  // no menu
  t.Word(0);  // the standard dialog class
  t.Text(caption);
  t.Word(8);
  t.Text("MS Shell Dlg");
}

struct TMessageState {
  const TMessageBoxSpec* Box = nullptr;
  std::string Text;  // with Windows' line breaks
};

bool IsButtonOf(const TMessageBoxSpec& box, int id) {
  for (const TButtonSpec& b : box.Buttons)
    if (b.Result == id) return true;
  return false;
}

// Lays the box out for its text, in pixels: the icon at the top left, the
// text beside it (wrapped at about two thirds of the work area), the buttons
// centred below; then centres the box on the work area.
void LayOutMessageBox(HWND dialog, const TMessageState& state) {
  RECT work{};
  ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  RECT units{7, 7, 50, 14};  // margin, margin, button width, button height
  ::MapDialogRect(dialog, &units);
  const int margin = units.left, buttonWidth = units.right, buttonHeight = units.bottom, gap = margin / 2 + 1;

  HWND icon = ::GetDlgItem(dialog, IconId);
  const int iconSize = icon != nullptr ? ::GetSystemMetrics(SM_CXICON) : 0;
  HWND text = ::GetDlgItem(dialog, TextId);
  RECT textRect{0, 0, (work.right - work.left) * 2 / 3, 0};
  HDC dc = ::GetDC(text);
  HGDIOBJ oldFont = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(dialog, WM_GETFONT, 0, 0)));
  ::DrawTextA(dc, state.Text.c_str(), static_cast<int>(state.Text.size()), &textRect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  ::SelectObject(dc, oldFont);
  ::ReleaseDC(text, dc);
  const int textWidth = textRect.right - textRect.left, textHeight = textRect.bottom - textRect.top;

  const int buttons = static_cast<int>(state.Box->Buttons.size());
  const int buttonsWidth = buttons * buttonWidth + (buttons - 1) * gap;
  const int textLeft = margin + (iconSize > 0 ? iconSize + 2 * margin : 0);
  const int topHeight = textHeight > iconSize ? textHeight : iconSize;
  int clientWidth = textLeft + textWidth + 2 * margin;
  if (clientWidth < buttonsWidth + 2 * margin) clientWidth = buttonsWidth + 2 * margin;
  const int buttonTop = margin + topHeight + 2 * margin;
  const int clientHeight = buttonTop + buttonHeight + margin;

  if (icon != nullptr) ::MoveWindow(icon, margin, margin, iconSize, iconSize, FALSE);
  ::MoveWindow(text, textLeft, margin + (topHeight - textHeight) / 2, textWidth, textHeight, FALSE);
  int left = (clientWidth - buttonsWidth) / 2;
  for (const TButtonSpec& b : state.Box->Buttons) {
    ::MoveWindow(::GetDlgItem(dialog, b.Result), left, buttonTop, buttonWidth, buttonHeight, FALSE);
    left += buttonWidth + gap;
  }

  RECT frame{0, 0, clientWidth, clientHeight};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  ::SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK MessageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      const auto* state = reinterpret_cast<const TMessageState*>(lParam);
      if (const LPCSTR icon = SignOf(state->Box->Sign).Icon; icon != nullptr)
        ::SendDlgItemMessageA(dialog, IconId, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconA(nullptr, icon)), 0);
      LayOutMessageBox(dialog, *state);
      ::SendMessageA(dialog, DM_SETDEFID, static_cast<WPARAM>(state->Box->DefaultResult), 0);
      ::SetFocus(::GetDlgItem(dialog, state->Box->DefaultResult));
      ::SetForegroundWindow(dialog);
      return FALSE;  // the focus is set
    }
    case WM_CLOSE:  // the close button, Alt+F4 and the window menu's Close
      ::EndDialog(dialog, mrCancel);
      return TRUE;
    case WM_COMMAND: {
      const auto* state = reinterpret_cast<const TMessageState*>(::GetWindowLongPtrA(dialog, DWLP_USER));
      const int id = LOWORD(wParam);
      // Escape arrives as IDCANCEL, which is no button of ours unless the
      // box has Cancel, whose result is then the Escape result as well.
      if (id == IDCANCEL) {
        ::EndDialog(dialog, state->Box->EscapeResult);
        return TRUE;
      }
      if (HIWORD(wParam) == BN_CLICKED && IsButtonOf(*state->Box, id)) {
        ::EndDialog(dialog, id);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// The prompt's height in dialog units: its lines, wrapped at the width.
short PromptHeight(const std::string& prompt, short width) {
  int lines = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = prompt.find("\r\n", start);
    const std::size_t length = (end == std::string::npos ? prompt.size() : end) - start;
    lines += 1 + static_cast<int>(length * 4 / static_cast<std::size_t>(width));  // about 4 units a character
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return static_cast<short>(lines * 9);
}

}  // namespace

int ShowMessageBox(const TMessageBoxSpec& box) {
  TInterruptScope interruptScope;
  ThrowIfInterrupted();

  // Sizes here are placeholders: the dialog lays itself out for its text
  // when it is created (LayOutMessageBox).
  const TSignOf sign = SignOf(box.Sign);
  TTemplate t;
  Header(t, box.Caption, static_cast<WORD>(box.Buttons.size() + (sign.Icon != nullptr ? 2 : 1)), 200, 60);
  if (sign.Icon != nullptr) t.Item(SS_ICON, 7, 7, 21, 20, IconId, 0x0082, "");
  TMessageState state{&box, WindowsLines(box.Text)};
  t.Item(SS_LEFT | SS_NOPREFIX, 35, 7, 150, 20, TextId, 0x0082, state.Text);
  for (const TButtonSpec& b : box.Buttons)
    t.Item((b.Result == box.DefaultResult ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP, 0, 40, 50, 14,
           static_cast<WORD>(b.Result), 0x0080, b.Label);

  ::MessageBeep(sign.Sound);
  const INT_PTR result = ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), t.Get(), nullptr, MessageProc,
                                                   reinterpret_cast<LPARAM>(&state));
  ThrowIfInterrupted();
  return result == -1 ? mrNone : static_cast<int>(result);  // -1: no box could be made, as MessageBoxA's 0
}

TInputResult ShowInputBox(const TInputBoxSpec& box) {
  TInterruptScope interruptScope;
  ThrowIfInterrupted();

  const std::string prompt = WindowsLines(box.Prompt);
  constexpr short width = 220, margin = 7, buttonWidth = 50, buttonHeight = 14;
  const short promptHeight = PromptHeight(prompt, width - 2 * margin);
  const short fieldTop = static_cast<short>(margin + promptHeight + 4);
  const short buttonTop = static_cast<short>(fieldTop + 12 + 8);
  const short height = static_cast<short>(buttonTop + buttonHeight + margin);

  TTemplate t;
  Header(t, box.Caption, 4, width, height);
  t.Item(SS_LEFT, margin, margin, width - 2 * margin, promptHeight, PromptId, 0x0082, prompt);
  t.Item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, margin, fieldTop, width - 2 * margin, 12, FieldId, 0x0081, "");
  t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, static_cast<short>(width - margin - 2 * buttonWidth - 4), buttonTop,
         buttonWidth, buttonHeight, IDOK, 0x0080, "OK");
  t.Item(BS_PUSHBUTTON | WS_TABSTOP, static_cast<short>(width - margin - buttonWidth), buttonTop, buttonWidth,
         buttonHeight, IDCANCEL, 0x0080, "Cancel");

  TInputState state{box.Text, false};
  const INT_PTR result = ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), t.Get(), nullptr, InputProc,
                                                   reinterpret_cast<LPARAM>(&state));
  ThrowIfInterrupted();
  if (result == -1) return {false, {}};
  return {state.Accepted, state.Accepted ? state.Text : std::string()};
}

std::string ProgramName() { return ExecutableFileName(); }

}  // namespace Dialogs
