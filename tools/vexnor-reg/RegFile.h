#pragma once
// The Windows .reg file format, as vexnor-reg exports and imports it.
//
// Writing gives "Windows Registry Editor Version 5.00" files as real exports
// are: UTF-16LE with a byte-order mark, CRLF line ends, hex lines folded with
// a trailing backslash. The store holds 8-bit text; it maps to UTF-16 as
// ISO-8859-1 (byte n <-> U+00nn), so every export imports back to the exact
// bytes. A REG_SZ that cannot be written as a quoted string (no trailing NUL,
// embedded NULs, line breaks) is written as hex(1) so nothing is lost.
//
// Reading takes those files and plain 8-bit "REGEDIT4" files. A file is parsed
// whole before anything is applied, so a bad file changes nothing.

#include <string>
#include <vector>

#include "platform/registry/WinReg.h"

namespace RegTool {

struct TRegFileValue {
  std::string Name;     // "" is the default value (@)
  bool Delete = false;  // "name"=- removes the value
  DWORD Type = REG_NONE;
  std::string Bytes;  // the stored bytes, 8-bit text for the string types
};

struct TRegFileKey {
  std::string Path;     // below HKEY_LOCAL_MACHINE, "" for the root itself
  bool Delete = false;  // [-KEY] removes the key with everything below it
  std::vector<TRegFileValue> Values;
};

struct TRegFile {
  std::vector<TRegFileKey> Keys;
};

// The file's bytes: BOM, header, then one block per key.
std::string WriteRegFile(const TRegFile& file);

// Parses a whole file; throws Exception "line N: <problem>" on the first fault.
TRegFile ParseRegFile(const std::string& bytes);

}  // namespace RegTool
