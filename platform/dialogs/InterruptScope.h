#pragma once
// Ctrl-C while boxes are up. While a TInterruptScope lives (scopes nest; the
// outermost one counts), SIGINT does not end the process: it sets a flag and
// wakes any wait of WaitReadable, which then raises EAbort.
// The thread that opens the outermost scope blocks SIGINT and takes it from a
// signalfd, so the kernel holds a signal until it is read: one that arrives
// before, during or after a wait is never missed, and no signal handler has to
// run at the right moment. A handler (installed without SA_RESTART, waking
// waits through a pipe) stands in should the kernel hand the signal to another
// thread. A SIGINT that was ignored when the outermost scope began stays
// ignored; one still waiting when the outermost scope ends is dropped with it.
// Main thread only; a program started inside a scope inherits SIGINT blocked.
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
