// The Debian package built from this tree with cpack, looked at with
// dpkg-deb and lintian, unpacked with dpkg -x, and installed, removed and
// purged with dpkg in a root without systemd; the man pages and the bash
// completion it carries.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/EventLogTesting.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::ReadFile;

const std::vector<std::string> ManPages = {"vexnorcron.8", "vexnor-scm.8", "vexnor-sc.1", "vexnor-reg.1",
                                           "vexnor-eventlog.1"};

std::vector<std::string> PackagedPrograms() {
  std::vector<std::string> programs;
  std::istringstream list(VEXNOR_PACKAGED_PROGRAMS);
  std::string program;
  while (std::getline(list, program, ','))
    if (!program.empty()) programs.push_back(program);
  return programs;
}

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  std::string each;
  while (std::getline(lines, each))
    if (each == line) return true;
  return false;
}

// Renders `page` with man, as a reader's terminal would; returns the warnings.
TestSupport::TRunResult RenderManPage(const fs::path& page) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("MANWIDTH", "80", 1);
  return TestSupport::Run("/usr/bin/man", {"--warnings", "-l", page.string()}, {}, 30s);
}

TEST(ManPages, RenderWithoutWarnings) {
  if (!fs::exists("/usr/bin/man")) GTEST_SKIP() << "man (man-db) is not installed";
  const char* sourceDir = std::getenv("VEXNOR_SOURCE_DIR");
  if (sourceDir == nullptr) sourceDir = VEXNOR_SOURCE_TREE;
  const fs::path source = fs::path(sourceDir) / "man";
  for (const auto& page : ManPages) {
    const auto result = RenderManPage(source / page);
    EXPECT_EQ(result.ExitCode, 0) << page << ": " << result.Err;
    EXPECT_EQ(result.Err, "") << page;
    const std::string name = page.substr(0, page.rfind('.'));
    EXPECT_TRUE(std::regex_search(result.Out, std::regex("\nNAME\n +" + name + " +- ")))
        << page << " does not name its program first:\n"
        << result.Out.substr(0, 400);
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(result.Out.find(std::string("\n") + section + "\n"), std::string::npos) << page << ": " << section;
  }
}

