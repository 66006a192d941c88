#include "IdHTTP.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <thread>

#include "CookieStore.h"
#include "HttpConnection.h"
#include "LicenceFile.h"
#include "ResponseReader.h"
#include "SocketErrors.h"
#include "Url.h"

namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether a failure on a kept connection, before any byte of the answer came,
// shows only that the server had closed it in the meantime.
bool ClosedMeanwhile(const EHttpError& failure) {
  if (dynamic_cast<const EHttpConnectionClosed*>(&failure)) return true;
  auto* socket = dynamic_cast<const EHttpSocketError*>(&failure);
  return socket && SocketErrors::PeerHadClosed(socket->ErrorCode);
}

}  // namespace

struct TIdHTTP::TImpl {
  explicit TImpl(const THttpLimits& limits) : Limits(limits), Connection(limits) {}

  THttpLimits Limits;
  THttpConnection Connection;
  std::string ConnectedHost;  // as written in the URL that opened the connection
  int ConnectedPort = 0;
  std::unique_ptr<TCookieStore> Cookies;
  unsigned Opened = 0;
  std::thread::id Owner;  // the thread of the first Get; the client takes no lock
};

TIdHTTP::TIdHTTP() : TIdHTTP(THttpLimits()) {}

TIdHTTP::TIdHTTP(const THttpLimits& limits) : FImpl(std::make_unique<TImpl>(limits)) {}

TIdHTTP::~TIdHTTP() = default;

TCookieStore* TIdHTTP::CookieManager() const { return FImpl->Cookies.get(); }

unsigned TIdHTTP::ConnectionsOpened() const { return FImpl->Opened; }

std::string TIdHTTP::Get(const std::string& url) {
  TImpl& d = *FImpl;
  if (d.Owner == std::thread::id()) d.Owner = std::this_thread::get_id();
  assert(d.Owner == std::this_thread::get_id() && "TIdHTTP used from a second thread");
  TUrl target = ParseUrl(url);
  if (target.Scheme != "http") throw EHttpUnsupported("IOHandler value is not valid");
  if (IOHandler) throw EHttpUnsupported("Only plain TCP connections are supported (IOHandler must be none)");
  if (ProtocolVersion != TIdHTTPProtocolVersion::pv1_1) throw EHttpUnsupported("Only HTTP/1.1 is supported");
  if (HandleRedirects) throw EHttpUnsupported("Following redirections is not supported");
  if (Request.BasicAuthentication || ProxyParams.BasicAuthentication) {
    throw EHttpUnsupported("Basic authentication is not supported");
  }
  if (!ProxyParams.ProxyServer.empty()) throw EHttpUnsupported("Proxy servers are not supported");
  d.Connection.SetReadWaitTimeout(ReadTimeout > 0 ? std::chrono::milliseconds(ReadTimeout)
                                                  : d.Limits.ReadWaitTimeout);

  // A connection to another host or port, or one the server has given up, goes.
  if (d.Connection.IsOpen() && (!EqualIgnoringCase(d.ConnectedHost, target.Host) || d.ConnectedPort != target.Port)) {
    d.Connection.Close();
  }
  bool reused = d.Connection.IsOpen() && d.Connection.IsAlive();
  if (!reused) d.Connection.Close();

  std::string cookieHost = Lower(target.Host);
  std::string cookiePath = target.Path();
  THttpResponse response;
  while (true) {
    if (!d.Connection.IsOpen()) {
      d.Connection.Open(target.ConnectHost(), target.Port);
      ++d.Opened;
      d.ConnectedHost = target.Host;
      d.ConnectedPort = target.Port;
    }

    std::string request = "GET " + target.Target + " HTTP/1.1\r\n";
    if (!Request.ContentType.empty()) request += "Content-Type: " + Request.ContentType + "\r\n";
    request += "Host: " + target.HostHeader() + "\r\n";
    if (!Request.Accept.empty()) request += "Accept: " + Request.Accept + "\r\n";
    if (!Request.UserAgent.empty()) request += "User-Agent: " + Request.UserAgent + "\r\n";
    if (AllowCookies && d.Cookies) {
      std::string cookies = d.Cookies->CookieHeader(cookieHost, cookiePath);
      if (!cookies.empty()) request += "Cookie: " + cookies + "\r\n";
    }
    request += "\r\n";

    TResponseReader reader(d.Connection, d.Limits);
    try {
      d.Connection.StartResponse();
      d.Connection.Send(request);
      reader.ReadHeader(response);
    } catch (const EHttpError& failure) {
      d.Connection.Close();
      // The server may close a kept connection just after our look at it;
      // then nothing reached it, and a fresh connection serves the request.
      if (reused && !reader.ReceivedAny() && ClosedMeanwhile(failure)) {
        reused = false;
        continue;
      }
      throw;
    } catch (...) {
      d.Connection.Close();  // whatever broke off the exchange, its state is in doubt
      throw;
    }

    bool success = response.StatusCode >= 200 && response.StatusCode <= 299 && !response.HasLocation();
    try {
      if (AllowCookies) {
        if (!d.Cookies) d.Cookies = std::make_unique<TCookieStore>(d.Limits);
        for (const auto& [name, value] : response.Headers) {
          if (EqualIgnoringCase(name, "Set-Cookie")) {
            d.Cookies->Offer(value, TCookieHeaderKind::SetCookie, cookieHost, cookiePath);
          } else if (EqualIgnoringCase(name, "Set-Cookie2")) {
            d.Cookies->Offer(value, TCookieHeaderKind::SetCookie2, cookieHost, cookiePath);
          }
        }
      }
      reader.ReadBody(response);
    } catch (const EHttpError&) {
      d.Connection.Close();
      // A failure's status line says more than what went wrong after it.
      if (success) throw;
      throw EHttpProtocolError(response.StatusCode, response.StatusLine);
    } catch (...) {
      d.Connection.Close();
      throw;
    }
    if (!reader.ReusableAfterBody()) d.Connection.Close();
    if (!success) throw EHttpProtocolError(response.StatusCode, response.StatusLine);
    return std::move(response.Body);
  }
}

std::string TIdHTTP::LicenceNotice() {
  return "HTTP client: Boost.Beast and Boost.Asio, under the Boost Software License 1.0"
         "\n\r"
         "Copyright (c) 2016-2019 Vinnie Falco; Copyright (c) 2003-2020 Christopher M. Kohlhoff"
         "\n\r"
         "The licence comes with the program: " +
         LicenceFilePath();
}
