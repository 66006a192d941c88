// scripts/demo.sh against the built tree: the site is installed through the
// dialogue, the manager starts the service, passes reach the demo site and
// their answers land in the event log, and the shutdown leaves nothing behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::ReadFile;

// Processes whose environment names `root` as their platform root.
std::vector<pid_t> ProcessesInRoot(const fs::path& root) {
  const std::string wanted = "VEXNOR_ROOT=" + root.string();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == wanted) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  return found;
}

// The first string of each --json entry line, decoded back to its bytes (each
// code point below 256 is one byte).
std::vector<std::string> FirstStrings(const std::string& jsonLines) {
  std::vector<std::string> strings;
  std::istringstream lines(jsonLines);
  std::string line;
  const std::string marker = "\"strings\":[\"";
  while (std::getline(lines, line)) {
    auto at = line.find(marker);
    if (at == std::string::npos) continue;
    std::string text;
    for (std::size_t i = at + marker.size(); i < line.size() && line[i] != '"'; ++i) {
      const unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        switch (e) {
          case 'n': text += '\n'; break;
          case 'r': text += '\r'; break;
          case 't': text += '\t'; break;
          case 'b': text += '\b'; break;
          case 'f': text += '\f'; break;
          case 'u':
            text += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
            i += 4;
            break;
          default: text += e; break;
        }
      } else if (c >= 0xC2 && c <= 0xC3 && i + 1 < line.size()) {  // U+0080..U+00FF in UTF-8
        text += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(line[++i]) & 0x3F));
      } else {
        text += static_cast<char>(c);
      }
    }
    strings.push_back(text);
  }
  return strings;
}

TEST(Demo, VisitsTheDemoSiteLogsItsAnswersAndLeavesNothingRunning) {
  TestSupport::TTempRoot scratch;
  // Below the scratch folder, which the test removes at its end.
  const fs::path demoRoot = scratch.Path().parent_path() / "demo-root";
  const char* sourceDir = std::getenv("VEXNOR_SOURCE_DIR");
  if (sourceDir == nullptr) sourceDir = VEXNOR_SOURCE_TREE;
  const fs::path script = fs::path(sourceDir) / "scripts" / "demo.sh";
  ASSERT_TRUE(fs::exists(script)) << script;

  const auto run =
      TestSupport::Run(script, {"--no-build", "--seconds", "25", "--scale", "30", "--root", demoRoot}, {}, 120s);
  // With the logs the demo keeps in its root, so that a failure shows what the manager and the site saw.
  const std::string transcript = run.Out + "\n--- stderr ---\n" + run.Err + "\n--- vexnor-scm.log ---\n" +
                                 ReadFile(demoRoot / "vexnor-scm.log") + "\n--- demo-site.log ---\n" +
                                 ReadFile(demoRoot / "demo-site.log");
  EXPECT_EQ(run.ExitCode, 0) << transcript;

  // Nothing of the demo may outlive the script: not the site, the manager,
  // the follower, nor the service the manager started.
  const auto strays = ProcessesInRoot(demoRoot);
  for (pid_t pid : strays) ::kill(pid, SIGKILL);
  EXPECT_TRUE(strays.empty()) << strays.size() << " processes left running\n" << transcript;

  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.Out, match, std::regex("http://127\\.0\\.0\\.1:[0-9]+/vexnor/admin/cron\\.php")))
      << transcript;
  const std::string url = match[0];
  ASSERT_TRUE(fs::is_directory(demoRoot)) << "the demo's root was not kept";

  // The site saw the service's visits.
  const std::string siteLog = ReadFile(demoRoot / "demo-site.log");
  std::set<std::string> visitsServed;
  const std::regex served("\"GET /vexnor/admin/cron\\.php HTTP/1\\.1\" visit ([0-9]+) -> 200");
  for (auto it = std::sregex_iterator(siteLog.begin(), siteLog.end(), served); it != std::sregex_iterator(); ++it)
    visitsServed.insert((*it)[1]);
  EXPECT_FALSE(visitsServed.empty()) << siteLog << transcript;

  // The event log: started, then a response entry per visit, each the URL
  // immediately followed by the body the site sent for that visit.
  ASSERT_EQ(::setenv("VEXNOR_ROOT", demoRoot.c_str(), 1), 0);
  const auto query = TestSupport::Run(TestSupport::BuiltProgram("tools/vexnor-eventlog/vexnor-eventlog"),
                                      {"query", "--json", "--source", "Vexnor Cron"}, {}, 30s);
  ::setenv("VEXNOR_ROOT", scratch.Path().c_str(), 1);
  ASSERT_EQ(query.ExitCode, 0) << query.Err;
  const auto entries = FirstStrings(query.Out);
  ASSERT_FALSE(entries.empty()) << query.Out;
  EXPECT_EQ(entries.front(), "Service started");
  const std::regex response(std::regex_replace(url, std::regex("[.]"), "\\.") +
                            "cron ran: visit ([0-9]+) at [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  std::size_t responses = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    std::smatch visit;
    if (!std::regex_match(entries[i], visit, response)) {
      ADD_FAILURE() << "unexpected entry: " << entries[i];
      continue;
    }
    ++responses;
    EXPECT_EQ(visit[1], std::to_string(responses)) << "response entries out of order";
    EXPECT_TRUE(visitsServed.count(visit[1])) << "entry for a visit the site never served: " << entries[i];
  }
  // 25 seconds at one pass every 2 seconds: several passes, not just one.
  EXPECT_GE(responses, 3u) << query.Out << transcript;
  // The machine was shut down, not the service stopped: no stop entry.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "Service stopped"), 0);

  // The follower showed the entries while the demo ran.
  EXPECT_NE(run.Out.find("Service started"), std::string::npos) << transcript;
}

}  // namespace
