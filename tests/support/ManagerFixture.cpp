/*
 * Asks the running manager about services and turns its answers into test results. The waits share
 * one request, AwaitAtManager, which gets whatever time is left until a fixed end; AwaitReport may
 * send several such requests. The history comes another way, as text from a run of vexnor-sc, in
 * the line format that Report builds. A case starts the manager before it asks anything, and
 * TearDown stops it before judging its log.
 */
#include "tests/support/ManagerFixture.h"

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "platform/scm/ScmClient.h"
#include "platform/scm/ScmProtocol.h"

namespace TestSupport {

// Report(4, 7, 0) gives "STATE=4 CONTROLS=7 WIN32_EXIT=0 SPECIFIC_EXIT=0 CHECKPOINT=0
// WAIT_HINT=5000". The wait hint is fixed, so a report with another one does not match.
std::string Report(DWORD state, DWORD controls, DWORD checkPoint) {
  std::string line = "STATE=";
  line += std::to_string(state);
  line += " CONTROLS=";
  line += std::to_string(controls);
  line += " WIN32_EXIT=0 SPECIFIC_EXIT=0 CHECKPOINT=";
  line += std::to_string(checkPoint);
  line += " WAIT_HINT=5000";
  return line;
}

std::filesystem::path ScProgram() { return BuiltProgram("tools/vexnor-sc/vexnor-sc"); }

TRunResult RunSc(const std::vector<std::string>& args) { return Run(ScProgram(), args); }

namespace {

std::string States(const std::vector<SERVICE_STATUS>& history) {
  std::string text = "reports:";
  for (const auto& report : history) {
    text += ' ';
    text += std::to_string(report.dwCurrentState);
  }
  return text;
}

// One wait at the manager, at most until `end`: Ok with the reply when the
// condition was met.
::testing::AssertionResult AwaitAtManager(const std::string& name, Scm::TStatusCondition condition,
                                          std::chrono::steady_clock::time_point end, Scm::TReply& reply) {
  // Worked out anew for each request, so that repeated ones share one deadline; past `end` it is
  // raised to 0 below.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  const auto result = Scm::AwaitStatus(name, condition, std::max(left, std::chrono::milliseconds(0)), reply);
  // Here the request itself failed, so `reply` is not used; an error inside the reply comes next
  // and is explained with its status and history.
  if (result != Scm::TCallResult::Ok)
    return ::testing::AssertionFailure() << "the manager could not be asked about '" << name << "' (result "
                                         << static_cast<int>(result) << ")";
  if (reply.Error != ERROR_SUCCESS)
    return ::testing::AssertionFailure() << "'" << name << "' is in state " << reply.Status.dwCurrentState << " (error "
                                         << reply.Error << "), " << States(reply.History);
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult AwaitReport(const std::string& name, DWORD state, std::size_t reports,
                                       std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  Scm::TStatusCondition condition{static_cast<DWORD>(reports), state};
  for (;;) {
    Scm::TReply reply;
    auto answered = AwaitAtManager(name, condition, end, reply);
    if (!answered) return answered << "; awaited state " << state << " in report " << reports << " or later";
    // State 0 accepts any answer. Otherwise the last report has to show the state too: after
    // reports 2 and 4, a status of 1 does not pass, as the last report is still 4.
    if (state == 0 || (!reply.History.empty() && reply.History.back().dwCurrentState == state))
      return ::testing::AssertionSuccess();
    // The status is there but not as a report (a process that died): the
    // next report may bring it.
    condition = {static_cast<DWORD>(reply.History.size() + 1), 0};
  }
}

::testing::AssertionResult AwaitStatus(const std::string& name, DWORD state, std::chrono::milliseconds deadline) {
  Scm::TReply reply;
  // The report count of 0 lets a status pass that no report brought.
  auto answered = AwaitAtManager(name, {0, state}, std::chrono::steady_clock::now() + deadline, reply);
  if (!answered) return answered << "; awaited state " << state;
  return answered;
}

void TManagerFixture::TearDown() {
  if (!Manager) return;
  // The stop comes before the log is searched because a leak report is written only as a process
  // exits; the reset comes last because the log is read through the object.
  Manager->Stop(SIGTERM);
  EXPECT_FALSE(Manager->SanitizerReported()) << "sanitizer report from the manager or a service:\n" << Manager->Log();
  Manager.reset();
}

void TManagerFixture::StartManager(const std::vector<std::string>& options) {
  Manager = std::make_unique<TManagerProcess>(options);
  // A fatal failure leaves only this method, so a case that must not go on has to check for it
  // after the call.
  ASSERT_TRUE(Manager->Ready()) << "the manager did not come up: " << Manager->Log();
}

TRunResult TManagerFixture::Sc(const std::vector<std::string>& args) { return RunSc(args); }

std::vector<std::string> TManagerFixture::History() {
  std::vector<std::string> reports;
  std::istringstream out(Sc({"history", Service}).Out);
  for (std::string line; std::getline(out, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Other lines of the output are dropped. The exit code is not looked at: a run that printed no
    // reports gives an empty list.
    if (line.rfind("STATE=", 0) == 0) reports.push_back(line);
  }
  return reports;
}

::testing::AssertionResult TManagerFixture::AwaitState(DWORD state, std::size_t reports) {
  auto reached = AwaitReport(Service, state, reports);
  if (!reached) reached << "\n" << (Manager ? Manager->Log() : "");
  return reached;
}

::testing::AssertionResult TManagerFixture::AwaitReports(std::size_t count) {
  auto reached = AwaitReport(Service, 0, count);
  if (!reached) reached << "\n" << (Manager ? Manager->Log() : "");
  return reached;
}

::testing::AssertionResult TManagerFixture::AwaitServiceStatus(const std::string& name, DWORD state) {
  auto reached = AwaitStatus(name, state);
  if (!reached) reached << "\n" << (Manager ? Manager->Log() : "");
  return reached;
}

}  // namespace TestSupport
