#include "platform/http/IdHTTP.h"

#include "platform/http/CookieStore.h"
#include "platform/http/HttpConnection.h"
#include "platform/http/LicenceFile.h"
#include "platform/http/ResponseReader.h"
#include "platform/http/SocketErrors.h"
#include "platform/http/Url.h"
#include "platform/runtime/AsciiText.h"
#include "platform/runtime/ScopeGuard.h"
#include "platform/runtime/ThreadChecker.h"

namespace {

// Refuses the settings the client does not support, naming the first one.
void CheckSettings(const TIdHTTP& client, const Http::TUrl& target) {
  if (target.Scheme != "http") throw Http::EHttpUnsupported("IOHandler value is not valid");
  if (client.IOHandler) {
    throw Http::EHttpUnsupported("Only plain TCP connections are supported (IOHandler must be none)");
  }
  if (client.ProtocolVersion != TIdHTTPProtocolVersion::pv1_1)
    throw Http::EHttpUnsupported("Only HTTP/1.1 is supported");
  if (client.HandleRedirects) throw Http::EHttpUnsupported("Following redirections is not supported");
  if (client.Request.BasicAuthentication || client.ProxyParams.BasicAuthentication) {
    throw Http::EHttpUnsupported("Basic authentication is not supported");
  }
  if (!client.ProxyParams.ProxyServer.empty()) throw Http::EHttpUnsupported("Proxy servers are not supported");
}

// The room a body keeps beyond the URL's length, for a URL written with its
// password masked ("***" may be longer than the password).
constexpr std::size_t BodyRoomBeyondUrl = 16;

// The request's bytes: the lines the client's header comment lists.
// Each piece is appended to the one string, sized once for all of them.
std::string RequestBytes(const TIdHTTPRequest& settings, const Http::TUrl& target, const std::string& cookies) {
  const std::string host = target.HostHeader();
  // The fixed texts of every line below come to less than this.
  constexpr std::size_t FixedBytes = 96;
  std::string request;
  request.reserve(FixedBytes + target.Target.size() + settings.ContentType.size() + host.size() +
                  settings.Accept.size() + settings.UserAgent.size() + cookies.size());
  auto line = [&request](const char* name, const std::string& value) {
    request.append(name).append(": ").append(value).append("\r\n");
  };
  request.append("GET ").append(target.Target).append(" HTTP/1.1\r\n");
  if (!settings.ContentType.empty()) line("Content-Type", settings.ContentType);
  line("Host", host);
  if (!settings.Accept.empty()) line("Accept", settings.Accept);
  if (!settings.UserAgent.empty()) line("User-Agent", settings.UserAgent);
  if (!cookies.empty()) line("Cookie", cookies);
  request.append("\r\n");
  return request;
}

// Where the cookies of one Get belong: the host in lower case and the path.
struct TCookieScope {
  std::string Host;
  std::string Path;
};

}  // namespace

struct TIdHTTP::TImpl {
  explicit TImpl(const Http::THttpLimits& limits) : Limits(limits), Connection(limits) {}

  // Keeps the open connection only when it goes to `target`'s host and port
  // and the server has not given it up.
  void KeepConnectionTo(const Http::TUrl& target) {
    if (Connection.IsOpen() &&
        (!Platform::EqualsIgnoringCase(ConnectedHost, target.Host) || ConnectedPort != target.Port)) {
      Connection.Close();
    }
    if (Connection.IsOpen() && !Connection.IsAlive()) Connection.Close();
  }

  void OpenIfClosed(const Http::TUrl& target) {
    if (Connection.IsOpen()) return;
    Connection.Open(target.ConnectHost(), target.Port);
    ++Opened;
    ConnectedHost = target.Host;
    ConnectedPort = target.Port;
  }

  // The cookies the store has for `scope`, or none (also with cookies off).
  std::string CookieHeader(bool allowCookies, const TCookieScope& scope) const {
    if (!allowCookies || !Cookies) return std::string();
    return Cookies->CookieHeader(scope.Host, scope.Path);
  }

