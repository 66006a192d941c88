#include "tools/vexnor-eventlog/EventTime.h"

#include <time.h>

#include <cstdio>
#include <optional>
#include <regex>

#include "platform/runtime/Exception.h"

namespace EventTime {

namespace {

using TClock = std::chrono::system_clock;
using TMillis = long long;  // since 1970-01-01T00:00:00Z; wide enough for any year 0000-9999

// Relative spans above this many seconds (about 300 years) are refused.
constexpr long long LongestSpan = 300LL * 366 * 86400;

[[noreturn]] void Bad(const std::string& text) {
  throw Exception("vexnor-eventlog: time '" + text +
                  "' is neither ISO 8601 (2026-12-18, 2026-12-18T08:00:00, with Z or +01:00)"
                  " nor relative (-1h, -30min, yesterday)");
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

std::optional<TMillis> ParseIso(const std::string& text) {
  static const std::regex iso(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?)?)"
      R"((Z|[+-]\d{2}(?::?\d{2})?)?$)");
  std::smatch m;
  if (!std::regex_match(text, m, iso)) return std::nullopt;
  auto number = [&](int group) { return m[group].matched ? std::stoi(m[group].str()) : 0; };
  const int year = number(1), month = number(2), day = number(3);
  const int hour = number(4), minute = number(5), second = number(6);
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::string fraction = m[7].str();
  fraction.resize(3, '0');
  const TMillis millis = m[7].matched ? std::stoi(fraction) : 0;
  const bool hasTime = m[4].matched;
  const std::string zone = m[8].str();
  if (!hasTime && !zone.empty()) return std::nullopt;

  if (zone.empty()) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    auto local = FromLocal(fields);
    if (!local) return std::nullopt;
    return *local + millis;
  }
  long long offsetMinutes = 0;
  if (zone != "Z") {
    const std::string digits = std::regex_replace(zone.substr(1), std::regex(":"), "");
    const int zoneHours = std::stoi(digits.substr(0, 2));
    const int zoneMinutes = digits.size() > 2 ? std::stoi(digits.substr(2)) : 0;
    if (zoneHours > 23 || zoneMinutes > 59) return std::nullopt;
    offsetMinutes = (zone[0] == '-' ? -1 : 1) * (zoneHours * 60LL + zoneMinutes);
  }
  const long long utcSeconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL + hour * 3600LL +
      minute * 60LL + second - offsetMinutes * 60;
  return utcSeconds * 1000 + millis;
}

// Local midnight of the day `days` away from `now`'s local day.
std::optional<TMillis> Midnight(TMillis now, int days) {
  time_t seconds = static_cast<time_t>(now / 1000 - (now % 1000 < 0 ? 1 : 0));
  struct tm fields {};
  if (::localtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
  fields.tm_mday += days;
  return FromLocal(fields);
}

std::optional<TMillis> ParseRelative(const std::string& text, TMillis now) {
  if (text == "now") return now;
  if (text == "today") return Midnight(now, 0);
  if (text == "yesterday") return Midnight(now, -1);
  if (text == "tomorrow") return Midnight(now, 1);
  static const std::regex span(R"(^[+-](\d{1,9}(s|secs?|seconds?|m|mins?|minutes?|h|hours?|d|days?|w|weeks?))+$)");
  if (!std::regex_match(text, span)) return std::nullopt;
  static const std::regex part(R"((\d{1,9})([a-z]+))");
  long long total = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), part), end; it != end; ++it) {
    const long long count = std::stoll((*it)[1].str());
    const char unit = (*it)[2].str()[0];
    long long size = 1;
    if (unit == 'm') size = 60;  // m, min, minute: minutes (never months)
    if (unit == 'h') size = 3600;
    if (unit == 'd') size = 86400;
    if (unit == 'w') size = 7 * 86400;
    total += count * size;
    if (total > LongestSpan) return std::nullopt;
  }
  return text[0] == '-' ? now - total * 1000 : now + total * 1000;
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
  auto time = ParseIso(text);
  if (!time) time = ParseRelative(text, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  std::optional<std::string> stored;
  if (time) stored = FormatMillis(*time);
  if (!stored) Bad(text);
  return *stored;
}

}  // namespace EventTime
