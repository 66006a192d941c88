// The Linux stores under load: the service's settings read for 100, 1,000,
// 10,000 and 100,000 sites (the registry calls the service makes, unchanged),
// the service database listed and read for 1,000 and 10,000 services, and one
// ReportEventA in microseconds per entry. Each case runs in its own fresh
// platform root below the system's temp folder.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/ServiceSettings.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/RegistryTransaction.h"
#include "platform/registry/WinReg.h"
#include "platform/scm/ServiceDatabase.h"
#include "platform/scm/WinSvc.h"

namespace {

// A fresh platform root for one benchmark, named in VEXNOR_ROOT.
class TBenchRoot {
public:
  TBenchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexnor-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
    FPath = pattern;
    ::setenv("VEXNOR_ROOT", FPath.c_str(), 1);
  }
  ~TBenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }

private:
  std::filesystem::path FPath;
};

// The settings of `count` sites, written in one transaction.
void WriteSites(int count) {
  Registry::TRegistryTransaction transaction;
  Registry::TRegKey key;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\VexnorCron", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(),
                  nullptr);
  DWORD one = 1;
  RegSetValueExA(key.Get(), "Logging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  RegSetValueExA(key.Get(), "Interval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  Registry::TRegKey sites;
  RegCreateKeyExA(key.Get(), "Sites", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sites.Out(), nullptr);
  for (int i = 0; i < count; ++i) {
    std::string url = "http://127.0.0.1:8080/cron.php?site=" + std::to_string(i);
    RegSetValueExA(sites.Get(), std::to_string(i).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(url.c_str()),
                   static_cast<DWORD>(url.size() + 1));
  }
  transaction.Commit();
}

void BM_SettingsRead(benchmark::State& state) {
  TBenchRoot root;
  WriteSites(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto settings = Config::ReadServiceSettings();
    benchmark::DoNotOptimize(settings.Sites.data());
  }
  state.counters["sites"] = static_cast<double>(state.range(0));
}
// 10,000 sites are the reference of 100,000: the read of each value stays
// O(log n) past the registry's cache bound, so ten times the sites take at
// most about ten times as long (goal: within 12x).
BENCHMARK(BM_SettingsRead)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// `count` services as the manager registers them, written in one transaction.
void WriteServices(int count) {
  Registry::TRegistryTransaction transaction;
  for (int i = 0; i < count; ++i) {
    Scm::TServiceConfig config;
    config.Name = "Service" + std::to_string(i);
    config.Type = SERVICE_WIN32_OWN_PROCESS;
    config.Start = SERVICE_DEMAND_START;
    config.ErrorControl = SERVICE_ERROR_NORMAL;
    config.ImagePath = "/usr/sbin/service-" + std::to_string(i);
    config.DisplayName = "Service number " + std::to_string(i);
    config.ObjectName = "LocalSystem";
    if (Scm::TServiceDatabase::Create(config) != ERROR_SUCCESS) throw std::runtime_error("cannot create a service");
  }
  transaction.Commit();
}

// What the manager's start and EnumServicesStatusA do with the service
// database: list the services, then read each listed one. 1,000 services are
// the reference of 10,000 (goal: within 12x); the real programs' times are
// bench/run.sh's.
void BM_ServicesListAndRead(benchmark::State& state) {
  TBenchRoot root;
  WriteServices(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> names;
    if (Scm::TServiceDatabase::List(names) != ERROR_SUCCESS) state.SkipWithError("List failed");
    for (const auto& name : names) {
      Scm::TServiceConfig config;
      if (Scm::TServiceDatabase::Read(name, config) != ERROR_SUCCESS) state.SkipWithError("Read failed");
      benchmark::DoNotOptimize(config.ImagePath.data());
    }
  }
  state.counters["services"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ServicesListAndRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReportEvent(benchmark::State& state) {
  TBenchRoot root;
  const std::string text = "http://127.0.0.1:8080/cron.php?site=1Cron jobs run: 3 of 3 done.\n";
  const char* strings[] = {text.c_str()};
  HANDLE source = RegisterEventSourceA(nullptr, "Vexnor Cron");
  for (auto _ : state) {
    if (!ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr))
      state.SkipWithError("ReportEventA failed");
  }
  DeregisterEventSource(source);
}
BENCHMARK(BM_ReportEvent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
