// The one source that includes Boost.Beast: its HTTP parser frames the
// response; the bounds and the bookkeeping around it are ours.
#include "platform/http/ResponseReader.h"

#include <utility>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/HttpErrors.h"
#include "platform/runtime/AsciiText.h"

namespace Http {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t ReadChunkBytes = 16 * 1024;
// The shortest a chunked body can end: a last chunk and an empty trailer.
constexpr std::size_t ShortestChunkedRest = 5;

std::string Trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Whether a comma-separated header value holds the token "close".
bool SaysClose(const std::string& value) {
  std::size_t begin = 0;
  while (true) {
    std::size_t comma = value.find(',', begin);
    std::string token = Trim(value.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (Platform::EqualsIgnoringCase(token, "close")) return true;
    if (comma == std::string::npos) return false;
    begin = comma + 1;
  }
}

// Whether the status line (the first `firstEol` bytes) lacks a reason phrase:
// it holds the one blank after the version and none after the code.
bool LacksReason(std::string_view block, std::size_t firstEol) {
  return std::count(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(firstEol), ' ') == 1;
}

// Whether a line of the block ends with a bare LF.
bool HasBareLineFeed(std::string_view block) {
  for (std::size_t i = block.find('\n'); i != std::string_view::npos; i = block.find('\n', i + 1)) {
    if (i == 0 || block[i - 1] != '\r') return true;
  }
  return false;
}

// The header block as the parser takes it: every line ended by CR LF (servers
// that end lines with a bare LF are read too), and a status line without a
// reason phrase given the blank the grammar wants before it. The status line
// the client reports stays as received. Only called for a block that needs
// either; any other block goes to the parser as it is.
std::string NormalisedHeader(std::string_view block, std::size_t firstEol) {
  const bool lacksReason = LacksReason(block, firstEol);
  std::string header;
  header.reserve(block.size() + 16);
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\n' && (i == 0 || block[i - 1] != '\r')) {
      if (i == firstEol && lacksReason) header += ' ';
      header += "\r\n";
      continue;
    }
    if (block[i] == '\r' && i + 1 == firstEol && lacksReason) header += ' ';
    header += block[i];
  }
  return header;
}

std::string ToString(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

}  // namespace

std::size_t TStringByteSource::ReadSome(char* data, std::size_t size) {
  std::size_t n = std::min({size, FChunk, FBytes.size() - FPos});
  std::copy_n(FBytes.data() + FPos, n, data);
  FPos += n;
  return n;
}

