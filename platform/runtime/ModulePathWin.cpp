#include "platform/runtime/ModulePath.h"

#include "platform/runtime/SysUtils.h"
#include "platform/win/WinHeaders.h"

namespace {

// The module's path from GetModuleFileNameA or W. A path longer than the
// buffer comes back cut (and the call says so): grow until it fits.
template <class TChar, class TCall>
std::basic_string<TChar> ModulePath(TCall getModuleFileName) {
  std::basic_string<TChar> buffer(MAX_PATH, TChar{});
  for (;;) {
    const DWORD length = getModuleFileName(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The path in UTF-16, as the file system names it.
std::wstring WideExecutablePath() { return ModulePath<wchar_t>(::GetModuleFileNameW); }

// `wide` in the ANSI code page, when every character of it has an exact form
// there (no default character, no best-fit look-alike).
std::optional<std::string> ExactAnsi(const std::wstring& wide) {
  if (wide.empty()) return std::nullopt;
  // The UTF-8 code page writes every character and takes neither flag.
  const bool utf8 = ::GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  if (length <= 0 || usedDefault) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, ansi.data(), length, nullptr, usedDefaultOut) != length ||
      usedDefault)
    return std::nullopt;
  return ansi;
}

}  // namespace

namespace Platform {

std::string ExecutablePath() { return ModulePath<char>(::GetModuleFileNameA); }

std::optional<std::string> AnsiExecutablePath() { return ExactAnsi(WideExecutablePath()); }

std::string RegistrationExecutablePath() {
  const std::wstring wide = WideExecutablePath();
  if (std::optional<std::string> ansi = ExactAnsi(wide)) return *ansi;
  // The short name of a folder or file outside the code page is made of
  // ASCII characters where the volume keeps 8.3 names; without them the call
  // gives the long path back.
  std::wstring shortPath(wide.size() + 1, L'\0');
  const DWORD length = ::GetShortPathNameW(wide.c_str(), shortPath.data(), static_cast<DWORD>(shortPath.size()));
  if (length > 0 && length < shortPath.size()) {
    shortPath.resize(length);
    if (std::optional<std::string> ansi = ExactAnsi(shortPath)) return *ansi;
  }
  RaiseLastOSError(ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace Platform
