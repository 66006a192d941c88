#pragma once
// Checking the sites of the settings one after the other, through one HTTP
// client used as a visit pass uses it. Unlike a pass, a check goes on past a
// failure, and marks the sites that a pass would not reach because an earlier
// one fails. Runs on the caller's thread; the client is the caller's.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TIdHTTP;

namespace CheckTool {

// Look: what a GET does before it sends (the URL taken apart, the name looked
// up, the connection opened); no request reaches the site. Visit: the whole
// GET, as the service's first pass sends it, which runs the site's cron job.
enum class TCheckMode { Look, Visit };

struct TSiteOutcome {
  std::string Url;  // as shown: a password in it masked
  bool Passed = false;
  std::string Message;          // a failure's message, as the service writes it
  std::uint64_t BodyBytes = 0;  // a visit's answer, framing removed
  std::chrono::milliseconds Elapsed{0};
  bool ReachedByPass = true;  // false once an earlier site has failed
};

// One outcome per site, in the order given.
std::vector<TSiteOutcome> CheckSites(const std::vector<std::string>& sites, TCheckMode mode, TIdHTTP& client);

}  // namespace CheckTool
