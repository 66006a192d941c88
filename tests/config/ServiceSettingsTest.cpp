/*
 * Checks how the service's settings are read from the registry and how they are deleted. The tests
 * plant raw values through Put and PutMain, call the Config functions, and compare either the
 * returned settings or the exact exception text. They rely on a TTempRoot built before the first
 * write, so that a case starts from an empty store and leaves nothing to the next. Together they
 * pin the order of a read: the main key, then Logging, then Interval, then the site list, with the
 * first bad value ending it.
 */
#include "config/ServiceSettings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/registry/WinReg.h"
#include "platform/runtime/Exception.h"
#include "tests/support/Environment.h"
#include "tests/support/StoreHelpers.h"
#include "tests/support/TempRoot.h"
#include "tests/support/Throws.h"

namespace {

using TestSupport::TTempRoot;

// Gives the four bytes of a REG_DWORD, lowest byte first: 10 becomes 0A 00 00 00 and -5 becomes FB
// FF FF FF. The value is made unsigned first so that negative numbers shift without sign bits
// coming in.
std::string Dword(std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 24)};
}

// The terminator is added as a counted one-character string, because appending the literal "\0"
// would add nothing. Sz("10") is therefore 3 bytes and Sz("") is 1.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// Writes one value with its raw type and bytes, as any registry editor could.
void Put(const char* path, const char* name, DWORD type, const std::string& bytes) {
  TestSupport::PutValue(path, name, type, bytes);
}

// Writes both integers well formed and leaves the sites key alone, so that a test decides for
// itself whether that key exists.
void PutMain(std::int32_t logging, std::int32_t interval) {
  Put(Config::MainKey, "Logging", REG_DWORD, Dword(logging));
  Put(Config::MainKey, "Interval", REG_DWORD, Dword(interval));
}

using TestSupport::KeyExists;

TEST(ServiceSettings, MissingMainKeyIsCreatedThenLoggingIsMissing) {
  TTempRoot root;
  // Both integers are missing here, so the text naming Logging shows that it is read before
  // Interval.
  TestSupport::ExpectThrowsMessage<ERegistryException>([] { Config::ReadServiceSettings(); },
                                                       "Failed to get data for 'Logging'");
  EXPECT_TRUE(KeyExists(Config::MainKey));
  EXPECT_FALSE(KeyExists(Config::SitesKey));  // the read ended before the site list
}

TEST(ServiceSettings, WrongOrMissingIntegersFailWithTheirTexts) {
  // The size of the data decides the text. A wrong type that fits in 4 bytes, such as Sz("10")
  // with 3, is an invalid data type; anything longer, such as Sz("1440") with 5 or a REG_QWORD
  // with 8, fails to be fetched at all.
  struct {
    const char* Case;
    const char* Name;  // the value set wrongly (the other one is a good REG_DWORD)
    DWORD Type;
    std::string Bytes;
    const char* Expected;
  } cases[] = {
      {"Interval missing", nullptr, 0, "", "Failed to get data for 'Interval'"},
      {"Interval as 4 bytes of REG_BINARY", "Interval", REG_BINARY, Dword(10), "Invalid data type for 'Interval'"},
      {"Interval as a short REG_SZ", "Interval", REG_SZ, Sz("10"), "Invalid data type for 'Interval'"},
      {"Interval as REG_QWORD", "Interval", REG_QWORD, std::string(8, '\0'), "Failed to get data for 'Interval'"},
      {"Interval as a long REG_SZ", "Interval", REG_SZ, Sz("1440"), "Failed to get data for 'Interval'"},
      {"Logging as 4 bytes of REG_BINARY", "Logging", REG_BINARY, Dword(1), "Invalid data type for 'Logging'"},
      {"Logging as REG_QWORD", "Logging", REG_QWORD, std::string(8, '\x01'), "Failed to get data for 'Logging'"},
  };
  for (const auto& c : cases) {
    // A new root for each case, or a good Interval from one case would still be there for the
    // next.
    TTempRoot root;
    std::string name = c.Name == nullptr ? "" : c.Name;
    // With Name "Interval" this writes a good Logging and then the bad Interval; with "Logging" it
    // is the reverse. With no name, Logging alone is written and Interval stays missing.
    if (name != "Logging") Put(Config::MainKey, "Logging", REG_DWORD, Dword(1));
    if (c.Name != nullptr && name != "Interval") Put(Config::MainKey, "Interval", REG_DWORD, Dword(10));
    if (c.Name != nullptr) Put(Config::MainKey, c.Name, c.Type, c.Bytes);
    SCOPED_TRACE(c.Case);
    TestSupport::ExpectThrowsMessage<ERegistryException>([] { Config::ReadServiceSettings(); }, c.Expected);
  }
}

// The cases 2 and -1 show that this is a comparison with 1, not a test for non-zero.
TEST(ServiceSettings, LoggingIsOnOnlyForOne) {
  struct {
    std::int32_t Logging;
    bool Enabled;
  } cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}};
  for (const auto& c : cases) {
    TTempRoot root;
    PutMain(c.Logging, 5);
    EXPECT_EQ(Config::ReadServiceSettings().LoggingEnabled, c.Enabled) << c.Logging;
  }
}

