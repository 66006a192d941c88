#pragma once
// TUniqueFd: the one owner of a file descriptor (a file, a socket, a pipe end,
// an eventfd...). It closes the descriptor when it is destroyed or given
// another one; it moves but never copies, so no descriptor is closed twice.
// This is the one place the tree calls ::close on a descriptor it owns.
//
// The owner belongs to whoever holds it: it is not synchronised, and a
// descriptor handed on with Release() is the receiver's to close.
//
//   Platform::TUniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
//   if (!socket) RaiseLastOSError();

#include <unistd.h>

#include <utility>

namespace Platform {

class TUniqueFd {
public:
  TUniqueFd() noexcept = default;
  // Takes ownership of fd; a negative fd is "none".
  explicit TUniqueFd(int fd) noexcept : FFd(fd) {}
  ~TUniqueFd() { Reset(); }

  TUniqueFd(TUniqueFd&& other) noexcept : FFd(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const noexcept { return FFd; }
  bool Valid() const noexcept { return FFd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Hands the descriptor over without closing it.
  int Release() noexcept { return std::exchange(FFd, -1); }

  // Closes what it holds, then owns fd (by default nothing). A close that
  // fails still frees the number, so it is not retried.
  void Reset(int fd = -1) noexcept {
    int old = std::exchange(FFd, fd);
    if (old >= 0) ::close(old);
  }

private:
  int FFd = -1;
};

}  // namespace Platform
