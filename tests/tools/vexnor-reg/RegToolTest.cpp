/*
 * Tests a registry command-line tool at two levels. The first half calls its parser, data codec
 * and .reg reader and writer in-process and compares bytes and messages; the second runs the built
 * program against a fresh platform root and checks exit code, output and error text. Reg starts
 * one process per call, so state passes from one call to the next through registry.db under the
 * live TTempRoot, which therefore has to exist before the first call. Several failure tests follow
 * the refused command with a query, to show that the store was left alone.
 */
#include "tools/vexnor-reg/RegCommand.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/Exception.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Throws.h"
#include "tools/vexnor-reg/RegFile.h"

namespace {

using namespace RegTool;
using TestSupport::TTempRoot;
using namespace std::string_literals;

TEST(RegToolParse, CommandsAndOptions) {
  // Options may start with / or - and ignore case, as does the type name. The word after /d is
  // taken as data whatever it looks like, so -5 is not mistaken for an option. KeyPath is relative
  // to the root and loses the trailing backslash, while KeyName always spells the root out in
  // full.
  auto add = ParseCommand({"add", "hklm\\Software\\X\\", "/V", "Name", "-t", "reg_dword", "/d", "-5", "/f"});
  EXPECT_EQ(add.Operation, TOperation::Add);
  EXPECT_EQ(add.KeyPath, "Software\\X");
  EXPECT_EQ(add.KeyName, "HKEY_LOCAL_MACHINE\\Software\\X");
  EXPECT_EQ(add.Value, TValueChoice::Named);
  EXPECT_EQ(add.ValueName, "Name");
  EXPECT_EQ(add.Type, REG_DWORD);
  EXPECT_EQ(add.Data, "-5");
  EXPECT_TRUE(add.Force);

  auto query = ParseCommand({"QUERY", "HKEY_LOCAL_MACHINE", "/ve", "/s"});
  // The bare root is a legal key for a query and yields an empty path.
  EXPECT_EQ(query.KeyPath, "");
  EXPECT_EQ(query.Value, TValueChoice::Default);
  EXPECT_TRUE(query.Recurse);

  auto exported = ParseCommand({"export", "HKLM\\Software", "/tmp/out.reg", "/y"});
  EXPECT_EQ(exported.File, "/tmp/out.reg");
  EXPECT_TRUE(exported.Force);
  EXPECT_EQ(ParseCommand({"import", "/tmp/in.reg"}).File, "/tmp/in.reg");
  EXPECT_EQ(ParseCommand({"delete", "HKLM\\A", "/va"}).Value, TValueChoice::All);
  // Help wins before the arguments are checked: a query without a KEY would otherwise be refused.
  EXPECT_EQ(ParseCommand({"query", "/?"}).Operation, TOperation::Help);
  EXPECT_EQ(ParseCommand({"--help"}).Operation, TOperation::Help);
  EXPECT_TRUE(ParseCommand({"QuErY", "HKLM\\A", "/S"}).Recurse);
}

TEST(RegToolParse, BadArgumentsNameTheProblem) {
  // Options are checked per operation, so /f is unknown to query although add takes it. Repeating
  // /t fails even with the same type. In the row with /ve and then /v, the clash is reported
  // rather than the missing name after /v.
  struct {
    std::vector<std::string> Args;
    const char* Expected;
  } cases[] = {
      {{}, "vexnor-reg: no operation given (query, add, delete, export or import; /? for help)"},
      {{"copy", "HKLM\\A"}, "vexnor-reg: unknown operation 'copy'"},
      {{"add", "HKLM\\A", "/v", "x", "/t", "REG_FOO"}, "vexnor-reg: unknown type 'REG_FOO'"},
      {{"add", "HKCU\\A"}, "vexnor-reg: 'HKCU' is not a supported root key (use HKLM or HKEY_LOCAL_MACHINE)"},
      {{"query"}, "vexnor-reg: query needs a KEY"},
      {{"export", "HKLM\\A"}, "vexnor-reg: export needs a KEY and a FILE"},
      {{"import"}, "vexnor-reg: import needs a FILE"},
      {{"query", "HKLM\\A", "/v"}, "vexnor-reg: /v needs a value"},
      {{"query", "HKLM\\A", "/v", "x", "/ve"}, "vexnor-reg: only one of /v, /ve and /va may be given"},
      {{"query", "HKLM\\A", "/f"}, "vexnor-reg: unknown option '/f' for query"},
      {{"add", "HKLM\\A", "/va"}, "vexnor-reg: unknown option '/va' for add"},
      {{"add", "HKLM\\A", "/d", "1"}, "vexnor-reg: /t and /d need /v NAME or /ve"},
      {{"add", "HKLM\\A", "HKLM\\B"}, "vexnor-reg: unexpected argument 'HKLM\\B'"},
      {{"add", "HKLM\\A", "/v", "x", "/t", "REG_SZ", "/t", "REG_SZ"}, "vexnor-reg: /t may be given once"},
      {{"add", "HKLM\\A", "/v", "x", "/d", "1", "/d", "2"}, "vexnor-reg: /d may be given once"},
      {{"query", "HKLM\\A", "/ve", "/v"}, "vexnor-reg: only one of /v, /ve and /va may be given"},
      {{"add", "HKLM\\A", "/y"}, "vexnor-reg: unknown option '/y' for add"},
      {{"import", "/tmp/in.reg", "/s"}, "vexnor-reg: unknown option '/s' for import"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    TestSupport::ExpectThrowsMessage<Exception>([&] { ParseCommand(c.Args); }, c.Expected);
  }
}

TEST(RegToolData, EncodeAndFormatEachType) {
  // Numbers are stored little-endian, so 42 becomes 2a 00 00 00. A DWORD takes the signed and the
  // unsigned range, -2147483648 to 4294967295, and is shown unsigned in hex without leading zeros.
  // Strings gain a closing NUL. In REG_MULTI_SZ text the two characters \0 separate items: a\0bc
  // is stored as a, NUL, bc, NUL and a final NUL for the list. Bytes that hold a NUL are built
  // with an explicit length, as the literal would be cut short otherwise.
  struct {
    DWORD Type;
    std::string Text;
    std::string Bytes;
    std::string Shown;
  } cases[] = {
      {REG_DWORD, "42", std::string("\x2a\0\0\0", 4), "0x2a"},
      {REG_DWORD, "0xFFFFFFFF", "\xff\xff\xff\xff", "0xffffffff"},
      {REG_DWORD, "-1", "\xff\xff\xff\xff", "0xffffffff"},
      {REG_DWORD, "-2147483648", std::string("\0\0\0\x80", 4), "0x80000000"},
      {REG_QWORD, "0x0102030405060708", "\x08\x07\x06\x05\x04\x03\x02\x01", "0x102030405060708"},
      {REG_QWORD, "18446744073709551615", std::string(8, '\xff'), "0xffffffffffffffff"},
      {REG_BINARY, "00ff7A", std::string("\0\xff\x7a", 3), "00FF7A"},
      {REG_BINARY, "", "", ""},
      {REG_NONE, "01", "\x01", "01"},
      {REG_SZ, "C:\\x \"y\"", std::string("C:\\x \"y\"\0", 9), "C:\\x \"y\""},
      {REG_SZ, "", std::string("\0", 1), ""},
      {REG_EXPAND_SZ, "%SystemRoot%", std::string("%SystemRoot%\0", 13), "%SystemRoot%"},
      {REG_MULTI_SZ, "a\\0bc", std::string("a\0bc\0\0", 6), "a\\0bc"},
      {REG_MULTI_SZ, "", std::string("\0", 1), ""},
  };
  for (const auto& c : cases) {
    // Both directions are checked from one row. Shown can differ from Text, since formatting
    // normalises: 00ff7A comes back as 00FF7A and -1 as 0xffffffff.
    EXPECT_EQ(EncodeData(c.Type, c.Text), c.Bytes) << TypeName(c.Type) << " " << c.Text;
    EXPECT_EQ(FormatData(c.Type, c.Bytes), c.Shown) << TypeName(c.Type) << " " << c.Text;
  }
  // For a terminal, string data is escaped (each REG_MULTI_SZ item on its
  // own, so the \0 between them stays a separator); numbers and hex are not text.
  struct {
    DWORD Type;
    std::string Bytes;
    std::string Shown;
  } onTerminal[] = {
      {REG_SZ, std::string("C:\\x\x1b[2J\0", 10), "C:\\\\x\\x1b[2J"},
      {REG_EXPAND_SZ, std::string("caf\xe9\r\n\0", 7), "caf\\xe9\\r\\n"},
      {REG_MULTI_SZ, std::string("a\\0\0\x07\0\0", 7), "a\\\\0\\0\\x07"},
      {REG_DWORD, std::string("\x1b\0\0\0", 4), "0x1b"},
      {REG_BINARY, "\x1b", "1B"},
  };
  for (const auto& c : onTerminal) {
    // The terminal form doubles a backslash, so text that merely spells \x07 cannot be confused
    // with an escaped bell. The item a\0, written with a real backslash, becomes a\\0, and the \0
    // that follows it is the separator. Without the third argument the text stays as stored, as
    // the loop above expects.
    EXPECT_EQ(FormatData(c.Type, c.Bytes, TTextForm::Terminal), c.Shown) << TypeName(c.Type);
  }
  struct {
    // The numbers lie one past the limits: 2 to the power of 32, one below -2147483648, and 2 to
    // the power of 64. An empty REG_MULTI_SZ item is refused because its NUL right after the
    // previous one would read as the end of the list.
    DWORD Type;
    std::string Text;
    std::string Expected;
  } bad[] = {
      {REG_DWORD, "4294967296", "vexnor-reg: '4294967296' is not a valid REG_DWORD number"},
      {REG_DWORD, "-2147483649", "vexnor-reg: '-2147483649' is not a valid REG_DWORD number"},
      {REG_DWORD, "12x", "vexnor-reg: '12x' is not a valid REG_DWORD number"},
      {REG_DWORD, "", "vexnor-reg: '' is not a valid REG_DWORD number"},
      {REG_DWORD, "0x", "vexnor-reg: '0x' is not a valid REG_DWORD number"},
      {REG_QWORD, "18446744073709551616", "vexnor-reg: '18446744073709551616' is not a valid REG_QWORD number"},
      {REG_BINARY, "abc", "vexnor-reg: 'abc' is not a list of hex digit pairs"},
      {REG_BINARY, "zz", "vexnor-reg: 'zz' is not a list of hex digit pairs"},
      {REG_MULTI_SZ, "a\\0\\0b", "vexnor-reg: REG_MULTI_SZ items cannot be empty ('a\\0\\0b')"},
  };
  for (const auto& c : bad) {
    TestSupport::ExpectThrowsMessage<Exception>([&] { EncodeData(c.Type, c.Text); }, c.Expected);
  }
}

// Builds little-endian UTF-16 with its byte order mark from 8-bit text by giving each byte a zero
// high byte, so \xe9 becomes U+00E9. NULs in the text are kept, which the tests with a NUL inside
// a name rely on; characters above U+00FF cannot be made this way.
std::string Utf16(const std::string& text) {
  std::string wide = "\xff\xfe";
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

TEST(RegToolFile, WritesUtf16WithBomCrlfAndExactValues) {
  TRegFile file;
  // The values cover the choice between readable and hex form. A string is quoted only if it ends
  // in its one NUL and has no line break; "ab" without a NUL would come back with one, so it is
  // written as hex(1). The same goes for a DWORD that is not four bytes long, written as hex(4).
  // The 40 bytes of "bin" are enough to force a folded line.
  file.Keys.push_back({"Software\\X",
                       false,
                       {{"", false, REG_SZ, std::string("d\0", 2)},
                        {"q\"b\\", false, REG_SZ, std::string("a\\\"\xe9\0", 5)},
                        {"nonul", false, REG_SZ, "ab"},
                        {"inner", false, REG_SZ, std::string("a\0b\0", 4)},
                        {"crlf", false, REG_SZ, std::string("a\r\n\0", 4)},
                        {"dw", false, REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
                        {"shortdw", false, REG_DWORD, "\x01"},
                        {"bin", false, REG_BINARY, std::string(40, '\xab')},
                        {"exp", false, REG_EXPAND_SZ, std::string("%a%\0", 4)},
                        {"odd", false, 0x1234, "\x01"}}});
  // A key without values still gets its header line, or an export would lose it.
  file.Keys.push_back({"Software\\X\\Sub", false, {}});
  std::string bytes = WriteRegFile(file);
  // String data in hex form is widened to UTF-16 as well, so the two bytes "ab" appear as
  // 61,00,62,00. The DWORD bytes 01 02 03 04 are read little-endian and printed as 04030201. An
  // unknown type keeps its number, in hex, inside the brackets.
  std::string expected =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n"
      "@=\"d\"\r\n"
      "\"q\\\"b\\\\\"=\"a\\\\\\\"\xe9\"\r\n"
      "\"nonul\"=hex(1):61,00,62,00\r\n"
      "\"inner\"=hex(1):61,00,00,00,62,00,00,00\r\n"
      "\"crlf\"=hex(1):61,00,0d,00,0a,00,00,00\r\n"
      "\"dw\"=dword:04030201\r\n"
      "\"shortdw\"=hex(4):01\r\n"
      "\"bin\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\r\n"
      "  ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab\r\n"
      "\"exp\"=hex(2):25,00,61,00,25,00,00,00\r\n"
      "\"odd\"=hex(1234):01\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\X\\Sub]\r\n"
      "\r\n";
  EXPECT_EQ(bytes, Utf16(expected));

  // Reading the text back has to give the stored bytes again, including the strings without a
  // final NUL and the short DWORD.
  TRegFile back = ParseRegFile(bytes);
  ASSERT_EQ(back.Keys.size(), 2u);
  EXPECT_EQ(back.Keys[0].Path, "Software\\X");
  // Asserted before the loop, which indexes both lists by the same position and so also checks
  // that the order is kept.
  ASSERT_EQ(back.Keys[0].Values.size(), file.Keys[0].Values.size());
  for (std::size_t i = 0; i < back.Keys[0].Values.size(); ++i) {
    const auto& was = file.Keys[0].Values[i];
    const auto& now = back.Keys[0].Values[i];
    EXPECT_EQ(now.Name, was.Name);
    EXPECT_EQ(now.Type, was.Type) << was.Name;
    EXPECT_EQ(now.Bytes, was.Bytes) << was.Name;
  }
}

TEST(RegToolFile, ReadsRegedit4WithFoldingCommentsAndDeletions) {
  // The older format differs in its header and in holding 8-bit text: the hex(2) bytes 25,41,25,00
  // are already "%A%" with its NUL, where the newer format would use two bytes per character. The
  // lines here end in a bare line feed, which is accepted too.
  std::string text =
      "REGEDIT4\n"
      "\n"
      "; a comment\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Old]\n"
      "\"Text\"=\"caf\xe9\"\n"
      "\"Expand\"=hex(2):25,41,25,00\n"
      "\"Folded\"=hex:01,02,\\\n"
      "    03,04\n"
      "\"Gone\"=-\n"
      "@=dword:0000000a\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Older]\n";
  TRegFile file = ParseRegFile(text);
  ASSERT_EQ(file.Keys.size(), 2u);
  const auto& values = file.Keys[0].Values;
  ASSERT_EQ(values.size(), 5u);
  // The quoted form leaves out the final NUL, and the reader puts it back.
  EXPECT_EQ(values[0].Bytes, std::string("caf\xe9\0", 5));
  EXPECT_EQ(values[1].Type, REG_EXPAND_SZ);
  EXPECT_EQ(values[1].Bytes, std::string("%A%\0", 4));  // 8-bit bytes in a REGEDIT4 file
  EXPECT_EQ(values[2].Bytes, "\x01\x02\x03\x04");
  // A minus sign after the equals sign marks a value for deletion, and one after the opening
  // bracket marks a whole key. Both stay in the result as entries with Delete set, in file order,
  // so that an import can carry them out.
  EXPECT_TRUE(values[3].Delete);
  EXPECT_EQ(values[4].Name, "");
  EXPECT_EQ(values[4].Bytes, std::string("\x0a\0\0\0", 4));
  EXPECT_TRUE(file.Keys[1].Delete);
  EXPECT_EQ(file.Keys[1].Path, "Software\\Older");
}

TEST(RegToolFile, BadFilesNameTheLine) {
  // Expected messages carry the line on which reading stopped. In "a="b" the name runs to the
  // second quote and is a=, so the b that follows stands where an equals sign is due. In the
  // UTF-16 row with hex(1):00,01 the bytes form U+0100, the first character beyond 8 bits. The row
  // with U+263A has no valid header either, but the character is reported, because the text is
  // decoded before its first line is looked at.
  struct {
    std::string Bytes;
    const char* Expected;
  } cases[] = {
      {"", "line 1: the file is empty"},
      {"hello\n", "line 1: the file does not begin with \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\""},
      {"REGEDIT4\n\"a\"=\"b\"\n", "line 2: a value line must follow a key line"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\X]\n", "line 2: 'HKEY_CURRENT_USER\\X' is not a key below HKEY_LOCAL_MACHINE"},
      {"REGEDIT4\n[HKLM\\X]\n\"a\"=dword:123456789\n",
       "line 3: 'dword:123456789' is not a dword of up to 8 hex digits"},
      {"REGEDIT4\n[HKLM\\X]\n\"a\"=hex:1,02\n", "line 3: '1,02' is not a list of hex byte pairs"},
      {"REGEDIT4\n[HKLM\\X]\n\"a\"=hex(zz):01\n", "line 3: '(zz)' is not a value type"},
      {"REGEDIT4\n[HKLM\\X]\n\"a=\"b\"\n", "line 3: '=' expected after the value name"},
      {"REGEDIT4\n[HKLM\\X]\n\"a\"=\"b\n", "line 3: a quoted text has no closing quote"},
      {"REGEDIT4\n[HKLM\\X]\n\"a\"=hex:01,\\", "line 3: the folded value ends with the file"},
      {"REGEDIT4\n[HKLM\\X\n", "line 2: a key line must end with ']'"},
      {Utf16("Windows Registry Editor Version 5.00\r\n[HKLM\\X]\r\n\"a\"=hex(1):00,01\r\n"),
       "line 3: string data holds a character that 8-bit text cannot store"},
      {std::string("\xff\xfeW\0\x3a\x26", 6), "line 1: character U+263A cannot be stored as 8-bit text"},
      // A NUL inside a name would cut it short at the registry calls.
      {"REGEDIT4\n[HKLM\\Software\\A\0B]\n"s, "line 2: the key name holds a NUL character"},
      {"REGEDIT4\n[HKLM\\X]\n\"a\0b\"=\"c\"\n"s, "line 3: the value name holds a NUL character"},
      {Utf16("Windows Registry Editor Version 5.00\r\n[HKLM\\A\0B]\r\n"s),
       "line 2: the key name holds a NUL character"},
      {Utf16("Windows Registry Editor Version 5.00\r\n[HKLM\\X]\r\n\"a\0b\"=dword:1\r\n"s),
       "line 3: the value name holds a NUL character"},
  };
  for (const auto& c : cases) {
    TestSupport::ExpectThrowsMessage<Exception>([&] { ParseRegFile(c.Bytes); }, c.Expected);
  }
}

// ---------------------------------------------------------------------------
// The real program in a fresh platform root.

struct TRun {
  // The program's exit code: 0 on success, 1 in the failures tested here.
  int Exit;
  std::string Out;
  std::string Err;
};

TRun RunReg(const std::vector<std::string>& args, const TestSupport::TChildOptions& options) {
  TestSupport::TChildProcess child(TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg"), args, options);
  // Waits first, so that the output read below is that of a finished program; 30 seconds bound a
  // hang.
  const int exit = child.WaitForExit(std::chrono::seconds(30));
  return {exit, child.Out(), child.Err()};
}

// Runs vexnor-reg with stdin from /dev/null, as a script would.
TRun Reg(const std::vector<std::string>& args) { return RunReg(args, {}); }

TEST(VexnorReg, RoundTripThroughExportAndImportIsExact) {
  TTempRoot root;
  const std::string key = "HKLM\\Software\\Round";
  // Without /t a value is REG_SZ. The rows cover an empty string, a type without data, an 8-bit
  // character and quotes. The 62 bytes of "Binary" are longer than one .reg line, so the export
  // has to fold them and the import to join them again.
  std::vector<std::vector<std::string>> adds = {
      {"/v", "Dword", "/t", "REG_DWORD", "/d", "0x2a"},
      {"/v", "Qword", "/t", "REG_QWORD", "/d", "1234567890123"},
      {"/v", "Text", "/d", "C:\\path \"quoted\" caf\xe9"},
      {"/ve", "/d", "default"},
      {"/v", "Expand", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\cron"},
      {"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "one\\0two\\0three"},
      {"/v", "Binary", "/t", "REG_BINARY", "/d", std::string(120, 'a') + "00ff"},
      {"/v", "None", "/t", "REG_NONE"},
      {"/v", "Empty", "/d", ""},
  };
  for (auto args : adds) {
    args.insert(args.begin(), {"add", key});
    TRun run = Reg(args);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Out, "The operation completed successfully.\n");
  }
  // Creates Child on the way, so the export also has to carry a tree of keys.
  ASSERT_EQ(Reg({"add", key + "\\Child\\Grandchild", "/v", "Deep", "/t", "REG_DWORD", "/d", "7"}).Exit, 0);

  TRun before = Reg({"query", key, "/s"});
  ASSERT_EQ(before.Exit, 0) << before.Err;
  // Compares everything ahead of the Qword line. Values come in the order they were added and not
  // by name, or "Binary" would stand first.
  EXPECT_EQ(before.Out.substr(0, before.Out.find("    Qword")),
            "\nHKEY_LOCAL_MACHINE\\Software\\Round\n    Dword    REG_DWORD    0x2a\n");
  EXPECT_NE(before.Out.find("    (Default)    REG_SZ    default\n"), std::string::npos);
  EXPECT_NE(before.Out.find("    Multi    REG_MULTI_SZ    one\\0two\\0three\n"), std::string::npos);
  EXPECT_NE(before.Out.find("\nHKEY_LOCAL_MACHINE\\Software\\Round\\Child\\Grandchild\n    Deep    REG_DWORD    0x7\n"),
            std::string::npos);

  // Lies beside the platform root and not in it, so the tool's folder holds nothing foreign.
  std::string file = (root.Path().parent_path() / "round.reg").string();
  ASSERT_EQ(Reg({"export", key, file}).Exit, 0);
  std::string bytes = TestSupport::ReadFile(file);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 2), "\xff\xfe");
  // "Windows " in UTF-16: eight characters, sixteen bytes.
  EXPECT_EQ(bytes.substr(2, 16), std::string("W\0i\0n\0d\0o\0w\0s\0 \0", 16));
  EXPECT_NE(bytes.find(std::string("\r\0\n\0", 4)), std::string::npos);
  // After the two-byte mark, characters start at even offsets, so a high byte lies at an odd one.
  // A match that starts at an odd offset therefore has 0a as the low byte of a real line feed.
  EXPECT_EQ(bytes.find(std::string("\0\n\0", 3)) % 2, 1u) << "every line feed follows a carriage return";

  ASSERT_EQ(Reg({"delete", key, "/f"}).Exit, 0);
  // Makes sure the key is gone; otherwise the comparison after the import would hold even if the
  // import did nothing.
  EXPECT_EQ(Reg({"query", key}).Exit, 1);
  TRun imported = Reg({"import", file});
  ASSERT_EQ(imported.Exit, 0) << imported.Err;
  TRun after = Reg({"query", key, "/s"});
  EXPECT_EQ(after.Out, before.Out);
}

// A .reg file cannot hold a line break in a name: export refuses the key,
// names it escaped (no break, no control reaches the terminal) and writes no
// file. Other control characters in a name are written and read back exactly.
TEST(VexnorReg, ExportRefusesANameWithALineBreakNamingItEscaped) {
  TTempRoot root;
  const std::string file = (root.Path().parent_path() / "odd.reg").string();
  // A carriage return alone counts as a line break, as either character would split a line of the
  // file. The break may sit in a value name or in the name of a subkey further down the exported
  // tree.
  const struct {
    const char* Name;
    std::vector<std::string> Add;
    std::string Error;
  } cases[] = {
      {"value name",
       {"add", "HKLM\\Software\\Odd", "/v", "a\nb\x1b[2J", "/d", "x"},
       "ERROR: vexnor-reg: the value name 'a\\nb\\x1b[2J' of the key 'HKEY_LOCAL_MACHINE\\Software\\Odd' holds a line "
       "break "
       "and cannot be written to a .reg file\n"},
      {"value name with a carriage return",
       {"add", "HKLM\\Software\\Odd", "/v", "cr\r", "/d", "x"},
       "ERROR: vexnor-reg: the value name 'cr\\r' of the key 'HKEY_LOCAL_MACHINE\\Software\\Odd' holds a line break "
       "and "
       "cannot be written to a .reg file\n"},
      {"key name",
       {"add", "HKLM\\Software\\Odd\\Line\nBreak\x07"},
       "ERROR: vexnor-reg: the key name 'HKEY_LOCAL_MACHINE\\Software\\Odd\\Line\\nBreak\\x07' holds a line break and "
       "cannot "
       "be written to a .reg file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The result is not checked, because on the first pass there is no such key and the command
    // fails.
    Reg({"delete", "HKLM\\Software\\Odd", "/f"});  // the case before's key, if any
    ASSERT_EQ(Reg(c.Add).Exit, 0);
    const TRun exported = Reg({"export", "HKLM\\Software\\Odd", file, "/y"});
    EXPECT_EQ(exported.Exit, 1);
    EXPECT_EQ(exported.Err, c.Error);
    // The name is found unfit before a file appears, so a refused export leaves no partial one
    // behind.
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Odd", "/f"}).Exit, 0);
  // Holds the escape character, the bell and the 8-bit control 0x9b, and no line break, so it is
  // allowed in a .reg file.
  const std::string escapes = "t\x1b]0;x\a\x1b[2J\x9b";
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Odd\\K" + escapes, "/v", escapes, "/d", escapes}).Exit, 0);
  const TRun before = Reg({"query", "HKLM\\Software\\Odd", "/s"});
  ASSERT_EQ(Reg({"export", "HKLM\\Software\\Odd", file}).Exit, 0);
  ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Odd", "/f"}).Exit, 0);
  ASSERT_EQ(Reg({"import", file}).Exit, 0);
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Odd", "/s"}).Out, before.Out);
  // Shows that the piped output really held the raw bytes. Without this, two outputs that had both
  // lost them would compare equal.
  EXPECT_NE(before.Out.find(escapes), std::string::npos) << before.Out;
}

TEST(VexnorReg, QueryShowsValuesThenSubkeys) {
  TTempRoot root;
  // B is created first and sorts first by byte value (0x42 before 0x61), yet the query lists a
  // before B: subkeys are ordered without regard to case.
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Q\\B"}).Exit, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Q\\a"}).Exit, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Q", "/v", "Logging", "/t", "REG_DWORD", "/d", "1"}).Exit, 0);
  EXPECT_EQ(Reg({"query", "HKEY_LOCAL_MACHINE\\Software\\Q"}).Out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Q\n    Logging    REG_DWORD    0x1\n\n"
            "HKEY_LOCAL_MACHINE\\Software\\Q\\a\nHKEY_LOCAL_MACHINE\\Software\\Q\\B\n");
  // The name is matched without regard to case and shown as it was stored.
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Q", "/v", "LOGGING"}).Out,
            "\nHKEY_LOCAL_MACHINE\\Software\\Q\n    Logging    REG_DWORD    0x1\n\n");
}

TEST(VexnorReg, Regedit4FileImports) {
  TTempRoot root;
  std::string file = (root.Path().parent_path() / "old.reg").string();
  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // before the program opens it.
  std::ofstream(file, std::ios::binary) << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\VexnorCron]\r\n"
                                           "\"Logging\"=dword:00000001\r\n\"Interval\"=dword:0000000a\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\VexnorCron\\Sites]\r\n"
                                           "\"0\"=\"http://localhost/cron.php\"\r\n";
  TRun run = Reg({"import", file});
  ASSERT_EQ(run.Exit, 0) << run.Err;
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\VexnorCron", "/s"}).Out,
            "\nHKEY_LOCAL_MACHINE\\Software\\VexnorCron\n    Logging    REG_DWORD    0x1\n"
            "    Interval    REG_DWORD    0xa\n"
            "\nHKEY_LOCAL_MACHINE\\Software\\VexnorCron\\Sites\n    0    REG_SZ    http://localhost/cron.php\n");
}

TEST(VexnorReg, FailuresPrintErrorAndExitOne) {
  TTempRoot root;
  std::string badFile = (root.Path().parent_path() / "bad.reg").string();
  std::ofstream(badFile) << "REGEDIT4\n[HKLM\\Software\\Partial]\n\"ok\"=\"x\"\n\"broken\"=hex:zz\n";
  std::string tooDeep = "HKLM\\Software\\X";
  // Software and X are two levels, and 511 more make 513, one over the limit of 512.
  for (int i = 0; i < 511; ++i) tooDeep += "\\k";  // 513 levels
  // Errors found by the tool itself carry the prefix "vexnor-reg:", while those from the registry
  // calls are plain sentences. Both go to stderr behind "ERROR: " and leave stdout empty, so a
  // script reading stdout never takes an error for data.
  struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"add", "HKLM\\Software\\X", "/v", "a", "/t", "REG_FOO"}, "ERROR: vexnor-reg: unknown type 'REG_FOO'\n"},
      {{"query", "HKLM\\Software\\Missing"},
       "ERROR: The system was unable to find the specified registry key or value.\n"},
      {{"query", "HKLM\\Software", "/v", "Missing"},
       "ERROR: The system was unable to find the specified registry key or value.\n"},
      {{"delete", "HKLM\\Software\\Missing", "/f"},
       "ERROR: The system was unable to find the specified registry key or value.\n"},
      {{"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "ten"},
       "ERROR: vexnor-reg: 'ten' is not a valid REG_DWORD number\n"},
      {{"import", badFile}, "ERROR: vexnor-reg: " + badFile + ": line 4: 'zz' is not a list of hex byte pairs\n"},
      {{"import", "/nonexistent/x.reg"},
       "ERROR: vexnor-reg: cannot read '/nonexistent/x.reg': No such file or directory\n"},
      {{"frobnicate"}, "ERROR: vexnor-reg: unknown operation 'frobnicate'\n"},
      {{"add", tooDeep}, "ERROR: The registry key is not valid: keys nest at most 512 levels deep.\n"},
  };
  for (const auto& c : cases) {
    TRun run = Reg(c.Args);
    EXPECT_EQ(run.Exit, 1) << testing::PrintToString(c.Args);
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(run.Out, "");
  }
  // Nothing of the bad file and nothing of the refused add was written.
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Partial"}).Exit, 1);
  // Three of the rows tried to add below or at this key: with an unknown type, with "ten" as a
  // number, and too deep. None may leave even the key itself, so the type, the data and the depth
  // have to be checked before anything is created.
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\X"}).Exit, 1);

  TRun help = Reg({"/?"});
  EXPECT_EQ(help.Exit, 0);
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with "Usage:".
  EXPECT_EQ(help.Out.rfind("Usage:", 0), 0u);
}

