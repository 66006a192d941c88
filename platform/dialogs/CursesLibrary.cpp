/*
 * Opens the curses library at most once and keeps the outcome, good or bad, for the life of the
 * process. The first Get() loads the library under LoadLock, has Resolve() fill the table entry by
 * entry, and publishes a pointer to the table only when it is complete. Later calls return that
 * pointer, or nullptr after a failure, without another attempt.
 */
#include "platform/dialogs/CursesLibrary.h"

#include <dlfcn.h>

#include "platform/runtime/Mutex.h"

namespace Dialogs {

namespace {

// What the first Get() found, kept for every call after.
Platform::TMutex LoadLock;
std::string LibraryName GUARDED_BY(LoadLock) = VEXNOR_CURSES_SONAME;
std::string LoadFailure GUARDED_BY(LoadLock);
// Tells a load that failed from one not yet tried, since LoadedLibrary is null in both cases.
bool LoadTried GUARDED_BY(LoadLock) = false;
const TCursesLibrary* LoadedLibrary GUARDED_BY(LoadLock) = nullptr;

template <typename T>
bool Take(void* handle, const char* symbol, T& entry, std::string& missing) {
  // An earlier failure makes the remaining calls do nothing, so `missing` keeps the first absent
  // name.
  if (!missing.empty()) return false;
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr) {
    missing = symbol;
    return false;
  }
  // T comes from the member passed in. dlsym() matches the name alone, so the member's declared
  // type must fit the symbol.
  entry = reinterpret_cast<T>(address);
  return true;
}

}  // namespace

std::string TCursesLibrary::Resolve(void* handle) {
  std::string missing;
  // These first three are variables, not functions: their addresses are kept and read anew by each
  // accessor call, so a value curses changes later is seen.
  Take(handle, "stdscr", FStdScr, missing);
  Take(handle, "LINES", FLines, missing);
  Take(handle, "COLS", FCols, missing);
  Take(handle, "beep", Beep, missing);
  Take(handle, "cbreak", CBreak, missing);
  Take(handle, "curs_set", CursSet, missing);
  Take(handle, "delwin", DelWin, missing);
  Take(handle, "endwin", EndWin, missing);
  Take(handle, "getmaxx", GetMaxX, missing);
  Take(handle, "getmaxy", GetMaxY, missing);
  Take(handle, "keypad", Keypad, missing);
  Take(handle, "newterm", NewTerm, missing);
  Take(handle, "newwin", NewWin, missing);
  Take(handle, "nodelay", NoDelay, missing);
  Take(handle, "noecho", NoEcho, missing);
  Take(handle, "nonl", NoNl, missing);
  Take(handle, "set_escdelay", SetEscDelay, missing);
  Take(handle, "set_term", SetTerm, missing);
  Take(handle, "waddch", WAddCh, missing);
  Take(handle, "waddnstr", WAddNStr, missing);
  Take(handle, "wattr_off", WAttrOff, missing);
  Take(handle, "wattr_on", WAttrOn, missing);
  Take(handle, "wborder", WBorder, missing);
  Take(handle, "wclear", WClear, missing);
  Take(handle, "werase", WErase, missing);
  Take(handle, "wgetch", WGetCh, missing);
  Take(handle, "whline", WHLine, missing);
  Take(handle, "wmove", WMove, missing);
  Take(handle, "wnoutrefresh", WNoutRefresh, missing);
  Take(handle, "wrefresh", WRefresh, missing);
  return missing;
}

const TCursesLibrary* TCursesLibrary::Get() {
  Platform::TMutexLock lock(LoadLock);
  if (LoadTried) return LoadedLibrary;
  LoadTried = true;
  void* handle = ::dlopen(LibraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() clears its message when read, so it is called once and the result kept.
    const char* reason = ::dlerror();
    LoadFailure = "cannot load " + LibraryName + ": " + (reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  static TCursesLibrary library;
  const std::string missing = library.Resolve(handle);
  if (!missing.empty()) {
    LoadFailure = LibraryName + " has no " + missing;
    ::dlclose(handle);  // nothing of it is used
    return nullptr;
  }
  LoadedLibrary = &library;  // the handle stays open for the rest of the process
  return LoadedLibrary;
}

std::string TCursesLibrary::Failure() {
  Platform::TMutexLock lock(LoadLock);
  return LoadFailure;
}

void TCursesLibrary::UseLibraryNamed(const std::string& name) {
  Platform::TMutexLock lock(LoadLock);
  LibraryName = name;
}

}  // namespace Dialogs
