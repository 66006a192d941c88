/*
 * Carries out registry commands given as words: ParseCommand turns the arguments into a
 * TRegCommand, and RunCommand checks the store and hands the command to one operation, which works
 * below HKEY_LOCAL_MACHINE and writes to the console's stream. Failures travel as exceptions, so a
 * helper that returns has succeeded. Recursive queries and exports share one tree walk; deleting a
 * tree and importing a file each run in a transaction that counts only once committed. EncodeData
 * and FormatData convert between typed text and stored bytes, and the parser takes its operations
 * and options from tables.
 */
#include "tools/vexnor-reg/RegCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "platform/registry/KeyContents.h"
#include "platform/registry/MultiString.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/RegistryLimits.h"
#include "platform/registry/RegistryTransaction.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/SysUtils.h"
#include "platform/runtime/TerminalText.h"
#include "platform/runtime/UniqueFd.h"
#include "tools/vexnor-reg/RegFile.h"

namespace RegTool {

namespace {

// The one spelling keys are shown under, whichever of the two accepted root names was typed.
constexpr const char* RootName = "HKEY_LOCAL_MACHINE";
constexpr const char* Done = "The operation completed successfully.\n";
constexpr const char* NotFound = "The system was unable to find the specified registry key or value.";

// Fail passes a message on as it is, for registry errors, while Syntax puts the program's name in
// front; both throw, which unwinds open keys and an open transaction.
[[noreturn]] void Fail(const std::string& message) { throw Exception(message); }
[[noreturn]] void Syntax(const std::string& message) { Fail("vexnor-reg: " + message); }

// The message for a registry call's error code.
std::string ErrorText(LONG code) {
  if (code == ERROR_FILE_NOT_FOUND) return NotFound;
  if (code == ERROR_FILE_CORRUPT)
    return "The registry store '" + (Platform::RootPath() / "registry.db").string() +
           "' is damaged or is not a database.";
  if (code == ERROR_REVISION_MISMATCH)
    return "The registry store '" + (Platform::RootPath() / "registry.db").string() +
           "' was made by a newer version of this program and cannot be used.";
  // Other codes use the system's text with a full stop added; when there is none, the bare number
  // keeps the message from coming out blank.
  std::string text = SysErrorMessage(static_cast<DWORD>(code));
  if (text.empty()) return "The registry call failed with error " + std::to_string(code) + ".";
  return text + ".";
}

// Lets callers write registry calls in sequence and rely on each having succeeded. A code that is
// acceptable must be filtered out before it gets here, as Import does for a value already missing.
void Check(LONG code) {
  if (code != ERROR_SUCCESS) Fail(ErrorText(code));
}

// Deletes the key at `path` with its whole tree in one transaction: all of
// it or, should any key be refused, none of it.
LONG DeleteTreeAtOnce(const std::string& path) {
  // Opened before the delete so that every key removed falls inside it. On a failure code Commit
  // is skipped and the work is dropped, which lets Delete call this again on an unchanged tree.
  Registry::TRegistryTransaction transaction;
  LONG code = Registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
  if (code == ERROR_SUCCESS) transaction.Commit();
  return code;
}

// The path is empty when the command names the root key alone. On return `key` holds an open
// handle; a key that is missing or refused has thrown.
void OpenKey(Registry::TRegKey& key, HKEY base, const std::string& path, REGSAM access) {
  Check(RegOpenKeyExA(base, path.c_str(), 0, access, key.Out()));
}

std::vector<std::string> SubKeys(HKEY key) {
  std::vector<std::string> names;
  Check(Registry::ReadSubKeyNames(key, names));
  return names;
}

using TValue = Registry::TRegValue;

std::vector<TValue> Values(HKEY key) {
  std::vector<TValue> values;
  Check(Registry::ReadValues(key, values));
  return values;
}

// Asks for the size alone, without a buffer, so no data is copied however large the value is. Any
// failure code gives false, not just that of a missing value.
bool ValueExists(HKEY key, const std::string& name) {
  DWORD size = 0;
  return RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

using TerminalText::Shown;

// A key path as shown: each name escaped on its own, the separators kept.
std::string ShownKey(const std::string& path, TTextForm form) {
  return form == TTextForm::Exact ? path : TerminalText::EscapePath(path, '\\');
}

// The default value has an empty name, which would print as nothing; the label stands in for it in
// query lines and in questions alike.
std::string ShownValueName(const std::string& name, TTextForm form) {
  return name.empty() ? std::string("(Default)") : Shown(name, form);
}

// A REG_DWORD named Port with the bytes 50 00 00 00 gives "    Port    REG_DWORD    0x50".
std::string ValueLine(const TValue& value, TTextForm form) {
  return "    " + ShownValueName(value.Name, form) + "    " + TypeName(value.Type) + "    " +
         FormatData(value.Type, value.Bytes, form) + "\n";
}

// Puts the separator in even when a part is empty, which is why ParseKey tests for an empty path
// before calling.
std::string Join(const std::string& parent, const std::string& child) { return parent + "\\" + child; }

// Walks `top`, named `path`, and every key below it, each before its
// subkeys, the subkeys in the registry's order: `visit(key, path, subKeys)`
// gets each open key, its path (the names in `form`, joined by backslashes)
// and the names of its subkeys. The keys open on the way down are a list on
// the heap, never a recursion, and the path is one string grown and cut back
// as the walk goes, so a tree of any depth costs neither stack nor a path per
// level.
template <typename TVisit>
void WalkTree(HKEY top, std::string path, TTextForm form, TVisit&& visit) {
  // One level of the way down. The subkey names are read once, on entry, so the walk follows that
  // list and not a live enumeration.
  struct TFrame {
    Registry::TRegKey Owned;  // empty for `top`, which the caller owns
    // Valid for as long as Owned, or the caller in the case of `top`, keeps the key open.
    HKEY Key;
    std::size_t PathLength;  // the path's length at this key
    std::vector<std::string> SubKeys;
    std::size_t Next = 0;  // the subkey to walk next
  };
  std::vector<TFrame> frames;
  auto enter = [&](Registry::TRegKey owned, HKEY key) {
    // The handle moves into the frame before the visit, so when a visitor throws, the frame still
    // owns it.
    TFrame frame{std::move(owned), key, path.size(), SubKeys(key)};
    visit(key, path, frame.SubKeys);
    frames.push_back(std::move(frame));
  };
  enter(Registry::TRegKey(), top);
  while (!frames.empty()) {
    TFrame& frame = frames.back();
    // Cuts off what the child just finished had added: with length 1 stored for the key `A`, the
    // path `A\B` becomes `A` again.
    path.resize(frame.PathLength);
    if (frame.Next == frame.SubKeys.size()) {
      frames.pop_back();
      continue;
    }
    // Next moves on before the child is walked, so the frame continues with the following name
    // when the walk comes back to it.
    const std::string& sub = frame.SubKeys[frame.Next++];
    Registry::TRegKey child;
    OpenKey(child, frame.Key, sub, KEY_READ);
    // A walk from the root in an export starts with an empty path, where a leading backslash would
    // make an empty first name.
    if (!path.empty()) path += '\\';
    path += Shown(sub, form);
    // Read before `child` is moved from: the arguments of one call have no set order, so Get()
    // inside the call could run on an emptied object.
    const HKEY key = child.Get();
    // Pushing a frame may move the whole vector, which leaves `frame` and `sub` dangling; nothing
    // after this call may use them in the same pass.
    enter(std::move(child), key);
  }
}

// A parent's entry comes before those of its children, as the walk visits it first. The paths are
// exact and leave out the root's name, the form Import uses when it opens them below
// HKEY_LOCAL_MACHINE.
void Collect(HKEY key, const std::string& path, TRegFile& file) {
  WalkTree(key, path, TTextForm::Exact, [&](HKEY current, const std::string& name, const std::vector<std::string>&) {
    TRegFileKey entry;
    entry.Path = name;
    // The `false` is the entry's Delete mark, so the value is one to set. The bytes are moved out
    // of the temporary list, which saves a second copy of large data.
    for (auto& value : Values(current)) entry.Values.push_back({value.Name, false, value.Type, std::move(value.Bytes)});
    file.Keys.push_back(std::move(entry));
  });
}

// Reads decimal, decimal with a leading minus, or 0x hex. `low` bounds the negative numbers and
// `high` the others; a result above INT64_MAX comes back as a negative number with the same bits,
// which is enough for LittleEndian.
std::int64_t ParseInteger(const std::string& text, const char* typeName, std::int64_t low, std::uint64_t high) {
  // Syntax never returns; the result type is there only so that the checks below can say `return
  // bad()`.
  auto bad = [&]() -> std::int64_t { Syntax("'" + text + "' is not a valid " + typeName + " number"); };
  if (text.empty()) return bad();
  // The bare prefix `0x` has just two characters, so it does not count as hex and goes to the
  // decimal branch, as does everything that starts with a minus.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  bool negative = !hex && text[0] == '-';
  std::size_t i = hex ? 2 : negative ? 1 : 0;
  // Catches a lone minus, which leaves no digits to read.
  if (i >= text.size()) return bad();
  std::uint64_t value = 0;
  if (hex) {
    for (; i < text.size(); ++i) {
      const int digit = Platform::HexDigitValue(text[i]);
      // Tested before multiplying, so the value cannot wrap: value * 16 + digit fits exactly when
      // value is at most (UINT64_MAX - digit) / 16. After sixteen F digits any further digit is
      // refused, while leading zeros do no harm.
      if (digit < 0 || value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / 16) return bad();
      value = value * 16 + static_cast<std::uint64_t>(digit);
    }
  } else {
    const auto decimal = Platform::ParseDecimal(std::string_view{text}.substr(i));
    if (!decimal) return bad();
    value = *decimal;
  }
  if (negative) {
    // Works out the magnitude of `low` without negating it, since -INT64_MIN overflows. For
    // INT32_MIN, low + 1 is -2147483647; negated and with 1 added it gives 2147483648, the largest
    // magnitude allowed.
    if (value > static_cast<std::uint64_t>(-(low + 1)) + 1) return bad();
    // Taking one off before the cast makes room for 2^63: value - 1 is INT64_MAX, and its negative
    // less one is INT64_MIN. Zero has its own branch so that value - 1 does not wrap.
    return value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
  }
  if (value > high) return bad();
  return static_cast<std::int64_t>(value);
}

// Lowest byte first, the order FormatData reads back. Keeping only `bytes` of them also cuts a
// negative number to size: -1 arrives as sixty-four set bits and leaves as FF FF FF FF for a
// REG_DWORD.
std::string LittleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// "HKLM\Software\X" to the spelled-out name and the path below the root.
void ParseKey(const std::string& text, TRegCommand& command) {
  std::string key = text;
  while (!key.empty() && key.back() == '\\') key.pop_back();
  // With no separator left, `slash` is npos and substr takes the whole text, so `HKLM`, or `HKLM\`
  // once trimmed, names the root itself and gives an empty KeyPath.
  std::size_t slash = key.find('\\');
  const std::string root = key.substr(0, slash);
  if (!Platform::EqualsIgnoringCase(root, "HKLM") && !Platform::EqualsIgnoringCase(root, RootName)) {
    Syntax("'" + key.substr(0, slash) + "' is not a supported root key (use HKLM or HKEY_LOCAL_MACHINE)");
  }
  // KeyPath is what the registry calls take, KeyName what the user is shown: `hklm\Software` gives
  // `Software` and `HKEY_LOCAL_MACHINE\Software`.
  command.KeyPath = slash == std::string::npos ? std::string() : key.substr(slash + 1);
  command.KeyName = command.KeyPath.empty() ? std::string(RootName) : Join(RootName, command.KeyPath);
}

// Options are "/" or "-" and one or two letters, so that a file path such as
// /tmp/settings.reg stays an argument.
bool IsOption(const std::string& arg) {
  // The size includes the leading sign, so `/ve` passes with three characters and `/tmp` with four
  // does not. The letters-only test below keeps `-1` an argument.
  if (arg.size() < 2 || arg.size() > 3 || (arg[0] != '/' && arg[0] != '-')) return false;
  for (std::size_t i = 1; i < arg.size(); ++i) {
    char c = arg[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Kept apart from IsOption, which would turn down `/?` for having no letter and `--help` for its
// length.
bool WantsHelp(const std::string& arg) {
  for (const char* word : {"/?", "-?", "--help", "-h", "/help"}) {
    if (Platform::EqualsIgnoringCase(arg, word)) return true;
  }
  return false;
}

// Writes a temporary file and renames it over the target, so `path` holds either its old content
// or all of the new. The temporary file lies in the target's own folder because a rename cannot
// cross file systems.
void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  std::filesystem::path target(path);
  std::string pattern = (target.has_parent_path() ? target.parent_path() / (target.filename().string() + ".XXXXXX")
                                                  : std::filesystem::path(target.filename().string() + ".XXXXXX"))
                            .string();
  // mkstemp replaces the Xs in place, so from here on `pattern` is the real name that rename and
  // unlink need.
  Platform::TUniqueFd file(::mkstemp(pattern.data()));
  if (!file) Syntax("cannot write '" + path + "': " + std::strerror(errno));
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    // One call may write less than it was given, so the loop goes on from `written`; an
    // interrupted call wrote nothing and is simply repeated.
    ssize_t n = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept and not thrown at once, because the temporary file must be closed and removed first,
      // and those calls may change errno.
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // fsync has reported any write that did not reach the disk; closing adds nothing to check.
  if (error == 0 && ::fsync(file.Get()) != 0) error = errno;
  file.Reset();
  // The rename comes after fsync, so that the new name does not reach the disk ahead of the data.
  // Any earlier error skips it and leaves the target as it was.
  if (error == 0 && std::rename(pattern.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(pattern.c_str());
    Syntax("cannot write '" + path + "': " + std::strerror(error));
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::error_code ec;
  // On Linux a folder can be opened for reading and fails only at the first read, so it is named
  // as the fault here. With `ec` the check does not throw, and a missing path is left for the open
  // below to report.
  if (std::filesystem::is_directory(path, ec)) Syntax("cannot read '" + path + "': it is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Syntax("cannot read '" + path + "': " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail bit of `bytes`, not of `in`, so it comes back as an empty string;
  // bad() picks out real read errors.
  if (in.bad()) Syntax("cannot read '" + path + "'");
  return bytes.str();
}

// The store's limits, checked before an import changes anything.
void CheckImportable(const TRegFile& file, const std::string& path) {
  using Registry::MaxKeyDepth;
  for (const auto& key : file.Keys) {
    // An empty path stands for HKEY_LOCAL_MACHINE itself.
    if (key.Delete && key.Path.empty()) Syntax(path + ": the root key cannot be deleted");
    std::size_t start = 0;
    std::size_t depth = 0;
    // The root has no names to check; for other paths the loop ends at the break after the last
    // name. In `A\\B` the second name starts and ends at 2, so its length is 0 and the path is
    // refused, as is one that ends in a backslash.
    while (!key.Path.empty()) {
      std::size_t end = key.Path.find('\\', start);
      std::size_t length = (end == std::string::npos ? key.Path.size() : end) - start;
      if (length == 0 || length > Registry::MaxKeyNameLength)
        Syntax(path + ": the key name '" + key.Path + "' is not valid");
      // Counts the name before comparing, so exactly MaxKeyDepth names still pass. The message
      // quotes the path only up to this name, since the whole could be very long.
      if (++depth > MaxKeyDepth) {
        Syntax(path + ": the key '" + key.Path.substr(0, start) + "...' is nested more than " +
               std::to_string(MaxKeyDepth) + " keys deep");
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    for (const auto& value : key.Values) {
      // The limit on names holds for values to be deleted as well as for those to be set.
      if (value.Name.size() > Registry::MaxValueNameLength)
        Syntax(path + ": a value name in '" + key.Path + "' is too long");
      if (value.Bytes.size() > Registry::MaxDataSize)
        Syntax(path + ": the value '" + value.Name + "' is larger than 1 MiB");
    }
  }
}

// Goes one of three ways: without a value option it lists keys, with one it looks in a single key,
// and with /s as well it looks in each key of the tree.
int Query(const TRegCommand& command, TConsole& console) {
  Registry::TRegKey key;
  OpenKey(key, HKEY_LOCAL_MACHINE, command.KeyPath, KEY_READ);
  std::ostream& out = console.Out;
  const TTextForm form = console.Form;
  // The names below are the shown forms; the keys are opened by their stored names.
  const std::string keyName = ShownKey(command.KeyName, form);
  if (command.Value == TValueChoice::None) {
    // Every key: a blank line, its name and its values; without /s its
    // subkeys' names follow after another blank line.
    auto show = [&](HKEY current, const std::string& name, const std::vector<std::string>& subKeys) {
      out << "\n" << name << "\n";
      for (const auto& value : Values(current)) out << ValueLine(value, form);
      // With /s the walk visits the subkeys itself, so naming them here would show them twice.
      if (command.Recurse) return;
      if (!subKeys.empty()) out << "\n";
      for (const auto& sub : subKeys) out << Join(name, Shown(sub, form)) << "\n";
    };
    if (command.Recurse) {
      WalkTree(key.Get(), keyName, form, show);
    } else {
      // WalkTree would go down into the subkeys, so a plain query calls `show` once, with the
      // arguments a visit would give it.
      show(key.Get(), keyName, SubKeys(key.Get()));
    }
    return 0;
  }
  // The default value is looked up by the empty name. A /v with an empty NAME therefore finds the
  // same value, but fails where /ve reports that it is not set.
  std::string wanted = command.Value == TValueChoice::Default ? std::string() : command.ValueName;
  auto find = [&](HKEY current, TValue& found) {
    if (Registry::ReadValue(current, wanted.c_str(), found) != ERROR_SUCCESS) return false;
    // The stored spelling of the name, as enumeration gives it.
    for (const auto& value : Values(current)) {
      // Names match without regard to case: asking for `path` finds `Path`, and the line then
      // shows `Path`.
      if (Platform::EqualsIgnoringCase(value.Name, wanted)) found.Name = value.Name;
    }
    return true;
  };
  if (!command.Recurse) {
    TValue value;
    if (!find(key.Get(), value)) {
      // A default value that was never set is no error in a query of one key; it is shown as not
      // set and the exit code stays 0.
      if (command.Value != TValueChoice::Default) Fail(NotFound);
      out << "\n" << keyName << "\n    (Default)    REG_SZ    (value not set)\n\n";
      return 0;
    }
    out << "\n" << keyName << "\n" << ValueLine(value, form) << "\n";
    return 0;
  }
  std::size_t matches = 0;
  // Keys without the value are passed over in silence, and matches are written as they are found;
  // only a walk with none at all fails.
  WalkTree(key.Get(), keyName, form, [&](HKEY current, const std::string& name, const std::vector<std::string>&) {
    TValue value;
    if (find(current, value)) {
      out << "\n" << name << "\n" << ValueLine(value, form);
      ++matches;
    }
  });
  if (matches == 0) Fail(NotFound);
  out << "\nEnd of search: " << matches << " match(es) found.\n";
  return 0;
}

// Returns only when the operation may go on, since a refusal throws; callers therefore ask before
// the change the question is about.
void Confirm(const TRegCommand& command, TConsole& console, const std::string& question) {
  if (command.Force) return;
  if (!console.Confirm(question)) Fail("The operation was cancelled by the user.");
}

int Add(const TRegCommand& command, TConsole& console) {
  // The data is checked before anything is created.
  std::string bytes = command.Value == TValueChoice::None ? std::string() : EncodeData(command.Type, command.Data);
  Registry::TRegKey key;
  // Opens the key when it exists and creates it otherwise, so `add` without a value option just
  // makes sure that the key is there.
  Check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, command.KeyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(),
                        nullptr));
  if (command.Value != TValueChoice::None) {
    std::string name = command.Value == TValueChoice::Default ? std::string() : command.ValueName;
    // A key created just above has no values yet, so the question comes up only for one that
    // existed before, and a refusal leaves no new key behind.
    if (ValueExists(key.Get(), name)) {
      Confirm(command, console, "Value " + ShownValueName(name, TTextForm::Terminal) + " exists, overwrite(Yes/No)? ");
    }
    // The length is passed because the data may hold zero bytes; for the string types it counts
    // the closing zero that EncodeData added.
    Check(RegSetValueExA(key.Get(), name.c_str(), 0, command.Type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size())));
  }
  console.Out << Done;
  return 0;
}

int Delete(const TRegCommand& command, TConsole& console) {
  if (command.Value == TValueChoice::None) {
    if (command.KeyPath.empty()) Syntax("the root key cannot be deleted");
    {
      // Opened only so that a missing key is reported before the question is asked; the block ends
      // the handle's life before the delete starts.
      Registry::TRegKey probe;
      OpenKey(probe, HKEY_LOCAL_MACHINE, command.KeyPath, KEY_READ);
    }
    Confirm(command, console,
            "Permanently delete the registry key " + ShownKey(command.KeyName, TTextForm::Terminal) + " (Yes/No)? ");
    // On a full disk the first try gives up the room the store keeps aside
    // for deletes, and the second has it.
    LONG code = DeleteTreeAtOnce(command.KeyPath);
    // Tried once more and no further: a second full disk is reported like any other error.
    // Starting over works because the failed try left the whole tree in place.
    if (code == ERROR_DISK_FULL) code = DeleteTreeAtOnce(command.KeyPath);
    Check(code);
    console.Out << Done;
    return 0;
  }
  Registry::TRegKey key;
  OpenKey(key, HKEY_LOCAL_MACHINE, command.KeyPath, KEY_ALL_ACCESS);
  if (command.Value == TValueChoice::All) {
    Confirm(
        command, console,
        "Delete all values under the registry key " + ShownKey(command.KeyName, TTextForm::Terminal) + " (Yes/No)? ");
    // Values has read the full list before the first delete, so removing values does not shift an
    // enumeration still under way.
    for (const auto& value : Values(key.Get())) Check(RegDeleteValueA(key.Get(), value.Name.c_str()));
  } else {
    std::string name = command.Value == TValueChoice::Default ? std::string() : command.ValueName;
    // Looked up first, so that nobody is asked about a value that is not there.
    if (!ValueExists(key.Get(), name)) Fail(NotFound);
    Confirm(command, console, "Delete the registry value " + ShownValueName(name, TTextForm::Terminal) + " (Yes/No)? ");
    Check(RegDeleteValueA(key.Get(), name.c_str()));
  }
  console.Out << Done;
  return 0;
}

int Export(const TRegCommand& command, TConsole& console) {
  Registry::TRegKey key;
  OpenKey(key, HKEY_LOCAL_MACHINE, command.KeyPath, KEY_READ);
  TRegFile file;
  Collect(key.Get(), command.KeyPath, file);
  std::string bytes;
  try {
    // The whole file is built in memory before the target is looked at, so a key that cannot be
    // exported neither raises the overwrite question nor touches an existing file. Syntax throws
    // the writer's message again with the program's name in front.
    bytes = WriteRegFile(file);
  } catch (const Exception& e) {
    Syntax(e.Message());
  }
  std::error_code ec;
  if (std::filesystem::exists(command.File, ec)) {
    Confirm(command, console, "File " + command.File + " already exists. Overwrite (Yes/No)? ");
  }
  WriteFileAtomically(command.File, bytes);
  console.Out << Done;
  return 0;
}

int Import(const TRegCommand& command, TConsole& console) {
  std::string bytes = ReadWholeFile(command.File);
  TRegFile file;
  try {
    // Reading, parsing and checking all come before the transaction, so a fault found by them ends
    // the import with no change to undo.
    file = ParseRegFile(bytes);
  } catch (const Exception& e) {
    Syntax(command.File + ": " + e.Message());
  }
  CheckImportable(file, command.File);
  // All or nothing: the whole file is one transaction, rolled back by any
  // failure on the way (and by the store itself should the process die).
  Registry::TRegistryTransaction transaction;
  // Entries take effect in file order: a file that deletes a key and then lists it again leaves it
  // with just the values given after the delete.
  for (const auto& entry : file.Keys) {
    if (entry.Delete) {
      Registry::TRegKey probe;
      // A key that does not open is passed over, so importing the same file twice gives no error
      // for a key the first run removed.
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, entry.Path.c_str(), 0, KEY_READ, probe.Out()) == ERROR_SUCCESS) {
        Check(Registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, entry.Path, KEY_ALL_ACCESS));
      }
      continue;
    }
    Registry::TRegKey key;
    // Runs for an entry without values too, so empty keys in the file are created.
    Check(RegCreateKeyExA(HKEY_LOCAL_MACHINE, entry.Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(),
                          nullptr));
    for (const auto& value : entry.Values) {
      if (value.Delete) {
        LONG code = RegDeleteValueA(key.Get(), value.Name.c_str());
        // A value that is already gone is the wanted outcome, so that one code is let through; the
        // others end the import.
        if (code != ERROR_FILE_NOT_FOUND) Check(code);
        continue;
      }
      Check(RegSetValueExA(key.Get(), value.Name.c_str(), 0, value.Type,
                           reinterpret_cast<const BYTE*>(value.Bytes.data()), static_cast<DWORD>(value.Bytes.size())));
    }
  }
  // Reached only when each entry went through, because a failure above leaves by an exception and
  // skips it.
  transaction.Commit();
  console.Out << Done;
  return 0;
}

}  // namespace

// Written by hand and not built from OperationRules and OptionRules, so a change in those tables
// needs one here as well.
std::string Usage() {
  return "Usage:\n"
         "  vexnor-reg query KEY [/v NAME | /ve] [/s]\n"
         "  vexnor-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
         "  vexnor-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
         "  vexnor-reg export KEY FILE [/y]\n"
         "  vexnor-reg import FILE\n"
         "\n"
         "KEY     HKLM\\path or HKEY_LOCAL_MACHINE\\path (the machine's registry in the\n"
         "        platform root, $VEXNOR_ROOT/registry.db).\n"
         "/v      the value NAME; /ve the default (unnamed) value; /va every value.\n"
         "/s      query: every subkey as well.\n"
         "/t      REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
         "        REG_BINARY or REG_NONE.\n"
         "/d      the data: a number for REG_DWORD and REG_QWORD (decimal, a leading -\n"
         "        allowed, or 0x hex), hex digit pairs for REG_BINARY and REG_NONE, text\n"
         "        for the string types, with \\0 between the items of a REG_MULTI_SZ.\n"
         "/f, /y  overwrite or delete without asking.\n"
         "        Options are one or two letters after / or -; write a FILE such as /ab\n"
         "        as ./ab or with its full path.\n"
         "\n"
         "Without /f, overwriting a value, deleting, or exporting over an existing file\n"
         "asks (Yes/No) when standard input is a terminal. When it is not (scripts,\n"
         "pipes), nothing is asked and the command goes ahead as with /f.\n"
         "\n"
         "On a terminal, query shows names and string data escaped (\\\\, \\r, \\n, \\t,\n"
         "\\xNN), so that stored text cannot drive it; to a pipe or a file, as stored.\n"
         "\n"
         "export writes a \"Windows Registry Editor Version 5.00\" file (UTF-16LE with a\n"
         "byte-order mark, CRLF lines); import reads those and 8-bit REGEDIT4 files. Text\n"
         "maps to UTF-16 as ISO-8859-1, so an export imports back to the exact bytes.\n"
         "A file is read whole before anything changes: a bad file changes nothing.\n"
         "\n"
         "Exit status 0 on success; on failure \"ERROR: <message>\" on standard error\n"
         "and exit status 1.\n";
}

// Knows fewer types than TypeName, which must also put a name to stored data of types that /t does
// not take. Syntax throws, so no value needs to be returned after the loop.
DWORD TypeByName(const std::string& name) {
  static const std::pair<const char*, DWORD> types[] = {
      {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
      {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
      {"REG_NONE", REG_NONE}};
  for (const auto& [typeName, type] : types) {
    if (Platform::EqualsIgnoringCase(name, typeName)) return type;
  }
  Syntax("unknown type '" + name + "'");
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 6: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: {
      char text[32];
      // The longest result, REG_UNKNOWN(0xffffffff), has 23 characters and fits the buffer with
      // its closing zero.
      std::snprintf(text, sizeof text, "REG_UNKNOWN(0x%x)", type);
      return text;
    }
  }
}

std::string EncodeData(DWORD type, const std::string& text) {
  switch (type) {
    case REG_SZ:
    // The closing zero is part of the stored data, so an empty text becomes one byte and not none.
    case REG_EXPAND_SZ: return text + std::string(1, '\0');
    case REG_MULTI_SZ: {
      // The items are written with \0 between them; none at all for an empty text.
      std::vector<std::string> items;
      std::size_t start = 0;
      while (!text.empty()) {
        // Looks for the two characters backslash and 0, not for a zero byte, hence the step of 2
        // below. In `a\0b` the first item ends at 1, and the next starts at 3 with `b`.
        std::size_t end = text.find("\\0", start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // An empty item would look like the end of the list, which an empty string marks. This
        // also refuses a separator at the end: after `a\0` the next item starts at 3, the text's
        // size, and is empty.
        if (items.back().empty()) Syntax("REG_MULTI_SZ items cannot be empty ('" + text + "')");
        if (end == std::string::npos) break;
        start = end + 2;
      }
      return Registry::JoinMultiString(items);
    }
    case REG_DWORD:
      // The range runs from the signed minimum to the unsigned maximum, so -1 and 4294967295 are
      // both taken and store the same four bytes.
      return LittleEndian(static_cast<std::uint64_t>(ParseInteger(text, "REG_DWORD", INT32_MIN, UINT32_MAX)), 4);
    case REG_QWORD:
      return LittleEndian(static_cast<std::uint64_t>(ParseInteger(text, "REG_QWORD", INT64_MIN, UINT64_MAX)), 8);
    default: {
      // REG_BINARY and REG_NONE come here. An even length means that text[i + 1] below exists for
      // each i, and an empty text gives no bytes at all.
      if (text.size() % 2 != 0) Syntax("'" + text + "' is not a list of hex digit pairs");
      std::string bytes;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        if (Platform::HexDigitValue(text[i]) < 0 || Platform::HexDigitValue(text[i + 1]) < 0)
          Syntax("'" + text + "' is not a list of hex digit pairs");
        // The first digit is the high half: `4F` becomes 4 << 4 | 15, the byte 79.
        bytes.push_back(
            static_cast<char>(Platform::HexDigitValue(text[i]) << 4 | Platform::HexDigitValue(text[i + 1])));
      }
      return bytes;
    }
  }
}

// Shows stored bytes in the manner EncodeData reads them. It refuses nothing: a number whose size
// does not fit its type, such as a REG_DWORD of three bytes, falls through to the hex pairs at the
// end.
std::string FormatData(DWORD type, const std::string& bytes, TTextForm form) {
  // Stops at the first zero byte; when there is none, find gives npos and the whole data is shown,
  // so a string stored without its terminator still prints.
  if (type == REG_SZ || type == REG_EXPAND_SZ) return Shown(bytes.substr(0, bytes.find('\0')), form);
  if (type == REG_MULTI_SZ) {
    const std::vector<std::string> items = Registry::SplitMultiString(bytes);
    std::string text;
    // Each item on its own, so that the \0 between them stays the separator.
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : "\\0") + Shown(items[i], form);
    return text;
  }
  if ((type == REG_DWORD && bytes.size() == 4) || (type == REG_QWORD && bytes.size() == 8)) {
    std::uint64_t value = 0;
    // Goes from the last byte to the first because the lowest is stored first: 01 02 00 00 gives
    // 0x201. Testing before the decrement lets the unsigned index stop after 0.
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
  }
  std::string hex;
  for (char c : bytes) {
    char pair[3];
    // Where char is signed, a byte such as 0x80 would without the cast widen to FFFFFF80 and be
    // cut to `FF`.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

namespace {

// The operations by name, with what their arguments must hold.
struct TOperationRule {
  const char* Name;  // as the messages spell it; typed in any case
  TOperation Operation;
  std::size_t Arguments;  // KEY, FILE or KEY FILE
  const char* Needs;      // the message's end when arguments are missing
};

// The argument counts must agree with ParseCommand, which reads positional[0] for each operation
// and positional[1] for an export. Help has no row, as WantsHelp recognises it beforehand.
constexpr TOperationRule OperationRules[] = {
    {"query", TOperation::Query, 1, " needs a KEY"},    {"add", TOperation::Add, 1, " needs a KEY"},
    {"delete", TOperation::Delete, 1, " needs a KEY"},  {"export", TOperation::Export, 2, " needs a KEY and a FILE"},
    {"import", TOperation::Import, 1, " needs a FILE"},
};

// A set of operations, one bit each.
constexpr unsigned Of(TOperation operation) { return 1u << static_cast<unsigned>(operation); }
// Of shifts 1 by the enumerator's number, so sets are joined with | and OptionFor tests for a
// member with &.
constexpr unsigned QueryAddDelete = Of(TOperation::Query) | Of(TOperation::Add) | Of(TOperation::Delete);

// What the options have set so far.
struct TParsing {
  TRegCommand& Command;
  // Kept beside Command, whose Type alone cannot tell a /t REG_SZ from no /t; ParseCommand needs
  // the difference at its end.
  bool TypeGiven = false;
  bool DataGiven = false;
};

// Reads an option's operand, the next argument, when the option's action asks for it.
using TOperand = std::function<const std::string&()>;

// Any second choice is refused, even the same one again, as in /ve /ve.
void ChooseValue(TParsing& parsing, TValueChoice choice) {
  if (parsing.Command.Value != TValueChoice::None) Syntax("only one of /v, /ve and /va may be given");
  parsing.Command.Value = choice;
}

// Each option: its name after the slash, the operations that take it, and what it does.
struct TOptionRule {
  const char* Name;  // upper case
  unsigned Operations;
  // A plain function pointer, so the actions capture nothing and work through `parsing`. Each call
  // of `operand` uses up one more argument, so an action calls it once, or not at all when its
  // option stands alone.
  void (*Apply)(TParsing& parsing, const TOperand& operand);
};

// /f and /y set the same Force flag for different operations, so Confirm has one field to look at.
const TOptionRule OptionRules[] = {
    {"V", QueryAddDelete,
     [](TParsing& parsing, const TOperand& operand) {
       // Chosen before the operand is read, so a second /v is reported as such even when its NAME
       // is missing.
       ChooseValue(parsing, TValueChoice::Named);
       parsing.Command.ValueName = operand();
     }},
    {"VE", QueryAddDelete, [](TParsing& parsing, const TOperand&) { ChooseValue(parsing, TValueChoice::Default); }},
    {"VA", Of(TOperation::Delete), [](TParsing& parsing, const TOperand&) { ChooseValue(parsing, TValueChoice::All); }},
    {"S", Of(TOperation::Query), [](TParsing& parsing, const TOperand&) { parsing.Command.Recurse = true; }},
    {"T", Of(TOperation::Add),
     [](TParsing& parsing, const TOperand& operand) {
       if (parsing.TypeGiven) Syntax("/t may be given once");
       parsing.TypeGiven = true;
       parsing.Command.Type = TypeByName(operand());
     }},
    {"D", Of(TOperation::Add),
     [](TParsing& parsing, const TOperand& operand) {
       if (parsing.DataGiven) Syntax("/d may be given once");
       parsing.DataGiven = true;
       parsing.Command.Data = operand();
     }},
    {"F", Of(TOperation::Add) | Of(TOperation::Delete),
     [](TParsing& parsing, const TOperand&) { parsing.Command.Force = true; }},
    {"Y", Of(TOperation::Export), [](TParsing& parsing, const TOperand&) { parsing.Command.Force = true; }},
};

const TOperationRule& OperationNamed(const std::string& name) {
  for (const auto& rule : OperationRules)
    if (Platform::EqualsIgnoringCase(name, rule.Name)) return rule;
  Syntax("unknown operation '" + name + "'");
}

// Gives null for an unknown name and also for an option of another operation, such as /s with add;
// ParseCommand reports both with the operation's name.
const TOptionRule* OptionFor(const std::string& option, TOperation operation) {
  for (const auto& rule : OptionRules)
    if (Platform::EqualsIgnoringCase(option, rule.Name) && (rule.Operations & Of(operation)) != 0) return &rule;
  return nullptr;
}

}  // namespace

TRegCommand ParseCommand(const std::vector<std::string>& args) {
  TRegCommand command;
  for (const auto& arg : args) {
    // Looked for in each argument before any is judged, so `add /zz /?` asks for help and is no
    // error. The command goes back with nothing set.
    if (WantsHelp(arg)) return command;
  }
  if (args.empty()) Syntax("no operation given (query, add, delete, export or import; /? for help)");
  const TOperationRule& operation = OperationNamed(args[0]);
  command.Operation = operation.Operation;
  // The table's spelling, so that messages say `query` even when `QUERY` was typed.
  const std::string name = operation.Name;

  std::vector<std::string> positional;
  TParsing parsing{command};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsOption(arg)) {
      positional.push_back(arg);
      continue;
    }
    const TOptionRule* rule = OptionFor(arg.substr(1), command.Operation);
    if (rule == nullptr) Syntax("unknown option '" + arg + "' for " + name);
    // The operand is fetched only if the action asks, by moving `i` on, so the loop passes over it
    // and IsOption never sees it: `/d -f` stores the text `-f`.
    rule->Apply(parsing, [&]() -> const std::string& {
      if (i + 1 >= args.size()) Syntax(arg + " needs a value");
      return args[++i];
    });
  }
  if (positional.size() < operation.Arguments) Syntax(name + operation.Needs);
  // The index equals the allowed count, which makes it the first argument too many.
  if (positional.size() > operation.Arguments) Syntax("unexpected argument '" + positional[operation.Arguments] + "'");
  // An import has no KEY; its one argument is the file and must not reach ParseKey.
  if (command.Operation == TOperation::Import) {
    command.File = positional[0];
    return command;
  }
  ParseKey(positional[0], command);
  if (command.Operation == TOperation::Export) command.File = positional[1];
  // Without a value to belong to, the type and data would be dropped without a word, as Add only
  // creates the key in that case.
  if (command.Operation == TOperation::Add && command.Value == TValueChoice::None &&
      (parsing.TypeGiven || parsing.DataGiven)) {
    Syntax("/t and /d need /v NAME or /ve");
  }
  return command;
}

namespace {

// The root and the store are checked before the first registry call, so that
// a refusal names the path and the fault, not just a code.
void CheckStore() {
  Platform::EnsureRoot();
  Platform::CheckRootStore(Platform::RootPath() / "registry.db");
}

}  // namespace

// Help is answered without touching the store, so it works even when the root cannot be used. The
// operations return 0 or throw, and nothing is caught here, so the caller has to turn exceptions
// into the error message.
int RunCommand(const TRegCommand& command, TConsole& console) {
  if (command.Operation != TOperation::Help) CheckStore();
  switch (command.Operation) {
    case TOperation::Help: console.Out << Usage(); return 0;
    case TOperation::Query: return Query(command, console);
    case TOperation::Add: return Add(command, console);
    case TOperation::Delete: return Delete(command, console);
    case TOperation::Export: return Export(command, console);
    case TOperation::Import: return Import(command, console);
  }
  return 1;
}

}  // namespace RegTool