TEST(ServiceSettings, IntervalGivesThePeriodCappedAtTheTimerMaximum) {
  // The period is the interval in minutes times 60000. Zero and negative intervals fall back to
  // ten minutes, 600000 ms.
  struct {
    std::int32_t Interval;
    std::uint32_t PeriodMs;
  } cases[] = {
      {0, 600000u},
      {-5, 600000u},
      {INT32_MIN, 600000u},
      {1, 60000u},
      {1440, 86400000u},
      {71582, 4294920000u},  // the longest interval whose period fits 32 bits
      {71583, 0xFFFFFFFFu},  // would wrap to 12704 ms without the cap
      {2147483647, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Config::PeriodForInterval(c.Interval), c.PeriodMs) << c.Interval;
    TTempRoot root;
    PutMain(1, c.Interval);
    EXPECT_EQ(Config::ReadServiceSettings().PeriodMs, c.PeriodMs) << c.Interval;
  }
}

TEST(ServiceSettings, SitesComeInCreationOrderWhateverTheirNames) {
  if (TestSupport::UnderWine()) GTEST_SKIP() << "Wine's registry enumerates values by name, Windows' in creation order";
  TTempRoot root;
  PutMain(1, 1);
  {
    // As the installation dialogue writes them.
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    registry.OpenKey(Config::SitesKey, true);
    // Eleven sites are needed to tell the orders apart: sorted by name, "10" would come between
    // "1" and "2".
    for (int i = 0; i <= 10; ++i)
      registry.WriteString(std::to_string(i), "http://site" + std::to_string(i) + "/cron.php");
  }
  std::vector<std::string> expected;
  for (int i = 0; i <= 10; ++i) expected.push_back("http://site" + std::to_string(i) + "/cron.php");
  EXPECT_EQ(Config::ReadServiceSettings().Sites, expected);  // "10" last, not after "1"
}

TEST(ServiceSettings, EveryValueCountsAsOneSite) {
  TTempRoot root;
  PutMain(0, 10);
  Put(Config::SitesKey, "b", REG_SZ, Sz("http://b/cron.php"));
  Put(Config::SitesKey, "a", REG_SZ, Sz("http://a/cron.php"));
  Put(Config::SitesKey, "7", REG_SZ, Sz("http://a/cron.php"));  // a duplicate stays
  // A null name writes the key's default value, which counts as a site like the named ones.
  Put(Config::SitesKey, nullptr, REG_SZ, Sz("http://default/cron.php"));
  Put(Config::SitesKey, "Expand", REG_EXPAND_SZ, Sz("http://%SystemRoot%/cron.php"));
  // No bytes at all, not even a terminator, whereas "Empty" below holds the terminator alone. Both
  // read as an empty string and keep their place in the list.
  Put(Config::SitesKey, "NoData", REG_SZ, "");
  Put(Config::SitesKey, "Empty", REG_SZ, Sz(""));
  std::vector<std::string> sites = Config::ReadServiceSettings().Sites;
  std::vector<std::string> expected{"http://b/cron.php",
                                    "http://a/cron.php",
                                    "http://a/cron.php",
                                    "http://default/cron.php",
                                    "http://%SystemRoot%/cron.php",
                                    "",
                                    ""};
  if (TestSupport::UnderWine()) {
    // Wine enumerates by name: every value still counts, in another order.
    std::sort(sites.begin(), sites.end());
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(sites, expected);
}

TEST(ServiceSettings, SiteOfAnotherTypeEndsTheRead) {
  TTempRoot root;
  PutMain(1, 10);
  Put(Config::SitesKey, "0", REG_SZ, Sz("http://a/cron.php"));
  Put(Config::SitesKey, "Number", REG_DWORD, Dword(3));
  Put(Config::SitesKey, "2", REG_SZ, Sz("http://c/cron.php"));
  // The good site before the number does not help: the caller gets the exception and no partial
  // list.
  TestSupport::ExpectThrowsMessage<ERegistryException>([] { Config::ReadServiceSettings(); },
                                                       "Invalid data type for 'Number'");
}

TEST(ServiceSettings, MissingSitesKeyIsCreatedEmpty) {
  TTempRoot root;
  PutMain(1, 10);
  // Unlike a missing integer, a missing site list is no error.
  auto settings = Config::ReadServiceSettings();
  EXPECT_TRUE(settings.Sites.empty());
  EXPECT_TRUE(settings.LoggingEnabled);
  EXPECT_EQ(settings.PeriodMs, 600000u);
  EXPECT_TRUE(KeyExists(Config::SitesKey));
}

TEST(ServiceSettings, DeleteSettingsRemovesEverythingAndIgnoresAMissingKey) {
  TTempRoot root;
  PutMain(1, 10);
  Put(Config::SitesKey, "0", REG_SZ, Sz("http://a/cron.php"));
  // The nested key makes the deletion go deeper than one level, and the neighbour below shows that
  // it stays within the service's own key.
  Put("Software\\VexnorCron\\Sites\\Nested", "x", REG_SZ, Sz("x"));
  Put("Software\\Neighbour", "x", REG_SZ, Sz("x"));
  Config::DeleteSettings();
  EXPECT_FALSE(KeyExists(Config::MainKey));
  EXPECT_TRUE(KeyExists("Software\\Neighbour"));
  // The second call finds no key; it must neither throw nor create one.
  EXPECT_NO_THROW(Config::DeleteSettings());
  EXPECT_FALSE(KeyExists(Config::MainKey));
}

}  // namespace
