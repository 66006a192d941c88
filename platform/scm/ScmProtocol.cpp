/*
 * Turns typed values into length-prefixed payloads and back, and moves whole frames over a socket.
 * A writer appends little-endian DWORDs and texts to its payload, and Frame() puts the length in
 * front. On the receiving side ReadFrame, for a blocking caller, or TFrameBuffer, for bytes that
 * come in pieces, strips the length and gives the bare payload, which a reader takes apart. Fields
 * must be read in the order they were written, since nothing in the payload marks their kind. A
 * failed length check in the reader makes its later getters fail too, so reads can be chained and
 * tested once.
 */
#include "platform/scm/ScmProtocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/PlatformRoot.h"

namespace Scm {

namespace {

// Shifting fixes the byte order whatever the host's own is: 0x0102 goes out as the bytes 02 01 00
// 00.
void PutDword(std::string& out, DWORD value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The caller must have checked that four bytes remain at `offset`. The cast through unsigned char
// keeps a byte of 0x80 or more from spreading its sign over the higher bytes.
DWORD DwordAt(const std::string& data, std::size_t offset) {
  DWORD value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<DWORD>(static_cast<unsigned char>(data[offset + i])) << (8 * i);
  return value;
}

// Waits until `fd` is readable or the deadline passes.
bool WaitReadable(int fd, std::optional<TClock::time_point> deadline) {
  for (;;) {
    int timeoutMs = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - TClock::now()).count();
      // The cast to milliseconds truncates, so 1.7 ms left counts as 1 and is polled as 2, which
      // avoids waking just before the deadline. The cap keeps a distant deadline within poll's
      // int.
      timeoutMs = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
    }
    pollfd pfd{fd, POLLIN, 0};
    int n = ::poll(&pfd, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read report the error
  }
}

// Reads exactly `size` bytes.
TReadResult ReadExactly(int fd, char* data, std::size_t size, std::optional<TClock::time_point> deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (!WaitReadable(fd, deadline)) return TReadResult::Timeout;
    ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // The peer's end of stream is Closed even when some of the bytes had already come.
      return TReadResult::Closed;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return TReadResult::Closed;
    }
  }
  return TReadResult::Ok;
}

}  // namespace

TMessageWriter& TMessageWriter::Add(DWORD value) {
  PutDword(FPayload, value);
  return *this;
}

TMessageWriter& TMessageWriter::Add(const std::string& text) {
  PutDword(FPayload, static_cast<DWORD>(text.size()));
  FPayload += text;
  return *this;
}

TMessageWriter& TMessageWriter::Add(const SERVICE_STATUS& status) {
  return Add(status.dwServiceType)
      .Add(status.dwCurrentState)
      .Add(status.dwControlsAccepted)
      .Add(status.dwWin32ExitCode)
      .Add(status.dwServiceSpecificExitCode)
      .Add(status.dwCheckPoint)
      .Add(status.dwWaitHint);
}

TMessageWriter& TMessageWriter::AddInt64(std::int64_t value) {
  // Going through the unsigned type keeps the bits of a negative value; the low half goes first,
  // as the 64-bit getter expects.
  const auto bits = static_cast<std::uint64_t>(value);
  return Add(static_cast<DWORD>(bits & 0xFFFFFFFFu)).Add(static_cast<DWORD>(bits >> 32));
}

std::string TMessageWriter::Frame() const {
  std::string frame;
  frame.reserve(4 + FPayload.size());
  PutDword(frame, static_cast<DWORD>(FPayload.size()));
  frame += FPayload;
  return frame;
}

bool TMessageReader::Type(TMessageType& type) {
  DWORD value = 0;
  if (!Get(value)) return false;
  type = static_cast<TMessageType>(value);
  return true;
}

bool TMessageReader::Get(DWORD& value) {
  // FOffset moves only past bytes known to be there, so it never exceeds the payload's size and
  // the subtraction cannot wrap.
  if (!FGood || FPayload.size() - FOffset < 4) return FGood = false;
  value = DwordAt(FPayload, FOffset);
  FOffset += 4;
  return true;
}

bool TMessageReader::Get(std::string& text) {
  DWORD size = 0;
  if (!Get(size)) return false;
  if (FPayload.size() - FOffset < size) return FGood = false;
  text.assign(FPayload, FOffset, size);
  FOffset += size;
  return true;
}

bool TMessageReader::Get(SERVICE_STATUS& status) {
  return Get(status.dwServiceType) && Get(status.dwCurrentState) && Get(status.dwControlsAccepted) &&
         Get(status.dwWin32ExitCode) && Get(status.dwServiceSpecificExitCode) && Get(status.dwCheckPoint) &&
         Get(status.dwWaitHint);
}

bool TMessageReader::Get(std::int64_t& value) {
  DWORD low = 0, high = 0;
  if (!Get(low) || !Get(high)) return false;
  value = static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
  return true;
}

bool TMessageReader::Get(std::vector<std::string>& texts) {
  DWORD count = 0;
  if (!Get(count)) return false;
  // Each string takes at least its 4-byte length.
  if (count > (FPayload.size() - FOffset) / 4) return FGood = false;
  texts.clear();
  for (DWORD i = 0; i < count; ++i) {
    std::string text;
    if (!Get(text)) return false;
    texts.push_back(std::move(text));
  }
  return true;
}

void TFrameBuffer::Append(const char* data, std::size_t size) {
  // The frames already taken are dropped before the buffer grows, not at each
  // frame, so many small frames received at once cost one move, not one each.
  if (FTaken > 0) {
    FData.erase(0, FTaken);
    FTaken = 0;
  }
  FData.append(data, size);
}

TFrameBuffer::TResult TFrameBuffer::Next(std::string& payload) {
  if (Buffered() < 4) return TResult::Incomplete;
  DWORD size = DwordAt(FData, FTaken);
  // Checked before waiting for the body, so an excessive length is refused at once instead of
  // being buffered for.
  if (size > MaxMessageSize) return TResult::Bad;
  // Nothing is taken yet: the length stays in the buffer and is read again after the next Append.
  if (Buffered() - 4 < size) return TResult::Incomplete;
  payload.assign(FData, FTaken + 4, size);
  FTaken += 4 + size;
  if (FTaken == FData.size()) Clear();
  return TResult::Frame;
}

bool WriteFrame(int fd, const std::string& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits for room in the socket's buffer; poll's result is not needed, because the next send
      // shows whether there is any.
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 1000);
    } else {
      return false;
    }
  }
  return true;
}

TReadResult ReadFrame(int fd, std::string& payload, std::optional<TClock::time_point> deadline) {
  char header[4];
  TReadResult result = ReadExactly(fd, header, sizeof header, deadline);
  if (result != TReadResult::Ok) return result;
  DWORD size = DwordAt(std::string(header, 4), 0);
  if (size > MaxMessageSize) return TReadResult::Bad;
  payload.assign(size, '\0');
  if (size == 0) return TReadResult::Ok;
  // The rest of a frame follows its header at once; a peer that stalls
  // in the middle of one is treated as broken.
  auto rest = TClock::now() + std::chrono::seconds(10);
  if (deadline && *deadline < rest) rest = *deadline;
  result = ReadExactly(fd, payload.data(), size, rest);
  // Once the header has been consumed, a later read would take the remaining bytes for a new
  // header, so a timeout here is Bad and not one to retry after.
  return result == TReadResult::Timeout ? TReadResult::Bad : result;
}

std::filesystem::path SocketPath() { return Platform::RootPath() / "scm.sock"; }

}  // namespace Scm
