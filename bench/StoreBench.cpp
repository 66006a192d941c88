// The Linux stores under load: the service's settings read for 100, 1,000,
// 10,000 and 100,000 sites (the registry calls the service makes, unchanged),
// the service database listed and read for 1,000 and 10,000 services, and one
// ReportEventA in microseconds per entry beside its reference, a bare SQLite
// commit of the same row. Each case runs in its own fresh platform root below
// the system's temp folder.

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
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
  const std::filesystem::path& Path() const { return FPath; }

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

// The settings read as the service makes it at its start: from a closed
// store, so that the connection is opened and its page cache filled afresh
// each time. Between two reads the store is given time to close (its read
// lingers 2 ms after the last call), untimed. Read back to back as above, a
// store small enough to stay in SQLite's page cache is read warm from the
// second read on, while a larger one never is.
void BM_SettingsReadFromClosedStore(benchmark::State& state) {
  TBenchRoot root;
  WriteSites(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.ResumeTiming();
    auto settings = Config::ReadServiceSettings();
    benchmark::DoNotOptimize(settings.Sites.data());
  }
  state.counters["sites"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SettingsReadFromClosedStore)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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

// The reference of ReportEventA: SQLite alone committing the row that call
// writes, one transaction per row, into a file made as the event log makes
// its own (the same tables and index, page size, WAL and synchronous
// setting, cache),
// with the statements prepared once and SQLite's own checkpoints. What
// ReportEventA spends beyond this is the platform's own part of an entry.
class TBareLog {
public:
  explicit TBareLog(const std::filesystem::path& root) {
    // The tables and their indexes, and one row, as the event log wrote them.
    Check(sqlite3_open_v2((root / "eventlog.db").c_str(), &FDb, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* read = Prepare(
        "SELECT sql FROM sqlite_master WHERE type IN ('table', 'index') AND sql IS NOT NULL ORDER BY type = 'index'");
    std::string schema;
    while (sqlite3_step(read) == SQLITE_ROW) {
      schema.append(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
      schema.append(";");
    }
    sqlite3_finalize(read);
    read = Prepare("SELECT computer, source, strings FROM entries ORDER BY record DESC LIMIT 1");
    if (sqlite3_step(read) != SQLITE_ROW) throw std::runtime_error("the event log holds no entry");
    FComputer = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
    FSource.assign(static_cast<const char*>(sqlite3_column_blob(read, 1)), sqlite3_column_bytes(read, 1));
    FStrings.assign(static_cast<const char*>(sqlite3_column_blob(read, 2)), sqlite3_column_bytes(read, 2));
    sqlite3_finalize(read);
    sqlite3_close(FDb);
    FDb = nullptr;

    Check(sqlite3_open_v2((root / "bare.db").c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
    Execute("PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-256;");
    Execute(schema.c_str());
    FBegin = Prepare("BEGIN IMMEDIATE");
    FCommit = Prepare("COMMIT");
    FInsert = Prepare(
        "INSERT INTO entries (record, time_written, computer, source, event_type, category, event_id, data_size,"
        " size, total, strings) VALUES (?1, ?2, ?3, ?4, 4, 0, 0, 0, ?5, ?6, ?7)");
  }
  ~TBareLog() {
    sqlite3_finalize(FBegin);
    sqlite3_finalize(FCommit);
    sqlite3_finalize(FInsert);
    sqlite3_close(FDb);
  }
  TBareLog(const TBareLog&) = delete;
  TBareLog& operator=(const TBareLog&) = delete;

  // One row, numbered and timed, in a transaction of its own.
  void Append() {
    ++FRecord;
    FTotal += static_cast<std::int64_t>(FStrings.size());
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Step(FBegin);
    sqlite3_bind_int64(FInsert, 1, FRecord);
    sqlite3_bind_int64(FInsert, 2, now);
    sqlite3_bind_text(FInsert, 3, FComputer.data(), static_cast<int>(FComputer.size()), SQLITE_STATIC);
    sqlite3_bind_blob(FInsert, 4, FSource.data(), static_cast<int>(FSource.size()), SQLITE_STATIC);
    sqlite3_bind_int64(FInsert, 5, static_cast<std::int64_t>(FStrings.size()));
    sqlite3_bind_int64(FInsert, 6, FTotal);
    sqlite3_bind_blob(FInsert, 7, FStrings.data(), static_cast<int>(FStrings.size()), SQLITE_STATIC);
    Step(FInsert);
    Step(FCommit);
  }

private:
  void Check(int code) const {
    if (code != SQLITE_OK) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errstr(code));
  }
  void Execute(const char* sql) { Check(sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr)); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(FDb, sql, -1, &statement, nullptr));
    return statement;
  }
  void Step(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (code != SQLITE_DONE) throw std::runtime_error(std::string("SQLite: ") + sqlite3_errstr(code));
  }

  sqlite3* FDb = nullptr;
  sqlite3_stmt* FBegin = nullptr;
  sqlite3_stmt* FCommit = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  std::string FComputer, FSource, FStrings;
  std::int64_t FRecord = 0;
  std::int64_t FTotal = 0;
};

// ReportEventA and the bare commit of its row taken turn about, each timed
// apart, so that what the machine does meanwhile weighs on both alike: the
// counters are each one's microseconds per entry and their ratio (goal:
// ReportEventA within 1.1 x of the bare commit).
void BM_ReportEventBesideBareCommit(benchmark::State& state) {
  using TClock = std::chrono::steady_clock;
  TBenchRoot root;
  const std::string text = "http://127.0.0.1:8080/cron.php?site=1Cron jobs run: 3 of 3 done.\n";
  const char* strings[] = {text.c_str()};
  HANDLE source = RegisterEventSourceA(nullptr, "Vexnor Cron");
  auto report = [&] { return ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr); };
  if (!report()) {
    state.SkipWithError("ReportEventA failed");
    DeregisterEventSource(source);
    return;
  }
  TBareLog log(root.Path());
  TClock::duration reported{}, bare{};
  bool reportFirst = true;
  for (auto _ : state) {
    const auto start = TClock::now();
    if (reportFirst && !report()) state.SkipWithError("ReportEventA failed");
    const auto middle = TClock::now();
    log.Append();
    const auto end = TClock::now();
    if (!reportFirst && !report()) state.SkipWithError("ReportEventA failed");
    const auto last = TClock::now();
    reported += reportFirst ? middle - start : last - end;
    bare += end - middle;
    reportFirst = !reportFirst;
  }
  DeregisterEventSource(source);
  const auto micros = [&](TClock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
  };
  state.counters["report_us"] = micros(reported);
  state.counters["bare_us"] = micros(bare);
  state.counters["ratio"] = micros(reported) / micros(bare);
}
BENCHMARK(BM_ReportEventBesideBareCommit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