// An import applies the whole file or nothing of it, and refuses what is not
// a file; the store is left as it was in every case.
TEST(VexnorReg, ImportIsAllOrNothing) {
  TTempRoot root;
  // The known state that each refused import is measured against.
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Kept", "/v", "v", "/d", "before", "/f"}).Exit, 0);
  std::string deep = "HKLM\\Software\\Deep";
  // 600 levels below Software\Deep make 602, which the file format allows but the registry does
  // not.
  for (int i = 0; i < 600; ++i) deep += "\\k";
  // Writes a file next to the platform root and returns its path; the stream closes within the
  // statement, ahead of the import.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::string file = (root.Path().parent_path() / name).string();
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  };
  // The key that fails comes last, after one that would create First and one that would change
  // Kept. An import without a rollback or a check up front would therefore show up in both queries
  // below.
  std::string deepFile = write("deep.reg",
                               "REGEDIT4\n[HKLM\\Software\\First]\n\"a\"=\"1\"\n"
                               "[HKLM\\Software\\Kept]\n\"v\"=\"after\"\n[" +
                                   deep + "]\n");
  // The s suffix keeps the NUL and what follows it; a plain literal would end inside the name.
  std::string nulFile = write("nul.reg", "REGEDIT4\n[HKLM\\Software\\First]\n\"x\0y\"=\"1\"\n"s);
  std::string folder = (root.Path().parent_path() / "folder.reg").string();
  std::filesystem::create_directory(folder);
  // The deep key's message shows its first 511 levels.
  std::string levels;
  // Together with Software and Deep this makes 512 names in the message, the deepest a key may be,
  // and \... stands for the rest.
  for (int i = 0; i < 510; ++i) levels += "\\k";
  struct {
    std::string File;
    std::string Err;
  } cases[] = {
      {deepFile, "ERROR: vexnor-reg: " + deepFile + ": the key 'Software\\Deep" + levels +
                     "\\...' is nested more than 512 keys deep\n"},
      {nulFile, "ERROR: vexnor-reg: " + nulFile + ": line 3: the value name holds a NUL character\n"},
      {folder, "ERROR: vexnor-reg: cannot read '" + folder + "': it is a folder, not a file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TRun run = Reg({"import", c.File});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Err, c.Err);
    // First must not exist after any case, and Kept must still hold "before". The checks run
    // inside the loop, so a leak is tied to the file that caused it.
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\First"}).Exit, 1);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Kept", "/v", "v"}).Out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Kept\n    v    REG_SZ    before\n\n");
  }
  std::filesystem::remove(folder);
}

