#include "platform/scm/ScmClient.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/runtime/Exception.h"
#include "platform/runtime/PlatformRoot.h"
#include "platform/runtime/UniqueFd.h"

namespace Scm {

namespace {

// Connects `socket` to scm.sock; Ok, or why it could not.
TCallResult Connect(const Platform::TUniqueFd& socket) {
  const std::filesystem::path path = SocketPath();
  // Only a socket of our own user is a manager to believe; it is reached
  // through the root's folder as checked, and connect would follow a
  // symbolic link.
  std::optional<Platform::TRootFolder> folder;
  sockaddr_un address{};
  try {
    folder = Platform::TRootFolder::Open(path.parent_path(), Platform::TRootUse::ExistingOnly);
    if (!folder || !folder->CheckSocket(path.filename())) return TCallResult::NoManager;
    address = folder->SocketAddress(path.filename());
  } catch (const EOSError&) {
    return TCallResult::AccessDenied;
  }
  if (!socket) return TCallResult::Broken;
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EACCES || errno == EPERM) return TCallResult::AccessDenied;
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return TCallResult::NoManager;
    return TCallResult::Broken;
  }
  return TCallResult::Ok;
}

}  // namespace

TCallResult ProbeManager() {
  Platform::TUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return Connect(socket);
}

TCallResult CallManager(const TMessageWriter& request, TReply& reply, std::chrono::milliseconds timeout) {
  return TManagerSession().Call(request, reply, timeout);
}

TCallResult TManagerSession::Call(const TMessageWriter& request, TReply& reply, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  if (TCallResult connected = Connected(); connected != TCallResult::Ok) return Dropped(connected);
  // A manager that refuses the call (no free connection) may answer and
  // close before the request is sent: its answer is still read.
  const bool sent = WriteFrame(FSocket.Get(), request.Frame());
  return Dropped(Receive(reply, deadline, sent));
}

TCallResult TManagerSession::CallEach(const std::vector<TMessageWriter>& requests, std::vector<TReply>& replies,
                                      std::chrono::milliseconds timeout) {
  replies.clear();
  for (std::size_t start = 0; start < requests.size(); start += Window) {
    const std::size_t end = std::min(requests.size(), start + Window);
    const auto deadline = TClock::now() + timeout;
    if (TCallResult connected = Connected(); connected != TCallResult::Ok) return Dropped(connected);
    std::size_t sent = start;
    while (sent < end && WriteFrame(FSocket.Get(), requests[sent].Frame())) ++sent;
    // As in Call, a refusal is read even when nothing could be sent.
    for (std::size_t i = start; i < std::max(sent, start + 1); ++i) {
      TReply reply;
      const TCallResult result = Receive(reply, deadline, i < sent);
      if (result == TCallResult::Ok || result == TCallResult::AccessDenied) replies.push_back(std::move(reply));
      if (result != TCallResult::Ok) return Dropped(result);
    }
    if (sent < end) return Dropped(TCallResult::Broken);
  }
  return TCallResult::Ok;
}

TCallResult TManagerSession::Connected() {
  if (FSocket) return TCallResult::Ok;
  FSocket.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return Connect(FSocket);
}

TCallResult TManagerSession::Dropped(TCallResult result) {
  if (result != TCallResult::Ok) FSocket.Reset();
  return result;
}

// Reads the reply to a request (`sent` false: one that could not be sent).
TCallResult TManagerSession::Receive(TReply& reply, TClock::time_point deadline, bool sent) {
  std::string payload;
  switch (ReadFrame(FSocket.Get(), payload, deadline)) {
    case TReadResult::Ok: break;
    case TReadResult::Timeout: return sent ? TCallResult::Timeout : TCallResult::Broken;
    default: return TCallResult::Broken;
  }
  TMessageReader reader(std::move(payload));
  TMessageType type{};
  DWORD count = 0;
  if (!reader.Type(type) || type != TMessageType::Reply || !reader.Get(reply.Error) || !reader.Get(reply.Status) ||
      !reader.Get(reply.ProcessId) || !reader.Get(count))
    return TCallResult::Broken;
  reply.History.clear();
  reply.HistoryTimesMs.clear();
  for (DWORD i = 0; i < count; ++i) {
    SERVICE_STATUS status;
    if (!reader.Get(status)) return TCallResult::Broken;
    reply.History.push_back(status);
  }
  for (DWORD i = 0; i < count && !reader.AtEnd(); ++i) {
    std::int64_t time = 0;
    if (!reader.Get(time)) return TCallResult::Broken;
    reply.HistoryTimesMs.push_back(time);
  }
  if (!reply.HistoryTimesMs.empty() && reply.HistoryTimesMs.size() != count) return TCallResult::Broken;
  if (reply.Error == ERROR_ACCESS_DENIED) return TCallResult::AccessDenied;
  return TCallResult::Ok;
}

TCallResult AwaitStatus(const std::string& name, TStatusCondition condition, std::chrono::milliseconds wait,
                        TReply& reply) {
  wait = std::clamp(wait, std::chrono::milliseconds(0), MaxStatusWait);
  TMessageWriter request(TMessageType::WaitRequest);
  request.Add(name).Add(condition.Reports).Add(condition.State).Add(static_cast<DWORD>(wait.count()));
  // The answer comes at the wait's deadline at the latest; the margin is the
  // manager's time to get to it.
  return CallManager(request, reply, wait + std::chrono::seconds(10));
}

}  // namespace Scm
