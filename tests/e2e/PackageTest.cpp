// The Debian package built from this tree with cpack, looked at with
// dpkg-deb and unpacked with dpkg -x; and the man pages it carries.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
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
        << page << " does not name its program first:\n" << result.Out.substr(0, 400);
    for (const char* section : {"SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(result.Out.find(std::string("\n") + section + "\n"), std::string::npos) << page << ": " << section;
  }
}

class DebianPackage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/dpkg-deb")) return;
    Scratch = new TestSupport::TTempRoot;
    const fs::path out = Scratch->Path().parent_path() / "deb";
    fs::create_directories(out);
    const auto config = TestSupport::BuiltProgram("CPackConfig.cmake");
    Build = new TestSupport::TRunResult(
        TestSupport::Run(VEXNOR_CPACK, {"-G", "DEB", "--config", config.string(), "-B", out.string()}, {}, 240s));
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".deb") Deb = entry.path();
  }
  static void TearDownTestSuite() {
    delete Build;
    delete Scratch;
    Build = nullptr;
    Scratch = nullptr;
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

  static TestSupport::TTempRoot* Scratch;
  static TestSupport::TRunResult* Build;
  static fs::path Deb;
};

TestSupport::TTempRoot* DebianPackage::Scratch = nullptr;
TestSupport::TRunResult* DebianPackage::Build = nullptr;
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
        << script << " is missing or not executable:\n" << info;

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
    EXPECT_TRUE(list.find("libtinfo6") != std::string::npos || list.find("libncurses6") != std::string::npos) << list;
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
  for (const auto& page : ManPages) {
    const std::string section = page.substr(page.size() - 1);
    EXPECT_TRUE(entry("-rw-r--r--", "usr/share/man/man" + section + "/" + page + ".gz")) << page << "\n" << contents;
  }
}

TEST_F(DebianPackage, UnpacksToAUnitThatRunsTheManagerInTheForeground) {
  const fs::path root = Dir("unpacked");
  Dpkg({"-x", Deb.string(), root.string()}, "/usr/bin/dpkg");
  const std::string unit = ReadFile(root / "lib/systemd/system/vexnor-scm.service");
  for (const char* line : {"ExecStart=/usr/bin/vexnor-scm", "Type=simple", "KillSignal=SIGTERM", "KillMode=mixed",
                           "Restart=on-failure", "Environment=VEXNOR_ROOT=/var/lib/vexnor",
                           "WantedBy=multi-user.target"})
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

}  // namespace
