/*
 * Tries the sites in turn and turns each Exception into a failed outcome, so one bad site does not
 * end the loop. The site as given goes to the client, while the outcome keeps only the masked URL.
 */
#include "tools/vexnor-check/SiteCheck.h"

#include "platform/http/IdHTTP.h"
#include "platform/http/Url.h"
#include "platform/runtime/Exception.h"

namespace CheckTool {

std::vector<TSiteOutcome> CheckSites(const std::vector<std::string>& sites, TCheckMode mode, TIdHTTP& client) {
  std::vector<TSiteOutcome> outcomes;
  outcomes.reserve(sites.size());
  bool earlierFailed = false;
  for (const std::string& site : sites) {
    TSiteOutcome outcome;
    outcome.Url = Http::MaskUrlPassword(site);
    // Set before the attempt, so the first failing site still counts as reached: if B fails among
    // A, B and C, only C is marked.
    outcome.ReachedByPass = !earlierFailed;
    const auto started = std::chrono::steady_clock::now();
    try {
      if (mode == TCheckMode::Visit) {
        outcome.BodyBytes = client.Get(site).size();
      } else {
        client.Connect(site);
      }
      outcome.Passed = true;
    } catch (const Exception& failure) {
      // Every failure of a GET is an Exception with the entry's message.
      outcome.Message = failure.Message();
      earlierFailed = true;
    }
    outcome.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace CheckTool
