#pragma once
// Ctrl-C while boxes are up. While a TInterruptScope lives (scopes nest; the
// outermost one counts), SIGINT does not end the process: it sets a flag and
// wakes any wait of WaitReadable, which then raises EAbort. The handler is
// installed without SA_RESTART and wakes waits through a pipe, so a signal
// that arrives just before a wait is not missed. A SIGINT that was ignored
// when the outermost scope began stays ignored. Main thread only.
//
// On Windows (InterruptScopeWin.cpp) a console control handler takes Ctrl-C,
// Ctrl-Break and the console's close instead, and ends the box that is up;
// WaitReadable is Linux's alone.

namespace Dialogs {

class TInterruptScope {
public:
  TInterruptScope();
  ~TInterruptScope();
  TInterruptScope(const TInterruptScope&) = delete;
  TInterruptScope& operator=(const TInterruptScope&) = delete;
};

// True once SIGINT arrived inside the current outermost scope.
bool InterruptRequested();

// Raises EAbort when InterruptRequested().
void ThrowIfInterrupted();

// Blocks until `fd` is readable (or at its end); raises EAbort as soon as
// SIGINT arrives, also when it arrived before the call.
void WaitReadable(int fd);

}  // namespace Dialogs
