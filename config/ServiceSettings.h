#pragma once
// The settings the service reads from the configuration store at each start,
// and the removal of the store.

#include <cstdint>
#include <string>
#include <vector>

namespace Config {

inline constexpr const char* MainKey = "Software\\VexnorCron";
inline constexpr const char* SitesKey = "Software\\VexnorCron\\Sites";

struct TServiceSettings {
  bool LoggingEnabled = false;     // `Logging` equals 1
  std::uint32_t PeriodMs = 0;      // `Interval` minutes (below 1: 10) x 60000, capped
  std::vector<std::string> Sites;  // the Sites key's values, in enumeration order
};

// What a read does with a key that does not exist: the service creates it
// empty; a tool that only looks leaves the store as it is (a missing main key
// then fails the read of `Logging`, a missing Sites key is an empty list).
enum class TMissingKeys { Create, Leave };

// Reads `Logging`, `Interval` and the site list with KEY_READ. Throws
// ERegistryException with the store's message; the registry object and the
// temporary name list are released on every path.
TServiceSettings ReadServiceSettings(TMissingKeys missing = TMissingKeys::Create);

// The timer period for an `Interval` in minutes.
std::uint32_t PeriodForInterval(std::int32_t minutes);

// Removal: deletes the main key with everything below it; the outcome is ignored.
void DeleteSettings();

}  // namespace Config
