#pragma once
// An entry's strings cut to fit a size, before the store writes them: an
// entry larger than a quarter of the log is kept cut to that size, its text
// ending where the room is full, followed by a marker that says how many
// bytes were left out. Pure: nothing is read or written, and the cut strings
// are views into the caller's, valid while those are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace EventLog {

// The marker that ends an entry's text cut to fit a quarter of the log.
std::string CutMarker(std::uint64_t bytesLeftOut);

// An entry's strings as they are stored.
struct TEntryCut {
  std::vector<std::string_view> Strings;     // those after the cut one are empty
  std::size_t CutIndex = std::string::npos;  // the string the marker ends; npos when nothing was cut
  std::string Marker;                        // empty when nothing was cut
  std::uint64_t Size = 0;                    // the entry's size (EntrySize) with the marker
};

// The entry of `computer`, `source` and `strings` as it is stored in a log
// whose entries may take `limit` bytes at most: whole when it fits, cut with
// the marker when not; nothing when not even the marker fits beside the
// entry's other fields.
std::optional<TEntryCut> CutToFit(std::string_view computer, std::string_view source,
                                  const std::vector<std::string_view>& strings, std::uint64_t limit);

}  // namespace EventLog
