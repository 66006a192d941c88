#include "tools/vexnor-eventlog/EventTime.h"

#include <time.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/runtime/AsciiText.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/NumberParse.h"
#include "platform/runtime/TerminalText.h"

namespace EventTime {

namespace {

using TClock = std::chrono::system_clock;
using TMillis = long long;  // since 1970-01-01T00:00:00Z; wide enough for any year 0000-9999

// Relative spans above this many seconds (about 300 years) are refused.
constexpr long long LongestSpan = 300LL * 366 * 86400;

[[noreturn]] void Bad(const std::string& text) {
  throw Exception("vexnor-eventlog: time '" + TerminalText::EscapeText(text) +
                  "' is neither ISO 8601 (2026-12-18, 2026-12-18T08:00:00, with Z or +01:00),"
                  " a time of today (08:00, 08:00:30) nor relative (-1h, -30min, yesterday)");
}

// The instant of a broken-down local time; nullopt when there is none.
std::optional<TMillis> FromLocal(struct tm fields) {
  fields.tm_isdst = -1;
  time_t seconds = ::mktime(&fields);
  if (seconds == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<TMillis>(seconds) * 1000;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool ValidDate(int year, int month, int day) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Reads a time's text from left to right, one field at a time: no
// backtracking, no recursion, so any input costs one pass.
class TScanner {
public:
  explicit TScanner(std::string_view text) : FText(text) {}
  bool AtEnd() const { return FPos == FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }
  // Takes `c` when it comes next.
  bool Take(char c) {
    if (Peek() != c) return false;
    ++FPos;
    return true;
  }
  // Takes from `least` to `most` decimal digits as a number; nothing (and
  // nothing taken) when fewer come. `count` tells how many were taken.
  std::optional<long long> Number(std::size_t least, std::size_t most, std::size_t* count = nullptr) {
    std::size_t end = FPos;
    while (end < FText.size() && end - FPos < most && Platform::IsAsciiDigit(FText[end])) ++end;
    if (end - FPos < least) return std::nullopt;
    // At most `most` (never above 9) digits: the value always fits.
    const auto value = Platform::ParseDecimal(FText.substr(FPos, end - FPos));
    if (count != nullptr) *count = end - FPos;
    FPos = end;
    return static_cast<long long>(*value);
  }
  // The lower-case letters that come next.
  std::string_view Word() {
    const std::size_t start = FPos;
    while (!AtEnd() && FText[FPos] >= 'a' && FText[FPos] <= 'z') ++FPos;
    return FText.substr(start, FPos - start);
  }

private:
  std::string_view FText;
  std::size_t FPos = 0;
};

// YYYY-MM-DD, then optionally [T ]HH:MM[:SS[.m{1,3}]] and a zone Z, +HH,
// +HHMM or +HH:MM (or -).
std::optional<TMillis> ParseIso(std::string_view text) {
  TScanner scan(text);
  const auto year = scan.Number(4, 4);
  if (!year || !scan.Take('-')) return std::nullopt;
  const auto month = scan.Number(2, 2);
  if (!month || !scan.Take('-')) return std::nullopt;
  const auto day = scan.Number(2, 2);
  if (!day) return std::nullopt;
  long long hour = 0, minute = 0, second = 0, millis = 0;
  bool hasTime = false;
  if (scan.Take('T') || scan.Take(' ')) {
    const auto h = scan.Number(2, 2);
    if (!h || !scan.Take(':')) return std::nullopt;
    const auto m = scan.Number(2, 2);
    if (!m) return std::nullopt;
    hasTime = true;
    hour = *h;
    minute = *m;
    if (scan.Take(':')) {
      const auto sec = scan.Number(2, 2);
      if (!sec) return std::nullopt;
      second = *sec;
      if (scan.Take('.')) {
        std::size_t digits = 0;
        const auto fraction = scan.Number(1, 3, &digits);
        if (!fraction) return std::nullopt;
        millis = *fraction * (digits == 1 ? 100 : digits == 2 ? 10 : 1);
      }
    }
  }
  std::optional<long long> offsetMinutes;
  if (scan.Take('Z')) {
    offsetMinutes = 0;
  } else if (scan.Peek() == '+' || scan.Peek() == '-') {
    const long long sign = scan.Peek() == '-' ? -1 : 1;
    scan.Take(scan.Peek());
    const auto zoneHours = scan.Number(2, 2);
    if (!zoneHours) return std::nullopt;
    long long zoneMinutes = 0;
    const bool colon = scan.Take(':');
    if (colon || !scan.AtEnd()) {
      const auto m = scan.Number(2, 2);
      if (!m) return std::nullopt;
      zoneMinutes = *m;
    }
    if (*zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    offsetMinutes = sign * (*zoneHours * 60 + zoneMinutes);
  }
  if (!scan.AtEnd()) return std::nullopt;
  if (!ValidDate(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day)) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  if (!hasTime && offsetMinutes) return std::nullopt;

  if (!offsetMinutes) {
    struct tm fields {};
    fields.tm_year = static_cast<int>(*year) - 1900;
    fields.tm_mon = static_cast<int>(*month) - 1;
    fields.tm_mday = static_cast<int>(*day);
    fields.tm_hour = static_cast<int>(hour);
    fields.tm_min = static_cast<int>(minute);
    fields.tm_sec = static_cast<int>(second);
    auto local = FromLocal(fields);
    if (!local) return std::nullopt;
    return *local + millis;
  }
  const long long utcSeconds =
      DaysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400LL + hour * 3600LL +
      minute * 60LL + second - *offsetMinutes * 60;
  return utcSeconds * 1000 + millis;
}

// The broken-down local time of an instant; nullopt when there is none.
std::optional<struct tm> LocalFields(TMillis time) {
  time_t seconds = static_cast<time_t>(time / 1000 - (time % 1000 < 0 ? 1 : 0));
  struct tm fields {};
  if (::localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  return fields;
}

// H:MM or HH:MM, with :SS or not: that time of `now`'s local day.
std::optional<TMillis> ParseClock(std::string_view text, TMillis now) {
  TScanner scan(text);
  const auto hour = scan.Number(1, 2);
  if (!hour || !scan.Take(':')) return std::nullopt;
  const auto minute = scan.Number(2, 2);
  if (!minute) return std::nullopt;
  std::optional<long long> second = 0;
  if (scan.Take(':')) second = scan.Number(2, 2);
  if (!second || !scan.AtEnd() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  auto fields = LocalFields(now);
  if (!fields) return std::nullopt;
  fields->tm_hour = static_cast<int>(*hour);
  fields->tm_min = static_cast<int>(*minute);
  fields->tm_sec = static_cast<int>(*second);
  return FromLocal(*fields);
}

// Local midnight of the day `days` away from `now`'s local day.
std::optional<TMillis> Midnight(TMillis now, int days) {
  auto fields = LocalFields(now);
  if (!fields) return std::nullopt;
  fields->tm_hour = fields->tm_min = fields->tm_sec = 0;
  fields->tm_mday += days;
  return FromLocal(*fields);
}

// The seconds in one of a unit's names; 0 for a word that is none. "m" is
// minutes, never months.
long long UnitSeconds(std::string_view unit) {
  static const struct {
    const char* Names[4];
    long long Seconds;
  } units[] = {
      {{"s", "sec", "secs", "second"}, 1},     {{"seconds", "", "", ""}, 1},       {{"m", "min", "mins", "minute"}, 60},
      {{"minutes", "", "", ""}, 60},           {{"h", "hour", "hours", ""}, 3600}, {{"d", "day", "days", ""}, 86400},
      {{"w", "week", "weeks", ""}, 7 * 86400},
  };
  for (const auto& entry : units)
    for (const char* name : entry.Names)
      if (*name != '\0' && unit == name) return entry.Seconds;
  return 0;
}

std::optional<TMillis> ParseRelative(const std::string& text, TMillis now) {
  if (text == "now") return now;
  if (text == "today") return Midnight(now, 0);
  if (text == "yesterday") return Midnight(now, -1);
  if (text == "tomorrow") return Midnight(now, 1);
  // A sign, then one or more counts of up to nine digits, each with its unit.
  TScanner scan(text);
  const bool back = scan.Take('-');
  if (!back && !scan.Take('+')) return std::nullopt;
  long long total = 0;
  do {
    const auto count = scan.Number(1, 9);
    if (!count) return std::nullopt;
    const long long size = UnitSeconds(scan.Word());
    if (size == 0) return std::nullopt;
    total += *count * size;
    if (total > LongestSpan) return std::nullopt;
  } while (!scan.AtEnd());
  return back ? now - total * 1000 : now + total * 1000;
}

// The stored form of a time; nullopt outside the years 0000-9999.
std::optional<std::string> FormatMillis(TMillis time) {
  long long millis = time % 1000;
  long long wholeSeconds = time / 1000;
  if (millis < 0) {
    millis += 1000;
    wholeSeconds -= 1;
  }
  time_t seconds = static_cast<time_t>(wholeSeconds);
  struct tm fields {};
  if (::gmtime_r(&seconds, &fields) == nullptr || fields.tm_year + 1900 < 0 || fields.tm_year + 1900 > 9999)
    return std::nullopt;
  char out[80];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, millis);
  return std::string(out);
}

}  // namespace

std::string Format(TClock::time_point time) {
  return *FormatMillis(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::string Parse(const std::string& text, TClock::time_point now) {
  if (text.size() > MaxTimeLength)
    throw Exception("vexnor-eventlog: a time of " + std::to_string(text.size()) + " characters is too long (at most " +
                    std::to_string(MaxTimeLength) + ")");
  auto time = ParseIso(text);
  const TMillis nowMillis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (!time) time = ParseClock(text, nowMillis);
  if (!time) time = ParseRelative(text, nowMillis);
  std::optional<std::string> stored;
  if (time) stored = FormatMillis(*time);
  if (!stored) Bad(text);
  return *stored;
}

std::int64_t StoredMillis(const std::string& stored) {
  const auto time = stored.size() == 24 && stored.back() == 'Z' ? ParseIso(stored) : std::nullopt;
  if (!time) Bad(stored);
  return *time;
}

std::string ShowLocal(const std::string& stored) {
  // Only the stored form itself: 24 characters ending in Z.
  if (stored.size() != 24 || stored.back() != 'Z') return stored;
  const auto time = ParseIso(stored);
  if (!time) return stored;
  const auto fields = LocalFields(*time);
  if (!fields || fields->tm_year + 1900 < 0 || fields->tm_year + 1900 > 9999) return stored;
  const long offsetMinutes = fields->tm_gmtoff / 60;
  const long shownOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char out[80];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld%c%02ld:%02ld", fields->tm_year + 1900,
                fields->tm_mon + 1, fields->tm_mday, fields->tm_hour, fields->tm_min, fields->tm_sec,
                ((*time % 1000) + 1000) % 1000, offsetMinutes < 0 ? '-' : '+', shownOffset / 60, shownOffset % 60);
  return out;
}

}  // namespace EventTime