class DebianPackage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/dpkg-deb")) return;
    Scratch = std::make_unique<TestSupport::TTempRoot>();
    const fs::path out = Scratch->Path().parent_path() / "deb";
    fs::create_directories(out);
    const auto config = TestSupport::BuiltProgram("CPackConfig.cmake");
    Build = std::make_unique<TestSupport::TRunResult>(
        TestSupport::Run(VEXNOR_CPACK, {"-G", "DEB", "--config", config.string(), "-B", out.string()}, {}, 240s));
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".deb") Deb = entry.path();
  }
  static void TearDownTestSuite() {
    Build.reset();
    Scratch.reset();
  }

  void SetUp() override {
    if (!fs::exists("/usr/bin/dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    ASSERT_EQ(Build->ExitCode, 0) << Build->Out << Build->Err;
    ASSERT_FALSE(Deb.empty()) << "cpack made no .deb:\n" << Build->Out;
  }

  static TestSupport::TRunResult Dpkg(const std::vector<std::string>& args, const char* program = "/usr/bin/dpkg-deb") {
    auto result = TestSupport::Run(program, args, {}, 60s);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    return result;
  }

  fs::path Dir(const std::string& name) const { return Scratch->Path().parent_path() / name; }

  static std::unique_ptr<TestSupport::TTempRoot> Scratch;
  static std::unique_ptr<TestSupport::TRunResult> Build;
  static fs::path Deb;
};

std::unique_ptr<TestSupport::TTempRoot> DebianPackage::Scratch;
std::unique_ptr<TestSupport::TRunResult> DebianPackage::Build;
fs::path DebianPackage::Deb;

TEST_F(DebianPackage, IsNamedAndDescribedForDebian) {
  EXPECT_TRUE(std::regex_match(Deb.filename().string(),
                               std::regex("vexnor-cron_" + std::string(VEXNOR_PACKAGE_VERSION) + "_[a-z0-9]+\\.deb")))
      << Deb;
  const std::string info = Dpkg({"-I", Deb.string()}).Out;
  EXPECT_TRUE(HasLine(info, " Package: vexnor-cron")) << info;
  EXPECT_TRUE(HasLine(info, " Version: " + std::string(VEXNOR_PACKAGE_VERSION))) << info;
  for (const char* script : {"postinst", "prerm", "postrm"})
    EXPECT_TRUE(std::regex_search(info, std::regex(std::string(" [0-9]+ bytes, +[0-9]+ lines +\\* +") + script + " ")))
        << script << " is missing or not executable:\n"
        << info;
  // The init script and the log's rotation are configuration files: an
  // administrator's change survives an upgrade.
  EXPECT_EQ(Dpkg({"-f", Deb.string(), "Pre-Depends"}).Out.substr(0, 19), "init-system-helpers") << info;
  const fs::path control = Dir("conffiles");
  Dpkg({"-e", Deb.string(), control.string()});
  EXPECT_EQ(ReadFile(control / "conffiles"), "/etc/init.d/vexnor-scm\n/etc/logrotate.d/vexnor-scm\n");

  std::smatch depends;
  ASSERT_TRUE(std::regex_search(info, depends, std::regex(" Depends: ([^\n]*)"))) << info;
  const std::string list = depends[1];
  EXPECT_NE(list.find("libc6"), std::string::npos) << list;
  const auto programs = PackagedPrograms();
  auto packaged = [&](const char* p) { return std::find(programs.begin(), programs.end(), p) != programs.end(); };
  if (packaged("vexnor-reg")) {
    EXPECT_NE(list.find("libsqlite3-0"), std::string::npos) << list;
  }
  if (packaged("vexnorcron")) {
    // The boxes open libncurses.so.6 (and through it libtinfo.so.6) at run
    // time, where dpkg-shlibdeps cannot see them: both packages are named.
    EXPECT_NE(list.find("libncurses6 (>= 6)"), std::string::npos) << list;
    EXPECT_NE(list.find("libtinfo6 (>= 6)"), std::string::npos) << list;
  }
}

TEST_F(DebianPackage, HoldsTheProgramsTheUnitAndTheManPages) {
  const std::string contents = Dpkg({"-c", Deb.string()}).Out;
  auto entry = [&](const std::string& mode, const std::string& path) {
    return std::regex_search(contents, std::regex("(^|\n)" + mode + " root/root +[0-9]+ [-0-9]+ [:0-9]+ \\./" +
                                                  std::regex_replace(path, std::regex("[.]"), "\\.") + "(\n|$)"));
  };
  for (const auto& program : PackagedPrograms())
    EXPECT_TRUE(entry("-rwxr-xr-x", "usr/bin/" + program)) << program << "\n" << contents;
  EXPECT_TRUE(entry("-rw-r--r--", "lib/systemd/system/vexnor-scm.service")) << contents;
  EXPECT_TRUE(entry("-rwxr-xr-x", "etc/init.d/vexnor-scm")) << contents;
  EXPECT_TRUE(entry("-rw-r--r--", "etc/logrotate.d/vexnor-scm")) << contents;
  for (const char* doc : {"copyright", "changelog.gz"})
    EXPECT_TRUE(entry("-rw-r--r--", std::string("usr/share/doc/vexnor-cron/") + doc)) << doc << "\n" << contents;
  for (const char* tool : {"vexnor-sc", "vexnor-reg", "vexnor-eventlog"}) {
    const auto programs = PackagedPrograms();
    if (std::find(programs.begin(), programs.end(), tool) == programs.end()) continue;
    EXPECT_TRUE(entry("-rw-r--r--", std::string("usr/share/bash-completion/completions/") + tool)) << tool << "\n"
                                                                                                   << contents;
  }
  for (const auto& page : ManPages) {
    const std::string section = page.substr(page.size() - 1);
    EXPECT_TRUE(entry("-rw-r--r--", "usr/share/man/man" + section + "/" + page + ".gz")) << page << "\n" << contents;
  }
}

TEST_F(DebianPackage, UnpacksToAUnitThatRunsTheManagerInTheForeground) {
  const fs::path root = Dir("unpacked");
  Dpkg({"-x", Deb.string(), root.string()}, "/usr/bin/dpkg");
  const std::string unit = ReadFile(root / "lib/systemd/system/vexnor-scm.service");
  for (const char* line :
       {"ExecStart=/usr/bin/vexnor-scm", "Type=simple", "KillSignal=SIGTERM", "KillMode=mixed", "Restart=on-failure",
        "Environment=VEXNOR_ROOT=/var/lib/vexnor", "WantedBy=multi-user.target"})
    EXPECT_TRUE(HasLine(unit, line)) << line << "\n" << unit;

  std::smatch stop;
  ASSERT_TRUE(std::regex_search(unit, stop, std::regex("\nTimeoutStopSec=([0-9]+)\n"))) << unit;
  const auto programs = PackagedPrograms();
  if (std::find(programs.begin(), programs.end(), "vexnor-scm") != programs.end()) {
    // systemd must give the manager longer than the manager gives its services.
    const auto help = TestSupport::Run(root / "usr/bin/vexnor-scm", {"--help"}, {}, 10s);
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    std::smatch wait;
    ASSERT_TRUE(std::regex_search(help.Out, wait, std::regex("--shutdown-timeout[^\n]*default ([0-9]+)"))) << help.Out;
    EXPECT_GT(std::stoi(stop[1]), std::stoi(wait[1]) + 5);
  }

  if (fs::exists("/usr/bin/man")) {
    for (const auto& page : ManPages) {
      const auto rendered = RenderManPage(root / ("usr/share/man/man" + page.substr(page.size() - 1)) / (page + ".gz"));
      EXPECT_EQ(rendered.ExitCode, 0) << page << rendered.Err;
      EXPECT_EQ(rendered.Err, "") << page;
    }
  }
}

TEST_F(DebianPackage, UnpackedInstallerAsksItsQuestions) {
  const auto programs = PackagedPrograms();
  if (std::find(programs.begin(), programs.end(), "vexnorcron") == programs.end()) GTEST_SKIP() << "no vexnorcron";
  const fs::path root = Dir("installer");
  Dpkg({"-x", Deb.string(), root.string()}, "/usr/bin/dpkg");
  // The stripped program, answered in line mode, in this test's own root.
  const auto run = TestSupport::Run(root / "usr/bin/vexnorcron", {"/install"},
                                    "ok\nyes\nok 5\nok http://127.0.0.1:9/vexnor/admin/cron.php\nno\nok\nok\n", 30s);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  for (const char* question : {"Do you want to enable logging in the Windows Application log?", "[Time Interval]",
                               "[Site Address]", "Add another site address?", "Service installed successfully"})
    EXPECT_NE(run.Out.find(question), std::string::npos) << question << "\n" << run.Out;
}

TEST_F(DebianPackage, CarriesMaintainerScriptsThatParse) {
  const fs::path control = Dir("control");
  Dpkg({"-e", Deb.string(), control.string()});
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    struct stat info {};
    ASSERT_EQ(::stat((control / script).c_str(), &info), 0) << script;
    EXPECT_EQ(info.st_mode & 07777, 0755u) << script;
    const auto check = TestSupport::Run("/bin/sh", {"-n", (control / script).string()}, {}, 10s);
    EXPECT_EQ(check.ExitCode, 0) << script << ": " << check.Err;
  }
}

