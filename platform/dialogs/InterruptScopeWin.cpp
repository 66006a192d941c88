// Ctrl-C or closing the console while boxes are up, on Windows. A console
// control handler, installed for the outermost scope, takes Ctrl-C, Ctrl-Break
// and the console's close: it sets the flag and posts the quit message to the
// thread that opened the scope, which ends the modal loop of any box shown
// there (the box returns, and the caller raises EAbort). Windows ends the
// process soon after a close handler returns, so for a close the handler
// waits, a bounded time, until the scope has ended: the dialogue's own clean-up
// (putting the previous settings back) runs first.
#include "platform/dialogs/InterruptScope.h"

#include <atomic>

#include "platform/runtime/Exception.h"
#include "platform/win/WinHeaders.h"

namespace Dialogs {

namespace {

int Depth = 0;  // main thread only
std::atomic<bool> Interrupted{false};
std::atomic<DWORD> ScopeThread{0};
HANDLE ScopeEnded = nullptr;  // manual-reset, set while no scope is open

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  Interrupted.store(true);
  if (const DWORD thread = ScopeThread.load(); thread != 0) ::PostThreadMessageA(thread, WM_QUIT, 130, 0);
  if (event == CTRL_CLOSE_EVENT && ScopeEnded != nullptr) ::WaitForSingleObject(ScopeEnded, 4000);
  return TRUE;
}

// The quit message a box's loop posted again when it ended; it must not end
// the next box at once.
void DropQuitMessage() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
}

}  // namespace

TInterruptScope::TInterruptScope() {
  if (Depth++ > 0) return;
  if (ScopeEnded == nullptr) ScopeEnded = ::CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ::ResetEvent(ScopeEnded);
  Interrupted.store(false);
  ScopeThread.store(::GetCurrentThreadId());
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TInterruptScope::~TInterruptScope() {
  if (--Depth > 0) return;
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  ScopeThread.store(0);
  DropQuitMessage();
  ::SetEvent(ScopeEnded);
}

bool InterruptRequested() { return Interrupted.load(); }

void ThrowIfInterrupted() {
  if (!InterruptRequested()) return;
  DropQuitMessage();
  throw EAbort("Interrupted by Ctrl-C");
}

}  // namespace Dialogs
