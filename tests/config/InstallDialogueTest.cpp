/*
 * Feeds scripted answers to the installation dialogue and checks the boxes it shows and the
 * registry keys it leaves. The line-mode tests run it in this process on string streams. The
 * Ctrl-C tests start this same executable again as a child, which runs the dialogue on its
 * standard input; they wait for a given box, interrupt it, and compare the store before and after.
 * Child and parent work on the same store, so the parent can read what the child wrote.
 */
#include "config/InstallDialogue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "config/ServiceSettings.h"
#include "platform/dialogs/LineMode.h"
#include "platform/registry/Registry.h"
#include "platform/registry/WinReg.h"
#include "platform/runtime/Exception.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Throws.h"
#include "tests/support/TmuxPane.h"

namespace {

const std::string Licence = "Licence title\n\rCopyright notice\n\rSee the licence file";
const std::string Welcome =
    "[Confirm]\nWelcome to the VexnorCron Install.\n\rPress OK to continue.\n"
    "Buttons: OK (default, escape)\n";
const std::string LoggingBox =
    "[Confirm]\nDo you want to enable logging in the Windows Application log?\n"
    "Buttons: Yes (default) | No (escape)\n";
const std::string IntervalBox =
    "[Time Interval]\nHow often do you want the sites visited?\n\r(in minutes)\n"
    "Text: 10\nButtons: OK (default) | Cancel (escape)\n";
const std::string SiteBox =
    "[Site Address]\nWhat is the URL for your \"cron.php\" page?\n"
    "Text: http://localhost/vexnor/admin/cron.php\nButtons: OK (default) | Cancel (escape)\n";
const std::string AnotherBox = "[Confirm]\nAdd another site address?\nButtons: Yes (default) | No (escape)\n";
const std::string LicenceBox =
    "[Information]\nLicence title\n\rCopyright notice\n\rSee the licence file\n"
    "Buttons: OK (default, escape)\n";

// An empty answer becomes a blank line, which presses the default button; an empty vector gives no
// input, so the first box meets the end of input.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// --- Reading the store back -------------------------------------------------

using TestSupport::KeyExists;

std::string Hex(const BYTE* data, DWORD size) {
  std::string out;
  char cell[4];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(cell, sizeof cell, "%02x", data[i]);
    out += cell;
  }
  return out;
}

// Every key and value below `path`, in enumeration order, one line each:
// "key\\path" or "key\\path|name|type|hex bytes". Empty when the key is missing.
void DumpKey(HKEY key, const std::string& path, std::string& out) {
  // The key's own line comes first, so a key without values or subkeys still shows in the dump.
  out += path + "\n";
  for (DWORD i = 0;; ++i) {
    char name[1024];
    BYTE data[4096];
    // Set anew on each turn, because the call replaces the buffer sizes with the lengths it found.
    // Test values must fit these buffers: a result other than success ends the loop.
    DWORD nameLength = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    out += path + "|" + std::string(name, nameLength) + "|" + std::to_string(type) + "|" + Hex(data, size) + "\n";
  }
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameLength = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
      out += "cannot open " + std::string(name) + "\n";
      continue;
    }
    DumpKey(sub, path + "\\" + name, out);
    RegCloseKey(sub);
  }
}

// A missing key gives an empty string, while an existing empty key gives its path and a newline,
// so a test can tell the two apart.
std::string Dump(const std::string& path = Config::MainKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  std::string out;
  DumpKey(key, path, out);
  RegCloseKey(key);
  return out;
}

std::optional<std::int32_t> Integer(const std::string& name) {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!registry.OpenKey(Config::MainKey, false)) return std::nullopt;
  try {
    return registry.ReadInteger(name);
  } catch (const ERegistryException&) {
    return std::nullopt;
  }
}

// The Sites key's values in enumeration order, as name=text; each must be a
// REG_SZ holding the text and its NUL.
std::vector<std::string> Sites() {
  std::vector<std::string> sites;
  HKEY key = nullptr;
  // No key and a key without values both give an empty list; a test that must tell them apart asks
  // KeyExists too.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Config::SitesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return sites;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[1024];
    DWORD nameLength = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    EXPECT_EQ(type, REG_SZ);
    EXPECT_GE(size, 1u);
    EXPECT_EQ(data[size - 1], 0);
    sites.push_back(std::string(name, nameLength) + "=" + std::string(reinterpret_cast<char*>(data), size - 1));
  }
  RegCloseKey(key);
  return sites;
}

