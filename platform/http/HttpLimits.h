#pragma once
// The bounds the HTTP client keeps so that no server can hold a visit pass
// for good or exhaust the service's memory. The defaults are the values the
// service runs with; tests inject smaller ones.
//
//   ConnectTimeout      30 s       resolving the name and opening the TCP connection
//   ReadWaitTimeout     60 s       each wait for data (and each wait to send)
//   ResponseTimeout     5 min      the whole response, from sending to the last body byte
//   MaxBodyBytes        64 MiB     the body, after the transfer framing is removed
//   MaxLineBytes        8 KiB      the status line and each header line, line end excluded
//   MaxHeaderCount      100        header lines of one response
//   MaxHeaderBytes      64 KiB     the status line and all header lines together
//   MaxCookieBytes      4096       name and value of one cookie
//   MaxCookiesPerDomain 50         the oldest cookie of a domain goes first
//   MaxCookies          1000       the oldest cookie of all goes first
//
// A wait that runs out fails the GET like a network error:
// "Socket Error # 110\r\nConnection timed out.". A response that breaks a size
// bound fails the GET with a message naming the bound; the connection is closed.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Http {

struct THttpLimits {
  std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds ReadWaitTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds ResponseTimeout{std::chrono::minutes(5)};
  std::uint64_t MaxBodyBytes = 64ull * 1024 * 1024;
  std::size_t MaxLineBytes = 8 * 1024;
  std::size_t MaxHeaderCount = 100;
  std::size_t MaxHeaderBytes = 64 * 1024;
  std::size_t MaxCookieBytes = 4096;
  std::size_t MaxCookiesPerDomain = 50;
  std::size_t MaxCookies = 1000;
};

}  // namespace Http
