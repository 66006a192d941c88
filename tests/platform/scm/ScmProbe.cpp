// A raw client of the manager's socket for the tests that must speak to it
// as another user or badly:
//   scm_probe query NAME       one well-formed query; prints "error N" or "refused"/"no-manager"
//   scm_probe raw-query NAME   the same query straight to the socket, past the client's own
//                              checks of the socket; prints "error N" or "refused"
//   scm_probe garbage          sends bytes that are no frame, then an oversized length
//   scm_probe open-manager     OpenSCManagerA with full access; prints "ok" or "error N"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/scm/ScmClient.h"
#include "platform/scm/WinSvc.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "open-manager") {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
      std::printf("error %u\n", GetLastError());
      return 0;
    }
    CloseServiceHandle(manager);
    SC_HANDLE connect = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    std::printf(connect != nullptr ? "ok\n" : "connect-failed\n");
    return 0;
  }
  if (mode == "query" && argc == 3) {
    Scm::TMessageWriter request(Scm::TMessageType::QueryRequest);
    request.Add(std::string(argv[2]));
    Scm::TReply reply;
    switch (Scm::CallManager(request, reply, std::chrono::seconds(10))) {
      case Scm::TCallResult::Ok: std::printf("error %u state %u\n", reply.Error, reply.Status.dwCurrentState); break;
      case Scm::TCallResult::AccessDenied: std::printf("refused\n"); break;
      case Scm::TCallResult::NoManager: std::printf("no-manager\n"); break;
      default: std::printf("broken\n"); break;
    }
    return 0;
  }
  if (mode == "raw-query" && argc == 3) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = Scm::SocketPath().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::printf("cannot connect: %s\n", std::strerror(errno));
      return 0;
    }
    Scm::TMessageWriter request(Scm::TMessageType::QueryRequest);
    request.Add(std::string(argv[2]));
    std::string payload;
    bool answered = Scm::WriteFrame(fd, request.Frame()) &&
                    Scm::ReadFrame(fd, payload, Scm::TClock::now() + std::chrono::seconds(10)) == Scm::TReadResult::Ok;
    ::close(fd);
    Scm::TMessageReader reader(std::move(payload));
    Scm::TMessageType type{};
    DWORD error = 0;
    if (!answered || !reader.Type(type) || !reader.Get(error)) std::printf("broken\n");
    else if (error == ERROR_ACCESS_DENIED) std::printf("refused\n");
    else std::printf("error %u\n", error);
    return 0;
  }
  if (mode == "garbage") {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = Scm::SocketPath().string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    // A frame whose payload is no request, then a length beyond the cap.
    const char junk[] = "\x05\x00\x00\x00\xff\xff\xff\xff\x01";
    ssize_t sent = ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    char buffer[64];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    std::printf("sent %zd, then %s\n", sent, got == 0 ? "closed" : "answered");
    ::close(fd);
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    const char huge[] = "\xff\xff\xff\x7f";
    ::send(fd, huge, 4, MSG_NOSIGNAL);
    got = ::recv(fd, buffer, sizeof buffer, 0);
    std::printf("oversized: %s\n", got == 0 ? "closed" : "answered");
    ::close(fd);
    return 0;
  }
  return 2;
}
