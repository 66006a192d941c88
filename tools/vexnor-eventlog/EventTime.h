#pragma once
// The times --since and --until take, turned into the form the event log
// stores (UTC, "2026-12-18T08:00:00.000Z"), which compares as text in time
// order. A time is either
//   - ISO 8601: "2026-12-18", "2026-12-18T08:00", "2026-12-18 08:00:05"
//     (a space in place of the T), with ".mmm" milliseconds, and a zone "Z"
//     or "+01:00" / "-0500"; without a zone it is local time, and a date
//     alone is its local midnight;
//   - a time of `now`'s local day: "08:00", "8:00", "08:00:30";
//   - relative to `now`: "-1h", "+30min", "-1h30min", "-2d" (units s, sec,
//     m, min, h, hour, d, day, w, week, plural allowed), or "now", "today",
//     "yesterday", "tomorrow" (local midnights).
// Local time is the process's time zone (TZ).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace EventTime {

// The longest time text Parse reads; the longest ISO form has 29 characters.
inline constexpr std::size_t MaxTimeLength = 64;

// Throws Exception naming the text when it is neither form, and one giving
// the length when the text is longer than MaxTimeLength.
std::string Parse(const std::string& text, std::chrono::system_clock::time_point now);

// A time in the stored form shown in local time with its offset from UTC,
// "2026-12-18T09:00:00.123+01:00"; a text not in the stored form (a damaged
// entry) is given back as it is.
std::string ShowLocal(const std::string& stored);

// The stored form of `time`, to the millisecond.
std::string Format(std::chrono::system_clock::time_point time);

// The milliseconds since 1970 (UTC) of a time in the stored form, as Parse
// gives it; throws Exception naming the text when it is not in that form.
std::int64_t StoredMillis(const std::string& stored);

}  // namespace EventTime
