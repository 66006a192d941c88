/*
 * Checks what EventLog hands back after entries have been written through the event API: filtering
 * by source and record number, clearing, the size bound that drops or cuts entries, and a reader
 * kept open while its store is replaced. Each test gets its own temporary root, so record numbers
 * start at 1 and can be written out as expected values. The size tests add up EntrySize over the
 * returned records and hold the sum against both the set maximum and UsedSize.
 */
#include "platform/eventlog/EventLogReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <numeric>

#include "platform/runtime/Exception.h"
#include "tests/support/EventLogTesting.h"
#include "tests/support/TempRoot.h"

namespace {

using EventLog::TEventRecord;
using EventLog::TQuery;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using TestSupport::WriteEntry;
namespace fs = std::filesystem;

// Reduces records to their numbers, in the order returned, so a matcher checks selection and order
// together.
std::vector<std::uint64_t> Records(const std::vector<TEventRecord>& records) {
  std::vector<std::uint64_t> numbers;
  for (const auto& record : records) numbers.push_back(record.Record);
  return numbers;
}

// Recomputes from the records what UsedSize reports, so the tests can compare the two.
std::uint64_t TotalSize(const std::vector<TEventRecord>& records) {
  std::uint64_t total = 0;
  for (const auto& record : records) total += EventLog::EntrySize(record);
  return total;
}

// The length of this machine's name, which every entry carries.
std::size_t HostSize() {
  // Zero-filled, with the last byte kept from gethostname, so the name ends in a zero even if it
  // was cut.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return std::string(name).size();
}

class EventLogReaderTest : public ::testing::Test {
protected:
  TestSupport::TTempRoot Root;
};

// None of the reading calls, nor Clear, may create the store: the root must still be missing after
// all four.
TEST_F(EventLogReaderTest, AbsentStoreReadsAsEmptyAndStaysAbsent) {
  EXPECT_THAT(EventLog::Query(), IsEmpty());
  EXPECT_EQ(EventLog::MaximumSize(), EventLog::DefaultMaximumSize);
  EXPECT_EQ(EventLog::UsedSize(), 0u);
  EventLog::Clear();
  EXPECT_FALSE(fs::exists(Root.Path()));
}

// (A file that is no database is set aside instead: StoreRecoveryTest.)
TEST_F(EventLogReaderTest, StoreThatIsAFolderFailsToRead) {
  fs::create_directories(Root.Path() / "eventlog.db");
  EXPECT_THROW(EventLog::Query(), EOSError);
  EXPECT_TRUE(fs::is_directory(Root.Path() / "eventlog.db"));
}

// Expected lists the record numbers that the five entries written by the test should leave after
// filtering.
struct TFilterCase {
  const char* Name;
  const char* Source;  // none: nullptr
  std::uint64_t After;
  std::vector<std::uint64_t> Expected;
};

void PrintTo(const TFilterCase& c, std::ostream* out) { *out << c.Name; }

// WithParamInterface adds only the parameter, as the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class EventLogFilterTest : public EventLogReaderTest, public ::testing::WithParamInterface<TFilterCase> {};

TEST_P(EventLogFilterTest, SelectsBySourceAndRecord) {
  // In a new store these become records 1 to 5. Records 2 and 4 differ from the wanted source only
  // by an underscore, or by case and a missing space, so a loose comparison would show up in the
  // numbers.
  for (const char* source : {"Vexnor Cron", "Vexnor_Cron", "Vexnor Cron", "vexnorcron", "Vexnor Cron"})
    ASSERT_NE(WriteEntry(source, "text"), 0);
  TQuery query;
  if (GetParam().Source != nullptr) query.Source = GetParam().Source;
  query.After = GetParam().After;
  EXPECT_THAT(Records(EventLog::Query(query)), ElementsAreArray(GetParam().Expected));
}

// After is exclusive: 2 gives 3, 4 and 5, and with the source "Vexnor Cron" 3 leaves only 5. The
// UINT64_MAX row guards the conversion to SQLite's signed integers, where a plain cast would make
// it -1 and match every record.
INSTANTIATE_TEST_SUITE_P(
    EventLogReaderFilters, EventLogFilterTest,
    ::testing::Values(TFilterCase{"All", nullptr, 0, {1, 2, 3, 4, 5}},
                      TFilterCase{"Source", "Vexnor Cron", 0, {1, 3, 5}}, TFilterCase{"SourceIsExact", "Vexnor", 0, {}},
                      TFilterCase{"SourceCaseCounts", "vexnor cron", 0, {}},
                      TFilterCase{"After", nullptr, 2, {3, 4, 5}}, TFilterCase{"SourceAndAfter", "Vexnor Cron", 3, {5}},
                      TFilterCase{"AfterTheLast", nullptr, 5, {}}, TFilterCase{"AfterHuge", nullptr, UINT64_MAX, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EventLogReaderTest, ClearEmptiesTheLogAndNumbersGoOn) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(WriteEntry("Vexnor Cron", "old"), 0);
  EventLog::Clear();
  EXPECT_THAT(EventLog::Query(), IsEmpty());
  EXPECT_EQ(EventLog::UsedSize(), 0u);
  // Three entries were cleared, so this one must be number 4: a follower that goes on after record
  // 3 would miss it if the count began again at 1.
  ASSERT_NE(WriteEntry("Vexnor Cron", "new"), 0);
  EXPECT_THAT(Records(EventLog::Query()), ElementsAreArray({4u}));
}

// ---------------------------------------------------------------------------
// Retention.

TEST_F(EventLogReaderTest, FullLogKeepsTheNewestWithinItsMaximum) {
  constexpr std::uint64_t Maximum = 16 * 1024;
  EventLog::SetMaximumSize(Maximum);
  EXPECT_EQ(EventLog::MaximumSize(), Maximum);

  constexpr int Count = 1000;
  std::uint64_t largest = 0;
  for (int i = 0; i < Count; ++i) {
    // The padding runs from 0 to 89 dots, so entries differ in size and the number dropped for a
    // new one varies.
    std::string text = "entry " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 90), '.');
    ASSERT_NE(WriteEntry("Vexnor Cron", text), 0);
    TQuery newest;
    // Entry i gets record number i + 1, so asking after i returns just the one written now.
    newest.After = static_cast<std::uint64_t>(i);
    auto records = EventLog::Query(newest);
    ASSERT_EQ(records.size(), 1u);
    // Measured at once, because most of these entries are dropped before the loop ends.
    largest = std::max(largest, EventLog::EntrySize(records[0]));
  }