  // Offers the answer's Set-Cookie and Set-Cookie2 headers to the store.
  void TakeCookies(const Http::THttpResponse& response, const TCookieScope& scope) {
    if (!Cookies) Cookies = std::make_unique<Http::TCookieStore>(Limits);
    for (const auto& [name, value] : response.Headers) {
      if (Platform::EqualsIgnoringCase(name, "Set-Cookie")) {
        Cookies->Offer(value, Http::TCookieHeaderKind::SetCookie, scope.Host, scope.Path);
      } else if (Platform::EqualsIgnoringCase(name, "Set-Cookie2")) {
        Cookies->Offer(value, Http::TCookieHeaderKind::SetCookie2, scope.Host, scope.Path);
      }
    }
  }

  Http::THttpLimits Limits;
  Http::THttpConnection Connection;
  std::string ConnectedHost;  // as written in the URL that opened the connection
  int ConnectedPort = 0;
  std::unique_ptr<Http::TCookieStore> Cookies;
  unsigned Opened = 0;
  Platform::TThreadChecker Owner;  // the thread that made the client; it takes no lock
};

TIdHTTP::TIdHTTP() : TIdHTTP(Http::THttpLimits()) {}

TIdHTTP::TIdHTTP(const Http::THttpLimits& limits) : FImpl(std::make_unique<TImpl>(limits)) {}

TIdHTTP::~TIdHTTP() = default;

Http::TCookieStore* TIdHTTP::CookieManager() const { return FImpl->Cookies.get(); }

unsigned TIdHTTP::ConnectionsOpened() const { return FImpl->Opened; }

void TIdHTTP::Connect(const std::string& url) {
  TImpl& d = *FImpl;
  CHECK_OWNER_THREAD(d.Owner);
  const Http::TUrl target = Http::ParseUrl(url);
  CheckSettings(*this, target);
  d.KeepConnectionTo(target);
  d.OpenIfClosed(target);
}

std::string TIdHTTP::Get(const std::string& url) {
  TImpl& d = *FImpl;
  CHECK_OWNER_THREAD(d.Owner);
  const Http::TUrl target = Http::ParseUrl(url);
  CheckSettings(*this, target);
  d.Connection.SetReadWaitTimeout(ReadTimeout > 0 ? std::chrono::milliseconds(ReadTimeout) : d.Limits.ReadWaitTimeout);
  // A kept connection the server has given up is found only by this look;
  // once the request is on the wire it is never sent again, since the server
  // may have read and run it: a close or reset before the answer fails the Get.
  d.KeepConnectionTo(target);
  d.OpenIfClosed(target);
  // Whatever breaks off the exchange leaves the connection's state in doubt:
  // it is closed unless the exchange completes.
  bool completed = false;
  Platform::TScopeGuard closeUnlessCompleted([&d, &completed] {
    if (!completed) d.Connection.Close();
  });
  const TCookieScope cookieScope{Platform::LowerAscii(target.Host), target.Path()};
  const std::string request = RequestBytes(Request, target, d.CookieHeader(AllowCookies, cookieScope));

  Http::TResponseReader reader(d.Connection, d.Limits);
  Http::THttpResponse response;
  d.Connection.StartResponse();
  d.Connection.Send(request);
  reader.ReadHeader(response);

  const bool success = response.StatusCode >= 200 && response.StatusCode <= 299 && !response.HasLocation();
  try {
    if (AllowCookies) d.TakeCookies(response, cookieScope);
    reader.ReadBody(response, url.size() + BodyRoomBeyondUrl);
  } catch (const Http::EHttpError&) {
    // A failure's status line says more than what went wrong after it.
    if (success) throw;
    throw Http::EHttpProtocolError(response.StatusCode, response.StatusLine);
  }
  completed = true;
  if (!reader.ReusableAfterBody()) d.Connection.Close();
  if (!success) throw Http::EHttpProtocolError(response.StatusCode, response.StatusLine);
  return std::move(response.Body);
}

std::string TIdHTTP::LicenceNotice() {
  return "HTTP client: Boost.Beast and Boost.Asio, under the Boost Software License 1.0"
         "\n\r"
         "Copyright (c) 2016-2019 Vinnie Falco; Copyright (c) 2003-2020 Christopher M. Kohlhoff"
         "\n\r"
         "The licence comes with the program: " +
         Http::LicenceFilePath();
}