// Makes HKLM\Software\Deep `depth` keys "k" deep below it, with a value at
// the bottom, by SQLite itself: deeper than the registry calls let anyone make
// a key, as a damaged or hand-edited store may be.
void MakeDeepByHand(const std::filesystem::path& file, int depth) {
  // Builds the chain in SQL: Chain yields the levels 1 to depth, the key at a level gets the Id
  // 1000 + Level, and its parent is the Id before it. Level 1 hangs on the key Deep, looked up by
  // its folded name, and level 2 is Id 1002 with parent 1001. The high Ids keep clear of the few
  // rows a new store has. Names are cast to BLOB because SQLite never treats a text and a blob as
  // equal.
  sqlite3* db = nullptr;
  // ASSERT needs a function returning void, and on failure it leaves just this helper and not the
  // calling test.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // Waits up to five seconds for a lock instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  std::string sql =
      "BEGIN;"
      "WITH RECURSIVE Chain(Level) AS (SELECT 1 UNION ALL SELECT Level + 1 FROM Chain WHERE Level < " +
      std::to_string(depth) +
      ")"
      "INSERT INTO RegKey(Id, Parent, Name, Fold) SELECT 1000 + Level,"
      "  CASE Level WHEN 1 THEN (SELECT Id FROM RegKey WHERE Fold = CAST('deep' AS BLOB)) ELSE 999 + Level END,"
      "  CAST('k' AS BLOB), CAST('k' AS BLOB) FROM Chain;"
      "INSERT INTO RegValue(KeyId, Name, Fold, Type, Data) VALUES(1000 + " +
      std::to_string(depth) +
      ", CAST('v' AS BLOB), CAST('v' AS BLOB), 1, CAST('bottom' AS BLOB));"
      "COMMIT;";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // SQLite allocated the message, so SQLite has to free it; a null pointer is fine here.
  sqlite3_free(error);
  sqlite3_close(db);
}

