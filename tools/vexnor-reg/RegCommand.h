#pragma once
// vexnor-reg's commands: parsing the reg.exe-style arguments, turning /d text
// into stored bytes and back into query text, and running the command against
// the registry calls. Failures are Exception with the text to print after
// "ERROR: ".

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/registry/WinReg.h"
#include "platform/runtime/TerminalText.h"

namespace RegTool {

enum class TOperation { Help, Query, Add, Delete, Export, Import };
enum class TValueChoice { None, Named, Default, All };  // no value option, /v NAME, /ve, /va

struct TRegCommand {
  TOperation Operation = TOperation::Help;
  std::string KeyName;  // as typed, root spelled out: "HKEY_LOCAL_MACHINE\Software\X"
  std::string KeyPath;  // below the root: "Software\X"
  TValueChoice Value = TValueChoice::None;
  std::string ValueName;
  bool Recurse = false;  // /s
  DWORD Type = REG_SZ;   // /t
  std::string Data;      // /d
  bool Force = false;    // /f (and /y for export)
  std::string File;
};

// Parses the arguments after the program name; throws Exception on bad syntax.
TRegCommand ParseCommand(const std::vector<std::string>& args);

std::string Usage();

// REG_SZ .. REG_QWORD by name (case ignored); throws "vexnor-reg: unknown type 'X'".
DWORD TypeByName(const std::string& name);
std::string TypeName(DWORD type);

// The bytes /d TEXT stores for `type`; throws when the text does not fit the type.
std::string EncodeData(DWORD type, const std::string& text);

// How names and data from the store are written: their exact bytes (a pipe
// or a file, which scripts read), or escaped so that no control character
// reaches a terminal.
using TerminalText::TTextForm;

// A value's data as query shows it; string data escaped for a terminal.
std::string FormatData(DWORD type, const std::string& bytes, TTextForm form = TTextForm::Exact);

// Where a command writes and how it asks before overwriting or deleting.
// The questions are for a terminal, so the names in them are always escaped.
struct TConsole {
  std::ostream& Out;
  std::function<bool(const std::string& question)> Confirm;
  TTextForm Form = TTextForm::Exact;
};

// Runs a parsed command; returns the exit code (0) or throws Exception.
int RunCommand(const TRegCommand& command, TConsole& console);

}  // namespace RegTool
