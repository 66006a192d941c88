#include "platform/eventlog/EntryCut.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// An entry of computer "pc" and source "src": 32 + 2 + 3 bytes of fields,
// then 4 bytes per string beside its text.
struct TCutCase {
  const char* Name;
  std::vector<std::string> Strings;
  std::uint64_t Limit;
  bool Stored;  // false: not even the cut entry fits
  std::vector<std::string> Kept = {};
  std::size_t CutIndex = std::string::npos;
  std::string Marker = {};
  std::uint64_t Size = 0;
};

TEST(EntryCutTest, CutsTheTextWhereTheRoomEndsAndNamesWhatWasLeftOut) {
  const std::string b40(40, 'b');
  const std::vector<TCutCase> cases = {
      {"fits exactly", {"abc"}, 44, true, {"abc"}, std::string::npos, "", 44},
      {"no strings, fits", {}, 37, true, {}, std::string::npos, "", 37},
      {"no strings, the fields alone too large", {}, 36, false},
      {"one long text",
       {std::string(100, 'x')},
       80,
       true,
       {std::string(14, 'x')},
       0,
       "\r\n[... 86 bytes not kept]",
       80},
      // The marker with the count 0 would fit, the one with the real count not.
      {"no room for the marker", {std::string(100, 'x')}, 64, false},
      {"room for the marker alone", {std::string(100, 'x')}, 65, false},
      {"one byte kept", {std::string(100, 'x')}, 67, true, {"x"}, 0, "\r\n[... 99 bytes not kept]", 67},
      // The count grows from two digits to three as the room shrinks for it.
      {"the count gains a digit",
       {std::string(150, 'x')},
       116,
       true,
       {std::string(49, 'x')},
       0,
       "\r\n[... 101 bytes not kept]",
       116},
      {"cut in the second string, the rest emptied",
       {"aaaa", std::string(50, 'b'), "c"},
       80,
       true,
       {"aaaa", "bb", ""},
       1,
       "\r\n[... 49 bytes not kept]",
       80},
      {"the room ends with the first string",
       {"aaaaaa", b40},
       76,
       true,
       {"aaaaaa", ""},
       1,
       "\r\n[... 40 bytes not kept]",
       76},
  };
  for (const TCutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string_view> strings(c.Strings.begin(), c.Strings.end());
    const std::optional<EventLog::TEntryCut> cut = EventLog::CutToFit("pc", "src", strings, c.Limit);
    ASSERT_EQ(cut.has_value(), c.Stored);
    if (!cut) continue;
    EXPECT_EQ(std::vector<std::string>(cut->Strings.begin(), cut->Strings.end()), c.Kept);
    EXPECT_EQ(cut->CutIndex, c.CutIndex);
    EXPECT_EQ(cut->Marker, c.Marker);
    EXPECT_EQ(cut->Size, c.Size);
    EXPECT_LE(cut->Size, c.Limit);
    // The kept text is the caller's own bytes, not a copy.
    for (std::size_t i = 0; i < cut->Strings.size(); ++i) {
      if (cut->Strings[i].empty()) continue;
      EXPECT_EQ(cut->Strings[i].data(), strings[i].data()) << i;
    }
  }
}

}  // namespace
