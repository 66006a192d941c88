/*
 * Fits an entry into a byte limit by keeping its strings in order until the room runs out. The
 * fixed cost is measured first, then the marker's length and the room for text are settled
 * together, and last the strings are cut.
 */
#include "platform/eventlog/EntryCut.h"

#include <algorithm>

#include "platform/eventlog/EventLogReader.h"

namespace EventLog {

namespace {

std::uint64_t SizeOf(std::string_view computer, std::string_view source, const std::vector<std::string_view>& strings) {
  std::uint64_t size = EntryFieldsSize + computer.size() + source.size();
  for (auto text : strings) size += EntryStringSize + text.size();
  return size;
}

}  // namespace

std::string CutMarker(std::uint64_t bytesLeftOut) {
  std::string marker = "\r\n[... ";
  marker += std::to_string(bytesLeftOut);
  marker += " bytes not kept]";
  return marker;
}

std::optional<TEntryCut> CutToFit(std::string_view computer, std::string_view source,
                                  const std::vector<std::string_view>& strings, std::uint64_t limit) {
  TEntryCut cut;
  cut.Strings = strings;
  cut.Size = SizeOf(computer, source, strings);
  if (cut.Size <= limit) return cut;
  // Empty strings still cost EntryStringSize each, so this is the size without text.
  const std::uint64_t fixed = SizeOf(computer, source, std::vector<std::string_view>(strings.size()));
  const std::uint64_t textBytes = cut.Size - fixed;
  // The marker's length depends on the count it shows; three rounds settle it.
  std::uint64_t leftOut = 0;
  std::uint64_t room = 0;
  // With fixed 100, limit 600 and 1000 text bytes, the marker takes 24, then 26 bytes; room
  // settles at 474 and leftOut at 526.
  for (int round = 0; round < 3; ++round) {
    const std::uint64_t marker = CutMarker(leftOut).size();
    if (fixed + marker > limit) return std::nullopt;
    room = limit - fixed - marker;
    leftOut = textBytes - std::min(room, textBytes);
  }
  std::uint64_t kept = 0;
  // A cut is certain here, as room is below textBytes: strings of 300 and 700 with room 474 keep
  // 300 and 174.
  for (std::size_t i = 0; i < cut.Strings.size(); ++i) {
    if (kept + cut.Strings[i].size() <= room) {
      kept += cut.Strings[i].size();
      continue;
    }
    cut.Strings[i] = cut.Strings[i].substr(0, room - kept);
    cut.CutIndex = i;
    cut.Marker = CutMarker(leftOut);
    for (std::size_t j = i + 1; j < cut.Strings.size(); ++j) cut.Strings[j] = {};
    break;
  }
  cut.Size = SizeOf(computer, source, cut.Strings) + cut.Marker.size();
  return cut;
}

}  // namespace EventLog