  auto records = EventLog::Query();
  ASSERT_FALSE(records.empty());
  // The newest survive, contiguous up to the last one written; the oldest are gone.
  EXPECT_EQ(records.back().Record, static_cast<std::uint64_t>(Count));
  EXPECT_GT(records.front().Record, 1u);
  // A gap here would mean that something other than the oldest entries had been dropped.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].Record, records[i - 1].Record + 1);
  EXPECT_EQ(records.back().Strings[0].rfind("entry 999", 0), 0u);
  // Within the bound, and only as much dropped as the bound needs.
  std::uint64_t total = TotalSize(records);
  EXPECT_LE(total, Maximum);
  // Had the total been at or below Maximum - largest, the entry dropped last would still have
  // fitted. With a largest entry of 200 bytes, for example, the total must lie above 16184.
  EXPECT_GT(total, Maximum - largest);
  EXPECT_EQ(EventLog::UsedSize(), total);
}

TEST_F(EventLogReaderTest, LoweringTheMaximumDropsTheOldestAtOnce) {
  // The texts alone take 20000 bytes, far above the 4096 set next. Nothing is written after that,
  // so the dropping must happen within SetMaximumSize itself.
  for (int i = 0; i < 200; ++i) ASSERT_NE(WriteEntry("Vexnor Cron", std::string(100, 'a')), 0);
  EventLog::SetMaximumSize(4096);
  auto records = EventLog::Query();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().Record, 200u);
  EXPECT_LE(TotalSize(records), 4096u);
  EXPECT_EQ(EventLog::UsedSize(), TotalSize(records));
}

