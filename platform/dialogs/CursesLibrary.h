#pragma once
// The curses functions the terminal boxes call, taken from the shared library
// at run time, so a process that never draws a box (the service) never maps
// the library. Get() opens the library (RTLD_NOW) and resolves every entry
// on its first call, once per process and safe from any thread; the library
// then stays loaded until the process ends. When the library cannot be opened
// or lacks any entry, Get() returns nullptr (every call after, too) and the
// boxes are shown in line mode instead; Failure() then says why.
//
// The entries are named after the curses functions they stand for, in
// capitals, so that none of them is taken for one of curses.h's macros.
// The header's types and constants (WINDOW, attr_t, A_BOLD, KEY_*) are used
// as they are: they need nothing from the library.

#include <ncurses.h>

#include <string>

namespace Dialogs {

class TCursesLibrary {
public:
  static const TCursesLibrary* Get();

  // Why Get() returned nullptr; empty while it has not failed.
  static std::string Failure();

  // Tests: open `name` instead of the library the program was built with
  // (libncurses.so.6). Only before the first Get().
  static void UseLibraryNamed(const std::string& name);

  WINDOW* StdScr() const { return *FStdScr; }
  int Lines() const { return *FLines; }
  int Cols() const { return *FCols; }

  decltype(&::beep) Beep = nullptr;
  decltype(&::cbreak) CBreak = nullptr;
  decltype(&::curs_set) CursSet = nullptr;
  decltype(&::delwin) DelWin = nullptr;
  decltype(&::endwin) EndWin = nullptr;
  decltype(&::getmaxx) GetMaxX = nullptr;
  decltype(&::getmaxy) GetMaxY = nullptr;
  decltype(&::keypad) Keypad = nullptr;
  decltype(&::newterm) NewTerm = nullptr;
  decltype(&::newwin) NewWin = nullptr;
  decltype(&::nodelay) NoDelay = nullptr;
  decltype(&::noecho) NoEcho = nullptr;
  decltype(&::nonl) NoNl = nullptr;
  decltype(&::set_escdelay) SetEscDelay = nullptr;
  decltype(&::set_term) SetTerm = nullptr;
  decltype(&::waddch) WAddCh = nullptr;
  decltype(&::waddnstr) WAddNStr = nullptr;
  decltype(&::wattr_off) WAttrOff = nullptr;
  decltype(&::wattr_on) WAttrOn = nullptr;
  decltype(&::wborder) WBorder = nullptr;
  decltype(&::wclear) WClear = nullptr;
  decltype(&::werase) WErase = nullptr;
  decltype(&::wgetch) WGetCh = nullptr;
  decltype(&::whline) WHLine = nullptr;
  decltype(&::wmove) WMove = nullptr;
  decltype(&::wnoutrefresh) WNoutRefresh = nullptr;
  decltype(&::wrefresh) WRefresh = nullptr;

private:
  TCursesLibrary() = default;
  // Resolves every entry from `handle`; the name of the first one missing, or
  // empty when all are there.
  std::string Resolve(void* handle);

  WINDOW** FStdScr = nullptr;
  int* FLines = nullptr;
  int* FCols = nullptr;
};

}  // namespace Dialogs