std::vector<std::string> THttpResponse::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : Headers) {
    if (Platform::EqualsIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

bool THttpResponse::HasLocation() const {
  for (const std::string& value : Values("Location")) {
    if (!Trim(value).empty()) return true;
  }
  return false;
}

struct TResponseReader::TImpl {
  TImpl(TByteSource& source, const THttpLimits& limits) : Source(source), Limits(limits) {}

  TByteSource& Source;
  THttpLimits Limits;
  std::string Buffer;  // received and not yet handed to the parser
  std::optional<http::response_parser<http::string_body>> Parser;
  // A "Connection" or "Proxy-Connection" header holds "close".
  bool CloseAsked = false;
  bool BodyDone = false;

  // Header scan state, so that a server trickling bytes costs linear time.
  std::size_t ScanPos = 0;
  std::size_t LineStart = 0;
  std::size_t Lines = 0;

  // Where a read lands before it joins Buffer: left uninitialised, since
  // clearing it for every read cost more than the copy of what came.
  std::unique_ptr<char[]> Chunk;

  // Appends the next bytes from the source to Buffer; 0 at the peer's close.
  // A failing read leaves Buffer as it was.
  std::size_t Fill() {
    if (!Chunk) Chunk = std::make_unique_for_overwrite<char[]>(ReadChunkBytes);
    const std::size_t n = Source.ReadSome(Chunk.get(), ReadChunkBytes);
    Buffer.append(Chunk.get(), n);
    return n;
  }
};

TResponseReader::TResponseReader(TByteSource& source, const THttpLimits& limits)
    : FImpl(std::make_unique<TImpl>(source, limits)) {}

TResponseReader::~TResponseReader() = default;

void TResponseReader::ReadHeader(THttpResponse& response) {
  TImpl& d = *FImpl;
  const THttpLimits& limits = d.Limits;

  // Appends the next bytes from the source; false at the peer's close.
  auto fill = [&]() {
    const std::size_t n = d.Fill();
    if (n == 0) FPeerClosed = true;
    return n != 0;
  };

  // Finds the end of the header block (after its empty line) in the buffer,
  // checking each line and the whole against the bounds; npos while incomplete.
  auto scan = [&]() -> std::size_t {
    // No byte past the block's bound (its last line end included) is looked at.
    const std::size_t bound = limits.MaxHeaderBytes + 2;
    for (; d.ScanPos < d.Buffer.size(); ++d.ScanPos) {
      const std::size_t stop = std::min(d.Buffer.size(), bound);
      const void* eol = d.ScanPos < stop ? std::memchr(d.Buffer.data() + d.ScanPos, '\n', stop - d.ScanPos) : nullptr;
      if (eol == nullptr) {
        d.ScanPos = stop;
        if (stop < d.Buffer.size()) {
          throw EHttpLimitExceeded("Response header exceeds " + std::to_string(limits.MaxHeaderBytes) + " bytes");
        }
        break;
      }
      d.ScanPos = static_cast<std::size_t>(static_cast<const char*>(eol) - d.Buffer.data());
      std::size_t length = d.ScanPos - d.LineStart;
      if (length > 0 && d.Buffer[d.ScanPos - 1] == '\r') --length;
      d.LineStart = d.ScanPos + 1;
      if (length == 0 && d.Lines > 0) return ++d.ScanPos;
      if (length > limits.MaxLineBytes) {
        throw EHttpLimitExceeded("Response header line exceeds " + std::to_string(limits.MaxLineBytes) + " bytes");
      }
      if (++d.Lines > limits.MaxHeaderCount + 1) {
        throw EHttpLimitExceeded("Response has more than " + std::to_string(limits.MaxHeaderCount) + " header lines");
      }
    }
    if (d.Buffer.size() - d.LineStart > limits.MaxLineBytes + 1) {
      throw EHttpLimitExceeded("Response header line exceeds " + std::to_string(limits.MaxLineBytes) + " bytes");
    }
    return std::string::npos;
  };

  for (std::size_t interim = 0;; ++interim) {
    if (interim > limits.MaxHeaderCount) {
      throw EHttpLimitExceeded("Response has more than " + std::to_string(limits.MaxHeaderCount) +
                               " interim responses");
    }
    d.ScanPos = d.LineStart = d.Lines = 0;
    std::size_t end;
    while ((end = scan()) == std::string::npos) {
      if (!fill()) throw EHttpConnectionClosed();
    }
    std::size_t firstEol = d.Buffer.find('\n');
    std::string statusLine = d.Buffer.substr(0, firstEol);
    if (!statusLine.empty() && statusLine.back() == '\r') statusLine.pop_back();

    d.Parser.emplace();
    d.Parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.MaxHeaderBytes + 4, UINT32_MAX)));
    // The body's bound is checked in ReadBody, so that a failure's header
    // still reads when it declares a large body.
    d.Parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    const std::string_view block(d.Buffer.data(), end);
    std::string normalised;
    std::string_view header = block;
    if (LacksReason(block, firstEol) || HasBareLineFeed(block)) {
      normalised = NormalisedHeader(block, firstEol);
      header = normalised;
    }
    boost::beast::error_code ec;
    std::size_t used = d.Parser->put(boost::asio::const_buffer(header.data(), header.size()), ec);
    if (ec || !d.Parser->is_header_done() || used != header.size()) {
      throw EHttpMalformedResponse("Malformed response from the server: " + (ec ? ec.message() : "incomplete header"));
    }
    d.Buffer.erase(0, end);
    const auto& message = d.Parser->get();
    int status = static_cast<int>(message.result_int());
    // Only 100 Continue is an interim answer that the final one follows. Any
    // other 1xx is the answer: after 101 the connection speaks another
    // protocol, and other 1xx codes are nothing this client asked for.
    if (status == 100) continue;

    response.StatusCode = status;
    response.StatusLine = statusLine;
    response.Headers.clear();
    response.Headers.reserve(d.Lines);  // one line more than it has fields
    response.Body.clear();
    d.CloseAsked = false;
    for (const auto& field : message) {
      const auto& [name, value] = response.Headers.emplace_back(ToString(field.name_string()), ToString(field.value()));
      if ((Platform::EqualsIgnoringCase(name, "Connection") ||
           Platform::EqualsIgnoringCase(name, "Proxy-Connection")) &&
          SaysClose(value)) {
        d.CloseAsked = true;
      }
    }
    d.BodyDone = d.Parser->is_done();
    return;
  }
}