// An entry larger than a quarter of the log is kept cut to exactly that
// size, its text ending with the marker that counts the bytes left out: in a
// small log, and in one whose quarter holds entries too large to be gathered
// in memory before they are stored.
TEST_F(EventLogReaderTest, EntryLargerThanAQuarterOfTheLogIsKeptCut) {
  for (const std::uint64_t quarter : {std::uint64_t{1024}, std::uint64_t{256 * 1024}}) {
    EventLog::SetMaximumSize(4 * quarter);
    // The longest single text whose entry, with this source and this host name, comes to exactly
    // one quarter. For 1024 that is 977 less the length of the host name.
    const std::size_t whole = quarter - 32 - 11 - 4 - HostSize();
    struct {
      const char* Name;
      std::vector<std::string> Strings;
      // Any content only selects the checks for a cut entry; "(cut)" itself is compared with
      // nothing.
      std::vector<std::string> Kept;  // empty: the same as Strings
    } cases[] = {
        {"at the quarter, whole", {std::string(whole, 'q')}, {}},
        {"one byte over", {std::string(whole + 1, 'o')}, {"(cut)"}},
        {"one long text", {std::string(5 * quarter, 'x')}, {"(cut)"}},
        {"the second of three",
         {std::string(quarter * 6 / 10, 'a'), std::string(quarter * 6 / 10, 'b'), "c"},
         {"(cut)"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", quarter " + std::to_string(quarter));
      EventLog::Clear();
      // The pointers borrow from c.Strings, which outlives the call.
      std::vector<const char*> pointers;
      for (const auto& text : c.Strings) pointers.push_back(text.c_str());
      HANDLE source = RegisterEventSourceA(nullptr, "Vexnor Cron");
      ASSERT_NE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, static_cast<WORD>(pointers.size()), 0,
                             pointers.data(), nullptr),
                0);
      DeregisterEventSource(source);
      // Shows that the log still takes entries after a cut one, and that the cut entry is not
      // pushed out by the next.
      ASSERT_NE(WriteEntry("Vexnor Cron", "kept after it"), 0);
      auto records = EventLog::Query();
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].Strings, std::vector<std::string>{"kept after it"});
      const auto& got = records[0].Strings;
      // Cutting must not change the number of strings, since a reader matches them by position.
      ASSERT_EQ(got.size(), c.Strings.size());
      if (c.Kept.empty()) {
        EXPECT_EQ(got, c.Strings);
        continue;
      }
      EXPECT_EQ(EventLog::EntrySize(records[0]), quarter);
      // Whole strings, then one cut with the marker, then empty ones.
      std::uint64_t leftOut = 0;
      // Ends at the first string that differs. For "the second of three" with quarter 1024, the
      // 614 bytes of 'a' are whole, so cut is 1, and "c" must then be empty.
      std::size_t cut = 0;
      while (cut < got.size() && got[cut] == c.Strings[cut]) ++cut;
      ASSERT_LT(cut, got.size());
      std::string marker = "\r\n[... ";
      auto at = got[cut].rfind(marker);
      ASSERT_NE(at, std::string::npos) << got[cut];
      EXPECT_EQ(got[cut].substr(0, at), c.Strings[cut].substr(0, at));
      // The marker takes room too, so more is lost than the excess. For "one byte over", a 25-byte
      // marker leaves whole - 25 bytes of text, and whole + 1 less that gives the 26 it reports.
      leftOut += c.Strings[cut].size() - at;
      for (std::size_t i = cut + 1; i < got.size(); ++i) {
        EXPECT_EQ(got[i], "");
        leftOut += c.Strings[i].size();
      }
      EXPECT_EQ(got[cut].substr(at), marker + std::to_string(leftOut) + " bytes not kept]");
    }
  }
}

TEST_F(EventLogReaderTest, MaximumMustBePositive) {
  // Zero is refused, and the refusal must leave the earlier maximum in force.
  EXPECT_THROW(EventLog::SetMaximumSize(0), EOSError);
  EXPECT_EQ(EventLog::MaximumSize(), EventLog::DefaultMaximumSize);
}

// ---------------------------------------------------------------------------
// The reader that stays open.

TEST_F(EventLogReaderTest, KeptReaderSeesNewEntriesAndAReplacedStore) {
  // One reader serves the whole test and is made before any store exists, so it has to find the
  // store once the first entry creates it.
  EventLog::TEventLogReader reader;
  EXPECT_THAT(reader.Query({}), IsEmpty());

  ASSERT_NE(WriteEntry("Vexnor Cron", "one"), 0);
  EXPECT_THAT(Records(reader.Query({})), ElementsAreArray({1u}));
  auto generation = reader.Generation();
  ASSERT_NE(WriteEntry("Vexnor Cron", "two"), 0);
  TQuery afterFirst;
  afterFirst.After = 1;
  EXPECT_THAT(Records(reader.Query(afterFirst)), ElementsAreArray({2u}));
  // The generation holds still while the same store grows; a follower may go on from its last
  // number only as long as it does.
  EXPECT_EQ(reader.Generation(), generation);

  // Deleting an open file does not close it, so a reader that trusted its open connection would go
  // on returning "one" and "two".
  fs::remove_all(Root.Path());
  EXPECT_THAT(reader.Query({}), IsEmpty());
  ASSERT_NE(WriteEntry("Vexnor Cron", "fresh"), 0);
  auto records = reader.Query({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Strings[0], "fresh");
  EXPECT_NE(reader.Generation(), generation);

  // Replaced between two queries of a follower: the number it goes on after
  // was the old store's, so the new store's first entries are not skipped
  // under it; the query hands nothing and the generation says to ask again.
  generation = reader.Generation();
  fs::remove_all(Root.Path());
  for (const char* text : {"new one", "new two"}) ASSERT_NE(WriteEntry("Vexnor Cron", text), 0);
  // After = 1 applied to the new store would return "new two" alone and lose "new one" without a
  // sign.
  EXPECT_THAT(reader.Query(afterFirst), IsEmpty());
  EXPECT_NE(reader.Generation(), generation);
  EXPECT_THAT(Records(reader.Query({})), ElementsAreArray({1u, 2u}));
}

}  // namespace
