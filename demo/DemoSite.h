#pragma once
// A stand-in web site for the demo: an HTTP/1.1 server on the loopback
// interface whose one page, /vexnor/admin/cron.php, answers 200 with a short
// text naming how often it has been visited; every other path is 404.
//
// Runs on the io_context it is given (one thread: every handler runs on the
// thread that runs the context). It owns its acceptor and its connections;
// Stop() closes them all, after which the context runs out of work. Requests
// are Content-Length framed and keep-alive is honoured, so a client may send
// any number of requests over one connection. The address is fixed at
// 127.0.0.1: the site is never reachable from another machine.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>

namespace Demo {

class TDemoSite {
public:
  using TClock = std::function<std::chrono::system_clock::time_point()>;

  // The path of the maintenance page.
  static constexpr const char* CronPath = "/vexnor/admin/cron.php";

  // Binds 127.0.0.1:port (0 = a free port chosen by the system); throws
  // boost::system::system_error when the port cannot be bound. Each request
  // is logged as one line to `requestLog`.
  TDemoSite(boost::asio::io_context& io, std::uint16_t port, std::ostream& requestLog,
            TClock clock = std::chrono::system_clock::now);
  ~TDemoSite();
  TDemoSite(const TDemoSite&) = delete;
  TDemoSite& operator=(const TDemoSite&) = delete;

  // The port actually bound.
  std::uint16_t Port() const { return FPort; }

  // Starts accepting connections.
  void Start();

  // Stops accepting and closes every open connection.
  void Stop();

  // How many times the maintenance page has been answered.
  std::uint64_t VisitCount() const { return FVisits; }

  // The body of the answer for visit number `visit` at `when`:
  // "cron ran: visit N at YYYY-MM-DDTHH:MM:SSZ".
  static std::string CronBody(std::uint64_t visit, std::chrono::system_clock::time_point when);

private:
  class TSession;
  friend class TSession;

  void Accept();
  void Forget(TSession* session);

  boost::asio::ip::tcp::acceptor FAcceptor;
  std::uint16_t FPort = 0;
  std::ostream& FLog;
  TClock FClock;
  std::uint64_t FVisits = 0;
  bool FStopped = false;
  std::set<std::shared_ptr<TSession>> FSessions;
};

}  // namespace Demo
