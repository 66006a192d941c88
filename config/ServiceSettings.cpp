#include "config/ServiceSettings.h"

#include <algorithm>

#include "platform/registry/Registry.h"

namespace Config {

namespace {

constexpr std::int32_t DefaultIntervalMinutes = 10;
constexpr std::uint64_t MsPerMinute = 60000;
// The timer takes a 32-bit period; longer intervals are held at its maximum.
constexpr std::uint64_t LongestPeriodMs = 0xFFFFFFFFu;

}  // namespace

TServiceSettings ReadServiceSettings(TMissingKeys missing) {
  const bool canCreate = missing == TMissingKeys::Create;
  TServiceSettings settings;
  TRegistry registry(KEY_READ);  // closed by its destructor on every path
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.OpenKey(MainKey, canCreate);
  settings.LoggingEnabled = registry.ReadInteger("Logging") == 1;
  settings.PeriodMs = PeriodForInterval(registry.ReadInteger("Interval"));
  registry.CloseKey();
  registry.OpenKey(SitesKey, canCreate);
  std::vector<std::string> names;
  registry.GetValueNames(names);
  settings.Sites.reserve(names.size());
  for (const auto& name : names) settings.Sites.push_back(registry.ReadString(name));
  return settings;
}

std::uint32_t PeriodForInterval(std::int32_t minutes) {
  std::int64_t effective = minutes < 1 ? DefaultIntervalMinutes : minutes;
  std::uint64_t periodMs = static_cast<std::uint64_t>(effective) * MsPerMinute;
  return static_cast<std::uint32_t>(std::min(periodMs, LongestPeriodMs));
}

void DeleteSettings() {
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.DeleteKey(MainKey);
}

}  // namespace Config