// Runs vexnor-reg on a stack of 256 KiB, as small as a walk down a deep
// tree would overflow if it recursed.
TRun RegOnSmallStack(const std::vector<std::string>& args) {
  // The program path becomes $0 and the arguments become $@, so the shell passes them on without
  // splitting or expanding them. With exec the tool replaces the shell and inherits its stack
  // limit, and the exit code is the tool's own. If the limit cannot be set, && keeps the tool from
  // running without it.
  std::vector<std::string> shell = {"-c", "ulimit -s 256 && exec \"$0\" \"$@\"",
                                    TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg").string()};
  shell.insert(shell.end(), args.begin(), args.end());
  TestSupport::TChildProcess child("/bin/sh", shell);
  const int exit = child.WaitForExit(std::chrono::seconds(60));
  return {exit, child.Out(), child.Err()};
}

// A store made deeper than 512 levels by hand is walked whole by query /s,
// export and delete, without recursion: on a small stack, no crash.
TEST(VexnorReg, AStoreMadeDeepByHandIsWalkedWithoutACrash) {
  constexpr int Depth = 3000;
  TTempRoot root;
  // Run first, so that the tool creates the store with its tables and the key Deep, which the SQL
  // needs as the parent of its chain.
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Deep", "/v", "top", "/d", "1", "/f"}).Exit, 0);
  MakeDeepByHand(root.Path() / "registry.db", Depth);
  std::string bottom = "HKEY_LOCAL_MACHINE\\Software\\Deep";
  for (int i = 0; i < Depth; ++i) bottom += "\\k";

  TRun query = RegOnSmallStack({"query", "HKLM\\Software\\Deep", "/s"});
  ASSERT_EQ(query.Exit, 0) << query.Err;
  // A key prints an empty line and its name, two line feeds, for Deep and its 3000 descendants.
  // The values "top" and "v" add one line each: 2 * 3001 + 2 = 6004.
  EXPECT_EQ(std::count(query.Out.begin(), query.Out.end(), '\n'), 2 * (Depth + 1) + 2);
  EXPECT_TRUE(query.Out.ends_with("\n" + bottom + "\n    v    REG_SZ    bottom\n")) << query.Out.substr(0, 200);

  TRun search = RegOnSmallStack({"query", "HKLM\\Software\\Deep", "/v", "v", "/s"});
  ASSERT_EQ(search.Exit, 0) << search.Err;
  // A search prints the keys that hold the value and passes over the others, so one key is left
  // out of 3001.
  EXPECT_EQ(search.Out, "\n" + bottom + "\n    v    REG_SZ    bottom\n\nEnd of search: 1 match(es) found.\n");

  const std::string file = (root.Path().parent_path() / "deep.reg").string();
  TRun exported = RegOnSmallStack({"export", "HKLM\\Software\\Deep", file, "/y"});
  ASSERT_EQ(exported.Exit, 0) << exported.Err;
  const TRegFile read = ParseRegFile(TestSupport::ReadFile(file));
  ASSERT_EQ(read.Keys.size(), std::size_t{Depth + 1});
  // Parents are written before their children, which makes the bottom key the last one. Path
  // leaves out the root key, so it is put back for the comparison.
  EXPECT_EQ("HKEY_LOCAL_MACHINE\\" + read.Keys.back().Path, bottom);

  TRun deleted = RegOnSmallStack({"delete", "HKLM\\Software\\Deep", "/f"});
  ASSERT_EQ(deleted.Exit, 0) << deleted.Err;
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\Deep"}).Exit, 1);
  // The parent survives the deletion and has no subkey left.
  EXPECT_EQ(Reg({"query", "HKLM\\Software"}).Out, "\nHKEY_LOCAL_MACHINE\\Software\n");
}

TEST(VexnorReg, DeleteRemovesTreesValuesAndDefaults) {
  TTempRoot root;
  // Sets up a subtree and three values, then deletes from the narrowest scope to the widest: the
  // default value, the remaining values, and the key with everything below it.
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\D\\Sub\\Deeper", "/v", "x", "/d", "1"}).Exit, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\D", "/v", "a", "/d", "1"}).Exit, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\D", "/ve", "/d", "1"}).Exit, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\D", "/v", "b", "/d", "1"}).Exit, 0);
  ASSERT_EQ(Reg({"delete", "HKLM\\Software\\D", "/ve"}).Exit, 0);
  // Asking for a default value that is not set prints a placeholder, unlike a missing named value,
  // which is an error.
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\D", "/ve"}).Out,
            "\nHKEY_LOCAL_MACHINE\\Software\\D\n    (Default)    REG_SZ    (value not set)\n\n");
  ASSERT_EQ(Reg({"delete", "HKLM\\Software\\D", "/va"}).Exit, 0);
  // /va takes the values and leaves the subkeys.
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\D"}).Out,
            "\nHKEY_LOCAL_MACHINE\\Software\\D\n\nHKEY_LOCAL_MACHINE\\Software\\D\\Sub\n");
  ASSERT_EQ(Reg({"delete", "HKLM\\Software\\D"}).Exit, 0);  // no terminal: goes ahead as with /f
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\D"}).Exit, 1);
  EXPECT_EQ(Reg({"delete", "HKLM"}).Err, "ERROR: vexnor-reg: the root key cannot be deleted\n");
}