TEST_F(DebianPackage, PassesLintian) {
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh installs it)";
  // Informational hints (I:) are no failures; every error and warning is.
  const auto lint = TestSupport::Run("/usr/bin/lintian", {"--fail-on", "error,warning", Deb.string()}, {}, 180s);
  EXPECT_EQ(lint.ExitCode, 0) << lint.Out << lint.Err;
  EXPECT_FALSE(std::regex_search(lint.Out, std::regex("(^|\n)[EW]: "))) << lint.Out;
}

TEST_F(DebianPackage, CopyrightFileNamesTheLicencesOfWhatTheProgramsLink) {
  const fs::path root = Dir("copyright");
  Dpkg({"-x", Deb.string(), root.string()}, "/usr/bin/dpkg");
  const std::string copyright = ReadFile(root / "usr/share/doc/vexnor-cron/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
      << copyright.substr(0, 200);
  for (const char* licence : {"BSL-1.0", "GPL-3+ with GCC-exception-3.1", "LGPL-2.1+", "public-domain", "MIT/X11"})
    EXPECT_TRUE(HasLine(copyright, std::string("License: ") + licence)) << licence;
  EXPECT_NE(copyright.find(" Boost Software License - Version 1.0 - August 17th, 2003\n"), std::string::npos);
}

// The completion scripts, sourced into bash with bash-completion loaded; each
// line of `script`'s output is one candidate.
class BashCompletion : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fs::exists(CompletionScript)) GTEST_SKIP() << "bash-completion is not installed";
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "bash is not installed";
  }

  // Completes the last word of `words` with the function for words[0].
  static std::vector<std::string> Complete(const std::vector<std::string>& words) {
    std::string script = "set -u; . " + std::string(CompletionScript) + " || exit 3\nset +u\n";
    for (const char* tool : {"vexnor-sc", "vexnor-reg", "vexnor-eventlog"})
      script += ". '" + (CompletionDir() / tool).string() + "' || exit 4\n";
    script += "COMP_WORDS=(";
    // Each word exactly as typed, a quote it holds included.
    for (const auto& word : words) {
      script += '\'';
      script += std::regex_replace(word, std::regex("'"), "'\\''");
      script += "' ";
    }
    script += ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n";
    const std::string toolName = std::regex_replace(words.front(), std::regex("-"), "_");
    std::string function = "_" + toolName;
    script += function + "; printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto run = TestSupport::Run("/bin/bash", {"--norc", "--noprofile", "-c", script}, {}, 20s);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    std::vector<std::string> candidates;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) candidates.push_back(line);
    return candidates;
  }

  static fs::path CompletionDir() {
    const char* sourceDir = std::getenv("VEXNOR_SOURCE_DIR");
    return fs::path(sourceDir != nullptr ? sourceDir : VEXNOR_SOURCE_TREE) / "packaging/bash-completion";
  }

  static constexpr const char* CompletionScript = "/usr/share/bash-completion/bash_completion";
};

