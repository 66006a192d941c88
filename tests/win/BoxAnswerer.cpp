/*
 * A worker thread polls for each expected dialog, reads whatever the answer asks for, fills the
 * field, answers the box and waits until its window is gone before it looks for the next. The
 * readings come before the answer because the window is destroyed afterwards. The first failure is
 * stored in FFailure and ends the thread. FFailure has no lock: it is read only after the join in
 * Wait.
 */
#include "tests/win/BoxAnswerer.h"

#include "platform/win/WinHeaders.h"

namespace TestSupport {

namespace {

using TClock = std::chrono::steady_clock;

void Pause() { ::Sleep(20); }

// The dialog's static text, as a message box shows it.
std::string BoxText(HWND dialog) {
  // Starts zeroed, so a dialog without this item gives an empty string. Text beyond 4095 bytes is
  // cut off.
  char text[4096] = {};
  ::GetDlgItemTextA(dialog, 0xFFFF, text, sizeof text);
  return text;
}

// The field's text, and whether all of it is selected.
std::string FieldState(HWND field) {
  // GetWindowText does not ask a control of another process for its text.
  char text[1024] = {};
  ::SendMessageTimeoutA(field, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                        nullptr);
  DWORD_PTR selection = 0;
  ::SendMessageTimeoutA(field, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection);
  const std::size_t length = std::string(text).size();
  // EM_GETSEL packs the start into the low word and the end into the high word. For "10" fully
  // selected they are 0 and 2, and 2 is the length. An empty field gives 0 and 0 and so counts as
  // selected too.
  const bool all = LOWORD(selection) == 0 && HIWORD(selection) == length;
  return std::string(text) + (all ? " [all selected]" : "");
}

}  // namespace

// FThread is declared last in the class, so the answers, the deadline and FFailure exist before
// Run starts to use them.
TBoxAnswerer::TBoxAnswerer(std::vector<TBoxAnswer> answers, std::chrono::seconds deadlinePerBox)
    : FAnswers(std::move(answers)), FDeadline(deadlinePerBox), FThread([this] { Run(); }) {}

TBoxAnswerer::~TBoxAnswerer() {
  // The thread uses this object and the caller's output pointers, so it must end first; destroying
  // a joinable std::thread would also terminate the program.
  if (FThread.joinable()) FThread.join();
}

std::string TBoxAnswerer::Wait() {
  if (FThread.joinable()) FThread.join();
  return FFailure;
}

void TBoxAnswerer::Run() {
  HWND previous = nullptr;
  for (std::size_t i = 0; i < FAnswers.size(); ++i) {
    const TBoxAnswer& answer = FAnswers[i];
    const std::string which = "box " + std::to_string(i + 1) + " \"" + answer.Caption + "\"";
    // One deadline covers both the appearance and the closing of a box: with 20 seconds, a box
    // that comes up after 15 has 5 left to go away.
    const auto deadline = TClock::now() + FDeadline;
    HWND box = nullptr;
    while (TClock::now() < deadline) {
      box = ::FindWindowA("#32770", answer.Caption.empty() ? nullptr : answer.Caption.c_str());
      if (box != nullptr && box != previous && ::IsWindowVisible(box)) break;
      // Forgets a window that was hidden or already answered, so that it isn't taken for a hit
      // when time runs out.
      box = nullptr;
      Pause();
    }
    if (box == nullptr) {
      FFailure = which + " did not appear";
      return;
    }
    if (answer.Shown != nullptr) *answer.Shown = BoxText(box);
    if (answer.CaptionShown != nullptr) {
      char caption[256] = {};
      ::GetWindowTextA(box, caption, sizeof caption);
      *answer.CaptionShown = caption;
    }
    // FieldShown is filled only in this branch, and before the new text replaces the old.
    if (!answer.FieldText.empty()) {
      HWND field = ::FindWindowExA(box, nullptr, "Edit", nullptr);
      if (field == nullptr) {
        FFailure = which + " has no field";
        return;
      }
      if (answer.FieldShown != nullptr) *answer.FieldShown = FieldState(field);
      ::SendMessageTimeoutA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.FieldText.c_str()), SMTO_ABORTIFHUNG,
                            5000, nullptr);
    }
    if (answer.CloseItem != nullptr) {
      HMENU menu = ::GetSystemMenu(box, FALSE);
      // The value for a missing item has all bits set, so it must be tested before the grayed and
      // disabled bits, which it would also match.
      const UINT state = menu != nullptr ? ::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) : 0xFFFFFFFFu;
      *answer.CloseItem = state == 0xFFFFFFFFu                       ? "missing"
                          : (state & (MF_GRAYED | MF_DISABLED)) != 0 ? "disabled"
                                                                     : "enabled";
    }
    if (answer.Icon != nullptr) {
      DWORD_PTR icon = 0;
      if (HWND control = ::GetDlgItem(box, 102); control != nullptr)
        ::SendMessageTimeoutA(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 5000, &icon);
      *answer.Icon = reinterpret_cast<void*>(icon);
    }
    if (answer.DefaultButton != nullptr) {
      DWORD_PTR id = 0;
      ::SendMessageTimeoutA(box, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 5000, &id);
      *answer.DefaultButton = HIWORD(id) == DC_HASDEFID ? LOWORD(id) : 0;
    }
    if (answer.Way == TBoxWay::LeaveUp) return;
    // Clicks, commands and keys are posted, not sent, so this thread doesn't block while the box
    // handles them.
    if (answer.Way == TBoxWay::ClickButton) {
      HWND button = ::GetDlgItem(box, answer.Button);
      if (button == nullptr) {
        FFailure = which + " has no button " + std::to_string(answer.Button);
        return;
      }
      ::PostMessageA(button, BM_CLICK, 0, 0);
    } else if (answer.Way == TBoxWay::CloseButton) {
      ::PostMessageA(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      // The key as the keyboard delivers it: to the focused control, through
      // the dialog's message loop.
      GUITHREADINFO gui{};
      // The call below fails unless the structure's size is set.
      gui.cbSize = sizeof gui;
      if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(box, nullptr), &gui) || gui.hwndFocus == nullptr) {
        FFailure = which + " has no focused control";
        return;
      }
      const WPARAM key = answer.Way == TBoxWay::PressEscape ? VK_ESCAPE : VK_RETURN;
      // In the key messages the low word is the repeat count and the scan code starts at bit 16.
      // The key-up adds bits 30 and 31, for a key that was down and is now released. Escape, scan
      // code 1, gives 0x00010001 and then 0xC0010001.
      const UINT scan = ::MapVirtualKeyA(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
      ::PostMessageA(gui.hwndFocus, WM_KEYDOWN, key, 1 | (static_cast<LPARAM>(scan) << 16));
      ::PostMessageA(gui.hwndFocus, WM_KEYUP, key, 1 | (static_cast<LPARAM>(scan) << 16) | (3LL << 30));
    }
    while (::IsWindow(box) && TClock::now() < deadline) Pause();
    if (::IsWindow(box)) {
      FFailure = which + " stayed after it was answered";
      return;
    }
    previous = box;
  }
}

}  // namespace TestSupport