void TResponseReader::ReadBody(THttpResponse& response, std::size_t room) {
  TImpl& d = *FImpl;
  if (!d.Parser || !d.Parser->is_header_done()) throw EHttpError("No response header has been read");
  const std::uint64_t maxBody = d.Limits.MaxBodyBytes;
  auto tooLarge = [&]() { return EHttpLimitExceeded("Response body exceeds " + std::to_string(maxBody) + " bytes"); };

  if (!d.Parser->is_done()) {
    if (auto length = d.Parser->content_length()) {
      if (*length > maxBody) throw tooLarge();
      // The parser reserves the length alone; a larger buffer first leaves it
      // nothing to reserve.
      d.Parser->get().body().reserve(static_cast<std::size_t>(*length) + room);
    }
    d.Parser->body_limit(maxBody);
    d.Parser->eager(true);
    // The parser is fed as Beast's own read loop feeds it: every byte it has
    // not consumed, and more from the source only once it has asked for more.
    // Its chunked-body code also takes for granted that, once it has asked,
    // it is next given at least the five bytes of the shortest rest of a
    // chunked body ("0\r\n\r\n"): a last chunk "0\r\n" followed by a single
    // "\r" breaks that, whoever reads. From wherever the parser stands in an
    // incomplete chunked body at least five bytes are left to come, counting
    // those it holds back, so waiting for them never waits past the message.
    const std::size_t minimumFeed = d.Parser->chunked() ? ShortestChunkedRest : 1;
    while (!d.Parser->is_done()) {
      if (!d.Buffer.empty()) {
        boost::beast::error_code ec;
        const std::size_t used = d.Parser->put(boost::asio::const_buffer(d.Buffer.data(), d.Buffer.size()), ec);
        d.Buffer.erase(0, used);
        if (ec == http::error::body_limit) throw tooLarge();
        if (ec && ec != http::error::need_more)
          throw EHttpMalformedResponse("Malformed response body: " + ec.message());
        if (!ec && used > 0) continue;  // it may take more of what is left
      }
      // What is left is an incomplete chunk header or trailer (or nothing),
      // and it must not grow without bound.
      if (d.Buffer.size() > d.Limits.MaxHeaderBytes) {
        throw EHttpLimitExceeded("Response chunk header exceeds " + std::to_string(d.Limits.MaxHeaderBytes) + " bytes");
      }
      const std::size_t wanted = std::max(d.Buffer.size() + 1, minimumFeed);
      while (d.Buffer.size() < wanted) {
        if (d.Fill() == 0) {
          FPeerClosed = true;
          boost::beast::error_code ec;
          d.Parser->put_eof(ec);
          if (ec == http::error::partial_message) throw EHttpConnectionClosed();
          if (ec == http::error::body_limit) throw tooLarge();
          if (ec) throw EHttpMalformedResponse("Malformed response body: " + ec.message());
          break;
        }
      }
    }
  }
  d.BodyDone = true;
  response.Body = std::move(d.Parser->get().body());
}

bool TResponseReader::ReusableAfterBody() const {
  const TImpl& d = *FImpl;
  // Only a "close" ends a connection the message leaves in a known state,
  // whatever HTTP version the server speaks: an HTTP/1.0 answer framed by its
  // length keeps it too.
  return d.Parser && d.BodyDone && d.Parser->is_done() && !FPeerClosed && !d.Parser->need_eof() &&
         d.Parser->get().result_int() / 100 != 1 && !d.CloseAsked && d.Buffer.empty();
}

}  // namespace Http