TEST_F(BashCompletion, ScriptsLoadWithoutAWord) {
  for (const char* tool : {"vexnor-sc", "vexnor-reg", "vexnor-eventlog"}) {
    const auto run = TestSupport::Run("/bin/bash",
                                      {"--norc", "--noprofile", "-c",
                                       std::string(". ") + CompletionScript + " && . '" +
                                           (CompletionDir() / tool).string() + "' && complete -p " + tool},
                                      {}, 20s);
    EXPECT_EQ(run.ExitCode, 0) << tool << ": " << run.Err;
    EXPECT_EQ(run.Err, "") << tool;
    EXPECT_NE(run.Out.find(std::string(" ") + tool + "\n"), std::string::npos) << run.Out;
  }
}

TEST_F(BashCompletion, CompletesVerbsOptionsServiceNamesAndKeys) {
  // A registered service in this test's own root, for the tools to find.
  TestSupport::TTempRoot root;
  const fs::path bin = TestSupport::BuiltProgram("tools");
  const std::string path = (bin / "vexnor-sc").string() + ":" + (bin / "vexnor-reg").string() + ":" +
                           (bin / "vexnor-eventlog").string() + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  const auto created = TestSupport::Run(bin / "vexnor-sc/vexnor-sc",
                                        {"create", "Vexnor_Cron", "binPath=", "/usr/bin/vexnorcron", "start=", "auto"});
  ASSERT_EQ(created.ExitCode, 0) << created.Out << created.Err;
  ASSERT_EQ(TestSupport::Run(bin / "vexnor-reg/vexnor-reg", {"add", "HKLM\\Software\\Vexnor"}).ExitCode, 0);
  for (const char* source : {"Vexnor Cron", "vexnorcron", "Vexnor Cron"}) {
    ASSERT_NE(TestSupport::WriteEntry(source, "x"), 0);
  }
  fs::remove("/tmp/vexnor-completion-ran");

  struct TCase {
    std::vector<std::string> Words;
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      {{"vexnor-sc", "sto"}, {"stop"}},
      {{"vexnor-sc", "start", "Vex"}, {"Vexnor_Cron"}},
      {{"vexnor-sc", "qc", ""}, {"Vexnor_Cron"}},
      {{"vexnor-sc", "create", "X", "start=", "d"}, {"demand", "disabled"}},
      {{"vexnor-sc", "create", "X", "Disp"}, {"DisplayName="}},
      {{"vexnor-sc", "query", "state=", ""}, {"active", "inactive", "all"}},
      {{"vexnor-sc", "config", "Vexnor_Cron", "o"}, {"obj="}},
      {{"vexnor-sc", "history", "Vexnor_Cron", ""}, {"--time"}},
      {{"vexnor-reg", "ex"}, {"export"}},
      {{"vexnor-reg", "add", "HKLM\\Software", "/t", "REG_D"}, {"REG_DWORD"}},
      // Keys typed with each backslash doubled, or inside single or double
      // quotes, open or closed: the candidates are the keys themselves, which
      // bash then quotes the way the word is quoted (-o filenames).
      {{"vexnor-reg", "query", "HKL"}, {"HKLM\\"}},
      {{"vexnor-reg", "query", "HKLM\\\\SYSTEM\\\\CurrentControlSet\\\\Services\\\\V"},
       {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vexnor_Cron\\"}},
      {{"vexnor-reg", "query", "HKEY_LOCAL_MACHINE\\\\sys"}, {"HKEY_LOCAL_MACHINE\\sysTEM\\"}},
      {{"vexnor-reg", "query", "hkey"}, {"HKEY_LOCAL_MACHINE\\"}},
      {{"vexnor-reg", "query", "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vex"},
       {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vexnor_Cron\\"}},
      {{"vexnor-reg", "query", "\"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vex"},
       {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vexnor_Cron\\"}},
      {{"vexnor-reg", "query", "\"HKLM\\\\SYSTEM\\\\CurrentControlSet\\Services\\V"},
       {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\Vexnor_Cron\\"}},
      {{"vexnor-reg", "export", "'HKLM\\SYSTEM'\\\\Curr"}, {"HKLM\\SYSTEM\\CurrentControlSet\\"}},
      {{"vexnor-reg", "query", "'hklm\\"}, {"hklm\\Software\\", "hklm\\SYSTEM\\"}},
      // What a word holds is never run: a command substitution is text.
      {{"vexnor-reg", "query", "$(touch /tmp/vexnor-completion-ran)"}, {}},
      {{"vexnor-eventlog", "q"}, {"query"}},
      {{"vexnor-eventlog", "query", "--so"}, {"--source"}},
      {{"vexnor-eventlog", "query", "--ut"}, {"--utc"}},
      {{"vexnor-eventlog", "-f", "--ty"}, {"--type"}},
      {{"vexnor-eventlog", "so"}, {"sources"}},
      // The sources in the log, as they are, bash quoting them.
      {{"vexnor-eventlog", "query", "--source", ""}, {"Vexnor Cron", "vexnorcron"}},
      {{"vexnor-eventlog", "query", "--source", "'Vexnor "}, {"Vexnor Cron"}},
      {{"vexnor-eventlog", "-f", "--source", "Vexnor\\ C"}, {"Vexnor Cron"}},
      {{"vexnor-eventlog", "query", "--source", "\"vex"}, {"vexnorcron"}},
  };
  for (const auto& each : cases) {
    std::string line;
    for (const auto& word : each.Words) line += word + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(Complete(each.Words), each.Expected);
  }
  EXPECT_FALSE(fs::exists("/tmp/vexnor-completion-ran"));
}

// The package installed with dpkg in a root of its own without systemd: the
// machine's own files seen through an overlay (the changes go to a tmpfs, so
// nothing reaches the machine and nothing stays once the test ends), with
// fresh /proc, /run and /tmp, chrooted into. The test process moves into a
// mount namespace of its own first.
class SysVRoot : public DebianPackage {
protected:
  void SetUp() override {
    DebianPackage::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "installing the package in a root of its own needs root";
    if (!fs::exists("/usr/sbin/chroot")) GTEST_SKIP() << "chroot is not installed";
    if (::unshare(CLONE_NEWNS) != 0)
      GTEST_SKIP() << "no mount namespace of our own (" << std::strerror(errno) << "): needs root with CAP_SYS_ADMIN";
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);

    // Inside the build folder: the test leaves nothing anywhere else.
    FBase = fs::absolute(TestSupport::BuiltProgram("sysv-root-" + std::to_string(::getpid())));
    for (const char* dir : {"", "/layers", "/root"}) MakeDir(FBase.string() + dir);
    Mount("tmpfs", FBase / "layers", "tmpfs", "mode=0755");
    MakeDir(FBase / "layers/upper");
    MakeDir(FBase / "layers/work");
    const std::string layers =
        "lowerdir=/,upperdir=" + (FBase / "layers/upper").string() + ",workdir=" + (FBase / "layers/work").string();
    if (::mount("overlay", Root().c_str(), "overlay", 0, layers.c_str()) != 0)
      GTEST_SKIP() << "cannot mount an overlay of / (" << std::strerror(errno) << ")";
    FMounts.push_back(Root());
    Mount("proc", Root() / "proc", "proc", nullptr);
    Mount("/dev", Root() / "dev", nullptr, nullptr, MS_BIND | MS_REC);
    Mount("tmpfs", Root() / "run", "tmpfs", "mode=0755");
    Mount("tmpfs", Root() / "tmp", "tmpfs", "mode=1777");
    fs::create_directories(Root() / "run/lock");
    fs::copy_file(Deb, Root() / "tmp/vexnor-cron.deb");

    // A package of the machine's own would be purged first, in the overlay only.
    if (Chroot("dpkg-query -W -f='${Status}' vexnor-cron 2>/dev/null").Out.find(" installed") != std::string::npos) {
      ASSERT_EQ(Chroot("dpkg --purge vexnor-cron").ExitCode, 0);
    }
  }

  void TearDown() override {
    // Whatever still runs in the root would keep its mounts alive.
    for (pid_t pid : ProcessesInRoot()) ::kill(pid, SIGKILL);
    for (auto mount = FMounts.rbegin(); mount != FMounts.rend(); ++mount) ::umount2(mount->c_str(), MNT_DETACH);
    // Only empty folders are left, and only those are removed: never a
    // recursive removal, in case a mount is still there.
    if (!FBase.empty())
      for (const char* dir : {"/layers", "/root", ""}) ::rmdir((FBase.string() + dir).c_str());
  }

  fs::path Root() const { return FBase / "root"; }

  // Runs `command` with /bin/sh inside the root, in a clean environment.
  TestSupport::TRunResult Chroot(const std::string& command, const std::string& input = {}) const {
    return TestSupport::Run("/usr/sbin/chroot",
                            {Root().string(), "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                             "LC_ALL=C.UTF-8", "TERM=dumb", "DEBIAN_FRONTEND=noninteractive", "/bin/sh", "-c", command},
                            input, 180s);
  }

  // What dpkg says, with its output when it fails.
  void ExpectDpkg(const std::string& command) const {
    const auto run = Chroot(command);
    EXPECT_EQ(run.ExitCode, 0) << command << "\n" << run.Out << run.Err;
    FLastOutput = run.Out + run.Err;
  }

  // The processes whose root is this root, as "pid name".
  std::vector<pid_t> ProcessesInRoot() const {
    std::vector<pid_t> found;
    if (FBase.empty()) return found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (fs::read_symlink(entry.path() / "root", error) != Root()) continue;
      // A zombie has ended; only its parent's wait is still to come.
      const std::string stat = ReadFile(entry.path() / "stat");
      const auto state = stat.rfind(") ");
      if (state != std::string::npos && state + 2 < stat.size() && stat[state + 2] == 'Z') continue;
      found.push_back(std::stoi(name));
    }
    return found;
  }

  std::string Describe(const std::vector<pid_t>& pids) const {
    std::string text;
    for (pid_t pid : pids) {
      std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      text += std::to_string(pid) + ": " + command + "\n";
    }
    return text;
  }

  bool ManagerRuns() const { return Chroot("kill -0 \"$(cat /run/vexnor-scm.pid)\"").ExitCode == 0; }

  // Registers the service with its dialogue, answered in line mode; the
  // site is a closed loopback port, so every visit fails quietly.
  void InstallTheService() const {
    const auto run =
        Chroot("vexnorcron /install", "ok\nno\nok 5\nok http://127.0.0.1:9/vexnor/admin/cron.php\nno\nok\nok\n");
    ASSERT_NE(run.Out.find("Service installed successfully"), std::string::npos) << run.Out << run.Err;
  }

  // The manager, started by the init script, serves already: it answers the
  // wait when the service reports running.
  void ExpectTheServiceRunning() const {
    const auto run = Chroot("vexnor-sc wait Vexnor_Cron RUNNING 30");
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("STATE              : 4  RUNNING"), std::string::npos) << run.Out;
  }

  // The manager's own lines in its log, the init script's, each begin with
  // their UTC time. Rotated as the packaged rule rotates it (copied, then
  // truncated in place), the manager writes on at the start of the emptied
  // file. Where logrotate is not installed its two steps are taken by hand.
  void ExpectTheLogStampedAndRotatedByThePackagedRule() const {
    const fs::path log = Root() / "var/log/vexnor-scm.log";
    const std::regex stamped("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z vexnor-scm: ");
    auto managerLines = [](const std::string& text) {
      std::vector<std::string> lines;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);)
        if (line.find("vexnor-scm: ") != std::string::npos) lines.push_back(line);
      return lines;
    };
    const std::string before = ReadFile(log);
    ASSERT_FALSE(managerLines(before).empty()) << before;
    for (const auto& line : managerLines(before)) EXPECT_TRUE(std::regex_search(line, stamped)) << line;

    const std::string rule = ReadFile(Root() / "etc/logrotate.d/vexnor-scm");
    EXPECT_NE(rule.find("/var/log/vexnor-scm.log {\n"), std::string::npos) << rule;
    EXPECT_NE(rule.find("\tcopytruncate\n"), std::string::npos) << rule;
    if (fs::exists(Root() / "usr/sbin/logrotate")) {
      ExpectDpkg("logrotate --force /etc/logrotate.d/vexnor-scm");
    } else {
      ExpectDpkg(
          "cp -p /var/log/vexnor-scm.log /var/log/vexnor-scm.log.1 && truncate --size 0 /var/log/vexnor-scm.log");
    }
    EXPECT_EQ(ReadFile(Root() / "var/log/vexnor-scm.log.1").rfind(before, 0), 0u);

    // A stop makes the manager write again: into the emptied file, from its start.
    ExpectDpkg("vexnor-sc stop Vexnor_Cron");
    std::string after;
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
          after = ReadFile(log);
          return after.find("of service 'Vexnor_Cron' exited") != std::string::npos;
        },
        30s))
        << after;
    EXPECT_TRUE(std::regex_search(after, stamped)) << after;
    EXPECT_EQ(after.find('\0'), std::string::npos) << "the emptied file was written past its end";
    ExpectDpkg("vexnor-sc start Vexnor_Cron");
    ExpectTheServiceRunning();
  }

  // A process that was killed may still be on its way out for a moment after
  // the remove returns (its memory gone, its root not yet): waited for, with
  // a deadline.
  void ExpectNothingRunning() const {
    std::vector<pid_t> left;
    EXPECT_TRUE(TestSupport::WaitFor(
        [&] {
          left = ProcessesInRoot();
          return left.empty();
        },
        10s))
        << Describe(left);
    EXPECT_FALSE(fs::exists(Root() / "run/vexnor-scm.pid"));
  }

  // After a purge: none of the package's own files, none it made, and no
  // record in dpkg's database.
  void ExpectNothingLeft(const std::string& contents) const {
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(" ./");
      if (at == std::string::npos || line[0] == 'd') continue;
      EXPECT_FALSE(fs::exists(fs::symlink_status(Root() / line.substr(at + 3)))) << line.substr(at + 3);
    }
    for (const char* made : {"var/lib/vexnor", "var/log/vexnor-scm.log", "run/vexnor-scm.pid"})
      EXPECT_FALSE(fs::exists(Root() / made)) << made;
    for (const auto& entry : fs::directory_iterator(Root() / "etc")) {
      if (entry.path().filename().string().rfind("rc", 0) != 0 || !entry.is_directory()) continue;
      for (const auto& link : fs::directory_iterator(entry.path())) {
        EXPECT_EQ(link.path().filename().string().find("vexnor-scm"), std::string::npos) << link.path();
      }
    }
    EXPECT_EQ(Chroot("dpkg-query -W -f='${Status}' vexnor-cron 2>/dev/null").Out.find(" installed"), std::string::npos);
  }

  mutable std::string FLastOutput;

private:
  void MakeDir(const fs::path& dir) {
    std::error_code error;
    fs::create_directory(dir, error);
    ASSERT_FALSE(error) << dir << ": " << error.message();
  }
  void Mount(const char* source, const fs::path& target, const char* type, const char* data, unsigned long flags = 0) {
    ASSERT_EQ(::mount(source, target.c_str(), type, flags, data), 0)
        << "mount " << target << ": " << std::strerror(errno);
    FMounts.push_back(target);
  }

  fs::path FBase;
  std::vector<fs::path> FMounts;
};

