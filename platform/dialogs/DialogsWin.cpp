// How the boxes are shown on Windows: message boxes are the system's own
// (MessageBoxA); the input box is a dialog of ours, built from a template in
// memory: the caption, the prompt (wrapped), a one-line field of at most 255
// characters with its text all selected, OK (the default) and Cancel (which
// also answers Escape and the close button). Ctrl-C or closing the console
// breaks a box off (InterruptScopeWin.cpp).
#include "platform/dialogs/BoxSpec.h"

#include <cstdint>
#include <vector>

#include "platform/dialogs/InterruptScope.h"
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

UINT IconOf(const std::string& sign) {
  if (sign == "?") return MB_ICONQUESTION;
  if (sign == "i") return MB_ICONINFORMATION;
  if (sign == "X") return MB_ICONERROR;
  if (sign == "!") return MB_ICONWARNING;
  return 0;
}

bool Has(const TMessageBoxSpec& box, int result) {
  for (const TButtonSpec& b : box.Buttons)
    if (b.Result == result) return true;
  return false;
}

// The system's button sets; a set it has not falls back to OK alone.
UINT ButtonsOf(const TMessageBoxSpec& box) {
  const bool yes = Has(box, IDYES), no = Has(box, IDNO), ok = Has(box, IDOK), cancel = Has(box, IDCANCEL);
  if (yes && no) return cancel ? MB_YESNOCANCEL : MB_YESNO;
  if (ok && cancel) return MB_OKCANCEL;
  return MB_OK;
}

// --- The input box's template ------------------------------------------------

constexpr int FieldId = 100;
constexpr int PromptId = 101;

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
    default:
      return FALSE;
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
  UINT type = ButtonsOf(box) | IconOf(box.Sign) | MB_TASKMODAL | MB_SETFOREGROUND;
  if (ButtonsOf(box) == MB_YESNO && box.DefaultResult == IDNO) type |= MB_DEFBUTTON2;
  const int result = ::MessageBoxA(nullptr, WindowsLines(box.Text).c_str(), box.Caption.c_str(), type);
  ThrowIfInterrupted();
  return result;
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
  t.Dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.Dword(0);  // extended style
  t.Word(4);   // controls
  t.Word(0);
  t.Word(0);
  t.Word(static_cast<WORD>(width));
  t.Word(static_cast<WORD>(height));
  t.Word(0);  // no menu
  t.Word(0);  // the standard dialog class
  t.Text(box.Caption);
  t.Word(8);
  t.Text("MS Shell Dlg");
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
