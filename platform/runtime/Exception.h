#pragma once
// The failure types of the system: every failure is an exception carrying one
// message. Callers catch `Exception` (or a descendant) only at the service
// host's entry points, the main loop's message handling and the tools' main.

#include <stdexcept>
#include <string>

#include "platform/runtime/WinTypes.h"

// The base of every failure the system raises; `Message` is its one text.
class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // The class's name, as an unhandled-error report shows it.
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string FMessage;
};

// A text that is not a number ("'%s' is not a valid integer value").
class EConvertError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

// A failed system call, with the system's error code.
class EOSError : public Exception {
public:
  EOSError(std::string message, DWORD errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  DWORD ErrorCode;
};

// A registry read or write that failed (the three texts of TRegistry).
class ERegistryException : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERegistryException"; }
};

// A run the user broke off (Ctrl-C in a dialogue): whoever catches it ends
// the run quietly, without an error box.
class EAbort : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAbort"; }
};
