#include "demo/DemoSite.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <ctime>
#include <optional>

namespace Demo {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// A connection that sends nothing for this long is closed. Longer than the
// one-minute interval the demo runs with, so the service's connection stays
// open from one pass to the next.
constexpr std::chrono::seconds IdleLimit{120};
// At most this many connections are served at once; more are closed at once.
constexpr std::size_t MaxSessions = 64;
constexpr std::size_t HeaderLimit = 8 * 1024;
constexpr std::uint64_t BodyLimit = 64 * 1024;

// Keeps a log line on one line and free of terminal controls.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

// One client connection: reads requests one after the other and answers each
// before reading the next.
class TDemoSite::TSession : public std::enable_shared_from_this<TSession> {
public:
  TSession(TDemoSite& site, tcp::socket socket) : FSite(site), FStream(std::move(socket)) {
    beast::error_code ec;
    const auto peer = FStream.socket().remote_endpoint(ec);
    FPeer = ec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void Start() { ReadRequest(); }

  // Closes the connection; pending operations end with operation_aborted.
  void Close() {
    beast::error_code ec;
    FStream.socket().shutdown(tcp::socket::shutdown_both, ec);
    FStream.socket().close(ec);
  }

private:
  void ReadRequest() {
    FParser.emplace();
    FParser->header_limit(HeaderLimit);
    FParser->body_limit(BodyLimit);
    FStream.expires_after(IdleLimit);
    http::async_read(FStream, FBuffer, *FParser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      End();
      return;
    }
    if (ec) {
      FSite.FLog << FPeer << " bad request: " << Printable(ec.message()) << " -> 400" << std::endl;
      Respond(MakeResponse(http::status::bad_request, "bad request\n", 11, false), false);
      return;
    }
    const auto& request = FParser->get();
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const bool keepAlive = request.keep_alive();
    const unsigned version = request.version();

    std::string line =
        "\"" + Printable(std::string_view(request.method_string().data(), request.method_string().size())) + " " +
        Printable(target) + " HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + "\"";
    http::response<http::string_body> response;
    if (path != CronPath) {
      response = MakeResponse(http::status::not_found, "not found\n", version, keepAlive);
    } else if (request.method() != http::verb::get) {
      response = MakeResponse(http::status::method_not_allowed, "only GET is served here\n", version, keepAlive);
      response.set(http::field::allow, "GET");
    } else {
      const std::uint64_t visit = ++FSite.FVisits;
      response = MakeResponse(http::status::ok, CronBody(visit, FSite.FClock()), version, keepAlive);
      line += " visit " + std::to_string(visit);
    }
    FSite.FLog << FPeer << " " << line << " -> " << response.result_int() << std::endl;
    Respond(std::move(response), keepAlive);
  }

  static http::response<http::string_body> MakeResponse(http::status status, std::string body, unsigned version,
                                                        bool keepAlive) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::server, "vexnor-demo-site");
    response.set(http::field::content_type, "text/plain; charset=us-ascii");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    return response;
  }

  void Respond(http::response<http::string_body> response, bool keepAlive) {
    FResponse = std::move(response);
    FStream.expires_after(IdleLimit);
    http::async_write(FStream, FResponse, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
      if (!ec && keepAlive) {
        self->ReadRequest();
      } else {
        self->End();
      }
    });
  }

  void End() {
    Close();
    FSite.Forget(this);
  }

  TDemoSite& FSite;
  beast::tcp_stream FStream;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
  http::response<http::string_body> FResponse;
  std::string FPeer;
};

TDemoSite::TDemoSite(asio::io_context& io, std::uint16_t port, std::ostream& requestLog, TClock clock)
    : FAcceptor(io), FLog(requestLog), FClock(std::move(clock)) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  FAcceptor.open(endpoint.protocol());
  FAcceptor.set_option(asio::socket_base::reuse_address(true));
  FAcceptor.bind(endpoint);
  FAcceptor.listen();
  FPort = FAcceptor.local_endpoint().port();
}

TDemoSite::~TDemoSite() { Stop(); }

void TDemoSite::Start() { Accept(); }

void TDemoSite::Stop() {
  FStopped = true;
  beast::error_code ec;
  FAcceptor.close(ec);
  // Closing a session makes its pending operation end, which forgets it; take
  // the set first so that forgetting does not change it under the loop.
  auto sessions = std::move(FSessions);
  FSessions.clear();
  for (const auto& session : sessions) session->Close();
}

void TDemoSite::Accept() {
  FAcceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec || FStopped) return;  // the acceptor was closed
    if (FSessions.size() >= MaxSessions) {
      FLog << "too many connections: one refused" << std::endl;
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      auto session = std::make_shared<TSession>(*this, std::move(socket));
      FSessions.insert(session);
      session->Start();
    }
    Accept();
  });
}

void TDemoSite::Forget(TSession* session) {
  for (auto it = FSessions.begin(); it != FSessions.end(); ++it) {
    if (it->get() == session) {
      FSessions.erase(it);
      return;
    }
  }
}

std::string TDemoSite::CronBody(std::uint64_t visit, std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "cron ran: visit " + std::to_string(visit) + " at " + stamp;
}

}  // namespace Demo