// Names and data from the store reach a terminal escaped, so that a key named
// to clear the screen cannot; a pipe or a file still gets the exact bytes.
TEST(VexnorReg, StoredNamesAndDataAreEscapedOnATerminalOnly) {
  TTempRoot root;
  const std::string key = "HKLM\\Software\\T20\x1b[2J";
  ASSERT_EQ(Reg({"add", key, "/v", "Bell\x07", "/d", "C:\\dir\x1b]0;title\x07"}).Exit, 0);
  // The data is split into two literals because a hex escape takes in as many hex digits as
  // follow: \x9b1 would be read as one number. The \\0 is the tool's separator between the items
  // a..1m and b.
  ASSERT_EQ(Reg({"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d",
                 "a\x9b"
                 "1m\\0b"})
                .Exit,
            0);
  ASSERT_EQ(Reg({"add", key + "\\Child\x1b[1A"}).Exit, 0);
  const auto onTerminal = [](const std::vector<std::string>& args) {
    return TestSupport::RunOnTerminal(TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg"), args);
  };
  const struct {
    // Arguments given to both runs, one on a terminal and one through a pipe.
    std::vector<std::string> Args;
    std::string Terminal;
    // The piped output with its raw bytes, or empty where only the terminal form is compared.
    std::string Exact;
  } cases[] = {
      {{"query", key},
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\n"
       "    Bell\\x07    REG_SZ    C:\\\\dir\\x1b]0;title\\x07\n"
       "    List    REG_MULTI_SZ    a\\x9b1m\\0b\n"
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\\Child\\x1b[1A\n",
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\x1b[2J\n"
       "    Bell\x07    REG_SZ    C:\\dir\x1b]0;title\x07\n"
       "    List    REG_MULTI_SZ    a\x9b"
       "1m\\0b\n"
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\x1b[2J\\Child\x1b[1A\n"},
      {{"query", "HKLM\\Software"},
       "\nHKEY_LOCAL_MACHINE\\Software\n\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\n",
       "\nHKEY_LOCAL_MACHINE\\Software\n\nHKEY_LOCAL_MACHINE\\Software\\T20\x1b[2J\n"},
      {{"query", "HKLM\\Software", "/s"},
       "\nHKEY_LOCAL_MACHINE\\Software\n"
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\n"
       "    Bell\\x07    REG_SZ    C:\\\\dir\\x1b]0;title\\x07\n"
       "    List    REG_MULTI_SZ    a\\x9b1m\\0b\n"
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\\Child\\x1b[1A\n",
       ""},
      {{"query", key, "/v", "bell\x07"},
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\n    Bell\\x07    REG_SZ    C:\\\\dir\\x1b]0;title\\x07\n\n",
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\x1b[2J\n    Bell\x07    REG_SZ    C:\\dir\x1b]0;title\x07\n\n"},
      {{"query", "HKLM", "/v", "List", "/s"},
       "\nHKEY_LOCAL_MACHINE\\Software\\T20\\x1b[2J\n    List    REG_MULTI_SZ    a\\x9b1m\\0b\n"
       "\nEnd of search: 1 match(es) found.\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    auto shown = onTerminal(c.Args);
    EXPECT_EQ(shown.ExitCode, 0);
    EXPECT_EQ(shown.Out, c.Terminal);
    // Holds for each row regardless of its expected text: no escape, bell or 0x9b byte gets
    // through.
    EXPECT_EQ(shown.Out.find_first_of("\x07\x1b\x9b"), std::string::npos);
    if (c.Exact.empty()) continue;
    TRun piped = Reg(c.Args);
    EXPECT_EQ(piped.Exit, 0);
    EXPECT_EQ(piped.Out, c.Exact);
  }
}

// The owner of a store it has made read-only (registry.db 0444 in a 0555 root):
// reads work, writes are refused.
TEST(VexnorReg, ReadOnlyStoreReadsButRefusesWrites) {
  TTempRoot root;
  // The value has to be stored while the root is still writable.
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\RO", "/v", "Logging", "/t", "REG_DWORD", "/d", "1"}).Exit, 0);
  // Permission bits do not hold root back, so in that case the commands below run as another user,
  // who must also own the root and the store for the tool to accept them.
  bool asRoot = ::geteuid() == 0;
  // Root may write whatever the mode says: the store is handed to nobody, who may not.
  if (asRoot) {
    ::chmod(root.Path().parent_path().c_str(), 0711);
    ASSERT_EQ(::chown(root.Path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((root.Path() / "registry.db").c_str(), 65534, 65534), 0);
  }
  ::chmod(root.Path().c_str(), 0555);
  ::chmod((root.Path() / "registry.db").c_str(), 0444);
  // Runs a command as a user whom the read-only modes bind. A normal user is one already; root has
  // to hand over to nobody.
  auto runAs = [&](const std::vector<std::string>& args) {
    if (!asRoot) return Reg(args);
    // setpriv drops root before vexnor-reg starts: it runs nothing of the registry as root.
    return RunReg(args, {.Output = TestSupport::TChildOutput::Merged, .User = TestSupport::TChildUser::Nobody});
  };
  // Reading must work without creating or changing anything in the folder, since neither it nor
  // the store can be written.
  TRun read = runAs({"query", "HKLM\\Software\\RO", "/v", "Logging"});
  EXPECT_EQ(read.Exit, 0) << read.Out;
  EXPECT_NE(read.Out.find("Logging    REG_DWORD    0x1"), std::string::npos);
  TRun write = runAs({"add", "HKLM\\Software\\RO", "/v", "Logging", "/t", "REG_DWORD", "/d", "0", "/f"});
  EXPECT_EQ(write.Exit, 1);
  EXPECT_EQ(write.Out, "ERROR: Access is denied.\n");
  TRun create = runAs({"add", "HKLM\\Software\\RO\\New"});
  EXPECT_EQ(create.Exit, 1);
  EXPECT_EQ(create.Out, "ERROR: Access is denied.\n");
  TRun erase = runAs({"delete", "HKLM\\Software\\RO", "/f"});
  EXPECT_EQ(erase.Exit, 1);
  // A delete reports the path of the store, where the two adds above say "Access is denied."
  EXPECT_EQ(erase.Out, "ERROR: Cannot write to the registry '" + (root.Path() / "registry.db").string() + "'\n");
  ::chmod(root.Path().c_str(), 0700);
  ::chmod((root.Path() / "registry.db").c_str(), 0600);
  // Ownership goes back to root before the last query, because the tool run by root refuses a root
  // or store that another user owns.
  if (asRoot) {
    ASSERT_EQ(::chown(root.Path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((root.Path() / "registry.db").c_str(), 0, 0), 0);
  }
  // The stored value is still 1: the refused add of 0 and the refused delete changed nothing.
  EXPECT_EQ(Reg({"query", "HKLM\\Software\\RO", "/v", "Logging"}).Out.find("0x1") != std::string::npos, true);
}

// ---------------------------------------------------------------------------
// Roots and stores that are not to be trusted, and users that may not use them.

std::filesystem::path RegPath() { return TestSupport::BuiltProgram("tools/vexnor-reg/vexnor-reg"); }

// One way of spoiling a root. Make gets a fresh root and sets up the fault in it, and the test
// then expects Fault from both a read and a write.
struct TRefusalCase {
  const char* Name;
  std::function<void(const std::filesystem::path& root)> Make;
  std::string Fault;  // the error after "ERROR: ", with <root> for the root's path
};

// Fills in the path, which differs from run to run, wherever the placeholder occurs. The search
// starts over after each replacement, so it ends only as long as the path itself does not contain
// <root>.
std::string WithRoot(std::string text, const std::filesystem::path& root) {
  for (std::size_t at; (at = text.find("<root>")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

// Every verb refuses, promptly and without touching anything, a root or store
// that another user could have put there or could change.
TEST(VexnorReg, RefusesARootOrStoreThatIsNotSafe) {
  namespace fs = std::filesystem;
  // A good store, made by the tool itself.
  auto store = [](const fs::path& root) {
    // EXPECT and not ASSERT, because the lambda returns a path and ASSERT works only where nothing
    // is returned.
    EXPECT_EQ(Reg({"add", "HKLM\\Software\\Kept", "/v", "A", "/d", "1"}).Exit, 0);
    return root / "registry.db";
  };
  const TRefusalCase cases[] = {
      {"a root anyone may write",
       [](const fs::path& root) {
         fs::create_directories(root);
         ::chmod(root.c_str(), 0777);
       },
       "The platform root '<root>' is writable by group or others (mode 0777)"},
      {"a root of another user",
       [](const fs::path& root) {
         fs::create_directories(root);
         // User 65534 stands for any user other than root. The ASSERT leaves only the lambda, and
         // the commands still run afterwards.
         ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
       },
       "The platform root '<root>' is owned by user 65534, not by root"},
      {"a store of another user",
       [&](const fs::path& root) { ASSERT_EQ(::chown(store(root).c_str(), 65534, 65534), 0); },
       "The file '<root>/registry.db' is owned by user 65534, not by root"},
      {"a store anyone may write", [&](const fs::path& root) { ::chmod(store(root).c_str(), 0666); },
       "The file '<root>/registry.db' is writable by group or others (mode 0666)"},
      {"a store that links elsewhere",
       [](const fs::path& root) {
         fs::create_directories(root);
         // The link's target does not exist. Opening the store through the link would create
         // planted.db outside the root, which the check after the commands would notice.
         fs::create_symlink(root.parent_path() / "planted.db", root / "registry.db");
       },
       "The file '<root>/registry.db' is a symbolic link, not a regular file"},
      {"a journal that links elsewhere",
       [&](const fs::path& root) {
         // SQLite keeps its rollback journal beside the database under the same name plus
         // "-journal" and writes to it, so a link there is as harmful as one in place of the
         // store.
         fs::create_symlink(root.parent_path() / "planted.db", store(root).string() + "-journal");
       },
       "The file '<root>/registry.db-journal' is a symbolic link, not a regular file"},
      {"a FIFO as the store",
       [](const fs::path& root) {
         fs::create_directories(root);
         // Opening a FIFO can block until another process opens its other end, so the type has to
         // be found out without a plain open. The ten-second limit on the run would catch a tool
         // that hangs here.
         ASSERT_EQ(::mkfifo((root / "registry.db").c_str(), 0600), 0);
       },
       "The file '<root>/registry.db' is a FIFO, not a regular file"},
      {"a store that is no database",
       [](const fs::path& root) {
         fs::create_directories(root);
         std::ofstream(root / "registry.db") << std::string(4096, 'x');
       },
       "The registry store '<root>/registry.db' is damaged or is not a database."},
  };
  // Handing files to another user takes root, and the expected texts say "not by root", which fits
  // only when root runs the tool.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempRoot root;
    c.Make(root.Path());
    // Covers a reading and a writing command, as both have to check the root before they use it.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", "HKLM\\Software"}, {"add", "HKLM\\Software\\New", "/v", "B", "/d", "2"}}) {
      SCOPED_TRACE(args[0]);
      auto run = TestSupport::Run(RegPath(), args, {}, std::chrono::seconds(10));
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, "ERROR: " + WithRoot(c.Fault, root.Path()) + "\n");
    }
    EXPECT_FALSE(fs::exists(root.Path().parent_path() / "planted.db"));
  }
}

// As nobody against root's own root: no right to read it is "Access is
// denied"; a root it can read but does not own is refused as not its own.
// Neither is ever an empty result.
TEST(VexnorReg, AnotherUserHearsThatItMayNotUseTheRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vexnor-reg as nobody";
  TTempRoot root;
  ASSERT_EQ(Reg({"add", "HKLM\\Software\\Kept", "/v", "A", "/d", "1"}).Exit, 0);
  ::chmod(root.Path().parent_path().c_str(), 0711);
  // The second query names a key that does not exist. It must report the root's fault as the
  // others do, and not "unable to find", which would suggest that the store had been read.
  const std::vector<std::vector<std::string>> verbs = {{"query", "HKLM\\Software\\Kept"},
                                                       {"query", "HKLM\\Software\\Missing"},
                                                       {"add", "HKLM\\Software\\Kept", "/v", "B", "/d", "2"}};
  const struct {
    // 0700 shuts nobody out, 0711 lets it pass through the folder but not read it, and 0755 with a
    // 0644 store lets it read everything, which leaves ownership as the only reason to refuse.
    mode_t Root, Store;
    std::string Error;
  } cases[] = {
      {0700, 0600, "ERROR: Cannot read the platform root '<root>': Access is denied\n"},
      {0711, 0644, "ERROR: Cannot read the platform root '<root>': Access is denied\n"},
      {0755, 0644, "ERROR: The platform root '<root>' is owned by user 0, not by nobody\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Root);
    ::chmod(root.Path().c_str(), c.Root);
    ::chmod((root.Path() / "registry.db").c_str(), c.Store);
    for (const auto& args : verbs) {
      SCOPED_TRACE(args[1]);
      auto run = TestSupport::RunAsNobody(RegPath(), args, {}, std::chrono::seconds(10));
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(run.Err, WithRoot(c.Error, root.Path()));
    }
  }
  ::chmod(root.Path().c_str(), 0700);
  // The owner can still read the old value after all the refused commands.
  EXPECT_NE(Reg({"query", "HKLM\\Software\\Kept"}).Out.find("A    REG_SZ    1"), std::string::npos);
}

TEST(VexnorReg, AFullDiskSaysSoAndKeepsWhatWasThere) {
  TTempRoot root;
  const std::string reg = RegPath().string();
  // The script stores A while there is room, fills the disk, and then tries a value of 8000
  // characters. Output of the first add is dropped so that only the later steps show up in the
  // comparison, and a failure there ends the script at once. Single quotes keep the shell from
  // treating the backslashes in the key as escapes.
  auto run = TestSupport::RunOnSmallDisk("\"" + reg + "\" add 'HKLM\\Software\\Full' /v A /d 1 >/dev/null || exit 1\n" +
                                         "fill\n"
                                         "\"" +
                                         reg + "\" add 'HKLM\\Software\\Full' /v B /d " + std::string(8000, 'y') +
                                         "; echo \"exit $?\"\n"
                                         "\"" +
                                         reg + "\" query 'HKLM\\Software\\Full'\n");
  // An empty result means that the disk could not be mounted, which says nothing about the tool.
  if (!run) GTEST_SKIP() << "this machine does not let the test mount a small disk";
  EXPECT_EQ(run->Err, "ERROR: The disk is full.\n");
  // The failed add exits with 1, and the query still finds A and no trace of B.
  EXPECT_EQ(run->Out, "exit 1\n\nHKEY_LOCAL_MACHINE\\Software\\Full\n    A    REG_SZ    1\n");
}

// Deleting keys is how room is freed: it works on a full disk, a key with
// its values and a key tree alike, and what is left stays as it was.
TEST(VexnorReg, DeletingKeysWorksOnAFullDisk) {
  TTempRoot root;
  std::string reg = "\"";  // appended: g++ 12 at -O3 warns falsely on "..." + std::string
  reg += RegPath().string();
  reg += '"';
  // The add of More after the fill has to fail: it proves that the disk is full when the deletes
  // start. Big is a single key with one large value and Tree a key with a subkey, so both shapes
  // are deleted without free space. Kept is there to show that the deletes touch nothing else.
  auto run = TestSupport::RunOnSmallDisk(
      reg + " add 'HKLM\\Software\\Big' /v A /d " + std::string(30000, 'y') + " >/dev/null || exit 1\n" + reg +
      " add 'HKLM\\Software\\Tree\\Below' /v B /d 2 >/dev/null || exit 1\n" + reg +
      " add 'HKLM\\Software\\Kept' /v C /d 3 >/dev/null || exit 1\n"
      "fill\n" +
      reg + " add 'HKLM\\Software\\More' /v D /d " + std::string(30000, 'z') + "; echo \"add $?\"\n" + reg +
      " delete 'HKLM\\Software\\Big' /f; echo \"delete $?\"\n" + reg +
      " delete 'HKLM\\Software\\Tree' /f; echo \"delete $?\"\n" + reg + " query 'HKLM\\Software' /s\n");
  if (!run) GTEST_SKIP() << "this machine does not let the test mount a small disk";
  // Exactly one error, from the add of More; the deletes and the final query add nothing to
  // stderr.
  EXPECT_EQ(run->Err, "ERROR: The disk is full.\n");
  const std::string out = run->Out;
  // Tests that the output begins with these lines, in script order. What follows them is the
  // listing, examined below by name.
  EXPECT_EQ(out.rfind("add 1\n"
                      "The operation completed successfully.\ndelete 0\n"
                      "The operation completed successfully.\ndelete 0\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find("\nHKEY_LOCAL_MACHINE\\Software\\Kept\n    C    REG_SZ    3\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Big"), std::string::npos) << out;
  EXPECT_EQ(out.find("Tree"), std::string::npos) << out;
}

}  // namespace
