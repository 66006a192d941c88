#pragma once
// The HTTP client of the service module: plain HTTP/1.1 GETs over TCP, one
// connection kept open between GETs to the same host and port, and a cookie
// store in memory. Its settings are plain members holding the values the
// module fixes; the client supports exactly those values (any other one fails
// the next Get with Http::EHttpUnsupported).
//
// A Get sends exactly these lines, CR LF ended, as one piece:
//   GET <target> HTTP/1.1
//   Content-Type: text/html
//   Host: <host>[:<port>]            (":port" as written, unless the port is 80)
//   Accept: text/html, */*
//   User-Agent: Mozilla/3.0 (compatible; Indy Library)
//   Cookie: <name=value; ...>        (only when the store has cookies to send)
//   <empty line>
// and returns the body of a 2xx answer without a "Location". Every other
// outcome throws an Http::EHttpError (or EConvertError for a port that is not a
// number) carrying the message the event log shows; see HttpErrors.h. The
// waits and sizes are bounded by Http::THttpLimits (HttpLimits.h).
//
// Owned by the thread that made it, which runs the visit passes; it takes no
// lock (Get checks the thread in debug builds). The connection and the cookie
// store are released with the client.

#include <memory>
#include <string>

#include "platform/http/HttpErrors.h"
#include "platform/http/HttpLimits.h"
#include "platform/runtime/Classes.h"

namespace Http {
class TCookieStore;
}  // namespace Http

enum class TIdHTTPProtocolVersion { pv1_0, pv1_1 };

struct TIdHTTPRequest {
  std::string ContentType = "text/html";
  std::string Accept = "text/html, */*";
  std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  bool BasicAuthentication = false;
};

struct TIdProxyConnectionInfo {
  std::string ProxyServer;  // empty: no proxy
  int ProxyPort = 0;
  bool BasicAuthentication = false;
};

class TIdHTTP : public TObject {
public:
  TIdHTTP();
  explicit TIdHTTP(const Http::THttpLimits& limits);
  ~TIdHTTP() override;
  TIdHTTP(const TIdHTTP&) = delete;
  TIdHTTP& operator=(const TIdHTTP&) = delete;

  // The body of the answer to a GET of `url`, byte for byte. A body of a
  // declared length comes with room for the URL's length (and a few bytes
  // more) beyond its end, so that a caller that puts the URL in front of it,
  // as the response entry does, need not copy a large body.
  std::string Get(const std::string& url);

  // What a Get does before it sends: takes `url` apart, refuses what Get
  // refuses, and keeps or opens the connection to its host and port. Throws
  // the failures Get would throw up to there, with the same messages; sends
  // nothing, so the site runs nothing.
  void Connect(const std::string& url);

  // The notice for the installation dialogue: the HTTP library, its authors'
  // copyright and where its licence lies on this system (LicenceFile.h),
  // joined by "\n\r".
  static std::string LicenceNotice();

  TIdHTTPProtocolVersion ProtocolVersion = TIdHTTPProtocolVersion::pv1_1;
  int ReadTimeout = 0;  // milliseconds a wait for data may last; 0: the bound of Http::THttpLimits
  bool AllowCookies = true;
  bool HandleRedirects = false;
  TIdHTTPRequest Request;
  TIdProxyConnectionInfo ProxyParams;
  TObject* IOHandler = nullptr;  // none: plain TCP only

  // The cookie store, or nullptr until the first response has arrived.
  Http::TCookieStore* CookieManager() const;
  // How many TCP connections this client has opened so far.
  unsigned ConnectionsOpened() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
