#pragma once
// The failures of the HTTP client. Each carries the one message the visit
// pass hands on to the event log unchanged.

#include <string>

#include "platform/runtime/Exception.h"

namespace Http {

// Base of every failure of a GET other than a port that is not a number
// (that one is EConvertError, as the run-time's StrToInt raises it).
class EHttpError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EHttpError"; }
};

// A network-level failure: "Socket Error # <code>\r\n<text>". `ErrorCode` is the
// system's code (errno on Linux, Winsock's on Windows), or 11001 for a host
// name that cannot be resolved.
class EHttpSocketError : public EHttpError {
public:
  EHttpSocketError(int errorCode, const std::string& text)
      : EHttpError("Socket Error # " + std::to_string(errorCode) + "\r\n" + text), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EHttpSocketError"; }
  int ErrorCode;
};

// The server closed the connection before the response was complete.
class EHttpConnectionClosed : public EHttpError {
public:
  EHttpConnectionClosed() : EHttpError("Connection Closed Gracefully.") {}
  const char* ClassName() const noexcept override { return "EHttpConnectionClosed"; }
};

// A response that is not a success: the message is the status line as sent.
class EHttpProtocolError : public EHttpError {
public:
  EHttpProtocolError(int statusCode, const std::string& statusLine) : EHttpError(statusLine), StatusCode(statusCode) {}
  const char* ClassName() const noexcept override { return "EHttpProtocolError"; }
  int StatusCode;
};

// A URL or a setting the client cannot serve ("IOHandler value is not valid"
// for https, URLs that are not absolute http URLs).
class EHttpUnsupported : public EHttpError {
public:
  using EHttpError::EHttpError;
  const char* ClassName() const noexcept override { return "EHttpUnsupported"; }
};

// A response that breaks one of the bounds of THttpLimits.
class EHttpLimitExceeded : public EHttpError {
public:
  using EHttpError::EHttpError;
  const char* ClassName() const noexcept override { return "EHttpLimitExceeded"; }
};

// Bytes that are not an HTTP/1.x response.
class EHttpMalformedResponse : public EHttpError {
public:
  using EHttpError::EHttpError;
  const char* ClassName() const noexcept override { return "EHttpMalformedResponse"; }
};

}  // namespace Http