void WriteValue(const std::string& path, const std::string& name, DWORD type, const std::string& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A store of an earlier installation, with more in it than a dialogue writes.
void WriteOldStore() {
  // The lengths are explicit because the string would otherwise end at the literal's first zero
  // byte. These four bytes are the DWORD 1, lowest byte first.
  WriteValue("Software\\VexnorCron", "Logging", REG_DWORD, std::string("\x01\0\0\0", 4));
  WriteValue("Software\\VexnorCron", "Interval", REG_DWORD, std::string("\x07\0\0\0", 4));
  WriteValue("Software\\VexnorCron", "Extra", REG_BINARY, std::string("\0\xff\0", 3));
  WriteValue("Software\\VexnorCron\\Sites", "0", REG_SZ, std::string("http://old.example/cron.php\0", 28));
  WriteValue("Software\\VexnorCron\\Sites", "a", REG_EXPAND_SZ, std::string("%HOME%\0", 7));
  WriteValue("Software\\VexnorCron\\Sites", "", REG_SZ, std::string("http://default.example/\0", 24));
  WriteValue("Software\\VexnorCron\\Sites\\Deep", "Big", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  // A string value of no bytes at all, not even a NUL, must survive a restore as such.
  WriteValue("Software\\VexnorCron\\Sites\\Deep", "Empty", REG_SZ, "");
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\VexnorCron\\NoValues", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                  nullptr);
  RegCloseKey(key);
}

// --- The dialogue in line mode ------------------------------------------------

class InstallDialogueTest : public ::testing::Test {
protected:
  // The streams are members of the fixture, so the dialogue must let go of them before they are
  // destroyed.
  void TearDown() override { Dialogs::SetLineModeStreams(nullptr, nullptr); }

  // Runs the dialogue on these answer lines; what it showed.
  std::string Run(const std::vector<std::string>& answers) {
    FIn.str(Lines(answers));
    // Reading to the end sets the stream's error state, and str() does not clear it; without this
    // the next run in the same test would read nothing.
    FIn.clear();
    FOut.str("");
    FErr.str("");
    Dialogs::SetLineModeStreams(&FIn, &FOut, &FErr);
    Config::RunInstallDialogue(Licence);
    return FOut.str();
  }

  TestSupport::TTempRoot FRoot;
  std::istringstream FIn;
  std::ostringstream FOut, FErr;
};

TEST_F(InstallDialogueTest, ShowsTheBoxesInOrderAndWritesTheStore) {
  // One answer for each of the six boxes: the word names the button, and what follows the space
  // replaces the field's text.
  const std::string shown = Run({"ok", "yes", "ok 15", "ok http://a.example/cron.php", "no", "ok"});
  EXPECT_EQ(shown, Welcome + LoggingBox + IntervalBox + SiteBox + AnotherBox + LicenceBox);
  // Type 4 is REG_DWORD and 1 is REG_SZ; 15 appears as 0f000000, and the site's text ends with its
  // NUL, 00.
  EXPECT_EQ(Dump(),
            "Software\\VexnorCron\n"
            "Software\\VexnorCron|Logging|4|01000000\n"
            "Software\\VexnorCron|Interval|4|0f000000\n"
            "Software\\VexnorCron\\Sites\n"
            "Software\\VexnorCron\\Sites|0|1|687474703a2f2f612e6578616d706c652f63726f6e2e70687000\n");
}

TEST_F(InstallDialogueTest, LoggingIsOneOnlyForYes) {
  const std::pair<const char*, std::int32_t> cases[] = {{"yes", 1}, {"", 1}, {"no", 0}, {"escape", 0}, {"close", 0}};
  for (const auto& [answer, logging] : cases) {
    SCOPED_TRACE(answer);
    // The runs share one store, but each dialogue starts by deleting it, so a value from the case
    // before cannot satisfy the check.
    Run({"ok", answer, "ok", "cancel", "no", "ok"});
    EXPECT_EQ(Integer("Logging"), logging);
  }
}

TEST_F(InstallDialogueTest, EveryWayOfClosingTheWelcomeAndLicenceBoxesGoesOn) {
  for (const char* answer : {"ok", "", "escape", "close"}) {
    SCOPED_TRACE(answer);
    Run({answer, "yes", "ok", "cancel", "no", answer});
    EXPECT_EQ(Integer("Interval"), 10);
    EXPECT_TRUE(KeyExists(Config::SitesKey));
  }
}

TEST_F(InstallDialogueTest, IntervalIsStoredWhateverItsSign) {
  // One space separates the button from the text, so "ok  15" enters " 15", and the leading blank
  // is accepted. "$1E" is hexadecimal, 16 + 14 = 30, and the last case is the largest signed
  // 32-bit value. Cancel and close store the default.
  const std::pair<const char*, std::int32_t> cases[] = {{"cancel", 10},
                                                        {"close", 10},
                                                        {"ok", 10},
                                                        {"ok  15", 15},
                                                        {"ok $1E", 30},
                                                        {"ok -5", -5},
                                                        {"ok 0x7FFFFFFF", 2147483647}};
  for (const auto& [answer, interval] : cases) {
    SCOPED_TRACE(answer);
    Run({"ok", "no", answer, "cancel", "no", "ok"});
    EXPECT_EQ(Integer("Interval"), interval);
  }
}

TEST_F(InstallDialogueTest, IntervalThatIsNoNumberEndsTheDialogueWithLoggingOnly) {
  // A trailing blank is refused, unlike a leading one. "ok " empties the field, whereas a bare
  // "ok" would accept the 10 in it, and 2147483648 is one more than a signed 32-bit integer holds.
  const std::pair<const char*, const char*> cases[] = {{"ok 15 ", "'15 ' is not a valid integer value"},
                                                       {"ok ", "'' is not a valid integer value"},
                                                       {"ok abc", "'abc' is not a valid integer value"},
                                                       {"ok 2147483648", "'2147483648' is not a valid integer value"}};
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(answer);
    TestSupport::ExpectThrowsMessage<EConvertError>(
        [&, answer = answer] {
          Run({"ok", "yes", answer, "ok", "no", "ok"});
        },
        message);
    EXPECT_EQ(FOut.str(), Welcome + LoggingBox + IntervalBox);  // no box after the interval
    // Logging is written before the interval is asked for, and this error, unlike an interruption,
    // does not undo it.
    EXPECT_EQ(Dump(), "Software\\VexnorCron\nSoftware\\VexnorCron|Logging|4|01000000\n");
  }
}

struct TSiteCase {
  const char* Name;
  std::vector<std::string> Answers;  // from the first site box to the last "Add another"
  std::vector<std::string> Sites;
};

TEST_F(InstallDialogueTest, SiteLoop) {
  // A site's value name is the count of those stored before it, so a cancelled turn uses up no
  // number: cancel, yes, ok gives 0. Close on "Add another" goes round again as yes does: the
  // first site is stored as 0, the box is closed, and the next site becomes 1. Escape ends the
  // loop as no does.
  const TSiteCase cases[] = {
      {"cancel then no leaves an empty Sites key", {"cancel", "no"}, {}},
      {"cancel, yes, ok stores the site as 0",
       {"cancel", "yes", "ok", "no"},
       {"0=http://localhost/vexnor/admin/cron.php"}},
      {"close on another asks once more",
       {"ok http://a/", "close", "ok http://b/", "no"},
       {"0=http://a/", "1=http://b/"}},
      {"escape on another ends", {"ok http://a/", "escape"}, {"0=http://a/"}},
      {"emptied field stores an empty value", {"ok x", "yes", "ok ", "no"}, {"0=x", "1="}},
      {"three sites in order", {"ok a", "yes", "ok b", "", "ok c", "no"}, {"0=a", "1=b", "2=c"}},
      {"text kept exactly", {"ok  http://a/ x ", "no"}, {"0= http://a/ x "}},
      {"duplicates kept",
       {"ok", "yes", "ok", "no"},
       {"0=http://localhost/vexnor/admin/cron.php", "1=http://localhost/vexnor/admin/cron.php"}},
  };
  for (const TSiteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The cases hold the site loop's answers alone; those for welcome, logging and interval go
    // before them and the licence box's after.
    std::vector<std::string> answers = {"ok", "yes", "ok"};
    answers.insert(answers.end(), c.Answers.begin(), c.Answers.end());
    answers.push_back("ok");
    Run(answers);
    EXPECT_TRUE(KeyExists(Config::SitesKey));
    EXPECT_EQ(Sites(), c.Sites);
  }
}

TEST_F(InstallDialogueTest, EachTurnOffersTheDefaultSiteAfresh) {
  // The second turn answers a bare "ok" after the first one edited the field: the default stored
  // as 1 shows that the edited text is not carried over.
  const std::string shown = Run({"ok", "yes", "ok", "ok http://edited.example/", "yes", "ok", "no", "ok"});
  EXPECT_EQ(shown, Welcome + LoggingBox + IntervalBox + SiteBox + AnotherBox + SiteBox + AnotherBox + LicenceBox);
  EXPECT_EQ(Sites(),
            (std::vector<std::string>{"0=http://edited.example/", "1=http://localhost/vexnor/admin/cron.php"}));
}

TEST_F(InstallDialogueTest, TheOldStoreIsDeletedBeforeTheFirstBox) {
  WriteOldStore();
  // With no input the first box fails at once, so the dump shows what was done before it was
  // answered.
  TestSupport::ExpectThrowsMessage<Exception>([&] { Run({}); }, "No answer for the box \"Confirm\": end of input");
  EXPECT_EQ(Dump(), "Software\\VexnorCron\n");  // deleted, then opened again with create

  WriteOldStore();
  // A full run over the old store must leave none of it: Extra, the default value, Deep and
  // NoValues are gone, and 0 holds the new address.
  Run({"ok", "no", "ok 5", "ok http://new/", "no", "ok"});
  EXPECT_EQ(Dump(),
            "Software\\VexnorCron\n"
            "Software\\VexnorCron|Logging|4|00000000\n"
            "Software\\VexnorCron|Interval|4|05000000\n"
            "Software\\VexnorCron\\Sites\n"
            "Software\\VexnorCron\\Sites|0|1|687474703a2f2f6e65772f00\n");
}

TEST(DefaultSiteTextTest, IsTheLocalMaintenancePage) {
  EXPECT_EQ(Config::DefaultSiteText(), "http://localhost/vexnor/admin/cron.php");
}

// --- Ctrl-C, in a child process reading the real standard input ---------------

constexpr const char* ChildSwitch = "VEXNOR_DIALOGUE_CHILD";

// Runs only as the child of the Ctrl-C tests: the dialogue on fd 0 and 1.
TEST(DialogueChild, RunsTheDialogueOnStandardInput) {
  // An ordinary run of the suite lacks the variable and skips this, so it does not wait on the
  // real standard input.
  if (std::getenv(ChildSwitch) == nullptr) GTEST_SKIP() << "runs only as a child of the Ctrl-C tests";
  int code = 0;
  try {
    Config::RunInstallDialogue(Licence);
    std::printf("\ndialogue=done\n");
  } catch (const EAbort& e) {
    std::printf("\naborted=%s\n", e.what());
    // 128 plus 2, the number of SIGINT: the usual exit code of an interrupted program.
    code = 130;
  } catch (const Exception& e) {
    std::printf("\nerror=%s\n", e.what());
    code = 1;
  }
  std::fflush(stdout);
  // Ends the process without returning to the test framework, whose own result lines contain a "["
  // that the interrupt test would take for a further box. _Exit need not flush stdio, hence the
  // fflush before it.
  std::_Exit(code);
}

struct TInterruptCase {
  const char* Name;
  std::vector<std::string> Answers;  // given before the signal
  std::string WaitingAt;             // the box the dialogue then waits at
};

// The framework finds this by argument-dependent lookup and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const TInterruptCase& c, std::ostream* os) { *os << c.Name; }

class InstallDialogueInterruptTest : public ::testing::TestWithParam<TInterruptCase> {
protected:
  // Starts the dialogue, answers, sends SIGINT at the box; the exit code.
  int RunAndInterrupt(std::string& out) {
    TestSupport::TChildProcess child(
        "/proc/self/exe", {"--gtest_filter=DialogueChild.*"},
        {.Input = TestSupport::TChildInput::Pipe, .Environment = {std::string(ChildSwitch) + "=1"}});
    child.Write(Lines(GetParam().Answers));
    // The signal must arrive while the dialogue waits at this box; sent earlier, it would test
    // another point.
    EXPECT_TRUE(child.WaitForOutput(GetParam().WaitingAt)) << child.Out() << child.Err();
    EXPECT_EQ(::kill(child.Pid(), SIGINT), 0);
    const int code = child.WaitForExit();
    out = child.Out();
    return code;
  }
  TestSupport::TTempRoot FRoot;
};

TEST_P(InstallDialogueInterruptTest, RestoresThePreviousStoreExactly) {
  WriteOldStore();
  const std::string before = Dump();
  // Guards the comparison below: had the old store not been written, two empty dumps would match.
  // Type 11 is REG_QWORD.
  ASSERT_NE(before.find("Deep|Big|11|0102030405060708"), std::string::npos) << before;
  std::string out;
  EXPECT_EQ(RunAndInterrupt(out), 130) << out;
  EXPECT_NE(out.find("aborted=Installation interrupted"), std::string::npos) << out;
  // No box after the one that was waiting.
  EXPECT_EQ(out.substr(out.find(GetParam().WaitingAt)).find("[", 1), std::string::npos) << out;
  EXPECT_EQ(Dump(), before);
}

TEST_P(InstallDialogueInterruptTest, LeavesNoKeyWhenThereWasNone) {
  std::string out;
  EXPECT_EQ(RunAndInterrupt(out), 130) << out;
  // The dialogue creates the main key before its first box, so an interruption has to remove it
  // again.
  EXPECT_FALSE(KeyExists(Config::MainKey));
}

// The four points are before the first answer, after logging, inside the site loop with a site
// given, and after the loop. Each text begins after its box's title, so the search for another "["
// does not meet the box's own. It ends in "Buttons:", so the message is out before the signal is
// sent.
INSTANTIATE_TEST_SUITE_P(
    Boxes, InstallDialogueInterruptTest,
    ::testing::Values(
        TInterruptCase{"Welcome", {}, "Press OK to continue.\nButtons:"},
        TInterruptCase{"Interval", {"ok", "yes"}, "(in minutes)\nText: 10\nButtons:"},
        TInterruptCase{"AnotherSite", {"ok", "yes", "ok 5", "ok http://new/"}, "Add another site address?\nButtons:"},
        TInterruptCase{"Licence", {"ok", "yes", "ok 5", "ok http://new/", "no"}, "See the licence file\nButtons:"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The same on a terminal: the boxes drawn by ncurses in a tmux pane.
TEST(InstallDialogueTerminalTest, CtrlCAtABoxRestoresTheStoreAndTheTerminal) {
  if (!TestSupport::TTmuxPane::Installed()) GTEST_SKIP() << "tmux is not installed";
  TestSupport::TTempRoot root;
  WriteOldStore();
  const std::string before = Dump();
  {
    // /proc/self means whichever process opens it, and the pane's program is started by another
    // one, so the real path is resolved here.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const TestSupport::TTmuxPane pane(
        {self, "--gtest_filter=DialogueChild.*"},
        {.Environment = {std::string(ChildSwitch) + "=1"}, .OnExit = TestSupport::TTmuxOptions::TOnExit::Remain});
    ASSERT_TRUE(pane.WaitFor("Welcome to the VexnorCron Install.")) << pane.Screen();
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("Do you want to enable logging")) << pane.Screen();
    pane.Keys({"y"});
    ASSERT_TRUE(pane.WaitFor("Time Interval")) << pane.Screen();
    // The child works on this test's store: deleted, then Logging = 1 for the Y key.
    EXPECT_EQ(Dump(), "Software\\VexnorCron\nSoftware\\VexnorCron|Logging|4|01000000\n");
    pane.Keys({"C-c"});
    ASSERT_TRUE(pane.WaitFor("aborted=Installation interrupted")) << pane.Screen();
    const std::string screen = pane.Screen();
    EXPECT_EQ(screen.find("Ctrl-W close"), std::string::npos) << screen;  // the box is gone
  }
  EXPECT_EQ(Dump(), before);
}

}  // namespace
