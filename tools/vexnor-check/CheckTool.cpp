/*
 * Turns the arguments into a mode, an output form and a list of sites, has CheckSites try them
 * all, and only then prints. Bad options and unreadable settings end the run before a site is
 * contacted. The rows, the summary and the exit code all come from the same outcomes, and one HTTP
 * client serves the whole run. Stored or typed text passes through EscapeText or JsonString on its
 * way out, so a new output path needs one of them too.
 */
#include "tools/vexnor-check/CheckTool.h"

#include <algorithm>

#include "config/ServiceSettings.h"
#include "platform/http/IdHTTP.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/TerminalText.h"
#include "tools/common/JsonText.h"

namespace CheckTool {

namespace {

using TerminalText::EscapeText;

std::string SiteCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " site" : " sites"); }

}  // namespace

const char* TCheckTool::Usage() {
  return "Usage: vexnor-check [--visit] [--json] [URL...]\n"
         "\n"
         "Checks the sites Vexnor Cron visits, in the order of its settings (or the\n"
         "URLs given), and prints one row per site with its outcome, in the words the\n"
         "service would write to the event log. It goes on past a failure and marks the\n"
         "sites that a pass of the service would not reach after it.\n"
         "\n"
         "By default no site's cron page is run: each URL is taken apart, its host\n"
         "looked up and a connection opened, and nothing is sent.\n"
         "\n"
         "  --visit   request each page with the GET the service sends: this RUNS THE\n"
         "            SITES' CRON JOBS, as a pass of the service does\n"
         "  --json    one JSON object a line per site\n"
         "  --help    this text\n"
         "\n"
         "Exit status: 0 when every site passes (or there is none), 1 when one fails,\n"
         "2 for bad usage or settings that cannot be read.\n";
}

// Returns the exit code, so that a caller can end the run with it in one statement. The message is
// escaped because it can hold an argument as typed.
int TCheckTool::BadUsage(const std::string& message) {
  FErr << "vexnor-check: " << EscapeText(message) << "\nTry 'vexnor-check --help'.\n";
  return BadUsageOrSettings;
}

int TCheckTool::Run(const std::vector<std::string>& args) {
  TCheckMode mode = TCheckMode::Look;
  TOutputForm form = TOutputForm::Text;
  std::vector<std::string> urls;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    // rfind with position 0 tests only the start of the argument. A lone "-" counts as a URL, and
    // so does everything after "--": "-- --json" checks a site named "--json".
    if (!optionsEnded && arg.rfind("-", 0) == 0 && arg.size() > 1) {
      if (arg == "--visit") {
        mode = TCheckMode::Visit;
      } else if (arg == "--json") {
        form = TOutputForm::Json;
      } else if (arg == "--help" || arg == "-h") {
        FOut << Usage();
        // Arguments are taken in order, so "--help --bad" prints the help and returns 0, while
        // "--bad --help" is bad usage.
        return AllPassed;
      } else if (arg == "--") {
        optionsEnded = true;
      } else {
        return BadUsage("unknown option '" + arg + "'");
      }
    } else {
      urls.push_back(arg);
    }
  }

  std::vector<std::string> sites;
  if (!urls.empty()) {
    // URLs on the command line replace the configured sites, and the settings are then not read at
    // all.
    sites = std::move(urls);
  } else {
    try {
      sites = Config::ReadServiceSettings(Config::TMissingKeys::Leave).Sites;
    } catch (const Exception& failure) {
      FErr << "vexnor-check: the settings cannot be read: " << EscapeText(failure.Message()) << "\n";
      return BadUsageOrSettings;
    }
  }
  if (sites.empty()) {
    // Said on the error stream with --json, so that the output stays JSON lines.
    (form == TOutputForm::Json ? FErr : FOut) << "No sites are configured: there is nothing to check.\n";
    return AllPassed;
  }

  TIdHTTP client;
  const std::vector<TSiteOutcome> outcomes = CheckSites(sites, mode, client);
  if (form == TOutputForm::Json) {
    PrintJson(outcomes, mode);
  } else {
    PrintText(outcomes, mode);
  }
  const bool allPassed =
      std::all_of(outcomes.begin(), outcomes.end(), [](const TSiteOutcome& outcome) { return outcome.Passed; });
  return allPassed ? AllPassed : SomeFailed;
}

// With three sites of which the second fails, the rows begin ok, FAILED and ok, the third carries
// the note about the pass, and the last line is "3 sites: 1 failed, 1 site not reached by a pass."
void TCheckTool::PrintText(const std::vector<TSiteOutcome>& outcomes, TCheckMode mode) {
  std::size_t failed = 0;
  std::size_t unreached = 0;
  for (const TSiteOutcome& outcome : outcomes) {
    std::string detail;
    if (!outcome.Passed) {
      ++failed;
      detail = EscapeText(outcome.Message);
    } else if (mode == TCheckMode::Visit) {
      detail = std::to_string(outcome.BodyBytes) + " bytes in " + std::to_string(outcome.Elapsed.count()) + " ms";
    } else {
      detail = "connected, nothing sent";
    }
    if (!outcome.ReachedByPass) {
      ++unreached;
      detail += " (a pass stops before this site)";
    }
    // Both status words are padded to eight characters, so that the URLs line up.
    FOut << (outcome.Passed ? "ok      " : "FAILED  ") << EscapeText(outcome.Url) << "  " << detail << "\n";
  }
  FOut << SiteCount(outcomes.size()) << ": " << (failed == 0 ? "all passed" : std::to_string(failed) + " failed");
  if (unreached > 0) FOut << ", " << SiteCount(unreached) << " not reached by a pass";
  FOut << ".\n";
}

// Prints no summary, which would break the rule of one object a line. The texts go to JsonString
// unescaped, since EscapeText before it would double the escaping.
void TCheckTool::PrintJson(const std::vector<TSiteOutcome>& outcomes, TCheckMode mode) {
  for (const TSiteOutcome& outcome : outcomes) {
    FOut << "{\"url\":" << JsonText::JsonString(outcome.Url) << ",\"passed\":" << (outcome.Passed ? "true" : "false")
         << ",\"message\":" << JsonText::JsonString(outcome.Message)
         << ",\"reached_by_pass\":" << (outcome.ReachedByPass ? "true" : "false");
    // A look reads no answer, so its BodyBytes stays 0; leaving the field out keeps that apart
    // from an empty page.
    if (mode == TCheckMode::Visit) {
      FOut << ",\"body_bytes\":" << outcome.BodyBytes << ",\"elapsed_ms\":" << outcome.Elapsed.count();
    }
    FOut << "}\n";
  }
}

}  // namespace CheckTool
