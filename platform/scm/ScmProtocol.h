#pragma once
// The wire protocol between the manager `vexnor-scm`, the control-side calls
// and the service processes it starts. Every message is one frame: a 32-bit
// little-endian payload length followed by the payload, at most
// Scm::MaxMessageSize bytes. A payload starts with its type (a DWORD) and goes
// on with DWORDs and length-prefixed strings in the order its type fixes.
// Decoding checks every length against what is left, so a peer that sends
// garbage is detected, never trusted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/scm/WinSvc.h"

namespace Scm {

inline constexpr std::size_t MaxMessageSize = 64 * 1024;
// The newest status reports the manager keeps per service: a history reply,
// 36 bytes a report with its time, must fit one frame.
inline constexpr std::size_t MaxHistory = 1800;
// The environment variable that names the inherited connection of a service
// process.
inline constexpr const char* ConnectionVariable = "VEXNOR_SCM_FD";
// The longest a status wait is held by the manager, whatever its client asks.
inline constexpr std::chrono::milliseconds MaxStatusWait{60000};

enum class TMessageType : DWORD {
  // Control client -> manager.
  StartRequest = 1,    // name, argument count, arguments
  ControlRequest = 2,  // name, code
  QueryRequest = 3,    // name
  HistoryRequest = 4,  // name
  // name, report count, state (0: any), milliseconds: answered with the
  // status and history once the service has at least that many reports kept
  // and its status is of that state, or at the deadline (then with
  // ERROR_SERVICE_REQUEST_TIMEOUT), whichever comes first.
  WaitRequest = 5,
  // Manager -> control client: error, status, process id, report count,
  // reports, then the time of each report (64-bit milliseconds since 1970, UTC).
  Reply = 16,
  // Service process -> manager.
  Hello = 32,        // count, service names of the start table
  Started = 33,      // name, error (0 when the service main was launched)
  Status = 34,       // name, status record
  ControlDone = 35,  // sequence number, error
  // Manager -> service process.
  StartService = 48,  // name, argument count, arguments
  Control = 49,       // sequence number, code
};

// What a wait request waits for: at least `Reports` reports kept for the
// service, and its status of `State` (0: any state).
struct TStatusCondition {
  DWORD Reports = 0;
  DWORD State = 0;
};

// Builds one payload.
class TMessageWriter {
public:
  explicit TMessageWriter(TMessageType type) { Add(static_cast<DWORD>(type)); }
  TMessageWriter& Add(DWORD value);
  TMessageWriter& Add(const std::string& text);
  TMessageWriter& Add(const SERVICE_STATUS& status);
  TMessageWriter& AddInt64(std::int64_t value);
  // The payload framed for the wire (length prefix first).
  std::string Frame() const;
  std::size_t Size() const { return FPayload.size(); }

private:
  std::string FPayload;
};

// Reads one payload; every getter returns false once the payload is exhausted
// or malformed, and stays false.
class TMessageReader {
public:
  explicit TMessageReader(std::string payload) : FPayload(std::move(payload)) {}
  bool Type(TMessageType& type);
  bool Get(DWORD& value);
  bool Get(std::string& text);
  bool Get(SERVICE_STATUS& status);
  bool Get(std::int64_t& value);
  // A list of strings: a count, then the strings; false when the count
  // exceeds what the payload could hold.
  bool Get(std::vector<std::string>& texts);
  bool AtEnd() const { return FGood && FOffset == FPayload.size(); }
  bool Good() const { return FGood; }

private:
  std::string FPayload;
  std::size_t FOffset = 0;
  bool FGood = true;
};

// Cuts frames out of a byte stream received piecewise.
class TFrameBuffer {
public:
  enum class TResult { Incomplete, Frame, Bad };
  void Append(const char* data, std::size_t size);
  // Takes the next complete frame's payload; Bad when the length prefix is
  // beyond the size cap (the stream cannot be resynchronised then).
  TResult Next(std::string& payload);
  std::size_t Buffered() const { return FData.size() - FTaken; }
  void Clear() {
    FData.clear();
    FTaken = 0;
  }

private:
  std::string FData;
  std::size_t FTaken = 0;  // bytes at the front already taken as frames
};

// Blocking helpers for the library side (the manager uses non-blocking
// sockets and TFrameBuffer instead).
using TClock = std::chrono::steady_clock;

// Writes the whole frame; false when the peer is gone. Never raises SIGPIPE.
bool WriteFrame(int fd, const std::string& frame);

enum class TReadResult { Ok, Closed, Timeout, Bad };
// Reads one frame, waiting at most until `deadline` (no deadline: wait as
// long as it takes).
TReadResult ReadFrame(int fd, std::string& payload, std::optional<TClock::time_point> deadline);

// scm.sock in the platform root.
std::filesystem::path SocketPath();

}  // namespace Scm
