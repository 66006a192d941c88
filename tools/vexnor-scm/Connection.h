#pragma once
// TConnection: one non-blocking stream socket of the manager, to a control
// client or to a service process, with the bytes received and not yet taken
// as frames and the bytes queued to go out. The manager's loop thread owns it
// and the descriptor it holds; the socket closes with the object.
//
// What a caller may rely on: Receive() never buffers much beyond the limit it
// is given, so a peer that sends ahead cannot make the manager hold more than
// that; frames received before the peer's end are still there to take after
// it; nothing is sent to a peer once a send to it has failed (what is queued
// for it is dropped then), and a socket is never read again after its end.

#include <cstddef>
#include <string>

#include "platform/runtime/UniqueFd.h"
#include "platform/scm/ScmProtocol.h"

namespace ScmTool {

class TConnection {
public:
  explicit TConnection(Platform::TUniqueFd socket) : FSocket(std::move(socket)) {}

  enum class TReceived {
    Drained,  // the socket has nothing more for now
    Full,     // the limit was reached; more may be waiting
    Ended,    // the peer closed its end, or the socket failed
  };
  // Reads what the socket holds until it would block or `limit` bytes are
  // buffered.
  TReceived Receive(std::size_t limit);
  // The next complete frame received; Bad when its length is beyond the cap.
  Scm::TFrameBuffer::TResult Next(std::string& payload) { return FIn.Next(payload); }
  // Drops what was received and not yet taken.
  void DiscardInput() { FIn.Clear(); }
  std::size_t Buffered() const { return FIn.Buffered(); }

  // Queues a frame and sends what the socket takes now.
  void Send(const std::string& frame);
  // Sends what is queued until the socket would block.
  void Flush();
  std::size_t Queued() const { return FOut.size(); }

  // Ends our sending side, so that the peer reads the end after what it was sent.
  void ShutdownWrite();
  // Closes the socket and drops what is queued.
  void Close();

  int Fd() const { return FSocket.Get(); }
  bool Open() const { return FSocket.Valid(); }
  bool ReadEnded() const { return FReadEnded || !Open(); }
  bool WriteEnded() const { return FWriteEnded || !Open(); }

private:
  Platform::TUniqueFd FSocket;
  Scm::TFrameBuffer FIn;
  std::string FOut;
  bool FReadEnded = false;
  bool FWriteEnded = false;
};

}  // namespace ScmTool