const char* const Hint = "vexnor-cron: the service manager is not running; start it with: /etc/init.d/vexnor-scm start";

TEST_F(SysVRoot, OnASysVMachineTheInitScriptRunsTheManagerAndItsService) {
  // A SysV machine in runlevel 2, whose policy lets packages start services.
  std::ofstream(Root() / "usr/sbin/runlevel") << "#!/bin/sh\necho N 2\n";
  fs::permissions(Root() / "usr/sbin/runlevel", static_cast<fs::perms>(0755));
  fs::remove(Root() / "usr/sbin/policy-rc.d");
  const std::string contents = Dpkg({"-c", Deb.string()}).Out;

  for (const char* round : {"first installation", "installation after a purge"}) {
    SCOPED_TRACE(round);
    ExpectDpkg("dpkg -i /tmp/vexnor-cron.deb");
    EXPECT_EQ(FLastOutput.find(Hint), std::string::npos) << FLastOutput;
    EXPECT_TRUE(ManagerRuns()) << FLastOutput;
    EXPECT_TRUE(fs::exists(fs::symlink_status(Root() / "etc/rc2.d/S01vexnor-scm"))) << "no start link";

    InstallTheService();
    ExpectDpkg("/etc/init.d/vexnor-scm restart");
    ExpectTheServiceRunning();
    ExpectTheLogStampedAndRotatedByThePackagedRule();
    ExpectDpkg("/etc/init.d/vexnor-scm status");

    ExpectDpkg("/etc/init.d/vexnor-scm stop");
    ExpectNothingRunning();
    EXPECT_EQ(Chroot("/etc/init.d/vexnor-scm status").ExitCode, 3);
    ExpectDpkg("/etc/init.d/vexnor-scm start");
    ExpectTheServiceRunning();

    ExpectDpkg("dpkg --remove vexnor-cron");
    ExpectNothingRunning();
    EXPECT_TRUE(fs::exists(Root() / "var/lib/vexnor/registry.db")) << "remove keeps the settings";
    ExpectDpkg("dpkg --purge vexnor-cron");
    ExpectNothingLeft(contents);
  }
}

TEST_F(SysVRoot, WhereNoInitSystemStartsItThePostinstSaysHowAndRemoveStillStopsIt) {
  // A chroot or container: no runlevel, and a policy that forbids starts.
  std::ofstream(Root() / "usr/sbin/policy-rc.d") << "#!/bin/sh\nexit 101\n";
  fs::permissions(Root() / "usr/sbin/policy-rc.d", static_cast<fs::perms>(0755));
  const std::string contents = Dpkg({"-c", Deb.string()}).Out;

  ExpectDpkg("dpkg -i /tmp/vexnor-cron.deb");
  EXPECT_TRUE(HasLine(FLastOutput, Hint)) << FLastOutput;
  ExpectNothingRunning();

  InstallTheService();
  ExpectDpkg("/etc/init.d/vexnor-scm start");
  ExpectTheServiceRunning();
  // A second manager, started by hand with no pid file, in a root of its own.
  ExpectDpkg("VEXNOR_ROOT=/tmp/other vexnor-scm --daemon");

  ExpectDpkg("dpkg --remove vexnor-cron");
  ExpectNothingRunning();
  ExpectDpkg("dpkg --purge vexnor-cron");
  ExpectNothingLeft(contents);
}

}  // namespace
